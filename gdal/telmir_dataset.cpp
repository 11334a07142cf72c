/*
 * Presents image files with a 512-byte header block, alone or as a set of one file per band, to
 * GDAL as a raster dataset. Identify and Open both rest on judge_header. Open then goes through
 * open_files, which loads the band files, holds them to the shape of the first and adds one raster
 * band for each. Metadata is kept in two stores: the header's own items live in header_items_ and
 * the files' header entries, everything else in the sidecars, and the code filters the first out
 * of the second wherever they meet. Changed entries only mark a file dirty; FlushCache writes
 * them, so it has to run before the destructor closes the handles.
 */
#include "telmir_dataset.hpp"

#include <cpl_minixml.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imgio/diskio.hpp"
#include "imgio/filename.hpp"
#include "imgio/imagefile.hpp"
#include "imgio/inspect.hpp"
#include "telmir_internal.hpp"

namespace telmir_gdal {

namespace {

// The header entries shown as metadata of the default domain. Those with an
// entry number can be set on an image opened for update.
struct HeaderItem {
  const char* key;
  int entry;  // 0: shown, never set
};
// A key listed here is taken out of the sidecar metadata and served from header_items_ instead. A
// new key therefore needs a line in publish_metadata as well, or it would vanish from what
// GetMetadata shows.
constexpr std::array<HeaderItem, 9> kHeaderItems{{
    {"NAME", 8},
    {"FIRST_PIXEL", 4},
    {"FIRST_SCANLINE", 5},
    {"PIXEL_SKIP", 6},
    {"SCANLINE_SKIP", 7},
    {"BANDS", 13},
    {"RECORD_LENGTH", 0},
    {"BITS_PER_PIXEL", 0},
    {"FAILED_WRITE", 0},
}};

// The longest numbered band set looked for (NAME.1 to NAME.k).
constexpr int kMaxSetBands = 9999;

// EQUAL ignores case, so "bands" finds BANDS too. The pointer leads into the constant table and
// needs no freeing; nullptr means an ordinary item that belongs to the sidecar.
const HeaderItem* find_item(const char* key) {
  for (const auto& item : kHeaderItems)
    if (EQUAL(item.key, key)) return &item;
  return nullptr;
}

bool is_default_domain(const char* domain) { return domain == nullptr || domain[0] == '\0'; }

// The stored name as text: trailing blanks dropped, every byte outside 32 to
// 126 shown as '?' (a header is data, never a record of its own, and the
// metadata stays ASCII).
std::string shown_name(const imgio::Fcb& fcb) {
  const auto raw = fcb.name();
  std::string s = imgio::shown_file_bytes(std::string_view(raw.data(), raw.size()));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
}

// Goes through GDAL's virtual file layer, so names such as /vsimem/... work as well. A folder of
// that name counts as existing.
bool file_exists(const std::string& name) {
  VSIStatBufL st;
  return VSIStatExL(name.c_str(), &st, VSI_STAT_EXISTS_FLAG) == 0;
}

// Whether the open names this driver (-if TELMIR, allowed_drivers=['TELMIR']):
// then a refusal says why.
bool driver_named(const GDALOpenInfo* info) {
  return info->papszAllowedDrivers != nullptr && CSLFindString(info->papszAllowedDrivers, kDriverName) >= 0;
}

// Why a header that passed the entry checks is refused for its length.
std::string length_reason(const imgio::Fcb& fcb, vsi_l_offset file_size, vsi_l_offset need) {
  // Needs an entry 12 above zero, which entry_reason has made sure of before. Record 1 is the
  // header, so whole_records - 1 scanlines are complete. With L = 512, 10 scanlines and a file of
  // 4096 bytes there are 8 whole records, hence 7 scanlines, and scanline 8 is the first one
  // missing.
  const std::int64_t length = fcb(12);
  const auto whole_records = static_cast<std::int64_t>(file_size) / length;
  const std::int64_t lines = fcb(24);
  std::string where;
  if (whole_records - 1 < lines)
    where = "scanline " + std::to_string(whole_records < 1 ? 1 : whole_records) + " of " + std::to_string(lines) +
            " is missing";
  else
    where = "the header block runs past the last scanline";
  return where + ": the file ends at byte " + std::to_string(file_size) + " of " + std::to_string(need);
}

// The entry findings that refuse a file, in the order their reasons are given;
// empty when none was found. A file marked failed (FCB(1) = -2) is opened.
std::string entry_reason(const imgio::Fcb& fcb, imgio::HeaderFindings found) {
  using F = imgio::HeaderFinding;
  auto entry = [&](int n) { return "FCB(" + std::to_string(n) + ") = " + std::to_string(fcb(n)); };
  // The pixel size is judged first because the last message computes with entry 25. For 1000
  // pixels of 16 bits it names 1000 x 16 / 8 = 2000 bytes.
  if (found.has(F::Bits)) return entry(25) + ": the pixel size is neither 8 nor 16";
  if (found.has(F::SizeNotBits) && !found.has(F::FailedWrite)) return entry(1) + ": neither the pixel size nor -2";
  if (found.has(F::WindowPixels)) return entry(2) + ": a scanline holds 1 to 8192 pixels";
  if (found.any_of({F::NoPixels, F::TooWide})) return entry(23) + ": a scanline holds 1 to 8192 pixels";
  if (found.has(F::WindowLines)) return entry(3) + ": an image holds 1 to 2147483646 scanlines";
  if (found.any_of({F::NoLines, F::TooManyLines})) return entry(24) + ": an image holds 1 to 2147483646 scanlines";
  // Comes last, so the findings with a more exact message have already returned; what is left is
  // blamed on entry 12.
  if (found.any_of(imgio::kDiskioRefuses))
    return entry(12) + ": the record length is 1 to 16384 bytes and holds the " +
           std::to_string(static_cast<std::int64_t>(fcb(23)) * fcb(25) / 8) + " bytes of a scanline";
  return {};
}

}  // namespace

// Either is_image is true and reason is empty, or reason tells why the file is refused. The
// decoded entries stay in verdict.fcb in both cases once a whole header block was there.
HeaderVerdict judge_header(const GByte* header, int header_bytes, vsi_l_offset file_size) {
  HeaderVerdict verdict;
  if (header == nullptr || header_bytes < static_cast<int>(imgio::kHeaderBytes)) {
    verdict.reason = "the file has " + std::to_string(file_size) + " bytes, fewer than the 512 of a header block";
    return verdict;
  }
  std::array<std::byte, imgio::kHeaderBytes> block{};
  std::memcpy(block.data(), header, block.size());
  imgio::Fcb& fcb = verdict.fcb;
  fcb.from_header(block);
  const imgio::HeaderFindings found = imgio::inspect_header(fcb, static_cast<std::int64_t>(file_size));
  verdict.reason = entry_reason(fcb, found);
  // The length is looked at only after the entries have passed, since the needed size is computed
  // from entries 12 and 24 and length_reason divides by entry 12.
  if (!verdict.reason.empty()) return verdict;
  if (found.has(imgio::HeaderFinding::LengthShort)) {
    const auto need = static_cast<vsi_l_offset>(imgio::closed_file_length(fcb(12), fcb(24)));
    verdict.reason = length_reason(fcb, file_size, need);
    return verdict;
  }
  verdict.is_image = true;
  return verdict;
}

// Returns the files in band order, or nothing when there is no set. The lettered set is tried
// first and wins over a numbered one of the same name. `siblings` may be null; then each name is
// looked up in the file system.
std::vector<std::string> band_set_files(const std::string& name, char** siblings) {
  if (name.empty() || name.back() == '/') return {};
  // The sibling list holds bare file names, so the folder part is cut off before comparing: for
  // /data/IMG the prefix is /data/ and the name looked for is IMG.R.
  const std::string folder_prefix = name.substr(0, name.size() - std::strlen(CPLGetFilename(name.c_str())));
  auto exists = [&](const std::string& n) {
    if (siblings != nullptr) return CSLFindStringCaseSensitive(siblings, n.c_str() + folder_prefix.size()) >= 0;
    return file_exists(n);
  };
  std::vector<std::string> rgb{name + ".R", name + ".G", name + ".B"};
  if (exists(rgb[0]) && exists(rgb[1]) && exists(rgb[2])) return rgb;
  std::vector<std::string> numbered;
  // The first gap ends the set: with IMG.1, IMG.2 and IMG.4 present, the set has two bands.
  for (int k = 1; k <= kMaxSetBands; ++k) {
    std::string n = name + "." + std::to_string(k);
    if (!exists(n)) break;
    numbered.push_back(std::move(n));
  }
  // A lone NAME.1 is no set; it can still be opened under its full name.
  if (numbered.size() < 2) numbered.clear();
  return numbered;
}

// Must stay in step with band_set_files, which has to find these names again: three bands get the
// letters, two bands give NAME.1 and NAME.2.
std::vector<std::string> band_file_names(const std::string& name, int bands) {
  if (bands == 1) return {name};
  if (bands == 3) return {name + ".R", name + ".G", name + ".B"};
  std::vector<std::string> out;
  for (int b = 1; b <= bands; ++b) out.push_back(name + "." + std::to_string(b));
  return out;
}

std::string owning_set(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // The search for '/' after the dot rules out a dot in a folder name, as in data.v1/IMG, which
  // has no suffix at all.
  if (dot == std::string::npos || dot + 1 >= name.size() || name.find('/', dot) != std::string::npos) return {};
  std::string stem = name.substr(0, dot);
  // When the stem itself exists, Open takes it as a file and does not look for a set, so no set
  // can be reached by that name.
  if (stem.empty() || stem.back() == '/' || file_exists(stem)) return {};
  // Having a fitting suffix is not enough. IMG.4 after a gap at IMG.3 belongs to no set, nor does
  // IMG.1 when IMG.R, IMG.G and IMG.B are there.
  for (const auto& member : band_set_files(stem, nullptr))
    if (member == name) return stem;
  return {};
}

// ---- Bands.

TelmirRasterBand::TelmirRasterBand(GDALDataset* ds, int band, VSILFILE* fp, const imgio::Fcb& fcb,
                                   GDALColorInterp by_name)
    // Scanline s (from 1) is record s + 1, at byte s x L.
    : RawRasterBand(ds, band, fp, static_cast<vsi_l_offset>(fcb(12)), fcb(25) / 8, fcb(12),
                    fcb(25) == 8 ? GDT_Byte : GDT_Int16, RawRasterBand::ByteOrder::ORDER_LITTLE_ENDIAN,
                    RawRasterBand::OwnFP::NO),
      by_name_(by_name) {}

// The items a raw band keeps only in memory go to the band file's sidecar.
// NOLINTBEGIN(bugprone-parent-virtual-call)
GDALColorInterp TelmirRasterBand::GetColorInterpretation() {
  // A colour kept in the sidecar wins over the one that the file name suggests.
  const GDALColorInterp kept = GDALPamRasterBand::GetColorInterpretation();
  return kept == GCI_Undefined ? by_name_ : kept;
}
CPLErr TelmirRasterBand::SetColorInterpretation(GDALColorInterp interp) {
  return GDALPamRasterBand::SetColorInterpretation(interp);
}
GDALColorTable* TelmirRasterBand::GetColorTable() { return GDALPamRasterBand::GetColorTable(); }
CPLErr TelmirRasterBand::SetColorTable(GDALColorTable* table) { return GDALPamRasterBand::SetColorTable(table); }
char** TelmirRasterBand::GetCategoryNames() { return GDALPamRasterBand::GetCategoryNames(); }
CPLErr TelmirRasterBand::SetCategoryNames(char** names) { return GDALPamRasterBand::SetCategoryNames(names); }
// NOLINTEND(bugprone-parent-virtual-call)

CPLErr TelmirRasterBand::IReadBlock(int block_x, int block_y, void* image) {
  // Only a read-only image is read directly here. With update access the base class handles
  // reading, together with the writing it does on the same handle.
  if (poDS == nullptr || poDS->GetAccess() != GA_ReadOnly) return RawRasterBand::IReadBlock(block_x, block_y, image);
  // The pixels open their record, least significant byte first as the host
  // holds them (imgio is built for little-endian hosts only).
  const auto bytes = static_cast<std::size_t>(nBlockXSize) * static_cast<std::size_t>(nPixelOffset);
  // Both offsets equal L, so with L = 512 block_y = 2 (scanline 3) starts at byte 512 + 2 x 512 =
  // 1536. The factors are widened before multiplying because the product can exceed 32 bits. Only
  // the pixels are read, not the padding up to the end of the record.
  const vsi_l_offset at = nImgOffset + static_cast<vsi_l_offset>(block_y) * static_cast<vsi_l_offset>(nLineOffset);
  if (VSIFSeekL(fpRawL, at, SEEK_SET) != 0 || VSIFReadL(image, 1, bytes, fpRawL) != bytes) {
    CPLError(CE_Failure, CPLE_FileIO, "TELMIR: scanline %d cannot be read", block_y + 1);
    return CE_Failure;
  }
  return CE_None;
}

// ---- Opening.

TelmirDataset::~TelmirDataset() {
  // Pixels and header entries still waiting are written through the handles closed below, so the
  // flush comes first. The class is named because virtual dispatch in a destructor goes no further
  // down than this class anyway.
  TelmirDataset::FlushCache(true);
  for (auto& f : files_) {
    // The bands were built with OwnFP::NO, so closing is left to the dataset. A failed close is
    // reported, as it can be the first sign that written data was lost.
    if (f.fp != nullptr && VSIFCloseL(f.fp) != 0)
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: closing the file failed", f.name.c_str());
    f.fp = nullptr;
  }
}

int TelmirDataset::Identify(GDALOpenInfo* info) {
  if (info->fpL != nullptr) {
    // Checked before the file's size is asked for, so that short files are turned away without a
    // stat call.
    if (info->nHeaderBytes < static_cast<int>(imgio::kHeaderBytes)) return FALSE;
    VSIStatBufL st;
    if (VSIStatL(info->pszFilename, &st) != 0) return FALSE;
    return judge_header(info->pabyHeader, info->nHeaderBytes, static_cast<vsi_l_offset>(st.st_size)).is_image ? TRUE
                                                                                                              : FALSE;
  }
  if (info->bStatOK) return FALSE;  // a folder, or a file that cannot be read
  // For a name that does not exist, the presence of a set is enough here; the headers of its files
  // are judged by Open.
  return band_set_files(info->pszFilename, info->GetSiblingFiles()).empty() ? FALSE : TRUE;
}

namespace {

// Opens band file `name` and judges it; false with `why` (and `hard` when
// the refusal must be reported even to an open that did not name the driver).
bool load_band_file(const std::string& name, GDALAccess access, imgio::Fcb& fcb, VSILFILE*& fp, std::string& why,
                    bool& hard) {
  // On success the open handle passes to the caller, who must close it or hand it to a dataset. On
  // failure it is closed again and `fp` is null.
  fp = VSIFOpenL(name.c_str(), access == GA_Update ? "r+b" : "rb");
  if (fp == nullptr) {
    why = std::string("cannot open the file") + (access == GA_Update ? " for update" : "");
    return false;
  }
  std::array<GByte, imgio::kHeaderBytes> header{};
  const auto got = static_cast<int>(VSIFReadL(header.data(), 1, header.size(), fp));
  vsi_l_offset size = 0;
  if (VSIFSeekL(fp, 0, SEEK_END) == 0) size = VSIFTellL(fp);
  HeaderVerdict verdict = judge_header(header.data(), got, size);
  // The 25 entries fill bytes 0 to 99, while scanline 1 begins at byte L. With L = 80, bytes 80 to
  // 99 would belong to both. Reading does no harm, so only update access is refused.
  if (verdict.is_image && access == GA_Update &&
      imgio::inspect_header(verdict.fcb).has(imgio::HeaderFinding::RecordBelow100)) {
    verdict.is_image = false;
    hard = true;
    verdict.reason = "its records of " + std::to_string(verdict.fcb(12)) +
                     " bytes are shorter than the 100 bytes of the header entries FCB(1) to FCB(25), so the "
                     "header block runs into scanline 1 and a write there would destroy it: open it read-only";
  }
  if (!verdict.is_image) {
    why = std::move(verdict.reason);
    (void)VSIFCloseL(fp);
    fp = nullptr;
    return false;
  }
  fcb = verdict.fcb;
  return true;
}

GDALColorInterp interp_by_name(const std::vector<std::string>& names, std::size_t i) {
  if (names.size() == 1) return GCI_GrayIndex;
  // The suffix of the first name tells a lettered set from three numbered files, which get no
  // colour. The array relies on the order R, G, B that the name lists are built in.
  if (names.size() == 3 && ends_with(names[0], ".R")) {
    constexpr std::array<GDALColorInterp, 3> rgb{GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    return rgb[i];
  }
  return GCI_Undefined;
}

std::string shape(const imgio::Fcb& fcb) {
  return std::to_string(fcb(23)) + " x " + std::to_string(fcb(24)) + " pixels of " + std::to_string(fcb(25)) + " bits";
}

}  // namespace

void TelmirDataset::add_band_file(BandFile file, GDALColorInterp by_name) {
  // SetBand takes over the band object and raises nBands, so files_[k] and band k + 1 belong
  // together; the sidecar code counts on that. The raster size must be set before, as the raw band
  // takes its block size from the dataset. The handle is read before `file` is moved away.
  SetBand(nBands + 1, new TelmirRasterBand(this, nBands + 1, file.fp, file.fcb, by_name));
  files_.push_back(std::move(file));
}

// `names` must not be empty, since publish_metadata reads the first file. On an early return the
// unique_ptr destroys the dataset, which closes the files already added; the caller owns the
// dataset returned.
TelmirDataset* TelmirDataset::open_files(const std::vector<std::string>& names, GDALAccess access, bool loud) {
  auto ds = std::make_unique<TelmirDataset>();
  ds->eAccess = access;
  for (std::size_t i = 0; i < names.size(); ++i) {
    BandFile file;
    file.name = names[i];
    std::string why;
    bool hard = false;
    if (!load_band_file(file.name, access, file.fcb, file.fp, why, hard)) {
      if (loud || hard) CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: %s", file.name.c_str(), why.c_str());
      return nullptr;
    }
    // The first file fixes width, height and pixel size, and every later one has to match all
    // three.
    if (i == 0) {
      ds->nRasterXSize = file.fcb(23);
      ds->nRasterYSize = file.fcb(24);
    } else if (file.fcb(23) != ds->nRasterXSize || file.fcb(24) != ds->nRasterYSize ||
               file.fcb(25) != ds->files_.front().fcb(25)) {
      // Images of the suite that do not make a set: said whoever opens them.
      CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s has %s, %s %s: the band files of a set agree", names[i].c_str(),
               shape(file.fcb).c_str(), names[0].c_str(), shape(ds->files_.front().fcb).c_str());
      (void)VSIFCloseL(file.fp);
      // This file has not reached files_ yet, so the destructor would not close it; that is why it
      // is closed by hand just before.
      return nullptr;
    }
    if (file.fcb(1) == imgio::kFailed)
      CPLError(CE_Warning, CPLE_AppDefined,
               "TELMIR: %s: FCB(1) is -2: writing this image failed, so its last scanlines may be missing or wrong",
               file.name.c_str());
    ds->add_band_file(std::move(file), interp_by_name(names, i));
  }
  ds->publish_metadata();
  return ds.release();
}

GDALDataset* TelmirDataset::Open(GDALOpenInfo* info) {
  const bool loud = driver_named(info);
  const std::string name = info->pszFilename;
  std::vector<std::string> names;
  // Three cases: an open file is taken alone, a name that does not exist is tried as a set, and a
  // name that exists but was not opened (a folder, say) leaves the list empty and is refused.
  if (info->fpL != nullptr) {
    names.push_back(name);
  } else if (!info->bStatOK) {
    names = band_set_files(name, info->GetSiblingFiles());
  }
  if (names.empty()) {
    if (loud)
      CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: %s", name.c_str(),
               info->bStatOK ? "not a file that can be read"
                             : "no such file, and no band set NAME.R, NAME.G, NAME.B or NAME.1, NAME.2, ...");
    return nullptr;
  }
  // A header that fails is left to the other drivers unless this one was named.
  TelmirDataset* ds = open_files(names, info->eAccess, loud);
  if (ds == nullptr) return nullptr;
  // The description has to be in place before TryLoadXML, because the base class derives the
  // sidecar's name of a single file from it.
  ds->SetDescription(name.c_str());
  ds->TryLoadXML(info->GetSiblingFiles());
  ds->oOvManager.Initialize(ds, name.c_str());
  return ds;
}

