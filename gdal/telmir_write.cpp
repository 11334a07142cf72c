// Writing images: Create, CreateCopy and Delete. Local files are written
// through imgio's writer into an unnamed file that gets its name only when
// it is complete; virtual files (/vsimem/, /vsizip/, cloud storage) through
// GDAL's VSI API, in one sequential pass, with the same bytes.
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imgio/file.hpp"
#include "imgio/filename.hpp"
#include "imgio/imagefile.hpp"
#include "telmir_dataset.hpp"
#include "telmir_internal.hpp"

namespace telmir_gdal {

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

bool valid_stored_name(const std::string& text, const char* what) {
  if (text.size() > 16) {
    CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: %s holds 16 characters, not %zu", what, text.size());
    return false;
  }
  for (char c : text) {
    if (imgio::shown_byte(c) != c) {
      CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: %s holds printable ASCII characters (32 to 126) only", what);
      return false;
    }
  }
  return true;
}

namespace {

// What each band file's header gets besides its geometry.
struct HeaderOptions {
  std::optional<std::string> name;    // -co NAME: FCB(8) to FCB(11)
  std::optional<std::int32_t> bands;  // -co BANDS: FCB(13)
};

bool header_options(char** options, HeaderOptions& out) {
  if (const char* name = CSLFetchNameValue(options, "NAME")) {
    if (!valid_stored_name(name, "NAME")) return false;
    out.name = name;
  }
  if (const char* bands = CSLFetchNameValue(options, "BANDS")) {
    std::int32_t n = 0;
    if (!parse_int32(bands, n) || n < 0) {
      CPLError(CE_Failure, CPLE_IllegalArg, "TELMIR: BANDS=%s: a whole number from 0 to 2147483647", bands);
      return false;
    }
    out.bands = n;
  }
  return true;
}

void apply(const HeaderOptions& h, imgio::Fcb& fcb) {
  if (h.name) fcb.set_name(*h.name);
  if (h.bands) fcb(13) = *h.bands;
}

// The geometry of one band file.
struct BandShape {
  int bits = 8;
  int pixels = 1;
  int lines = 1;
  std::int32_t record_length = imgio::kMinRecordLength;
};

bool is_virtual(const std::string& name) { return name.rfind("/vsi", 0) == 0; }

// Whether `name` holds something a write would replace. An empty virtual
// file holds nothing: clients such as rasterio's MemoryFile make one before
// they ask for the image to be written into it.
bool name_taken(const std::string& name) {
  VSIStatBufL st;
  if (VSIStatExL(name.c_str(), &st, VSI_STAT_EXISTS_FLAG | VSI_STAT_NATURE_FLAG | VSI_STAT_SIZE_FLAG) != 0)
    return false;
  return !(is_virtual(name) && VSI_ISREG(st.st_mode) && st.st_size == 0);
}

// One band file being written. Nothing is left under its name unless
// finish() succeeded.
class BandWriter {
 public:
  BandWriter() = default;
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;
  ~BandWriter() { discard(); }

  /// Creates the file (never over an existing name: EEXIST). 0 or an errno value.
  int open(const std::string& name, const BandShape& shape, const HeaderOptions& header);
  /// Writes the next scanline record (record_length bytes). 0 or an errno value.
  int write(std::span<const std::byte> record);
  /// Completes the header and closes the file under its name. 0 or an errno value.
  int finish();

 private:
  int open_virtual();
  int write_virtual(std::span<const std::byte> bytes);
  void discard();

