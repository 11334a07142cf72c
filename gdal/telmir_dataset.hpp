// The raster driver "TELMIR" for GDAL: the suite's image band files, and
// sets of them, opened, updated and written by every GDAL-based program.
#pragma once

#include <cpl_string.h>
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
  std::string reason;  // the check that failed, for a file that is no image
};

/// The header checks the suite's programs apply to a stored header, and the
/// length the file must have: pixel size 8 or 16 (FCB(25), with FCB(1) the
/// same or -2, the mark of a failed write), 1 to 8192 pixels a scanline in
/// FCB(2) and FCB(23), 1 to 2^31 - 2 scanlines in FCB(3) and FCB(24), a
/// record length FCB(12) of 1 to 16384 bytes that holds a scanline, and a
/// file of at least max(512, (FCB(24) + 1) x FCB(12)) bytes. `reason` names
/// the first check that failed.
HeaderVerdict judge_header(const GByte* header, int header_bytes, vsi_l_offset file_size);

/// The band files of the band set NAME: NAME.R, NAME.G and NAME.B when all
/// three exist, otherwise NAME.1 to NAME.k for the longest run from 1 with
/// k >= 2; empty when there is neither. Existence only: the files are judged
/// when the set is opened, and a set is looked for only where NAME itself
/// does not exist. `siblings`, when not null, lists the names in NAME's
/// folder.
std::vector<std::string> band_set_files(const std::string& name, char** siblings);

/// The names of the band files an image of `bands` bands is written to: the
/// name itself for one band, NAME.R, NAME.G and NAME.B for three, NAME.1 to
/// NAME.n otherwise.
std::vector<std::string> band_file_names(const std::string& name, int bands);

/// One band of an image: a raw band over the scanline records of its file,
/// whose colour table, colour interpretation and category names are kept in
/// the band file's sidecar (PAM).
class TelmirRasterBand final : public RawRasterBand {
 public:
  TelmirRasterBand(GDALDataset* ds, int band, VSILFILE* fp, const imgio::Fcb& fcb, GDALColorInterp by_name);

  GDALColorInterp GetColorInterpretation() override;
  CPLErr SetColorInterpretation(GDALColorInterp interp) override;
  GDALColorTable* GetColorTable() override;
  CPLErr SetColorTable(GDALColorTable* table) override;
  char** GetCategoryNames() override;
  CPLErr SetCategoryNames(char** names) override;
  /// A scanline read straight into the block (read-only datasets; update
  /// goes through the raw band's line buffer).
  CPLErr IReadBlock(int block_x, int block_y, void* image) override;

 private:
  GDALColorInterp by_name_;  // Red, Green, Blue for the files NAME.R, .G, .B of a set
};

/// An image: one band file, or a band set opened as one dataset.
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

  /// Opens the band files `names` (already known to exist) as one dataset;
  /// nullptr after the message when `loud`, silently otherwise.
  static TelmirDataset* open_files(const std::vector<std::string>& names, GDALAccess access, bool loud);

  char** GetMetadata(const char* domain) override;
  const char* GetMetadataItem(const char* key, const char* domain) override;
  CPLErr SetMetadataItem(const char* key, const char* value, const char* domain) override;
  CPLErr SetMetadata(char** metadata, const char* domain) override;
  char** GetMetadataDomainList() override;
  void FlushCache(bool at_closing) override;
  char** GetFileList() override;

  /// Copies the georeferencing and the other items kept in sidecars from
  /// `source`, band b + 1 from source band chosen[b] (never the header
  /// entries; no statistics when the values were `converted`).
  void clone_pam(GDALDataset* source, const std::vector<int>& chosen, bool converted);

 protected:
  CPLXMLNode* SerializeToXML(const char* vrt_path) override;
  CPLErr TryLoadXML(char** siblings) override;
  CPLErr TrySaveXML() override;

 private:
  // One band file: its name, header and raw file.
  struct BandFile {
    std::string name;
    imgio::Fcb fcb;
    VSILFILE* fp = nullptr;
    bool header_dirty = false;
  };

  void add_band_file(BandFile file, GDALColorInterp by_name);
  bool settable(const char* key, int entry) const;
  CPLErr set_name(const char* value);
  // The header entries of band 1 as metadata items.
  void publish_metadata();
  bool write_headers();
  // Sidecars of a band set: one per band file, each with the dataset's items and its own band.
  CPLErr load_set_sidecars();
  void save_set_sidecars();

  std::vector<BandFile> files_;
  CPLStringList header_items_;  // shown from the header, never stored in a sidecar
  CPLStringList shown_;         // GetMetadata("")'s answer: the sidecar's items with the header's
};

}  // namespace telmir_gdal
