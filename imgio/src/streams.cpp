// The stream table: text files and record files on stream numbers.
#include "streams.hpp"

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "file_removal.hpp"
#include "imgio/fcb.hpp"
#include "imgio/file.hpp"

namespace imgio {

namespace {

constexpr std::size_t kHeldBytes = std::size_t{64} * 1024;
constexpr std::size_t kHeldLogBytes = std::size_t{1024} * 1024;  // a group is never cut by the amount held
constexpr int kLogLockWaitMs = 10'000;

struct TextStream {
  File file;
  std::string held;                   // records not yet written
  bool shared = false;                // Append: group writes under the lock, cut back on failure
  detail::RemovedUnlessKept created;  // NewFileKeptIfWritten: removed unless a byte reached it
};

struct Table {
  std::array<TextStream, detail::kStreamCount> text;
};

Table& table() {
  static Table t;
  return t;
}

bool valid_unit(int unit) { return unit >= 0 && unit < detail::kStreamCount; }

TextStream& text_at(int unit) { return table().text[static_cast<std::size_t>(unit)]; }

std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Writes out what `t` holds: one write; for a shared file under the lock, cut
// back to where it started when the write fails part way.
int write_held(TextStream& t) {
  if (t.held.empty()) return 0;
  t.created.writing();
  std::size_t done = 0;
  int e = 0;
  if (t.shared) {
    // Waited for a bounded time: a run is never held up by a stuck holder.
    const bool locked = t.file.lock_exclusive(kLogLockWaitMs) == 0;
    std::int64_t start = -1;
    if (t.file.size(start) != 0) start = -1;
    e = t.file.write_all(as_bytes(t.held), done);
    std::int64_t now = -1;
    if (e != 0 && done > 0 && start >= 0 && t.file.size(now) == 0 && now == start + static_cast<std::int64_t>(done)) {
      if (t.file.truncate(start) == 0) done = 0;
    }
    if (locked) (void)t.file.unlock();
  } else {
    e = t.file.write_all(as_bytes(t.held), done);
  }
  if (done > 0) t.created.keep();
  t.held.clear();
  return e;
}

detail::StreamFailure write_held_unit() {
  const int unit = std::exchange(detail::held_text_unit, -1);
  if (unit < 0) return {};
  return {unit, write_held(text_at(unit))};
}

// Closes `t`: held records out, the file closed, a never-written file kept
// only if written removed. The first failure's errno, or 0.
int close_text(TextStream& t) {
  if (!t.file.is_open()) return 0;
  int e = write_held(t);
  t.created.settle();
  if (const int c = t.file.close(); e == 0) e = c;
  t = TextStream{};
  return e;
}

}  // namespace

namespace detail {

// Constant-initialised, so that a lookup needs no guard: the record files of
// the table and the one text stream holding records.
constinit std::array<RecordFile, kStreamCount> record_files{};
constinit int held_text_unit = -1;

void settle_held_text() { settle_text(); }

int open_text_file(int unit, std::string_view path, OpenMode mode) {
  if (!valid_unit(unit)) return EBADF;
  File file;
  const int status = mode == OpenMode::Append ? file.open_append(path) : file.create_new(path, false);
  if (status != 0) return status;
  if (held_text_unit == unit) held_text_unit = -1;
  TextStream& t = text_at(unit);
  (void)close_text(t);  // a stream opened again: what was there goes, as before
  t.file = std::move(file);
  t.shared = mode == OpenMode::Append;
  if (mode == OpenMode::NewFileKeptIfWritten) t.created.arm(path);
  return 0;
}

bool text_file_open(int unit) { return valid_unit(unit) && text_at(unit).file.is_open(); }

std::string* text_hold_place(int unit, StreamFailure& failure) {
  failure = {};
  if (!valid_unit(unit)) return nullptr;
  TextStream& t = text_at(unit);
  if (!t.file.is_open()) return nullptr;
  if (held_text_unit != unit) {
    if ((failure = write_held_unit())) return nullptr;
    held_text_unit = unit;
  }
  return &t.held;
}

StreamFailure text_held_grown(int unit) {
  const TextStream& t = text_at(unit);
  if (t.held.size() >= (t.shared ? kHeldLogBytes : kHeldBytes)) return write_held_unit();
  return {};
}

StreamFailure hold_text(int unit, std::string_view records) {
  StreamFailure failure;
  std::string* held = text_hold_place(unit, failure);
  if (held == nullptr) return failure ? failure : StreamFailure{unit, EBADF};
  for (;;) {
    const std::size_t nl = records.find('\n');
    held->append(records.substr(0, nl));
    held->append("\r\n");
    if (nl == std::string_view::npos) break;
    records.remove_prefix(nl + 1);
  }
  return text_held_grown(unit);
}

StreamFailure flush_text() { return write_held_unit(); }

std::size_t close_record_files(std::span<StreamFailure> failures) {
  std::size_t n = 0;
  for (int unit = 0; unit < kStreamCount; ++unit) {
    RecordFile& f = record_files[static_cast<std::size_t>(unit)];
    if (!f.is_open()) continue;
    if (const int e = f.close(); e != 0 && n < failures.size()) failures[n++] = {unit, e};
  }
  return n;
}

std::size_t close_text_files(std::span<StreamFailure> failures) {
  std::size_t n = 0;
  held_text_unit = -1;
  for (int unit = 0; unit < kStreamCount; ++unit) {
    if (const int e = close_text(text_at(unit)); e != 0 && n < failures.size()) failures[n++] = {unit, e};
  }
  return n;
}

}  // namespace detail

// ---- Record files on stream numbers (declared with RecordFile).

RecordFile* attach_record_stream(int unit, RecordFile&& file) {
  if (!valid_unit(unit) || file.record_length() > static_cast<std::int32_t>(kBufferBytes)) return nullptr;
  if (detail::text_held()) detail::settle_text();
  RecordFile* slot = record_slot(unit);
  *slot = std::move(file);  // closes what was there
  return slot;
}

int close_record_stream(int unit) {
  if (!valid_unit(unit)) return 0;
  if (detail::text_held()) detail::settle_text();
  return record_slot(unit)->close();
}

void flush_record_streams() {
  for (RecordFile& file : detail::record_files) {
    if (file.is_open()) (void)file.flush();  // a failure stays with the file until its next call
  }
}

}  // namespace imgio