// ---- Metadata: the header's entries, shown from the header only.

void TelmirDataset::publish_metadata() {
  // For a set the first file's header speaks for all, except for FAILED_WRITE, which is set as
  // soon as one of the files is marked. Without such a file the item is absent rather than NO.
  const imgio::Fcb& fcb = files_.front().fcb;
  header_items_.Clear();
  header_items_.SetNameValue("NAME", shown_name(fcb).c_str());
  const std::array<std::pair<const char*, int>, 7> numbers{{{"FIRST_PIXEL", 4},
                                                            {"FIRST_SCANLINE", 5},
                                                            {"PIXEL_SKIP", 6},
                                                            {"SCANLINE_SKIP", 7},
                                                            {"BANDS", 13},
                                                            {"RECORD_LENGTH", 12},
                                                            {"BITS_PER_PIXEL", 25}}};
  for (const auto& [key, entry] : numbers) header_items_.SetNameValue(key, std::to_string(fcb(entry)).c_str());
  for (const auto& f : files_)
    if (f.fcb(1) == imgio::kFailed) header_items_.SetNameValue("FAILED_WRITE", "YES");
}

char** TelmirDataset::GetMetadata(const char* domain) {
  if (!is_default_domain(domain)) return RawDataset::GetMetadata(domain);
  // The list returned belongs to the dataset and is rebuilt by the next call for the default
  // domain, so a caller who wants to keep it must copy it.
  shown_.Clear();
  for (char** p = RawDataset::GetMetadata(""); p != nullptr && *p != nullptr; ++p) {
    char* key = nullptr;
    CPLParseNameValue(*p, &key);
    // A header key that found its way into a sidecar is dropped here, so that the header's value
    // is the one shown.
    if (key == nullptr || find_item(key) == nullptr) shown_.AddString(*p);
    CPLFree(key);
  }
  for (char** p = header_items_.List(); p != nullptr && *p != nullptr; ++p) shown_.AddString(*p);
  return shown_.List();
}

