// The raster driver "TELMIR" for GDAL: the suite's image band files opened,
// updated and written by every GDAL-based program.
#pragma once

#include <gdal_priv.h>
#include <rawdataset.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imgio/fcb.hpp"

namespace telmir_gdal {

inline constexpr const char* kDriverName = "TELMIR";
inline constexpr const char* kLongName = "TELMIR image band file";

/// Registers the driver with GDAL's driver manager (once; later calls do
/// nothing).
void register_driver();

/// What the first 512 bytes of a file and its length say about it.
struct HeaderVerdict {
  bool is_image = false;
  imgio::Fcb fcb;
};

/// The header checks the suite's programs apply to a stored header, and the
/// length the file must have: pixel size 8 or 16 (FCB(25), with FCB(1) the
/// same or -2, the mark of a failed write), 1 to 8192 pixels a scanline in
/// FCB(2) and FCB(23), 1 to 2^31 - 2 scanlines in FCB(3) and FCB(24), a
/// record length FCB(12) of 1 to 16384 bytes that holds a scanline, and a
/// file of at least max(512, (FCB(24) + 1) x FCB(12)) bytes.
HeaderVerdict judge_header(const GByte* header, int header_bytes, vsi_l_offset file_size);

/// One band file of the suite: a raw band over its scanline records.
class TelmirDataset final : public RawDataset {
 public:
  TelmirDataset() = default;
  ~TelmirDataset() override;
  TelmirDataset(const TelmirDataset&) = delete;
  TelmirDataset& operator=(const TelmirDataset&) = delete;

  static int Identify(GDALOpenInfo* info);
  static GDALDataset* Open(GDALOpenInfo* info);
  static GDALDataset* Create(const char* name, int x_size, int y_size, int bands, GDALDataType type, char** options);
  static GDALDataset* CreateCopy(const char* name, GDALDataset* source, int strict, char** options,
                                 GDALProgressFunc progress, void* progress_data);
  static CPLErr Delete(const char* name);

  CPLErr SetMetadataItem(const char* key, const char* value, const char* domain) override;
  CPLErr SetMetadata(char** metadata, const char* domain) override;
  void FlushCache(bool at_closing) override;
  char** GetFileList() override;

 private:
  // One band file: its name, header and raw file.
  struct BandFile {
    std::string name;
    imgio::Fcb fcb;
    VSILFILE* fp = nullptr;
    bool header_dirty = false;
  };

  // A dataset of the band files `names`, one band each, just written.
  static TelmirDataset* open_band_files(const std::vector<std::string>& names, GDALAccess access);
  // Adds the band file `file` (header already judged) as the next band.
  bool add_band_file(BandFile file);
  // Shows a header item as metadata of the default domain.
  void show_item(const char* key, const std::string& value);
  // Whether header entry `entry` may be set now (after the message if not).
  bool settable(const char* key, int entry) const;
  // Sets the stored name of every band file.
  CPLErr set_name(const char* value);
  // Publishes the header entries of band 1 as metadata.
  void publish_metadata();
  // Writes changed header entries back; false after a failed write.
  bool write_headers();

  std::vector<BandFile> files_;
};

}  // namespace telmir_gdal
