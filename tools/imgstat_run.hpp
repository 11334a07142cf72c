// imgstat over many images: one pool of threads over the images and over the
// scanline ranges of large ones together, the results handed on in the order
// of the names as soon as the images before them are done, and a memory that
// does not grow with the number of images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imgio/file.hpp"
#include "imgstat_job.hpp"

namespace tools {

/// Where the names of the images come from: the operands, then (when given)
/// a list file of names separated by newlines or NUL bytes.
class NameList {
 public:
  /// The list ends at the end of the file; empty names are skipped; a name of
  /// more than kMaxName bytes is given as it starts, flagged too long.
  static constexpr std::size_t kMaxName = 4096;

  explicit NameList(std::vector<std::string> operands) : operands_(std::move(operands)) {}
  /// Reads the names from `file` after the operands, separated by `separator`.
  void add_list(imgio::File file, std::string list_name, char separator);

  /// The next name: false at the end. `too_long` marks a name cut at kMaxName.
  /// A failed read of the list ends it; read_error() then says why.
  [[nodiscard]] bool next(std::string& name, bool& too_long);
  /// The names given as operands, the first of them, and whether a list follows them.
  std::size_t operand_count() const { return operands_.size(); }
  const std::string& first_operand() const { return operands_.front(); }
  bool has_list() const { return !list_done_ || list_.is_open(); }
  /// True while names given as operands are still to come.
  bool operands_left() const { return next_operand_ < operands_.size(); }
  /// The errno of a failed read of the list (0: none), and the list's name.
  int read_error() const { return read_error_; }
  const std::string& list_name() const { return list_name_; }

 private:
  [[nodiscard]] bool fill();
  std::vector<std::string> operands_;
  std::size_t next_operand_ = 0;
  imgio::File list_;
  std::string list_name_;
  char separator_ = '\n';
  std::vector<std::byte> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool list_done_ = true;
  int read_error_ = 0;
};

/// What becomes of each image, called on the calling thread of run_images,
/// in the order of the names.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  /// Image `index` (from 0) measured, with its formatted text. False: the
  /// results cannot be written, the run stops.
  [[nodiscard]] virtual bool measured(std::size_t index, const ImageStats& stats, const std::string& text) = 0;
  /// Image `index` could not be measured: why, without the name.
  [[nodiscard]] virtual bool failed(std::size_t index, const std::string& name, const std::string& why) = 0;
  /// Every second or so while the run lasts (and not after the last result):
  /// the images and bytes done, and those known (the list may still grow).
  virtual void progress(std::size_t done, std::int64_t bytes_done, std::size_t known, std::int64_t bytes_known,
                        bool list_complete) = 0;
};

/// The text of one measured image, made on the counting thread.
using Formatter = std::function<std::string(const ImageStats&)>;

struct RunCounts {
  std::size_t measured = 0;
  std::size_t failed = 0;
  bool stopped = false;        // a sink call returned false, or the memory ran out
  bool out_of_memory = false;  // a counting thread found no memory: the run stopped
};

/// How many threads a request means: its own number, or one per processor (at most 16).
unsigned thread_count(const StatRequest& req);

/// Measures every image of `names` on `threads` threads (plus the calling
/// thread, which hands the results to `sink`). `want_sizes`: each name's size
/// is looked up when it is read, for the progress figures.
RunCounts run_images(NameList& names, const StatRequest& req, unsigned threads, const Formatter& format,
                     ResultSink& sink, bool want_sizes);

}  // namespace tools
