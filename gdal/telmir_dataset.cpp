#include "telmir_dataset.hpp"

#include <cpl_string.h>
#include <cpl_vsi.h>

#include <charconv>
#include <cmath>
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

namespace telmir_gdal {

namespace {

constexpr std::int32_t kMaxLines = std::numeric_limits<std::int32_t>::max() - 1;

// The header entries shown as metadata of the default domain. Those with an
// entry number can be set on an image opened for update.
struct HeaderItem {
  const char* key;
  int entry;  // 0: shown, never set
};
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

const HeaderItem* find_item(std::string_view key) {
  for (const auto& item : kHeaderItems)
    if (EQUAL(item.key, std::string(key).c_str())) return &item;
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

bool parse_int32(const char* text, std::int32_t& out) {
  if (text == nullptr) return false;
  std::string_view v(text);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::int32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || end != v.data() + v.size() || v.empty()) return false;
  out = n;
  return true;
}

bool in_range(std::int32_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// The names of the band files of an image written from `bands` bands: the
// name itself for one band (or with BAND=k), NAME.R, NAME.G and NAME.B for
// three, NAME.1 to NAME.n otherwise.
std::vector<std::string> band_file_names(const std::string& name, int bands) {
  if (bands == 1) return {name};
  if (bands == 3) return {name + ".R", name + ".G", name + ".B"};
  std::vector<std::string> out;
  for (int b = 1; b <= bands; ++b) out.push_back(name + "." + std::to_string(b));
  return out;
}

void remove_files(const std::vector<std::string>& names) {
  for (const auto& n : names) VSIUnlink(n.c_str());
}

// How pixel values reach the file.
struct PixelPlan {
  int bits = 8;
  bool checked = false;  // values read as Float64 and checked against the range
};

// Chooses the pixel size for a source band type; false (after the message)
// when the type needs PIXEL_BITS or PIXEL_BITS is bad.
bool plan_pixels(GDALDataType type, char** options, PixelPlan& plan) {
  const char* asked = CSLFetchNameValue(options, "PIXEL_BITS");
  if (asked != nullptr) {
    std::int32_t bits = 0;
    if (!parse_int32(asked, bits) || (bits != 8 && bits != 16)) {
      CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: PIXEL_BITS=%s: give 8 or 16", asked);
      return false;
    }
    plan.bits = bits;
    plan.checked =
        !((type == GDT_Byte && bits == 8) || (type == GDT_Int16 && bits == 16) || (type == GDT_Byte && bits == 16));
    return true;
  }
  if (type == GDT_Byte || type == GDT_Int16) {
    plan.bits = type == GDT_Byte ? 8 : 16;
    return true;
  }
  CPLError(CE_Failure, CPLE_NotSupported,
           "TELMIR: the image files hold Byte (8-bit) or Int16 (16-bit) pixels, not %s; give -co PIXEL_BITS=8 "
           "or 16 to convert (values that do not fit are refused)",
           GDALGetDataTypeName(type));
  return false;
}

std::int32_t record_length_for(int x_size, int bits) {
  const std::int32_t bytes = x_size * bits / 8;
  return bytes < imgio::kMinRecordLength ? imgio::kMinRecordLength : bytes;
}

// Checks the size of an image to be written; false after the message.
bool check_size(int x_size, int y_size, int bands) {
  if (x_size < 1 || x_size > imgio::kMaxPixels) {
    CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %d pixels a scanline: an image holds 1 to %d", x_size,
             imgio::kMaxPixels);
    return false;
  }
  if (y_size < 1 || y_size > kMaxLines) {
    CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %d scanlines: an image holds 1 to %d", y_size, kMaxLines);
    return false;
  }
  if (bands < 1) {
    CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: an image needs at least one band");
    return false;
  }
  return true;
}

// The band of `source` written to file b, after the BAND option.
bool band_selection(char** options, int source_bands, std::vector<int>& chosen) {
  const char* band = CSLFetchNameValue(options, "BAND");
  chosen.clear();
  if (band == nullptr) {
    for (int b = 1; b <= source_bands; ++b) chosen.push_back(b);
    return true;
  }
  std::int32_t k = 0;
  if (!parse_int32(band, k) || k < 1 || k > source_bands) {
    CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: BAND=%s: the source has bands 1 to %d", band, source_bands);
    return false;
  }
  chosen.push_back(k);
  return true;
}

// Fills `record` with scanline `line` of `band` in the file's layout;
// false after the message (a read error or a value that does not fit).
bool fill_record(GDALRasterBand* band, int line, const PixelPlan& plan, std::vector<double>& values,
                 std::vector<std::byte>& record) {
  const int width = band->GetXSize();
  auto put = [&](int x, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    if (plan.bits == 8) {
      record[static_cast<std::size_t>(x)] = std::byte(u & 0xFF);
    } else {
      record[2 * static_cast<std::size_t>(x)] = std::byte(u & 0xFF);
      record[2 * static_cast<std::size_t>(x) + 1] = std::byte((u >> 8) & 0xFF);
    }
  };
  if (!plan.checked) {
    // The band's own type, or Byte widened: GDAL's conversion is exact here.
    const GDALDataType want = plan.bits == 8 ? GDT_Byte : GDT_Int16;
    const int step = plan.bits / 8;
    if (band->RasterIO(GF_Read, 0, line, width, 1, record.data(), width, 1, want, step, 0, nullptr) != CE_None)
      return false;
    if (plan.bits == 16) {
      // RasterIO wrote host-order Int16; the file holds them least significant byte first.
      for (int x = 0; x < width; ++x) {
        std::int16_t v = 0;
        std::memcpy(&v, record.data() + 2 * static_cast<std::size_t>(x), 2);
        put(x, v);
      }
    }
    return true;
  }
  if (band->RasterIO(GF_Read, 0, line, width, 1, values.data(), width, 1, GDT_Float64, 0, 0, nullptr) != CE_None)
    return false;
  const double lo = plan.bits == 8 ? 0.0 : -32768.0;
  const double hi = plan.bits == 8 ? 255.0 : 32767.0;
  for (int x = 0; x < width; ++x) {
    const double r = std::round(values[static_cast<std::size_t>(x)]);
    if (!(r >= lo && r <= hi)) {
      CPLError(CE_Failure, CPLE_AppDefined,
               "TELMIR: value %.17g at pixel %d of scanline %d does not fit a %d-bit pixel (%g to %g)",
               values[static_cast<std::size_t>(x)], x + 1, line + 1, plan.bits, lo, hi);
      return false;
    }
    put(x, static_cast<std::int32_t>(r));
  }
  return true;
}

}  // namespace

HeaderVerdict judge_header(const GByte* header, int header_bytes, vsi_l_offset file_size) {
  HeaderVerdict verdict;
  if (header == nullptr || header_bytes < static_cast<int>(imgio::kHeaderBytes)) return verdict;
  std::array<std::byte, imgio::kHeaderBytes> block{};
  std::memcpy(block.data(), header, block.size());
  imgio::Fcb& fcb = verdict.fcb;
  fcb.from_header(block);
  const std::int32_t bits = fcb(25);
  if (bits != 8 && bits != 16) return verdict;
  if (fcb(1) != bits && fcb(1) != imgio::kFailed) return verdict;
  if (!in_range(fcb(2), 1, imgio::kMaxPixels) || !in_range(fcb(23), 1, imgio::kMaxPixels)) return verdict;
  if (!in_range(fcb(3), 1, kMaxLines) || !in_range(fcb(24), 1, kMaxLines)) return verdict;
  if (imgio::check_header(fcb) != imgio::WindowCheck::Ok) return verdict;
  const auto need = static_cast<vsi_l_offset>(imgio::closed_file_length(fcb(12), fcb(24)));
  if (file_size < need) return verdict;
  verdict.is_image = true;
  return verdict;
}

TelmirDataset::~TelmirDataset() {
  TelmirDataset::FlushCache(true);
  for (auto& f : files_) {
    if (f.fp != nullptr && VSIFCloseL(f.fp) != 0)
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: closing the file failed", f.name.c_str());
    f.fp = nullptr;
  }
}

int TelmirDataset::Identify(GDALOpenInfo* info) {
  if (info->fpL == nullptr || info->nHeaderBytes < static_cast<int>(imgio::kHeaderBytes)) return FALSE;
  VSIStatBufL st;
  if (VSIStatL(info->pszFilename, &st) != 0) return FALSE;
  return judge_header(info->pabyHeader, info->nHeaderBytes, static_cast<vsi_l_offset>(st.st_size)).is_image ? TRUE
                                                                                                            : FALSE;
}

bool TelmirDataset::add_band_file(BandFile file) {
  const int bits = file.fcb(25);
  const int pixel_bytes = bits / 8;
  const int line = file.fcb(12);
  // Scanline s (from 1) is record s + 1, at byte s x L.
  auto band = std::make_unique<RawRasterBand>(this, nBands + 1, file.fp, static_cast<vsi_l_offset>(line), pixel_bytes,
                                              line, bits == 8 ? GDT_Byte : GDT_Int16,
                                              RawRasterBand::ByteOrder::ORDER_LITTLE_ENDIAN, RawRasterBand::OwnFP::NO);
  SetBand(nBands + 1, band.release());
  files_.push_back(std::move(file));
  return true;
}

void TelmirDataset::show_item(const char* key, const std::string& value) {
  // Past the PAM layer on purpose: items that mirror the header are no
  // reason to write a sidecar next to the image.
  GDALMajorObject::SetMetadataItem(key, value.c_str(), "");  // NOLINT(bugprone-parent-virtual-call)
}

void TelmirDataset::publish_metadata() {
  const imgio::Fcb& fcb = files_.front().fcb;
  show_item("NAME", shown_name(fcb));
  const std::array<std::pair<const char*, int>, 7> numbers{{{"FIRST_PIXEL", 4},
                                                            {"FIRST_SCANLINE", 5},
                                                            {"PIXEL_SKIP", 6},
                                                            {"SCANLINE_SKIP", 7},
                                                            {"BANDS", 13},
                                                            {"RECORD_LENGTH", 12},
                                                            {"BITS_PER_PIXEL", 25}}};
  for (const auto& [key, entry] : numbers) show_item(key, std::to_string(fcb(entry)));
  if (fcb(1) == imgio::kFailed) show_item("FAILED_WRITE", "YES");
}

GDALDataset* TelmirDataset::Open(GDALOpenInfo* info) {
  if (!Identify(info)) return nullptr;
  VSIStatBufL st;
  if (VSIStatL(info->pszFilename, &st) != 0) return nullptr;
  BandFile file;
  file.name = info->pszFilename;
  file.fcb = judge_header(info->pabyHeader, info->nHeaderBytes, static_cast<vsi_l_offset>(st.st_size)).fcb;
  auto ds = std::make_unique<TelmirDataset>();
  ds->nRasterXSize = file.fcb(23);
  ds->nRasterYSize = file.fcb(24);
  ds->eAccess = info->eAccess;
  std::swap(file.fp, info->fpL);  // the dataset owns the file from here
  const bool failed_mark = file.fcb(1) == imgio::kFailed;
  if (!ds->add_band_file(std::move(file))) return nullptr;
  ds->publish_metadata();
  if (failed_mark)
    CPLError(CE_Warning, CPLE_AppDefined,
             "TELMIR: %s: FCB(1) is -2: writing this image failed, so its last scanlines may be missing or wrong",
             info->pszFilename);
  ds->SetDescription(info->pszFilename);
  ds->TryLoadXML();
  ds->oOvManager.Initialize(ds.get(), info->pszFilename);
  return ds.release();
}

bool TelmirDataset::settable(const char* key, int entry) const {
  if (eAccess != GA_Update || entry == 0) {
    CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %s %s", key,
             entry == 0 ? "follows from the file and cannot be set" : "can be set only on an image opened for update");
    return false;
  }
  for (const auto& f : files_) {
    // The entries are rewritten in place, 4 to 13, inside record 1 only.
    if (imgio::header_rewrite_entries(f.fcb(12)) < 13) {
      CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %s: entries past byte %d lie beyond record 1", key, f.fcb(12));
      return false;
    }
  }
  return true;
}