const char* TelmirDataset::GetMetadataItem(const char* key, const char* domain) {
  // Does not fall back to the base class: FAILED_WRITE on an unmarked image gives null even if a
  // sidecar holds such an item.
  if (is_default_domain(domain) && key != nullptr && find_item(key) != nullptr)
    return header_items_.FetchNameValue(key);
  return RawDataset::GetMetadataItem(key, domain);
}

char** TelmirDataset::GetMetadataDomainList() {
  // The base class knows nothing of the header items, so the default domain is added here; TRUE
  // makes GDAL list it only when it holds something.
  return BuildMetadataDomainList(RawDataset::GetMetadataDomainList(), TRUE, "", nullptr);
}

bool TelmirDataset::settable(const char* key, int entry) const {
  // (An image whose records are shorter than 100 bytes is never opened for
  // update, so entries 4 to 13 lie inside record 1.)
  if (eAccess != GA_Update || entry == 0) {
    CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %s %s", key,
             entry == 0 ? "follows from the file and cannot be set" : "can be set only on an image opened for update");
    return false;
  }
  return true;
}

CPLErr TelmirDataset::set_name(const char* value) {
  const std::string text = value == nullptr ? std::string() : std::string(value);
  // Checked once before the loop, so a refused name leaves the files of a set as they were. A null
  // value counts as an empty name.
  if (!valid_stored_name(text, "NAME")) return CE_Failure;
  for (auto& f : files_) {
    f.fcb.set_name(text);
    f.header_dirty = true;
  }
  header_items_.SetNameValue("NAME", shown_name(files_.front().fcb).c_str());
  return CE_None;
}