  std::string name_;
  HeaderOptions header_;
  // A local file: imgio's writer into an unnamed file.
  imgio::NewOutput out_;
  imgio::ImageWriter writer_;
  // A virtual file: the headers at creation and at the close, written in one pass.
  VSILFILE* fp_ = nullptr;
  bool made_ = false;
  imgio::Fcb created_;
  imgio::Fcb closed_;
};

int BandWriter::open(const std::string& name, const BandShape& shape, const HeaderOptions& header) {
  name_ = name;
  header_ = header;
  if (!is_virtual(name)) {
    if (int e = out_.create(name)) return e;
    return writer_.create(imgio::File::borrow(out_.file().fd()), name, shape.bits, shape.pixels, shape.lines,
                          shape.record_length);
  }
  // The header block imgio's writer makes at creation, from a writer into
  // a memory file of its own.
  const int fd = ::memfd_create("telmir-header", MFD_CLOEXEC);
  if (fd < 0) return errno;
  imgio::ImageWriter probe;
  if (int e = probe.create(imgio::File::adopt(fd), name, shape.bits, shape.pixels, shape.lines, shape.record_length))
    return e;
  created_ = probe.fcb();
  apply(header, created_);
  // The close: FCB(2) = FCB(23), FCB(3) = FCB(24), after the writes of every scanline.
  closed_ = created_;
  closed_(24) = shape.lines;
  closed_(14) = shape.lines + 2;
  closed_(2) = closed_(23);
  closed_(3) = closed_(24);
  return open_virtual();
}

// The byte at `offset` of the finished file outside the scanline records:
// entries 1 to N of the close's header, then the rest of the creation's
// header block, then zero bytes (the creation made the file up to a whole
// record).
std::byte header_byte(std::span<const std::byte, imgio::kHeaderBytes> created,
                      std::span<const std::byte, imgio::kHeaderBytes> closed, std::int32_t record_length,
                      std::int64_t offset) {
  const std::int64_t rewritten = std::int64_t{4} * imgio::header_rewrite_entries(record_length);
  if (offset < rewritten) return closed[static_cast<std::size_t>(offset)];
  if (offset < static_cast<std::int64_t>(imgio::kHeaderBytes)) return created[static_cast<std::size_t>(offset)];
  return std::byte{0};
}

int BandWriter::open_virtual() {
  if (name_taken(name_)) return EEXIST;
  errno = 0;
  fp_ = VSIFOpenExL(name_.c_str(), "wb", TRUE);
  if (fp_ == nullptr) return errno != 0 ? errno : EIO;
  made_ = true;  // from here on a failure removes the file
  std::array<std::byte, imgio::kHeaderBytes> created{};
  std::array<std::byte, imgio::kHeaderBytes> closed{};
  created_.to_header(created);
  closed_.to_header(closed);
  std::vector<std::byte> record(static_cast<std::size_t>(created_(12)));
  for (std::size_t i = 0; i < record.size(); ++i)
    record[i] = header_byte(created, closed, created_(12), static_cast<std::int64_t>(i));
  return write_virtual(record);
}

int BandWriter::write_virtual(std::span<const std::byte> bytes) {
  return VSIFWriteL(bytes.data(), 1, bytes.size(), fp_) == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
}

int BandWriter::write(std::span<const std::byte> record) {
  if (fp_ != nullptr) return write_virtual(record.first(static_cast<std::size_t>(created_(12))));
  if (writer_.write_scanline(record) == imgio::IoStatus::Ok) return 0;
  return writer_.last_error() != 0 ? writer_.last_error() : EIO;
}

int BandWriter::finish() {
  if (fp_ != nullptr) {
    // What the creation's header block left after the last scanline record.
    const std::int32_t length = created_(12);
    const std::int64_t end = imgio::closed_file_length(length, closed_(24));
    const std::int64_t from = (static_cast<std::int64_t>(closed_(24)) + 1) * length;
    std::array<std::byte, imgio::kHeaderBytes> created{};
    std::array<std::byte, imgio::kHeaderBytes> closed{};
    created_.to_header(created);
    closed_.to_header(closed);
    std::vector<std::byte> tail;
    for (std::int64_t at = from; at < end; ++at) tail.push_back(header_byte(created, closed, length, at));
    int e = tail.empty() ? 0 : write_virtual(tail);
    if (VSIFCloseL(std::exchange(fp_, nullptr)) != 0 && e == 0) e = EIO;
    if (e == 0) made_ = false;  // complete: the file stays
    return e;
  }
  if (int e = writer_.close()) return e;
  if (header_.name || header_.bands) {
    // The creation options' entries, inside record 1 (L >= 100).
    imgio::Fcb fcb = writer_.fcb();
    apply(header_, fcb);
    std::array<std::byte, imgio::kHeaderBytes> block{};
    fcb.to_header(block);
    std::size_t done = 0;
    if (int e = out_.file().write_at(28, std::span(block).subspan(28, 16), done)) return e;
    if (int e = out_.file().write_at(48, std::span(block).subspan(48, 4), done)) return e;
  }
  return out_.commit();
}

void BandWriter::discard() {
  if (fp_ != nullptr) (void)VSIFCloseL(std::exchange(fp_, nullptr));
  if (made_) (void)VSIUnlink(name_.c_str());
  made_ = false;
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

// The band files of one image being written; on destruction every file it
// made is removed unless all of them were finished.
class ImageWrite {
 public:
  ImageWrite() = default;
  ImageWrite(const ImageWrite&) = delete;
  ImageWrite& operator=(const ImageWrite&) = delete;
  ~ImageWrite() {
    writers_.clear();
    if (!kept_)
      for (const auto& n : finished_) (void)VSIUnlink(n.c_str());
  }

  /// Creates every band file, refusing before any is made when a name
  /// exists; false after the message.
  bool open(const std::vector<std::string>& names, const std::vector<BandShape>& shapes, const HeaderOptions& header);
  BandWriter& band(std::size_t b) { return *writers_[b]; }
  /// Completes every file; false after the message.
  bool finish();
  /// The finished files stay (the dataset over them opened).
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<BandWriter>> writers_;
  std::vector<std::string> finished_;
  bool kept_ = false;
};

void report_exists(const std::string& name) {
  CPLError(CE_Failure, CPLE_OpenFailed,
           "TELMIR: %s exists: the driver writes over no file (GDAL removes a dataset it recognises there before a "
           "write; this file it left)",
           name.c_str());
}

bool ImageWrite::open(const std::vector<std::string>& names, const std::vector<BandShape>& shapes,
                      const HeaderOptions& header) {
  names_ = names;
  for (const auto& n : names) {
    if (name_taken(n)) {
      report_exists(n);
      return false;
    }
  }
  for (std::size_t b = 0; b < names.size(); ++b) {
    writers_.push_back(std::make_unique<BandWriter>());
    if (int e = writers_.back()->open(names[b], shapes[b], header)) {
      if (e == EEXIST)
        report_exists(names[b]);
      else
        CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: cannot create: %s", names[b].c_str(), VSIStrerror(e));
      return false;
    }
  }
  return true;
}

bool ImageWrite::finish() {
  for (std::size_t b = 0; b < writers_.size(); ++b) {
    if (int e = writers_[b]->finish()) {
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: completing the file failed: %s", names_[b].c_str(),
               VSIStrerror(e));
      return false;
    }
    finished_.push_back(names_[b]);
  }
  return true;
}

bool write_failed(const std::string& name, int line, int e) {
  CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: writing scanline %d failed: %s", name.c_str(), line + 1,
           VSIStrerror(e));
  return false;
}

// Copies band `band` of the source into writer `out`, scanline by scanline.
bool copy_band(GDALRasterBand* band, const PixelPlan& plan, BandWriter& out, const std::string& name,
               const std::function<bool(int)>& progress) {
  const int x_size = band->GetXSize();
  std::vector<double> values(static_cast<std::size_t>(x_size));
  std::vector<std::byte> record(static_cast<std::size_t>(record_length_for(x_size, plan.bits)));
  for (int y = 0; y < band->GetYSize(); ++y) {
    if (!fill_record(band, y, plan, values, record)) return false;
    if (int e = out.write(record)) return write_failed(name, y, e);
    if (!progress(y)) {
      CPLError(CE_Failure, CPLE_UserInterrupt, "TELMIR: interrupted");
      return false;
    }
  }
  return true;
}

}  // namespace

