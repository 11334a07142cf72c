// The write-back of the FCB editor: the length fixed from entry 12, and the
// exact bytes that reach the file. The screen dialogue is covered by the
// golden transcripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fcbedit_job.hpp"
#include "imgio/fcb.hpp"

namespace {

namespace fs = std::filesystem;

// Checks how an edited header block goes back to the start of a file. A table pins the length and
// byte count derived from entry 12, and the other tests open, read, write and lock a real scratch
// file. The fixture, used under two alias names, gives each test a fresh 1024-byte file and keeps
// a copy of its bytes for comparison. The write tests pass a block through writeback_length and
// write_back, then compare the disk with that copy. The failing write runs in a child process,
// because write_back ends the process there.
struct LengthRow {
  int line;
  std::int32_t entry12;
  std::int32_t length;
  // The length cut down to whole 4-byte entries: a length of 127 holds 31 of them, so 124 bytes.
  std::size_t bytes;
};

TEST(FcbeditWritebackLength, FixedFromEntry12) {
  // The rows sit on both sides of each limit: entries below 100 give 100, 100 to 128 stay as they
  // are, and from 129 up the length jumps to 512.
  const LengthRow rows[] = {
      {__LINE__, INT32_MIN, 100, 100}, {__LINE__, -120, 100, 100}, {__LINE__, -1, 100, 100},
      {__LINE__, 0, 100, 100},         {__LINE__, 64, 100, 100},   {__LINE__, 99, 100, 100},
      {__LINE__, 100, 100, 100},       {__LINE__, 101, 101, 100},  {__LINE__, 102, 102, 100},
      {__LINE__, 103, 103, 100},       {__LINE__, 104, 104, 104},  {__LINE__, 127, 127, 124},
      {__LINE__, 128, 128, 128},       {__LINE__, 129, 512, 512},  {__LINE__, 256, 512, 512},
      {__LINE__, 511, 512, 512},       {__LINE__, 512, 512, 512},  {__LINE__, 640, 512, 512},
      {__LINE__, INT32_MAX, 512, 512},
  };
  for (const LengthRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << r.line << ", entry 12 = " << r.entry12);
    const std::int32_t length = fcbedit::writeback_length(r.entry12);
    EXPECT_EQ(length, r.length);
    // Takes the computed length rather than the row's, so the two functions are checked as the
    // chain in which the write-back uses them.
    EXPECT_EQ(fcbedit::writeback_bytes(length), r.bytes);
  }
}

