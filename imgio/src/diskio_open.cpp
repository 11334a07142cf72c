// DISKIO: the operations other than the transfers, the error exit and
// operation 0 (the open, with the file name and window dialogue).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "diskio_ops.hpp"
#include "imgio/diskio.hpp"
#include "imgio/filename.hpp"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"
#include "recfile.hpp"

namespace imgio {

namespace diskio_ops {
namespace {

using Name16 = Chars<4, 4>;

void input_path(std::int32_t unit, const std::string& path, Fcb& fcb) {
  RecordFile first;
  if (int status = first.open_existing(path, static_cast<std::int32_t>(kHeaderBytes))) {
    write(kScreen, "(/,1X,'DISKIO: OPEN ERROR = ',I3)", status);
    error_exit(fcb, NameFrom::Answer);
    return;
  }
  RecordFile* header_file = attach_record_stream(unit, std::move(first));

  // Record 1 of 512 bytes is the header block; a file shorter than that
  // cannot be opened. The FCB is replaced only by a whole block.
  alignas(8) std::array<std::byte, kHeaderBytes> block{};
  if (header_file == nullptr || header_file->read_record(1, block) != IoStatus::Ok) {
    error_exit(fcb, NameFrom::Answer);
    return;
  }
  fcb.from_header(block);
  (void)close_record_stream(unit);  // read only: nothing to lose

  // From here on the name is the one stored in the file, whatever FCB(21) it stored.
  if (check_header(fcb) != WindowCheck::Ok) {
    error_exit(fcb, NameFrom::File);
    return;
  }
  RecordFile file;
  if (int status = file.open_existing(path, fcb(12))) {
    write(kScreen, "(/,1X,'DISKIO: OPEN ERROR = ',I3)", status);
    error_exit(fcb, NameFrom::File);
    return;
  }
  RecordFile* stream = attach_record_stream(unit, std::move(file));

  write(kScreen, "(1X,'ENTER 1ST SCANLINE, NO. SCANLINES, SKIPS: ')");
  read_free(kKeyboard, fcb(5), fcb(16), fcb(7));
  write(kScreen, "(1X,'ENTER 1ST PIXEL, NO. PIXELS, SKIPS: ')");
  read_free(kKeyboard, fcb(4), fcb(15), fcb(6));

  correct_window(fcb);
  if (derive_window(fcb) != WindowCheck::Ok) {  // a negative skip: the header passed check_header
    error_exit(fcb, NameFrom::File);
    return;
  }
  if (stream != nullptr) fcb(14) = stream->set_cursor(fcb(14));

  const auto name = shown_name(fcb, NameFrom::File);
  const Name16 shown{std::string_view(name.data(), name.size())};
  write(kScreen, "(1X,T10,'DISKIO(2): ',4A4,'[LINES ',I5,'PIXELS ',I4,'BYTESIZE ',I2,']')", shown, fcb(24), fcb(23),
        fcb(25));
  fcb(21) = 0;
  write(kLog, "(1X,T15,'INPUT FILE ',4A4,' OPENED:')", shown);
  write(kLog,
        "(1X,T20,'WINDOW',T32,'1ST',T37,'NO.',T41,'SKIP',T46,'ACTUAL',/,"
        "1X,T20,'SCANLINES',T30,4I5,/,1X,T20,'PIXELS',T30,4I5)",
        fcb(5), fcb(16), fcb(7), fcb(3), fcb(4), fcb(15), fcb(6), fcb(2));
}

void output_path(std::int32_t unit, const std::string& path, Fcb& fcb) {
  set_output_entries(fcb);
  if (fcb(12) < 100) {
    write_free(kDefault, "OUTPUT RECORD LENGTH TOO SHORT [100 BYTE MIN]");
    write_free(kDefault, "CURRENT OUTPUT RECORD = ", fcb(12));
    STOPRUN();
  }
  // A record longer than the scanline buffer could never be written from it;
  // a stream number out of range could never hold the file. Both are refused
  // before anything is created.
  if (fcb(12) > static_cast<std::int32_t>(kBufferBytes) ||
      static_cast<unsigned>(unit) >= static_cast<unsigned>(detail::kStreamCount)) {
    error_exit(fcb);
    return;
  }

  RecordFile created;
  if (int status = create_image(created, path, fcb)) {
    write(kScreen, "(1X,'DISKIO: CREATE ERROR = ',I3)", status);
    error_exit(fcb);
    return;
  }
  // An image no scanline reaches is removed when the run ends, however it
  // ends: the name stays free for the next run.
  created.remove_unless_records(path);
  RecordFile* file = attach_record_stream(unit, std::move(created));
  if (file == nullptr || write_created_header(*file, fcb) != IoStatus::Ok) {
    error_exit(fcb);
    return;
  }
  fcb(14) = file->set_cursor(2);
}

}  // namespace

void set_output_entries(Fcb& fcb) {
  fcb(14) = 2;
  fcb(21) = 1;
  fcb(25) = fcb(1);
  fcb(23) = fcb(2);
  // The record length: pixels x bits kept to 32 bits (two's complement), then divided by 8.
  fcb(12) = static_cast<std::int32_t>(std::int64_t{fcb(23)} * fcb(25)) / 8;
  fcb(24) = 0;
}

int create_image(RecordFile& file, std::string_view path, const Fcb& fcb) {
  if (int status = file.create_new(path, fcb(12))) return status;
  // Scanline records are held back a block at a time where their bytes
  // cannot fail to reach the file (see RecordFile).
  file.set_write_behind(kWriteBehindBytes);
  return 0;
}

IoStatus write_created_header(RecordFile& file, const Fcb& fcb) {
  std::array<std::byte, kHeaderBytes> block{};
  fcb.to_header(block);
  if (file.write_at(0, block) != IoStatus::Ok) return IoStatus::Failed;
  return file.extend_to(created_file_length(fcb(12)));
}

IoStatus rewrite_header(RecordFile& file, const Fcb& fcb) {
  const int n = header_rewrite_entries(fcb(12));
  if (n <= 0) return IoStatus::Ok;
  std::array<std::byte, kHeaderBytes> block{};
  fcb.to_header(block);
  return file.write_at(0, std::span<const std::byte>(block).first(std::size_t{4} * static_cast<std::size_t>(n)));
}

std::array<char, 16> shown_name(const Fcb& fcb, NameFrom from) {
  auto name = fcb.name();
  if (from == NameFrom::File) {
    show_file_bytes(name);
  } else {
    for (char& c : name) c = echoed_byte(c);
  }
  return name;
}

std::array<char, 16> shown_name(const Fcb& fcb) {
  return shown_name(fcb, fcb(21) == 1 ? NameFrom::Answer : NameFrom::File);
}

void error_exit(Fcb& fcb) { error_exit(fcb, fcb(21) == 1 ? NameFrom::Answer : NameFrom::File); }

void error_exit(Fcb& fcb, NameFrom from) {
  fcb(1) = kFailed;
  const auto name = shown_name(fcb, from);
  write(kScreen, "(1X,'DISKIO:ERROR ON FILE ',4A4)", Name16{std::string_view(name.data(), name.size())});
}

void open(std::int32_t unit, Fcb& fcb) {
  fcb(20) = unit;
  fcb.set_name("");
  std::array<char, 50> typed;
  typed.fill(' ');

  if (fcb(1) == 0) {
    write(kScreen, "(1X,'DISKIO:ENTER INPUT FILENAME ')");
  } else if (fcb(1) > 0) {
    write(kScreen, "(1X,'DISKIO:ENTER OUTPUT FILENAME ')");
  }
  int refused = read_file_name(kKeyboard, "(A50)", std::span<char>(typed));

  const std::string_view name(typed.data(), typed.size());
  const auto brief = short_name(name);
  fcb.set_name(std::string_view(brief.data(), brief.size()));
  std::string path;
  if (refused == 0) refused = resolve_file_name(unit, name, path);
  // A name that does not fit (its first characters would name another file)
  // fails as its open or creation would, with ENAMETOOLONG.
  if (refused != 0) {
    if (fcb(1) == 0) {
      write(kScreen, "(/,1X,'DISKIO: OPEN ERROR = ',I3)", refused);
    } else {
      write(kScreen, "(1X,'DISKIO: CREATE ERROR = ',I3)", refused);
    }
    error_exit(fcb, NameFrom::Answer);
    return;
  }

  if (fcb(1) == 0) {
    input_path(unit, path, fcb);
  } else {
    output_path(unit, path, fcb);
  }
}

}  // namespace diskio_ops

void diskio_ops::other_operation(std::int32_t op, std::int32_t unit, ScanBuffer buffer, Fcb& fcb) {
  switch (op) {
    case 0:
      diskio_ops::open(unit, fcb);
      return;
    case 1:
    case 2:
    case 12:
    case 13:
      return;
    case 3:
      diskio_ops::rewind(unit, fcb);
      return;
    case 4:
      diskio_ops::advance(unit, fcb);
      return;
    case 5:
      diskio_ops::back(unit, fcb);
      return;
    case 6:
    case 7:
    case 8:
      diskio_ops::close(unit, fcb);
      return;
    case 11:
      diskio_ops::read_number(unit, buffer, fcb);
      return;
    default:
      write(kScreen, "(1X,'DISKIO:INVALID OPERATION CODE')");
      STOPRUN();
  }
}

}  // namespace imgio