CPLErr TelmirDataset::SetMetadataItem(const char* key, const char* value, const char* domain) {
  const HeaderItem* item = is_default_domain(domain) && key != nullptr ? find_item(key) : nullptr;
  if (item == nullptr) return RawDataset::SetMetadataItem(key, value, domain);
  if (!settable(key, item->entry)) return CE_Failure;
  // NAME is the one settable item that holds text; the others must parse as numbers.
  if (item->entry == 8) return set_name(value);
  std::int32_t n = 0;
  if (!parse_int32(value, n)) {
    CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: %s=%s: a whole number (32-bit) is needed", key,
             value == nullptr ? "" : value);
    return CE_Failure;
  }
  // The files of a set are kept alike, so each gets the value. Nothing is written yet: the mark
  // makes the next FlushCache do it.
  for (auto& f : files_) {
    f.fcb(item->entry) = n;
    f.header_dirty = true;
  }
  header_items_.SetNameValue(key, std::to_string(n).c_str());
  return CE_None;
}

// Ordinary items are replaced as a whole, as GDAL expects, but a header item absent from the list
// keeps its value. One refused item does not stop the rest: they are still applied and the result
// is CE_Failure.
CPLErr TelmirDataset::SetMetadata(char** metadata, const char* domain) {
  if (!is_default_domain(domain)) return RawDataset::SetMetadata(metadata, domain);
  CPLErr result = CE_None;
  CPLStringList others;  // the items of the sidecar, replaced as a whole
  for (char** p = metadata; p != nullptr && *p != nullptr; ++p) {
    char* key = nullptr;
    const char* value = CPLParseNameValue(*p, &key);
    if (key == nullptr) continue;
    if (find_item(key) == nullptr) {
      others.AddString(*p);
    } else {
      // Header items handed back unchanged (a copy of this image's own
      // metadata) are no request to set them.
      const char* now = header_items_.FetchNameValue(key);
      // Without this test, handing back the list from GetMetadata would fail on RECORD_LENGTH,
      // which cannot be set, and on a read-only image for every header item.
      const bool unchanged = now != nullptr && value != nullptr && std::string_view(now) == value;
      if (!unchanged && SetMetadataItem(key, value, domain) != CE_None) result = CE_Failure;
    }
    CPLFree(key);
  }
  if (RawDataset::SetMetadata(others.List(), domain) != CE_None) result = CE_Failure;
  return result;
}