GDALDataset* TelmirDataset::Create(const char* name, int x_size, int y_size, int bands, GDALDataType type,
                                   char** options) {
  if (!check_size(x_size, y_size, bands)) return nullptr;
  PixelPlan plan;
  HeaderOptions header;
  if (!plan_pixels(type, options, plan) || !header_options(options, header)) return nullptr;
  if (plan.checked || (type == GDT_Byte && plan.bits == 16)) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "TELMIR: a new image is made of Byte or Int16 bands of its own pixel size; PIXEL_BITS converts only "
             "when copying (gdal_translate)");
    return nullptr;
  }
  const std::vector<std::string> names = band_file_names(name, bands);
  const BandShape shape{plan.bits, x_size, y_size, record_length_for(x_size, plan.bits)};
  ImageWrite image;
  if (!image.open(names, std::vector<BandShape>(names.size(), shape), header)) return nullptr;
  // Each band file is written as the suite writes an image of zero pixels;
  // the pixels then go into its records in place.
  const std::vector<std::byte> zeros(static_cast<std::size_t>(shape.record_length));
  for (std::size_t b = 0; b < names.size(); ++b) {
    for (int y = 0; y < y_size; ++y) {
      if (int e = image.band(b).write(zeros)) {
        (void)write_failed(names[b], y, e);
        return nullptr;
      }
    }
  }
  if (!image.finish()) return nullptr;
  TelmirDataset* ds = open_files(names, GA_Update, true);
  if (ds == nullptr) return nullptr;
  image.keep();
  ds->SetDescription(name);
  return ds;
}

