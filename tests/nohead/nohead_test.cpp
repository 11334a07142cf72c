// The headerless output of nohead (a record stream without header): records
// held back come out in order and whole, a failed write leaves whole records
// only and counts them, and creation never touches an existing file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "imgio/fcb.hpp"
#include "imgio/records.hpp"

namespace {

namespace fs = std::filesystem;
using imgio::IoStatus;
using imgio::RecordOutput;
constexpr std::int32_t kUnit = 11;
constexpr std::size_t kBlock = std::size_t{1} << 20;

class NoheadOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::path(::testing::TempDir()) / "nohead_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  static std::vector<std::byte> contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) out[k] = std::byte(static_cast<unsigned char>(c[k]));
    return out;
  }

  // Byte j of record k (both from 0): every record distinct, and a record
  // moved or cut shows.
  static std::byte pattern(std::size_t k, std::size_t j) { return std::byte((100 * (k + 1) + j + 1) & 0xFF); }

  static void fill_record(std::array<std::byte, imgio::kBufferBytes>& buf, std::size_t k, std::size_t len) {
    for (std::size_t j = 0; j < len; ++j) buf[j] = pattern(k, j);
    for (std::size_t j = len; j < buf.size(); ++j) buf[j] = std::byte{0xEE};  // never written
  }

  static void expect_records(const std::vector<std::byte>& file, std::size_t records, std::size_t len) {
    ASSERT_EQ(file.size(), records * len);
    for (std::size_t k = 0; k < records; ++k)
      for (std::size_t j = 0; j < len; ++j)
        ASSERT_EQ(file[k * len + j], pattern(k, j)) << "record " << k + 1 << " byte " << j + 1;
  }

  fs::path dir_;
};

// Runs with a file size limit (a full disk), SIGXFSZ ignored, and restores
// both afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &saved_action_);
    struct rlimit lim = saved_;
    lim.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_ {};
  struct sigaction saved_action_ {};
  bool ok_ = false;
};

TEST_F(NoheadOutput, RecordsComeOutInOrderAndWhole) {
  struct Row {
    int line;
    std::int32_t reclen;
    std::size_t block;  // write-behind block asked for
    std::size_t records;
  };
  const Row rows[] = {
      {__LINE__, 100, kBlock, 1000},  // small records: one write for all
      {__LINE__, 100, 350, 10},       // block of 3 records: 3 + 3 + 3 + 1
      {__LINE__, 1, 7, 20},           // one-byte records
      {__LINE__, 511, 1000, 5},       // odd length, one record per block
      {__LINE__, 8192, kBlock, 300},  // 128 records per block
      {__LINE__, 16384, 100, 3},      // block smaller than a record: one record
  };
  std::array<std::byte, imgio::kBufferBytes> buf{};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << r.line);
    const std::string p = path(("out" + std::to_string(r.line)).c_str());
    RecordOutput out;
    ASSERT_EQ(out.create(kUnit, p, r.reclen, r.block), 0);
    for (std::size_t k = 0; k < r.records; ++k) {
      fill_record(buf, k, static_cast<std::size_t>(r.reclen));
      ASSERT_EQ(out.write(buf), IoStatus::Ok);
    }
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(out.records_written(), static_cast<std::int64_t>(r.records));
    expect_records(contents(p), r.records, static_cast<std::size_t>(r.reclen));
  }
}

TEST_F(NoheadOutput, RecordsAreHeldBackABlockAtATimeUntilTheClose) {
  std::array<std::byte, imgio::kBufferBytes> buf{};
  const std::string p = path("OUT.RAW");
  RecordOutput out;
  ASSERT_EQ(out.create(kUnit, p, 100, 1000),
            0);  // 10 records of 100 bytes per block
  for (std::size_t k = 0; k < 15; ++k) {
    fill_record(buf, k, 100);
    ASSERT_EQ(out.write(buf), IoStatus::Ok);
  }
  EXPECT_EQ(fs::file_size(p),
            1000u);           // the first block went out when the 11th came
  EXPECT_EQ(out.close(), 0);  // the close writes the rest
  EXPECT_EQ(out.records_written(), 15);
  expect_records(contents(p), 15, 100);
}