bool TelmirDataset::write_headers() {
  bool ok = true;
  for (auto& f : files_) {
    if (!f.header_dirty) continue;
    std::array<std::byte, imgio::kHeaderBytes> block{};
    f.fcb.to_header(block);
    // Entries 4 to 13 only: the window, the name, L (unchanged) and the bands.
    constexpr std::size_t first = std::size_t{4} * (4 - 1);
    // Gives 40 bytes from byte 12, that is bytes 12 to 51. The rest of the header on disk, the
    // status in entry 1 included, stays untouched.
    constexpr std::size_t len = std::size_t{4} * (13 - 3);
    if (VSIFSeekL(f.fp, first, SEEK_SET) != 0 || VSIFWriteL(block.data() + first, 1, len, f.fp) != len) {
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: rewriting the header failed", f.name.c_str());
      ok = false;
    }
    f.header_dirty = false;
  }
  return ok;
}

void TelmirDataset::FlushCache(bool at_closing) {
  // The base class writes the pixels and the changed sidecars, then the header entries follow on
  // the same handles.
  RawDataset::FlushCache(at_closing);
  (void)write_headers();  // a failure is reported through CPLError
}

char** TelmirDataset::GetFileList() {
  CPLStringList list;
  for (const auto& f : files_) {
    list.AddString(f.name.c_str());
    const std::string sidecar = f.name + ".aux.xml";
    if (file_exists(sidecar)) list.AddString(sidecar.c_str());
  }
  // The base list is a copy of our own to free; its names are added only where they are not listed
  // yet. StealList then passes the merged list to the caller.
  char** base = RawDataset::GetFileList();
  for (char** p = base; p != nullptr && *p != nullptr; ++p)
    if (list.FindString(*p) < 0) list.AddString(*p);
  CSLDestroy(base);
  return list.StealList();
}