CPLErr TelmirDataset::set_name(const char* value) {
  const std::string text = value == nullptr ? std::string() : std::string(value);
  if (text.size() > 16) {
    CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: NAME holds 16 characters, not %zu", text.size());
    return CE_Failure;
  }
  for (char c : text) {
    if (imgio::echoed_byte(c) != c) {
      CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: NAME may not hold control characters");
      return CE_Failure;
    }
  }
  for (auto& f : files_) {
    f.fcb.set_name(text);
    f.header_dirty = true;
  }
  show_item("NAME", shown_name(files_.front().fcb));
  return CE_None;
}

CPLErr TelmirDataset::SetMetadataItem(const char* key, const char* value, const char* domain) {
  const HeaderItem* item = is_default_domain(domain) && key != nullptr ? find_item(key) : nullptr;
  if (item == nullptr) return RawDataset::SetMetadataItem(key, value, domain);
  if (!settable(key, item->entry)) return CE_Failure;
  if (item->entry == 8) return set_name(value);
  std::int32_t n = 0;
  if (!parse_int32(value, n)) {
    CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: %s=%s: a whole number (32-bit) is needed", key,
             value == nullptr ? "" : value);
    return CE_Failure;
  }
  for (auto& f : files_) {
    f.fcb(item->entry) = n;
    f.header_dirty = true;
  }
  show_item(key, std::to_string(n));
  return CE_None;
}

