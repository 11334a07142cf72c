// The headerless output of nohead: records gathered into blocks come out in
// order and whole, a failed write leaves whole records only and counts them,
// and creation never touches an existing file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "copy.hpp"

namespace {

namespace fs = std::filesystem;
using nohead::RawOutput;
using nohead::WriteOutcome;

class NoheadRawOutput : public ::testing::Test {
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

TEST_F(NoheadRawOutput, RecordsComeOutInOrderAndWholeWithFewWrites) {
  struct Row {
    int line;
    std::int32_t reclen;
    std::size_t block;  // gathering block asked for
    std::size_t records;
    std::int64_t max_writes;
  };
  const Row rows[] = {
      {__LINE__, 100, nohead::kWriteBlock, 1000, 1},     // small records: one write for all
      {__LINE__, 100, 350, 10, 4},                       // block of 3 records: 3 + 3 + 3 + 1
      {__LINE__, 1, 7, 20, 3},                           // one-byte records
      {__LINE__, 511, 1000, 5, 5},                       // odd length, one record per block
      {__LINE__, 8192, nohead::kWriteBlock, 300, 3},     // 128 records per block
      {__LINE__, 16384, 100, 3, 3},                      // block smaller than a record: one record
  };
  std::array<std::byte, imgio::kBufferBytes> buf{};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << r.line);
    const std::string p = path(("out" + std::to_string(r.line)).c_str());
    RawOutput out(r.block);
    ASSERT_EQ(out.create(p, r.reclen), 0);
    for (std::size_t k = 0; k < r.records; ++k) {
      fill_record(buf, k, static_cast<std::size_t>(r.reclen));
      ASSERT_EQ(out.put(buf), WriteOutcome::Ok);
    }
    ASSERT_EQ(out.flush(), WriteOutcome::Ok);
    EXPECT_EQ(out.records_written(), static_cast<std::int32_t>(r.records));
    EXPECT_LE(out.write_calls(), r.max_writes);
    EXPECT_EQ(out.close(), 0);
    expect_records(contents(p), r.records, static_cast<std::size_t>(r.reclen));
  }
}

TEST_F(NoheadRawOutput, RecordsWrittenCountsOnlyWhatIsInTheFile) {
  std::array<std::byte, imgio::kBufferBytes> buf{};
  const std::string p = path("OUT.RAW");
  RawOutput out(1000);  // 10 records of 100 bytes per block
  ASSERT_EQ(out.create(p, 100), 0);
  for (std::size_t k = 0; k < 15; ++k) {
    fill_record(buf, k, 100);
    ASSERT_EQ(out.put(buf), WriteOutcome::Ok);
  }
  EXPECT_EQ(out.records_written(), 10);  // the first block went out when the 11th came
  EXPECT_EQ(fs::file_size(p), 1000u);
  EXPECT_EQ(out.close(), 0);  // the close writes the rest
  EXPECT_EQ(out.records_written(), 15);
  expect_records(contents(p), 15, 100);
}

TEST_F(NoheadRawOutput, AFullDiskLeavesWholeRecordsOnlyAndCountsThem) {
  struct Row {
    int line;
    std::int32_t reclen;
    std::size_t block;
    std::size_t records;  // put
    rlim_t limit;
    std::int32_t written;  // as one write per record would leave
  };
  const Row rows[] = {
      {__LINE__, 100, 1000, 25, 450, 4},          // inside record 5, inside the first block
      {__LINE__, 100, 1000, 25, 1200, 12},        // on a record boundary, in the second block
      {__LINE__, 100, 1000, 25, 1250, 12},        // inside record 13, in the second block
      {__LINE__, 100, nohead::kWriteBlock, 25, 0, 0},  // nothing at all goes in
      {__LINE__, 512, nohead::kWriteBlock, 400, 51500, 100},
      {__LINE__, 8192, nohead::kWriteBlock, 300, 192 * 8192 + 1000, 192},
      {__LINE__, 100, 1000, 25, 2500, 25},        // exactly the whole output: no failure
  };
  std::array<std::byte, imgio::kBufferBytes> buf{};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << r.line);
    const std::string p = path(("out" + std::to_string(r.line)).c_str());
    RawOutput out(r.block);
    ASSERT_EQ(out.create(p, r.reclen), 0);
    WriteOutcome last = WriteOutcome::Ok;
    {
      FileSizeLimit limit(r.limit);
      ASSERT_TRUE(limit.ok());
      for (std::size_t k = 0; k < r.records && last == WriteOutcome::Ok; ++k) {
        fill_record(buf, k, static_cast<std::size_t>(r.reclen));
        last = out.put(buf);
      }
      if (last == WriteOutcome::Ok) last = out.flush();
    }
    const bool fails = static_cast<std::size_t>(r.written) < r.records;
    EXPECT_EQ(last, fails ? WriteOutcome::Failed : WriteOutcome::Ok);
    EXPECT_EQ(out.failed(), fails);
    EXPECT_EQ(out.records_written(), r.written);
    if (fails) {
      EXPECT_EQ(out.put(buf), WriteOutcome::Failed) << "a write after a failure";
    }
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(out.records_written(), r.written) << "the close writes nothing more after a failure";
    expect_records(contents(p), static_cast<std::size_t>(r.written), static_cast<std::size_t>(r.reclen));
  }
}

TEST_F(NoheadRawOutput, CreationNeverTouchesAnExistingFileAndRefusesOutOfModelLengths) {
  const std::string existing = path("OUT.RAW");
  { std::ofstream(existing, std::ios::binary) << "precious\r\n"; }
  RawOutput out;
  EXPECT_EQ(out.create(existing, 512), EEXIST);
  EXPECT_EQ(out.put(std::array<std::byte, imgio::kBufferBytes>{}), WriteOutcome::Failed);
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(fs::file_size(existing), 10u);

  EXPECT_EQ(RawOutput().create(path("NODIR/OUT.RAW"), 512), ENOENT);
  EXPECT_EQ(RawOutput().create(dir_.string(), 512), EEXIST);
  EXPECT_EQ(RawOutput().create(path("ZERO.RAW"), 0), EINVAL);
  EXPECT_EQ(RawOutput().create(path("HUGE.RAW"), 16385), EINVAL);
  EXPECT_FALSE(fs::exists(path("ZERO.RAW")));
  EXPECT_FALSE(fs::exists(path("HUGE.RAW")));
}

}  // namespace