// ---- Sidecars (PAM): never the header's entries; a band set keeps one per band file.

namespace {

// A copy of `node` alone (CPLCloneXMLTree copies its siblings too).
CPLXMLNode* clone_one(CPLXMLNode* node) {
  // The node is cut from its siblings only while it is copied and linked again afterwards, so a
  // caller's loop over psNext goes on as before. The copy has no parent and belongs to the caller.
  CPLXMLNode* next = std::exchange(node->psNext, nullptr);
  CPLXMLNode* copy = CPLCloneXMLTree(node);
  node->psNext = next;
  return copy;
}

// Looks at direct children only; attributes do not count, so a node with nothing but attributes is
// treated as empty.
bool has_element(const CPLXMLNode* node) {
  for (const CPLXMLNode* c = node->psChild; c != nullptr; c = c->psNext)
    if (c->eType == CXT_Element) return true;
  return false;
}

// Removes the header's items from the default domain's <Metadata>.
void strip_header_items(CPLXMLNode* tree) {
  CPLXMLNode* md = tree->psChild;
  while (md != nullptr) {
    // Fetched now because md may be destroyed below; the inner loop does the same for its items.
    CPLXMLNode* next_md = md->psNext;
    const bool default_md = md->eType == CXT_Element && EQUAL(md->pszValue, "Metadata") &&
                            CPLGetXMLValue(md, "domain", "")[0] == '\0' && CPLGetXMLValue(md, "format", "")[0] == '\0';
    for (CPLXMLNode* mdi = default_md ? md->psChild : nullptr; mdi != nullptr;) {
      CPLXMLNode* next = mdi->psNext;
      if (mdi->eType == CXT_Element && EQUAL(mdi->pszValue, "MDI") &&
          find_item(CPLGetXMLValue(mdi, "key", "")) != nullptr) {
        // Removing only unlinks the node, so destroying it is a second step, and the order cannot
        // be turned round.
        CPLRemoveXMLChild(md, mdi);
        CPLDestroyXMLNode(mdi);
      }
      mdi = next;
    }
    // An emptied <Metadata> must go too, or SerializeToXML would take the tree for one with
    // something to save.
    if (default_md && !has_element(md)) {
      CPLRemoveXMLChild(tree, md);
      CPLDestroyXMLNode(md);
    }
    md = next_md;
  }
}

// An element without a band number counts as band 1; text that is no number gives 0, which matches
// no band.
int band_number(const CPLXMLNode* node) { return std::atoi(CPLGetXMLValue(node, "band", "1")); }

}  // namespace