TEST_F(NoheadOutput, AFullDiskLeavesWholeRecordsOnlyAndCountsThem) {
  struct Row {
    int line;
    std::int32_t reclen;
    std::size_t block;
    std::size_t records;  // put
    rlim_t limit;
    std::int64_t written;  // as one write per record would leave
  };
  const Row rows[] = {
      {__LINE__, 100, 1000, 25, 450, 4},                      // inside record 5, inside the first block
      {__LINE__, 100, 1000, 25, 1200, 12},                    // on a record boundary, in the second block
      {__LINE__, 100, 1000, 25, 1250, 12},                    // inside record 13, in the second block
      {__LINE__, 100, kBlock, 25, 0, 0},                      // nothing at all goes in
      {__LINE__, 512, kBlock, 400, 51500, 100},               // inside a record of 512 bytes
      {__LINE__, 8192, kBlock, 300, 192 * 8192 + 1000, 192},  // inside a record of 8192 bytes
      {__LINE__, 100, 1000, 25, 2500, 25},                    // exactly the whole output: no failure
  };
  std::array<std::byte, imgio::kBufferBytes> buf{};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << r.line);
    const std::string p = path(("out" + std::to_string(r.line)).c_str());
    RecordOutput out;
    ASSERT_EQ(out.create(kUnit, p, r.reclen, r.block), 0);
    IoStatus last = IoStatus::Ok;
    std::size_t accepted = 0;
    {
      FileSizeLimit limit(r.limit);
      ASSERT_TRUE(limit.ok());
      for (std::size_t k = 0; k < r.records && last == IoStatus::Ok; ++k) {
        fill_record(buf, k, static_cast<std::size_t>(r.reclen));
        last = out.write(buf);
        if (last == IoStatus::Ok) ++accepted;
      }
    }
    const bool fails = static_cast<std::size_t>(r.written) < r.records;
    // The write that fails is the one of the record that meets the limit.
    EXPECT_EQ(last, fails ? IoStatus::Failed : IoStatus::Ok);
    EXPECT_EQ(accepted, static_cast<std::size_t>(r.written));
    EXPECT_EQ(out.failed(), fails);
    EXPECT_EQ(out.records_written(), r.written);
    if (fails) {
      EXPECT_EQ(out.write(buf), IoStatus::Failed) << "a write after a failure";
    }
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(out.records_written(), r.written) << "the close writes nothing more after a failure";
    expect_records(contents(p), static_cast<std::size_t>(r.written), static_cast<std::size_t>(r.reclen));
  }
}

// A signal that ends the process removes an output that no record reached
// (records held back never reach it) and leaves one that holds a record;
// so does the close.
TEST_F(NoheadOutput, AnOutputNoRecordReachedIsRemovedBySignalOrClose) {
  struct Row {
    int line;
    int sig;            // 0: closed instead
    int records;        // written before
    std::size_t block;  // held back at most (0: each record written at once)
    bool kept;
  };
  const Row rows[] = {
      {__LINE__, SIGINT, 0, kBlock, false}, {__LINE__, SIGTERM, 0, kBlock, false},
      {__LINE__, SIGHUP, 0, kBlock, false}, {__LINE__, SIGTERM, 2, kBlock, false},
      {__LINE__, SIGTERM, 2, 0, true},      {__LINE__, 0, 0, kBlock, false},
      {__LINE__, 0, 2, kBlock, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string out_path = path("SIGNAL.RAW");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RecordOutput out;
      std::array<std::byte, imgio::kBufferBytes> buf{};
      if (out.create(kUnit, out_path, 512, r.block) != 0) ::_exit(3);
      for (int k = 0; k < r.records; ++k) {
        fill_record(buf, static_cast<std::size_t>(k), 512);
        if (out.write(buf) != IoStatus::Ok) ::_exit(4);
      }
      if (r.sig != 0) ::raise(r.sig);
      ::_exit(out.close() == 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (r.sig != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), r.sig);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(fs::exists(out_path), r.kept);
    if (r.kept) expect_records(contents(out_path), static_cast<std::size_t>(r.records), 512);
    fs::remove(out_path);
  }
}

TEST_F(NoheadOutput, CreationNeverTouchesAnExistingFileAndRefusesOutOfModelLengths) {
  const std::string existing = path("OUT.RAW");
  { std::ofstream(existing, std::ios::binary) << "precious\r\n"; }
  RecordOutput out;
  EXPECT_EQ(out.create(kUnit, existing, 512), EEXIST);
  EXPECT_EQ(out.write(std::array<std::byte, imgio::kBufferBytes>{}), IoStatus::Failed);
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(fs::file_size(existing), 10u);

  EXPECT_EQ(RecordOutput().create(kUnit, path("NODIR/OUT.RAW"), 512), ENOENT);
  EXPECT_EQ(RecordOutput().create(kUnit, dir_.string(), 512), EISDIR);  // a folder is never a record file
  EXPECT_EQ(RecordOutput().create(kUnit, path("ZERO.RAW"), 0), EINVAL);
  EXPECT_EQ(RecordOutput().create(kUnit, path("HUGE.RAW"), 16385), EINVAL);
  EXPECT_FALSE(fs::exists(path("ZERO.RAW")));
  EXPECT_FALSE(fs::exists(path("HUGE.RAW")));
  // A stream number out of range is refused before the file is created.
  for (const std::int32_t unit : {-1, 100, std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(RecordOutput().create(unit, path("UNIT.RAW"), 512), EBADF) << unit;
    EXPECT_FALSE(fs::exists(path("UNIT.RAW"))) << unit;
  }
}

}  // namespace
