// The driver's registration with GDAL's driver manager.
#include <gdal_priv.h>

#include "telmir_dataset.hpp"

// Does its work in a fixed order: two guards that return before anything is allocated, then the
// metadata GDAL shows and checks, then the callbacks, and last the hand-over to the driver
// manager.
void telmir_gdal::register_driver() {
  // Fails, with GDAL's own error message, when the running GDAL's major or minor version differs
  // from the headers compiled against; the driver's classes derive from GDAL's, so their layouts
  // must match.
  if (!GDAL_CHECK_VERSION(telmir_gdal::kDriverName)) return;
  if (GDALGetDriverByName(telmir_gdal::kDriverName) != nullptr) return;

  auto* driver = new GDALDriver();  // owned by the driver manager from RegisterDriver on
  driver->SetDescription(telmir_gdal::kDriverName);
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, telmir_gdal::kLongName);
  driver->SetMetadataItem(GDAL_DMD_HELPTOPIC, "man 7 gdal_TELMIR");
  // No GDAL_DMD_EXTENSIONS: ".img" belongs to GDAL's own format, and an image
  // of the suite is told by its content; users name -of TELMIR.
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte Int16");
  // GDAL checks creation options against this list and warns about unlisted ones, so keep it in
  // step with the keys telmir_write.cpp fetches. BAND is read only by CreateCopy, and
  // APPEND_SUBDATASET by GDAL itself.
  driver->SetMetadataItem(
      GDAL_DMD_CREATIONOPTIONLIST,
      "<CreationOptionList>"
      "  <Option name='PIXEL_BITS' type='int' description='Pixel size of the files written: 8 (0 to 255) or 16 "
      "(-32768 to 32767). Needed for sources other than Byte and Int16 (values are rounded to the nearest whole "
      "number; a value that does not fit is refused, never wrapped or clipped); converts Int16 to 8 bits or Byte "
      "to 16 bits when copying.'/>"
      "  <Option name='BAND' type='int' description='Write only this band of the source, to the file named. "
      "Without it, a one-band source gives the file named, a three-band source the files NAME.R, NAME.G and "
      "NAME.B, any other NAME.1 to NAME.n.'/>"
      "  <Option name='NAME' type='string' description='The name stored in the header of each band file (FCB(8) "
      "to FCB(11)): up to 16 printable ASCII characters. Without it, the short name of the file written.'/>"
      "  <Option name='BANDS' type='int' description='The number of bands stored in the header of each band file "
      "(FCB(13)), 0 to 2147483647. Without it, 0.'/>"
      "  <Option name='APPEND_SUBDATASET' type='boolean' description='YES: GDAL does not remove a dataset it "
      "recognises at the name first, so that the write is refused when any of its files exists.'/>"
      "</CreationOptionList>");
  driver->pfnIdentify = telmir_gdal::TelmirDataset::Identify;
  driver->pfnOpen = telmir_gdal::TelmirDataset::Open;
  driver->pfnCreate = telmir_gdal::TelmirDataset::Create;
  // The only write path that converts: a Float32 source with PIXEL_BITS=8 stores 12.6 as 13 and
  // fails on 255.5, which rounds to 256. Create refuses such a request.
  driver->pfnCreateCopy = telmir_gdal::TelmirDataset::CreateCopy;
  driver->pfnDelete = telmir_gdal::TelmirDataset::Delete;
  // Must come last, since RegisterDriver derives capabilities such as GDAL_DCAP_CREATE from the
  // callbacks already set.
  GetGDALDriverManager()->RegisterDriver(driver);
}