CPLXMLNode* TelmirDataset::SerializeToXML(const char* vrt_path) {
  CPLXMLNode* tree = RawDataset::SerializeToXML(vrt_path);
  if (tree == nullptr) return nullptr;
  strip_header_items(tree);
  // When the header's items were all there was, null tells the caller that there is nothing to
  // save. Otherwise the caller owns the tree.
  if (!has_element(tree)) {
    CPLDestroyXMLNode(tree);
    return nullptr;
  }
  return tree;
}

CPLErr TelmirDataset::TryLoadXML(char** siblings) {
  if (files_.size() <= 1) return RawDataset::TryLoadXML(siblings);
  return load_set_sidecars();
}

CPLErr TelmirDataset::TrySaveXML() {
  if (files_.size() <= 1) return RawDataset::TrySaveXML();
  save_set_sidecars();
  return CE_None;
}

namespace {

// Adds to `merged` what the sidecar of band file k holds: its band (as band
// k + 1) and, for the first file, the dataset's items.
void merge_sidecar(CPLXMLNode* merged, const std::string& sidecar, std::size_t k) {
  // A sidecar that cannot be parsed is passed over quietly: the tree is null, the loop does not
  // run and the image opens without those items.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLXMLNode* tree = CPLParseXMLFile(sidecar.c_str());
  CPLPopErrorHandler();
  CPLXMLNode* pam = tree == nullptr ? nullptr : CPLGetXMLNode(tree, "=PAMDataset");
  for (CPLXMLNode* c = pam == nullptr ? nullptr : pam->psChild; c != nullptr; c = c->psNext) {
    if (c->eType != CXT_Element) continue;
    const bool band = EQUAL(c->pszValue, "PAMRasterBand");
    // Of IMG.G (k = 1) only its band 1 is taken, and it becomes band 2; dataset items such as the
    // georeferencing come from the first file alone.
    if (band ? band_number(c) != 1 : k != 0) continue;
    CPLXMLNode* copy = clone_one(c);
    if (band) CPLSetXMLValue(copy, "#band", std::to_string(k + 1).c_str());
    CPLAddXMLChild(merged, copy);
  }
  CPLDestroyXMLNode(tree);
}

}  // namespace

