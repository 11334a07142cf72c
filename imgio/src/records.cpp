#include "imgio/records.hpp"

#include <cerrno>
#include <cstring>

#include "imgio/fcb.hpp"
#include "recfile.hpp"

namespace imgio {

int RecordOutput::create(std::int32_t unit, std::string_view path, std::int32_t record_length,
                         std::size_t block_bytes) {
  // The number is checked before the file is created: a refused call leaves no file.
  if (unit_ >= 0 || unit < 0 || unit >= detail::kStreamCount || record_stream(unit) != nullptr) return EBADF;
  if (record_length <= 0 || record_length > static_cast<std::int32_t>(kBufferBytes)) return EINVAL;
  RecordFile file;
  if (int status = file.create_new(path, record_length)) return status;
  file.remove_unless_records(path);
  file.set_whole_records(true);
  file.set_write_behind(block_bytes);
  if (attach_record_stream(unit, std::move(file)) == nullptr) return EBADF;
  unit_ = unit;
  written_ = 0;
  failed_ = false;
  return 0;
}

namespace {

// A write the held block does not take: the held text records out first,
// then the record by itself (or a new block started). `written` and `failed`
// are the output's counts.
[[gnu::noinline]] IoStatus write_unheld(std::int32_t unit, std::span<const std::byte> record, std::int64_t& written,
                                        bool& failed) {
  RecordFile* file = record_stream(unit);
  if (file == nullptr || failed) return IoStatus::Failed;
  if (file->write_record(written + 1, record) == IoStatus::Ok) {
    ++written;
    return IoStatus::Ok;
  }
  written -= file->take_lost_records();
  failed = true;
  return IoStatus::Failed;
}

}  // namespace

IoStatus RecordOutput::write(std::span<const std::byte> record) {
  // The common case, with no call before the copy: the record joins those
  // held back (RecordFile::hold_slot; a file that is not open holds nothing).
  RecordFile* file = record_slot(unit_);
  std::byte* slot = nullptr;
  if (file != nullptr && detail::held_text_unit < 0 && !failed_ && file->hold_slot(written_ + 1, record.size(), slot))
      [[likely]] {
    ++written_;
    std::memcpy(slot, record.data(), static_cast<std::size_t>(file->record_length()));
    return IoStatus::Ok;
  }
  return write_unheld(unit_, record, written_, failed_);
}

int RecordOutput::close() {
  if (unit_ < 0) return 0;
  if (RecordFile* file = record_stream(unit_); file != nullptr && file->flush() != IoStatus::Ok) {
    written_ -= file->take_lost_records();
    failed_ = true;
  }
  const int status = close_record_stream(unit_);
  unit_ = -1;
  return status;
}

}  // namespace imgio
