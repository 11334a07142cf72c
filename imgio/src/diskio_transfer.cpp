// DISKIO: the dispatch, scanline transfer, record positioning and closing;
// UNPACK8, PACK8.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "diskio_ops.hpp"
#include "imgio/diskio.hpp"
#include "imgio/textio.hpp"
#include "recfile.hpp"

namespace imgio {

namespace diskio_ops {
namespace {

// Counts past the largest 32-bit number stay at it.
std::int32_t saturate(std::int64_t v) {
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v > hi ? hi : v < lo ? lo : v);
}

// The record of the next transfer: the stream's 64-bit cursor while FCB(14)
// holds what DISKIO stored there, else FCB(14).
std::int64_t current_record(const RecordFile* file, const Fcb& fcb) {
  return file != nullptr ? file->cursor(fcb(14)) : fcb(14);
}

// After a failed write-out of records held back: FCB(24) and FCB(14) back to
// what one write per record would have left, the count of the records that
// reached the file whole and the record that failed; then the error exit.
void lost_records_exit(RecordFile& file, Fcb& fcb) {
  const std::int64_t lost = file.take_lost_records();
  fcb(24) = saturate(std::int64_t{fcb(24)} - lost);
  fcb(14) = file.set_cursor(file.cursor(fcb(14)) - lost);
  error_exit(fcb);
}

void closing_line(int unit, const Fcb& fcb) {
  const auto name = shown_name(fcb);
  write(unit, "(1X,T10,'DISKIO(2): ',4A4,'[LINES ',I5,'PIXELS ',I4,'BYTESIZE ',I2,']')",
        Chars<4, 4>{std::string_view(name.data(), name.size())}, fcb(24), fcb(23), fcb(25));
}

// FCB(14) = `record` as operations 3, 4 and 5 leave it (32 bits), and the
// stream's cursor with it.
void move_to(std::int32_t unit, Fcb& fcb, std::int32_t record) {
  fcb(14) = record;
  if (RecordFile* file = record_stream(unit)) (void)file->set_cursor(record);
}

}  // namespace

void rewind(std::int32_t unit, Fcb& fcb) { move_to(unit, fcb, 2); }
// 32-bit arithmetic: the conversion wraps as the 32-bit sum would.
void advance(std::int32_t unit, Fcb& fcb) {
  move_to(unit, fcb, static_cast<std::int32_t>(std::int64_t{fcb(14)} + fcb(1)));
}
void back(std::int32_t unit, Fcb& fcb) {
  move_to(unit, fcb, static_cast<std::int32_t>(std::int64_t{fcb(14)} - fcb(1)));
}

namespace {

// The cold ends of a read, kept out of its path.
[[gnu::cold, gnu::noinline]] void end_of_window(Fcb& fcb) {
  const auto name = shown_name(fcb);
  write(kScreen, "(1X,'DISKIO:END OF FILE ON ',4A4)", Chars<4, 4>{std::string_view(name.data(), name.size())});
  fcb(1) = kEndOfWindow;
}
[[gnu::cold, gnu::noinline]] void read_failed(Fcb& fcb) { error_exit(fcb); }

}  // namespace

namespace {

// Whether the window takes whole records: a read then leaves the record as it is.
bool whole_records(const Fcb& fcb) { return fcb(4) == 1 && fcb(6) == 0; }

// The read of operation 9 with every check, for whatever the per-record path
// below leaves: the first read of a block, a reduced window, the window's
// first and last records, a record cut short, a failure.
//
// `from` and `part`: the bytes of the record the caller needs (the whole
// record unless a reduced window's pixels are all it uses).
[[gnu::noinline]] void read_checked(RecordFile* file, ScanBuffer buffer, Fcb& fcb, std::size_t from = 0,
                                    std::size_t part = kBufferBytes) {
  // Every record number in 64 bits: the window of an image of 2^31 - 2
  // scanlines ends although FCB(14) cannot go past FCB(26).
  const std::int64_t record = current_record(file, fcb);
  // An output FCB has no window to read from.
  if (fcb(21) > 0 || std::int64_t{fcb(5)} + 1 > record) return read_failed(fcb);
  if (record > fcb(26)) return end_of_window(fcb);
  // A record cut short by the end of the file is a failure, never the end of
  // the window.
  if (file == nullptr) return read_failed(fcb);
  const auto len = static_cast<std::size_t>(file->record_length() > 0 ? file->record_length() : 0);
  if (from > len || part > len - from) {
    from = 0;
    part = len;
  }
  if (file->read_record_part(record, buffer, from, part) != IoStatus::Ok) return read_failed(fcb);
  fcb(14) = file->set_cursor(record + fcb(7) + 1);
  if (whole_records(fcb)) return;
  if (reduce_to_window(buffer, fcb) != WindowCheck::Ok) read_failed(fcb);
}

// The per-record read, shared by operation 9 and the view: the next record
// of a window of whole records, when the block read ahead holds it and it is
// at least `used` bytes long: true, the record in `held` (taken as
// read_checked takes it, and no longer than the scanline buffer: see
// attach_record_stream), FCB(14) moved on. False, nothing changed, for every
// other case, which read_checked takes.
//
// A record strictly between FCB(5) + 1 and FCB(26), and a next record below
// the largest 32-bit number (it lies above the smallest: a record of the
// block is at least 1, so is its place plus FCB(7) + 1 for any 32-bit skip),
// are cursors of their own (RecordCursor::shows_itself): the 32-bit compares
// here are read_checked's 64-bit ones, and nothing is stored. A file that is
// not open, or open for output, has no block. Held text records need no
// writing out first: a record served from the block touches no file, and
// what follows that can fail or be seen (a read of the file, a write, the
// screen) writes them out before it.
inline bool next_from_block(std::int32_t unit, Fcb& fcb, std::size_t used, std::span<const std::byte>& held) {
  RecordFile* file = record_slot(unit);
  const std::int32_t record = fcb(14);
  const std::int64_t next = std::int64_t{record} + fcb(7) + 1;
  const auto len = static_cast<std::size_t>(file != nullptr ? file->record_length() : 0);
  const std::byte* data = nullptr;
  if (file == nullptr || fcb(21) > 0 || !whole_records(fcb) || record <= fcb(5) || record >= fcb(26) ||
      next >= std::numeric_limits<std::int32_t>::max() || used > len || !file->take_from_block(record, data))
    return false;
  fcb(14) = static_cast<std::int32_t>(next);
  held = {data, len};
  return true;
}

// Operation 9 when the per-record path does not apply: the held text records
// written out first, then every check.
[[gnu::noinline]] void read_next_slow(std::int32_t unit, ScanBuffer buffer, Fcb& fcb) {
  read_checked(record_stream(unit), buffer, fcb);
}

// The view read when the per-record path does not apply. A reduced window
// whose pixels are all the caller uses reads only the record's bytes from the
// window's first pixel to its last.
[[gnu::noinline]] std::span<const std::byte> read_view_slow(std::int32_t unit, ScanBuffer buffer, Fcb& fcb,
                                                            std::size_t used) {
  if (used > buffer.size()) used = buffer.size();
  RecordFile* file = record_stream(unit);
  std::size_t from = 0;
  std::size_t part = kBufferBytes;
  const std::int64_t b = fcb(25) / 8;
  if (!whole_records(fcb) && (b == 1 || b == 2) && fcb(4) >= 1 && fcb(27) >= fcb(4) &&
      static_cast<std::int64_t>(used) <= std::int64_t{fcb(2)} * b) {
    from = static_cast<std::size_t>((std::int64_t{fcb(4)} - 1) * b);
    part = static_cast<std::size_t>(std::int64_t{fcb(27)} * b) - from;
  }
  read_checked(file, buffer, fcb, from, part);
  if (fcb(1) != kRead) return {};
  return {buffer.data(), used};
}

}  // namespace

void read_next(std::int32_t unit, ScanBuffer buffer, Fcb& fcb) {
  fcb(1) = kRead;
  if (std::span<const std::byte> held; next_from_block(unit, fcb, 0, held)) [[likely]] {
    std::memcpy(buffer.data(), held.data(), held.size());  // last, so that the copy is the function's tail
    return;
  }
  read_next_slow(unit, buffer, fcb);
}

std::span<const std::byte> read_view(std::int32_t unit, ScanBuffer buffer, Fcb& fcb, std::size_t used) {
  fcb(1) = kRead;
  const std::size_t wanted = used < buffer.size() ? used : buffer.size();
  if (std::span<const std::byte> held; next_from_block(unit, fcb, wanted, held)) [[likely]]
    return held.first(wanted);
  return read_view_slow(unit, buffer, fcb, used);
}

void read_number(std::int32_t unit, ScanBuffer buffer, Fcb& fcb) {
  const std::int64_t record = std::int64_t{fcb(1)} + 1;
  if (RecordFile* file = record_stream(unit)) {
    fcb(14) = file->set_cursor(record);
  } else {
    fcb(14) = saturate(record);
  }
  read_next(unit, buffer, fcb);
}

namespace {

[[gnu::noinline]] void write_checked(std::int32_t unit, std::span<const std::byte> buffer, Fcb& fcb) {
  RecordFile* file = record_stream(unit);
  // An input FCB is never written to: its file is the operator's original.
  if (fcb(21) <= 0 || file == nullptr) {
    error_exit(fcb);
    return;
  }
  const std::int64_t record = file->cursor(fcb(14));
  // Failed: this record's own write, or records held back that an I/O error
  // kept from the file (reported as the write of the first of them would
  // have been; this record is not written).
  if (file->write_record(record, buffer) != IoStatus::Ok) {
    lost_records_exit(*file, fcb);
    return;
  }
  fcb(24) = saturate(std::int64_t{fcb(24)} + 1);
  fcb(14) = file->set_cursor(record + 1);
}

}  // namespace

namespace {

// The per-record write, shared by operation 10 and DISKIO_write: the record
// joins those held back when the write-behind can hold it
// (RecordFile::hold_slot), FCB(24) and FCB(14) counted on; false, nothing
// changed, for every other case, which write_checked takes. FCB(14) from 1
// to two below the largest 32-bit number is the cursor itself, and so is the
// next record's number (RecordCursor::shows_itself): nothing is stored. An
// input FCB is never written to; a file that is not open holds nothing.
inline bool hold_next(std::int32_t unit, std::span<const std::byte> record, Fcb& fcb) {
  RecordFile* file = record_slot(unit);
  const std::int32_t n = fcb(14);
  std::byte* slot = nullptr;
  if (file == nullptr || detail::held_text_unit >= 0 || fcb(21) <= 0 || n < 1 ||
      !RecordCursor::shows_itself(std::int64_t{n} + 1) || fcb(24) == std::numeric_limits<std::int32_t>::max() ||
      !file->hold_slot(n, record.size(), slot))
    return false;
  ++fcb(24);  // below the largest 32-bit number: no saturation here
  fcb(14) = n + 1;
  std::memcpy(slot, record.data(), static_cast<std::size_t>(file->record_length()));  // last: the function's tail
  return true;
}

// Inlined into DISKIO and DISKIO_write, so that a caller's loop built with
// link-time optimisation holds the per-record path too.
[[gnu::always_inline]] inline void write_next(std::int32_t unit, std::span<const std::byte> record, Fcb& fcb) {
  if (hold_next(unit, record, fcb)) [[likely]]
    return;
  write_checked(unit, record, fcb);
}

}  // namespace

void close(std::int32_t unit, Fcb& fcb) {
  RecordFile* file = record_stream(unit);
  if (fcb(21) > 0) {
    // The records held back go out first. When that fails, the close goes on
    // as it would after the failed write of operation 10 and the caller's
    // close: the header stores -2 and the count of the records written.
    if (file != nullptr && file->flush() != IoStatus::Ok) lost_records_exit(*file, fcb);
    fcb(2) = fcb(23);
    fcb(3) = fcb(24);
    closing_line(kScreen, fcb);
    // Entries 1 to N only, so the rewrite stays inside record 1.
    if (file == nullptr || rewrite_header(*file, fcb) != IoStatus::Ok) {
      error_exit(fcb);
      return;
    }
  }
  if (close_record_stream(unit) != 0) {
    error_exit(fcb);
    return;
  }
  if (fcb(21) > 0) {
    write(kLog, "(1X,T15,'OUTPUT SEGMENT CLOSED:')");
    closing_line(kLog, fcb);
  }
}

}  // namespace diskio_ops