CPLErr TelmirDataset::SetMetadata(char** metadata, const char* domain) {
  if (!is_default_domain(domain)) return RawDataset::SetMetadata(metadata, domain);
  CPLErr result = CE_None;
  for (char** p = metadata; p != nullptr && *p != nullptr; ++p) {
    char* key = nullptr;
    const char* value = CPLParseNameValue(*p, &key);
    if (key == nullptr) continue;
    const HeaderItem* item = find_item(key);
    // Items that follow from the file are kept as they are when they are
    // handed back unchanged (a copy of this image's own metadata).
    const char* now = RawDataset::GetMetadataItem(key, "");
    const bool unchanged = item != nullptr && now != nullptr && value != nullptr && std::string_view(now) == value;
    if (!unchanged && SetMetadataItem(key, value, domain) != CE_None) result = CE_Failure;
    CPLFree(key);
  }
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
  RawDataset::FlushCache(at_closing);
  (void)write_headers();  // a failure is reported through CPLError
}

char** TelmirDataset::GetFileList() {
  char** list = GDALPamDataset::GetFileList();
  for (std::size_t i = 1; i < files_.size(); ++i) list = CSLAddString(list, files_[i].name.c_str());
  return list;
}

TelmirDataset* TelmirDataset::open_band_files(const std::vector<std::string>& names, GDALAccess access) {
  auto ds = std::make_unique<TelmirDataset>();
  ds->eAccess = access;
  for (const auto& n : names) {
    GDALOpenInfo info(n.c_str(), access);
    VSIStatBufL st;
    if (info.fpL == nullptr || VSIStatL(n.c_str(), &st) != 0) {
      CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: cannot open the file just written", n.c_str());
      return nullptr;
    }
    BandFile file;
    file.name = n;
    file.fcb = judge_header(info.pabyHeader, info.nHeaderBytes, static_cast<vsi_l_offset>(st.st_size)).fcb;
    if (ds->files_.empty()) {
      ds->nRasterXSize = file.fcb(23);
      ds->nRasterYSize = file.fcb(24);
    }
    std::swap(file.fp, info.fpL);
    if (!ds->add_band_file(std::move(file))) return nullptr;
  }
  ds->publish_metadata();
  return ds.release();
}