GDALDataset* TelmirDataset::CreateCopy(const char* name, GDALDataset* source, int /*strict*/, char** options,
                                       GDALProgressFunc progress, void* progress_data) {
  if (progress == nullptr) progress = GDALDummyProgress;
  const int x_size = source->GetRasterXSize();
  const int y_size = source->GetRasterYSize();
  std::vector<int> chosen;
  HeaderOptions header;
  if (!check_size(x_size, y_size, source->GetRasterCount()) ||
      !band_selection(options, source->GetRasterCount(), chosen) || !header_options(options, header))
    return nullptr;
  std::vector<PixelPlan> plans(chosen.size());
  std::vector<BandShape> shapes;
  bool converted = false;
  for (std::size_t b = 0; b < chosen.size(); ++b) {
    if (!plan_pixels(source->GetRasterBand(chosen[b])->GetRasterDataType(), options, plans[b])) return nullptr;
    shapes.push_back({plans[b].bits, x_size, y_size, record_length_for(x_size, plans[b].bits)});
    converted = converted || plans[b].checked;
  }
  const std::vector<std::string> names = band_file_names(name, static_cast<int>(chosen.size()));
  ImageWrite image;
  if (!image.open(names, shapes, header)) return nullptr;
  const double total = static_cast<double>(y_size) * static_cast<double>(chosen.size());
  for (std::size_t b = 0; b < chosen.size(); ++b) {
    auto tick = [&](int y) {
      return progress((static_cast<double>(b) * y_size + y + 1) / total, nullptr, progress_data) != FALSE;
    };
    if (!copy_band(source->GetRasterBand(chosen[b]), plans[b], image.band(b), names[b], tick)) return nullptr;
  }
  if (!image.finish()) return nullptr;
  TelmirDataset* ds = open_files(names, GA_ReadOnly, true);
  if (ds == nullptr) return nullptr;
  image.keep();
  ds->SetDescription(name);
  ds->clone_pam(source, chosen, converted);
  return ds;
}

CPLErr TelmirDataset::Delete(const char* name) {
  // GDAL calls this, among others, to replace a dataset it recognises at a
  // name about to be written: only an image of the suite (a file, or a band
  // set) goes, with its sidecars; nothing else is ever removed.
  const std::string target = name;
  std::vector<std::string> names;
  VSIStatBufL st;
  if (VSIStatExL(name, &st, VSI_STAT_EXISTS_FLAG | VSI_STAT_NATURE_FLAG) == 0) {
    if (!VSI_ISREG(st.st_mode)) {
      CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %s is not a file: never deleted", name);
      return CE_Failure;
    }
    const std::string set = owning_set(target);
    if (!set.empty()) {
      CPLError(CE_Failure, CPLE_NotSupported,
               "TELMIR: %s is a band file of the band set %s: delete the set, or remove the file yourself", name,
               set.c_str());
      return CE_Failure;
    }
    names.push_back(target);
  } else {
    names = band_set_files(target, nullptr);
    if (names.empty()) {
      CPLError(CE_Failure, CPLE_OpenFailed, "TELMIR: %s: no such image or band set", name);
      return CE_Failure;
    }
  }
  // open_files judges every file: a file that is no image is refused here.
  std::unique_ptr<TelmirDataset> ds(open_files(names, GA_ReadOnly, true));
  if (!ds) {
    CPLError(CE_Failure, CPLE_NotSupported, "TELMIR: %s is not an image of the suite: never deleted", name);
    return CE_Failure;
  }
  ds->SetDescription(name);
  char** files = ds->GetFileList();
  ds.reset();
  CPLErr result = CE_None;
  for (char** p = files; p != nullptr && *p != nullptr; ++p) {
    if (VSIUnlink(*p) != 0) {
      CPLError(CE_Failure, CPLE_FileIO, "TELMIR: %s: cannot delete: %s", *p, VSIStrerror(errno));
      result = CE_Failure;
    }
  }
  CSLDestroy(files);
  return result;
}

}  // namespace telmir_gdal