CPLErr TelmirDataset::load_set_sidecars() {
  // Creates psPam, which the next line tests and XMLInit fills.
  PamInitialize();
  if (psPam == nullptr || (nPamFlags & GPF_DISABLED) != 0) return CE_None;
  CPLXMLNode* merged = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
  for (std::size_t k = 0; k < files_.size(); ++k) {
    const std::string sidecar = files_[k].name + ".aux.xml";
    if (file_exists(sidecar)) merge_sidecar(merged, sidecar, k);
  }
  if (has_element(merged)) XMLInit(merged, CPLGetPath(files_.front().name.c_str()));
  CPLDestroyXMLNode(merged);
  // Loading is no change by the user. Left set, the flag would have the sidecars rewritten at the
  // next flush.
  nPamFlags &= ~GPF_DIRTY;
  return CE_None;
}

void TelmirDataset::save_set_sidecars() {
  nPamFlags &= ~GPF_DIRTY;
  if (psPam == nullptr || (nPamFlags & (GPF_NOSAVE | GPF_DISABLED)) != 0) return;
  // May be null when nothing is left to keep; every `own` then stays empty and the old sidecars
  // are removed.
  CPLXMLNode* tree = SerializeToXML(nullptr);
  for (std::size_t k = 0; k < files_.size(); ++k) {
    CPLXMLNode* own = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
    for (CPLXMLNode* c = tree == nullptr ? nullptr : tree->psChild; c != nullptr; c = c->psNext) {
      if (c->eType != CXT_Element) continue;
      const bool band = EQUAL(c->pszValue, "PAMRasterBand");
      // The reverse of merge_sidecar: band 3 goes to the third file's sidecar as its band 1.
      // Dataset items go to every file, so that each one opened alone still has them.
      if (band && band_number(c) != static_cast<int>(k + 1)) continue;
      CPLXMLNode* copy = clone_one(c);
      if (band) CPLSetXMLValue(copy, "#band", "1");
      CPLAddXMLChild(own, copy);
    }
    const std::string sidecar = files_[k].name + ".aux.xml";
    if (!has_element(own)) {
      if (file_exists(sidecar)) (void)VSIUnlink(sidecar.c_str());  // nothing is left to keep, as GDAL does
    } else if (!CPLSerializeXMLTreeToFile(own, sidecar.c_str())) {
      CPLError(CE_Warning, CPLE_FileIO, "TELMIR: %s: cannot write the sidecar", sidecar.c_str());
    }
    CPLDestroyXMLNode(own);
  }
  CPLDestroyXMLNode(tree);
}

void TelmirDataset::clone_pam(GDALDataset* source, const std::vector<int>& chosen, bool converted) {
  // The dataset's own items (georeferencing, SRS, GCPs); bands one by one
  // below, as the bands written need not be the source's first ones.
  CloneInfo(source, GCIF_GEOTRANSFORM | GCIF_PROJECTION | GCIF_GCPS);
  // The source's header items are left out, since they describe the source's header and not this
  // one.
  CPLStringList md;
  for (char** p = source->GetMetadata(""); p != nullptr && *p != nullptr; ++p) {
    char* key = nullptr;
    CPLParseNameValue(*p, &key);
    if (key != nullptr && find_item(key) == nullptr) md.AddString(*p);
    CPLFree(key);
  }
  if (md.size() > 0) RawDataset::SetMetadata(md.List(), "");
  int band_flags = GCIF_PAM_DEFAULT & ~GCIF_MASK;
  // Statistics of the source no longer hold for values rounded to the pixel size.
  if (converted) band_flags &= ~(GCIF_MINMAX | GCIF_BAND_METADATA);
  // `chosen` holds source band numbers from 1: with {4, 2}, file 0 takes its items from source
  // band 4 and file 1 from band 2.
  for (std::size_t b = 0; b < files_.size() && b < chosen.size(); ++b) {
    auto* band = static_cast<TelmirRasterBand*>(GetRasterBand(static_cast<int>(b) + 1));
    GDALRasterBand* from = source->GetRasterBand(chosen[b]);
    (void)band->CloneInfo(from, band_flags);
    // Each file of a set carries its colour, also when it is opened alone.
    const GDALColorInterp interp = from->GetColorInterpretation();
    if (files_.size() > 1 && interp != GCI_Undefined) (void)band->SetColorInterpretation(interp);
  }
}

}  // namespace telmir_gdal