CPLErr TelmirDataset::Delete(const char* name) {
  CPLError(CE_Failure, CPLE_NotSupported,
           "TELMIR: %s: the suite never deletes or replaces an image; remove it yourself if it is to go", name);
  return CE_Failure;
}

GDALDataset* TelmirDataset::Create(const char* name, int x_size, int y_size, int bands, GDALDataType type,
                                   char** options) {
  if (!check_size(x_size, y_size, bands)) return nullptr;
  PixelPlan plan;
  if (!plan_pixels(type, options, plan)) return nullptr;
  if (plan.checked || (type == GDT_Byte && plan.bits == 16)) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "TELMIR: a new image is made of Byte or Int16 bands of its own pixel size; PIXEL_BITS converts only "
             "when copying (gdal_translate)");
    return nullptr;
  }
  const std::vector<std::string> names = band_file_names(name, bands);
  const std::int32_t reclen = record_length_for(x_size, plan.bits);
  std::vector<std::byte> zeros(static_cast<std::size_t>(reclen));
  std::vector<std::string> made;
  // Each band file is written as the suite writes an image of zero pixels;
  // the pixels then go into its records in place.
  for (const auto& n : names) {
    imgio::ImageWriter writer;
    if (int status = writer.create(n, n, plan.bits, x_size, y_size, reclen)) {
      CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: cannot create: %s", n.c_str(), VSIStrerror(status));
      remove_files(made);
      return nullptr;
    }
    made.push_back(n);
    for (int y = 0; y < y_size; ++y) {
      if (writer.write_scanline(zeros) != imgio::IoStatus::Ok) {
        CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: writing scanline %d failed", n.c_str(), y + 1);
        (void)writer.close();
        remove_files(made);
        return nullptr;
      }
    }
    if (int status = writer.close()) {
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: completing the file failed: %s", n.c_str(), VSIStrerror(status));
      remove_files(made);
      return nullptr;
    }
  }
  TelmirDataset* ds = open_band_files(names, GA_Update);
  if (ds != nullptr) ds->SetDescription(name);
  return ds;
}