void DISKIO(std::int32_t op, std::int32_t unit, ScanBuffer buffer, Fcb& fcb) {
  // The per-record operations first, inlined here.
  if (op == 9) [[likely]]
    return diskio_ops::read_next(unit, buffer, fcb);
  if (op == 10) return diskio_ops::write_next(unit, buffer, fcb);
  diskio_ops::other_operation(op, unit, buffer, fcb);
}

std::span<const std::byte> DISKIO_view(std::int32_t unit, ScanBuffer buffer, Fcb& fcb, std::size_t used) {
  return diskio_ops::read_view(unit, buffer, fcb, used);
}

void DISKIO_write(std::int32_t unit, std::span<const std::byte> record, Fcb& fcb) {
  diskio_ops::write_next(unit, record, fcb);
}

void UNPACK8(ScanBuffer buffer, const Fcb& fcb) {
  const std::int32_t n = fcb(2);
  if (n < 1 || n > kMaxPixels) return;  // nothing to widen, or more than the buffer holds
  // From the last pixel to the first: byte i is read before pixel i's two
  // bytes (2i - 1 and 2i) are written over it.
  for (std::size_t i = static_cast<std::size_t>(n); i >= 1; --i) {
    buffer[2 * i - 2] = buffer[i - 1];
    buffer[2 * i - 1] = std::byte{0};
  }
}

void PACK8(ScanBuffer buffer, const Fcb& fcb) {
  const std::int32_t n = fcb(2);
  if (n < 1 || n > kMaxPixels) return;
  for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) buffer[i - 1] = buffer[2 * i - 2];
}

}  // namespace imgio