// A scratch file of 1024 distinct-looking bytes in a directory of its own.
class ScratchFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("fcbedit-test-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of this name, since process ids come round
    // again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "SCENE1.IMG").string();
    original_.resize(1024);
    // Gives values from 0 to 250 only, which leaves 253 and 254 free for foreign_block. The
    // pattern repeats after 251 bytes, so neighbouring 4-byte entries differ.
    for (std::size_t k = 0; k < original_.size(); ++k) original_[k] = static_cast<char>((k * 7 + 3) % 251);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test opens it.
    std::ofstream(path_, std::ios::binary).write(original_.data(), static_cast<std::streamsize>(original_.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<char> contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A block whose every byte differs from the file's, so each byte written
  // shows.
  static imgio::Fcb foreign_block(std::int32_t entry12) {
    imgio::Fcb block;
    for (int n = 1; n <= imgio::kFcbEntries; ++n) block(n) = static_cast<std::int32_t>(0xFDFEFDFEu);
    // Has to follow the loop, which fills entry 12 as well.
    block(12) = entry12;
    return block;
  }

  fs::path dir_;
  std::string path_;
  std::vector<char> original_;
};

using FcbeditWriteBack = ScratchFile;

TEST_F(FcbeditWriteBack, CoversExactlyTheWholeEntriesOfL) {
  struct Row {
    int line;
    std::int32_t entry12;
    std::size_t bytes;
  };
  const Row rows[] = {
      {__LINE__, 640, 512}, {__LINE__, 256, 512}, {__LINE__, 128, 128}, {__LINE__, 102, 100},
      {__LINE__, 127, 124}, {__LINE__, 64, 100},  {__LINE__, 0, 100},   {__LINE__, -640, 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << r.line << ", entry 12 = " << r.entry12);
    // Each row starts from the original bytes again; otherwise the bytes changed by the row before
    // would count as wrong here.
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(original_.data(), static_cast<std::streamsize>(original_.size()));
    const imgio::Fcb block = foreign_block(r.entry12);
    std::array<std::byte, imgio::kHeaderBytes> expected_block{};
    block.to_header(expected_block);

    fcbedit::HeaderFile file;
    ASSERT_EQ(file.open(path_, fcbedit::HeaderFile::Access::ReadWrite), 0);
    fcbedit::write_back(file, block, fcbedit::writeback_length(block(12)));
    // write_back closes the file itself, so the caller must not expect to go on using it.
    EXPECT_FALSE(file.is_open());

    const std::vector<char> now = contents();
    ASSERT_EQ(now.size(), original_.size());
    for (std::size_t k = 0; k < now.size(); ++k) {
      // Entry 12 = 102 gives length 102 and 100 bytes: bytes 0 to 99 must come from the block, and
      // from byte 100 on the file must be untouched.
      const char want = k < r.bytes ? static_cast<char>(expected_block[k]) : original_[k];
      if (now[k] != want) {
        ADD_FAILURE() << "byte " << k << " is " << int(static_cast<unsigned char>(now[k])) << ", expected "
                      << int(static_cast<unsigned char>(want));
        break;
      }
    }
  }
}

// Runs in the death-test child: a file-size limit of 200 bytes lets the
// first 200 bytes through and refuses the rest.
void write_back_under_limit(const std::string& path, const imgio::Fcb& block) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim {};
  // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the process,
  // so write_back gets to handle it.
  lim.rlim_cur = lim.rlim_max = 200;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  fcbedit::HeaderFile file;
  // 99 marks a failed setup, so it cannot be taken for the status 2 that the test waits for.
  if (file.open(path, fcbedit::HeaderFile::Access::ReadWrite) != 0) std::_Exit(99);
  fcbedit::write_back(file, block, 512);
  std::_Exit(0);
}

TEST_F(FcbeditWriteBack, FailedWriteIsReportedWithStatus2) {
  const imgio::Fcb block = foreign_block(640);
  // The limit and the ignored signal stay in the child. If write_back returned, the child would
  // end with 0 and the test would fail.
  EXPECT_EXIT(write_back_under_limit(path_, block), testing::ExitedWithCode(2), "");
}

using FcbeditHeaderFile = ScratchFile;

TEST_F(FcbeditHeaderFile, ReadsTheFirstBytesAndTellsAShortFile) {
  fcbedit::HeaderFile file;
  ASSERT_EQ(file.open(path_, fcbedit::HeaderFile::Access::Read), 0);
  std::array<std::byte, imgio::kHeaderBytes> block{};
  ASSERT_EQ(file.read_start(block), fcbedit::IoStatus::Ok);
  for (std::size_t k = 0; k < block.size(); ++k) ASSERT_EQ(static_cast<char>(block[k]), original_[k]) << "byte " << k;
  EXPECT_EQ(file.close(), 0);

  // One byte short of the 512-byte block. The same HeaderFile is opened again, which works because
  // it was closed first.
  fs::resize_file(path_, 511);
  ASSERT_EQ(file.open(path_, fcbedit::HeaderFile::Access::Read), 0);
  EXPECT_EQ(file.read_start(block), fcbedit::IoStatus::Short);
}

TEST_F(FcbeditHeaderFile, NeverCreatesAFile) {
  fcbedit::HeaderFile file;
  const std::string missing = (dir_ / "NOSUCH.IMG").string();
  EXPECT_NE(file.open(missing, fcbedit::HeaderFile::Access::ReadWrite), 0);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FcbeditHeaderFile, ReadOnlyFileOpensForReadingOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fcbedit::HeaderFile reader;
  EXPECT_EQ(reader.open(path_, fcbedit::HeaderFile::Access::Read), 0);
  fcbedit::HeaderFile writer;
  EXPECT_NE(writer.open(path_, fcbedit::HeaderFile::Access::ReadWrite), 0);
  EXPECT_FALSE(writer.is_open());
}

// The lock is exclusive between two opens of one file (as two runs hold it),
// refused at once while held, and free again once the holder closes; a
// descriptor opened only for reading can hold it.
TEST_F(FcbeditHeaderFile, LockIsExclusiveRefusedAtOnceAndFreedByTheClose) {
  fcbedit::HeaderFile first;
  ASSERT_EQ(first.open(path_, fcbedit::HeaderFile::Access::Read), 0);
  ASSERT_EQ(first.lock(), 0);
  for (const auto access : {fcbedit::HeaderFile::Access::Read, fcbedit::HeaderFile::Access::ReadWrite}) {
    fcbedit::HeaderFile second;
    ASSERT_EQ(second.open(path_, access), 0);
    // The first holder is still open here, so a lock call that waited would hang the test instead
    // of failing it.
    EXPECT_EQ(second.lock(), EWOULDBLOCK);
  }
  EXPECT_EQ(first.close(), 0);
  fcbedit::HeaderFile third;
  ASSERT_EQ(third.open(path_, fcbedit::HeaderFile::Access::ReadWrite), 0);
  EXPECT_EQ(third.lock(), 0);
}

}  // namespace
