// Arbitrary bytes opened through GDAL with only the TELMIR driver registered:
// identification (and why a file is refused), the header metadata, every
// scanline read, and the image copied to a virtual file and deleted again.
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "telmir_dataset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    CPLSetErrorHandler(CPLQuietErrorHandler);
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    telmir_gdal::register_driver();
    return true;
  }();
  (void)registered;
  const char* name = "/vsimem/fuzz.img";
  VSILFILE* f = VSIFileFromMemBuffer(name, const_cast<GByte*>(data), size, FALSE);
  if (f == nullptr) return 0;
  VSIFCloseL(f);
  const char* const drivers[] = {telmir_gdal::kDriverName, nullptr};
  if (GDALDatasetH ds = GDALOpenEx(name, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr)) {
    auto* dataset = GDALDataset::FromHandle(ds);
    (void)dataset->GetMetadata();
    GDALRasterBand* band = dataset->GetRasterBand(1);
    const int width = dataset->GetRasterXSize();
    std::vector<double> line(static_cast<std::size_t>(width));
    for (int y = 0; y < dataset->GetRasterYSize(); ++y)
      if (band->RasterIO(GF_Read, 0, y, width, 1, line.data(), width, 1, GDT_Float64, 0, 0, nullptr) != CE_None) break;
    // The image written back through the virtual-file writer, then deleted
    // through the driver (its file and sidecar).
    GDALDriverH driver = GDALGetDriverByName(telmir_gdal::kDriverName);
    const char* copy_name = "/vsimem/fuzz_copy.img";
    if (GDALDatasetH copy = GDALCreateCopy(driver, copy_name, ds, FALSE, nullptr, nullptr, nullptr)) GDALClose(copy);
    (void)GDALDeleteDataset(driver, copy_name);
    GDALClose(ds);
  }
  VSIUnlink(name);
  return 0;
}
