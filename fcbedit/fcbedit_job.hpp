// The steps of the FCB editor: the image file's header block, the write-back
// length, the table on the screen and the change of one entry.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imgio/fcb.hpp"
#include "imgio/file.hpp"

namespace fcbedit {

/// The stream number of the image file.
inline constexpr int kImageUnit = 10;
/// The image file name as answered: 80 characters, blank-filled.
using FileName = std::array<char, 80>;

/// The write-back length L, fixed from entry 12 as read: below 100 (zero and
/// negative values included) 100; 100 to 128 the entry itself; above 128 512.
std::int32_t writeback_length(std::int32_t record_length);
/// The bytes that the write-back covers for length L: its whole entries,
/// 4 x (L div 4), from byte 0.
std::size_t writeback_bytes(std::int32_t length);

enum class IoStatus : std::uint8_t {
  Ok,
  Short,   // the file ends before the bytes asked for
  Failed,  // the system refused; error() tells why
};

/// Which file an open descriptor refers to.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// An existing regular image file opened by name (it is never created; a
/// FIFO, device or folder is refused), read and written at byte offsets
/// without any buffering of its own. Move-only; closes itself.
class HeaderFile {
 public:
  enum class Access : std::uint8_t { Read, ReadWrite };

  /// Opens `path` as an existing file. Returns 0 or the errno status.
  [[nodiscard]] int open(const std::string& path, Access access);
  bool is_open() const { return file_.is_open(); }
  /// The file that the open found.
  const FileId& id() const { return id_; }

  /// Takes the exclusive advisory lock (flock) on the file without waiting:
  /// EWOULDBLOCK when another run holds it. Held until the file is closed.
  [[nodiscard]] int lock();

  /// Reads bytes 0 to dest.size() - 1. Short when the file is shorter.
  [[nodiscard]] IoStatus read_start(std::span<std::byte> dest);
  /// Writes `src` at byte 0; every byte reaches the file or Failed is returned.
  [[nodiscard]] IoStatus write_start(std::span<const std::byte> src);
  /// Closes the file. Returns 0 or the errno status.
  [[nodiscard]] int close();

  /// The errno status of the last Failed transfer.
  int error() const { return error_; }

 private:
  imgio::File file_;
  int error_ = 0;
  FileId id_;
};

/// Writes the prompt "FILENAME = " and reads the 80-character answer. Does not
/// return when the answer goes on past 80 characters with anything but blanks
/// (its first 80 would name another file): the run-time error report for OPEN
/// on stream 10, "File name too long".
void ask_file_name(FileName& name);

/// The message of the run-time error report for OPEN when another run holds
/// the file (the lock's status EWOULDBLOCK, 11).
inline constexpr std::string_view kHeldByAnotherRun =
    "Resource temporarily unavailable (status 11): another fcbedit run is editing this file";

/// Opens the named file (blank-name rule on stream 10) into `held`, takes its
/// lock and reads its first 512 bytes into `block`. `held` keeps the lock
/// until it is closed after the write-back, so no second run reads or writes
/// the header meanwhile. Returns the identity of the file read. Does not
/// return when the file cannot be opened, is held by another run
/// (kHeldByAnotherRun), is shorter than 512 bytes or cannot be read: the
/// run-time error report for OPEN or READ on stream 10.
FileId read_header_block(const FileName& name, imgio::Fcb& block, HeaderFile& held);

/// Opens the named file again (blank-name rule on its own) for the
/// write-back. Does not return when it cannot be opened for writing, or when
/// the name now leads to another file than the one read (its header would be
/// overwritten with foreign entries): the run-time error report for OPEN on
/// stream 10.
HeaderFile open_for_writeback(const FileName& name, const FileId& read_from);

/// Shows the 22 lines of the table, one free-layout record each: label,
/// value (the 16 name characters for entries 8 to 11), description.
void show_table(const imgio::Fcb& block);

/// Asks "FCB(#) TO CHANGE: ..." and reads the entry number into `n` with a
/// free-layout read (an empty answer leaves `n` as it was).
void ask_entry_number(std::int32_t& n);

/// Changes entry `n` as the operator answers: 8 to 11 ask for the 16 name
/// characters, which replace all four entries; 1 to 7 and 12 to 25 ask
/// "FCB(n) = " for the new value, taken without any check. Any other number
/// changes nothing and asks nothing.
void change_entry(imgio::Fcb& block, std::int32_t n);

/// Writes the first L div 4 entries of `block` at the start of `file` and
/// closes it. Does not return when the write or the close fails: the
/// run-time error report for WRITE on stream 10.
void write_back(HeaderFile& file, const imgio::Fcb& block, std::int32_t length);

}  // namespace fcbedit