GDALDataset* TelmirDataset::CreateCopy(const char* name, GDALDataset* source, int /*strict*/, char** options,
                                       GDALProgressFunc progress, void* progress_data) {
  if (progress == nullptr) progress = GDALDummyProgress;
  const int x_size = source->GetRasterXSize();
  const int y_size = source->GetRasterYSize();
  if (!check_size(x_size, y_size, source->GetRasterCount())) return nullptr;
  std::vector<int> chosen;
  if (!band_selection(options, source->GetRasterCount(), chosen)) return nullptr;
  std::vector<PixelPlan> plans(chosen.size());
  for (std::size_t b = 0; b < chosen.size(); ++b)
    if (!plan_pixels(source->GetRasterBand(chosen[b])->GetRasterDataType(), options, plans[b])) return nullptr;

  const std::vector<std::string> names = band_file_names(name, static_cast<int>(chosen.size()));
  std::vector<std::string> made;
  std::vector<double> values(static_cast<std::size_t>(x_size));
  const double total = static_cast<double>(y_size) * static_cast<double>(chosen.size());
  for (std::size_t b = 0; b < chosen.size(); ++b) {
    const PixelPlan& plan = plans[b];
    GDALRasterBand* band = source->GetRasterBand(chosen[b]);
    const std::int32_t reclen = record_length_for(x_size, plan.bits);
    std::vector<std::byte> record(static_cast<std::size_t>(reclen));
    imgio::ImageWriter writer;
    if (int status = writer.create(names[b], names[b], plan.bits, x_size, y_size, reclen)) {
      CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: cannot create: %s", names[b].c_str(), VSIStrerror(status));
      remove_files(made);
      return nullptr;
    }
    made.push_back(names[b]);
    for (int y = 0; y < y_size; ++y) {
      bool ok = fill_record(band, y, plan, values, record);
      if (ok && writer.write_scanline(record) != imgio::IoStatus::Ok) {
        CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: writing scanline %d failed", names[b].c_str(), y + 1);
        ok = false;
      }
      if (ok && !progress((static_cast<double>(b) * y_size + y + 1) / total, nullptr, progress_data)) {
        CPLError(CE_Failure, CPLE_UserInterrupt, "TELMIR: interrupted");
        ok = false;
      }
      if (!ok) {
        (void)writer.close();
        remove_files(made);
        return nullptr;
      }
    }
    if (int status = writer.close()) {
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: completing the file failed: %s", names[b].c_str(),
               VSIStrerror(status));
      remove_files(made);
      return nullptr;
    }
  }
  TelmirDataset* ds = open_band_files(names, GA_ReadOnly);
  if (ds != nullptr) ds->SetDescription(name);
  return ds;
}

}  // namespace telmir_gdal
