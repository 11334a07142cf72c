// The stream table of a run: text records held until a flush point, failed
// flushes and closes ending the run with the WRITE report, log groups written
// whole under the lock and cut back on failure, files kept only if written.
// Each case runs in a child process of its own: a run ends by exiting.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "file_sys.hpp"
#include "gtest/gtest.h"
#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"
#include "recfile.hpp"

namespace {

using imgio::kLog;
using imgio::kReport;
using imgio::kScreen;
using imgio::OpenMode;

struct ChildRun {
  int status = -1;  // exit status, or 128 + the signal
  std::string screen;
};

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/telmir-streams-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  bool exists(std::string_view name) const {
    struct stat st {};
    return ::lstat(path(name).c_str(), &st) == 0;
  }
  std::string contents(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs `body` in a child working in the test's folder, its screen captured.
  // `ready`: the child writes a byte to its descriptor 3 when it is ready to
  // be signalled; `signal_then` is then sent.
  template <typename Body>
  ChildRun in_child(Body body, int signal_then = 0) {
    int out[2];
    int ready[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::close(ready[0]);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(ready[1], 3);
      const int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, STDIN_FILENO);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      body();
      ::_exit(100);
    }
    ::close(out[1]);
    ::close(ready[1]);
    if (signal_then != 0) {
      char c = 0;
      if (::read(ready[0], &c, 1) == 1) ::kill(pid, signal_then);
    }
    ::close(ready[0]);
    ChildRun r;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.screen.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  std::string dir_;
};

void tell_ready() {
  (void)!::write(3, "r", 1);
  for (;;) ::pause();
}

void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &lim);
}

// A record of exactly `n` characters (a free-layout record starts with a blank).
std::string record(std::size_t n, char c) { return std::string(n, c); }
void put_record(int unit, std::size_t n, char c) { imgio::write(unit, "(A)", record(n, c)); }

// ---- Held records and their flush points.

std::atomic<int> g_writes{0};

TEST_F(StreamsTest, RecordsWaitForAFlushPointAndGoOutInFewWrites) {
  const ChildRun r = in_child([this] {
    if (imgio::open_text(kReport, "GRAYTABL.OUT", OpenMode::NewFile) != 0) ::_exit(1);
    put_record(kReport, 8, 'a');
    if (!contents("GRAYTABL.OUT").empty()) ::_exit(2);  // held
    imgio::write(kScreen, "(1X,'SEEN')");               // a screen record: a flush point
    if (contents("GRAYTABL.OUT") != "aaaaaaaa\r\n") ::_exit(3);

    // 4096 chart lines: a handful of writes, not one per record.
    auto& calls = imgio::detail::file_sys();
    calls.write = [](int fd, const void* b, std::size_t n) {
      g_writes.fetch_add(1);
      return ::write(fd, b, n);
    };
    for (int k = 0; k < 4096; ++k) put_record(kReport, 60, static_cast<char>('A' + k % 26));
    imgio::end_screen_line();
    const int writes = g_writes.load();
    if (contents("GRAYTABL.OUT").size() != 10 + 4096 * 62) ::_exit(4);
    if (writes < 1 || writes > 8) ::_exit(10 + writes);
    imgio::STOPRUN("DONE");
  });
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(r.screen, "SEEN\r\nDONE\r\n");
}

TEST_F(StreamsTest, ARecordToAnotherFileOrAnImageStreamIsAFlushPoint) {
  const ChildRun r = in_child([this] {
    if (imgio::open_text(kReport, "GRAYTABL.OUT", OpenMode::NewFile) != 0) ::_exit(1);
    if (imgio::open_text(kLog, "TELMIR.LOG", OpenMode::Append) != 0) ::_exit(2);
    put_record(kReport, 3, 'r');
    put_record(kLog, 3, 'l');  // the report's record goes out first
    if (contents("GRAYTABL.OUT") != "rrr\r\n" || !contents("TELMIR.LOG").empty()) ::_exit(3);
    (void)imgio::record_stream(12);  // using an image stream
    if (contents("TELMIR.LOG") != "lll\r\n") ::_exit(4);
    imgio::STOPRUN("DONE");
  });
  EXPECT_EQ(r.status, 0) << r.screen;
}

// ---- Failed writes and closes.

TEST_F(StreamsTest, AFailedFlushIsTheWriteReportWhereOneWritePerRecordWouldHaveShownIt) {
  struct Row {
    int line;
    OpenMode mode;
    int unit;
    std::size_t before;  // bytes in the file before the run
    std::string kept;    // what the file holds after the failure
  };
  // Three records of 38 + 2 bytes under a limit of 100 bytes.
  const std::string three = record(38, 'a') + "\r\n" + record(38, 'b') + "\r\n" + record(38, 'c') + "\r\n";
  const Row rows[] = {
      // A report keeps every byte up to the limit, as writing each record would.
      {__LINE__, OpenMode::NewFile, kReport, 0, three.substr(0, 100)},
      // The log is cut back to the group's start: never a partial record.
      {__LINE__, OpenMode::Append, kLog, 30, std::string(28, 'o') + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    (void)std::system(("rm -f '" + path("F") + "'").c_str());
    if (row.before > 0) {
      std::ofstream(path("F"), std::ios::binary) << std::string(row.before - 2, 'o') << "\r\n";
    }
    const ChildRun r = in_child([&] {
      if (imgio::open_text(row.unit, "F", row.mode) != 0) ::_exit(1);
      limit_file_size(100);
      put_record(row.unit, 38, 'a');
      put_record(row.unit, 38, 'b');
      put_record(row.unit, 38, 'c');
      imgio::write(kScreen, "(1X,'NEVER SHOWN')");
      ::_exit(3);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.screen, "Runtime error: WRITE on unit " + std::to_string(row.unit) + ": File too large\r\n");
    EXPECT_EQ(contents("F"), row.kept);
  }
}

// The names whose close fails (a write-back error reported at the close, as a
// network file system does).
std::string g_failing_closes;

TEST_F(StreamsTest, AFailedCloseAtTheEndIsTheWriteReport) {
  struct Row {
    int line;
    std::string failing;  // names ending in '|'
    bool stoprun;         // else the run-time error report ends the run
    std::string screen;
  };
  const std::string io = "Input/output error\r\n";
  const Row rows[] = {
      {__LINE__, "GRAYTABL.OUT|", true, "HISTOGRAM\r\nRuntime error: WRITE on unit 3: " + io},
      {__LINE__, "TELMIR.LOG|", true, "HISTOGRAM\r\nRuntime error: WRITE on unit 4: " + io},
      {__LINE__, "GRAYTABL.OUT|TELMIR.LOG|", true,
       "HISTOGRAM\r\nRuntime error: WRITE on unit 3: " + io + "Runtime error: WRITE on unit 4: " + io},
      {__LINE__, "TELMIR.LOG|", false,
       "Runtime error: READ on unit 5: end of input\r\nRuntime error: WRITE on unit 4: " + io},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    (void)std::system(("rm -f '" + path("GRAYTABL.OUT") + "' '" + path("TELMIR.LOG") + "'").c_str());
    g_failing_closes = row.failing;
    const ChildRun r = in_child([&] {
      if (imgio::open_text(kReport, "GRAYTABL.OUT", OpenMode::NewFile) != 0) ::_exit(1);
      if (imgio::open_text(kLog, "TELMIR.LOG", OpenMode::Append) != 0) ::_exit(2);
      put_record(kReport, 5, 'r');
      imgio::detail::file_sys().close = [](int fd) {
        char link[512] = {};
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        const int closed = ::close(fd);
        const std::string_view name(link, n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::string base(name.substr(name.rfind('/') + 1));
        if (n <= 0 || g_failing_closes.find(base + "|") == std::string::npos) return closed;
        errno = EIO;
        return -1;
      };
      if (row.stoprun) imgio::STOPRUN("HISTOGRAM");
      imgio::runtime_error("READ", imgio::kKeyboard, "end of input");
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.screen, row.screen);
    EXPECT_EQ(contents("GRAYTABL.OUT"), "rrrrr\r\n");
  }
}

TEST_F(StreamsTest, AHeldImageBlockThatFailsAtStoprunIsReported) {
  const ChildRun r = in_child([] {
    imgio::RecordFile f;
    if (f.create_new("OUT.IMG", 100) != 0) ::_exit(1);
    f.set_write_behind(1 << 20);
    std::array<std::byte, 100> rec{};
    for (int n = 2; n <= 4; ++n)
      if (f.write_record(n, rec) != imgio::IoStatus::Ok) ::_exit(2);
    if (!f.holds_writes()) ::_exit(50);  // nothing held back here: nothing to test
    imgio::attach_record_stream(14, std::move(f));
    imgio::detail::file_sys().pwrite = [](int, const void*, std::size_t, off_t) -> ssize_t {
      errno = EIO;
      return -1;
    };
    imgio::STOPRUN("STOP");
  });
  if (r.status == 50) GTEST_SKIP() << "this file system gives no reserved range: records are not held";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.screen, "STOP\r\nRuntime error: WRITE on unit 14: Input/output error\r\n");
}

// ---- The log's groups and its lock.

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t p = all.rfind(')');
  return p == std::string::npos || p + 2 >= all.size() ? '?' : all[p + 2];
}

TEST_F(StreamsTest, AGroupWaitsForTheLogsLockAndGoesOutWhole) {
  { std::ofstream(path("TELMIR.LOG"), std::ios::binary) << "old\r\n"; }
  const int held = ::open(path("TELMIR.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(held);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDOUT_FILENO);
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    imgio::LOGSTART("TITLE");  // a group: out at the end of LOGSTART
    ::_exit(0);
  }
  // The run waits (sleeping) for the lock, its heading not written yet.
  // One reading of the state each time: the waiting run wakes between its pauses, so a second reading may find it
  // running again.
  char state = process_state(pid);
  while (state != 'S' && state != 'Z') {
    ::sched_yield();
    state = process_state(pid);
  }
  EXPECT_EQ(state, 'S');
  EXPECT_EQ(contents("TELMIR.LOG"), "old\r\n");
  ASSERT_EQ(::flock(held, LOCK_UN), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(held);
  EXPECT_EQ(status, 0);
  const std::string log = contents("TELMIR.LOG");
  ASSERT_EQ(log.size(), 5 + 3 + 3 + (1 + 43 + 2) + (35 + 5 + 2u)) << log;
  EXPECT_EQ(log.substr(0, 11), "old\r\n \r\n \r\n");
}

TEST_F(StreamsTest, ALockThatIsNeverLetGoHoldsTheRunUpForABoundedTimeOnly) {
  { std::ofstream(path("TELMIR.LOG"), std::ios::binary) << "old\r\n"; }
  const int held = ::open(path("TELMIR.LOG").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The holder never lets go: after its wait the run writes all the same.
  const ChildRun r = in_child([] {
    imgio::LOGSTART("TITLE");
    imgio::STOPRUN("END");
  });
  ::close(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, "END\r\n");
  EXPECT_EQ(contents("TELMIR.LOG").size(), 99u);
}

// ---- Files kept only if written.

TEST_F(StreamsTest, AFileKeptIfWrittenGoesWhenNoByteWasWritten) {
  enum class End { Stoprun, Exit, RuntimeError, Signal };
  struct Row {
    int line;
    bool write_record;
    bool flush_before_end;  // a flush point before the end (the signal case)
    End end;
    int sig;
    bool kept;
  };
  const Row rows[] = {
      {__LINE__, false, false, End::Stoprun, 0, false},
      {__LINE__, false, false, End::Exit, 0, false},
      {__LINE__, false, false, End::RuntimeError, 0, false},
      {__LINE__, false, false, End::Signal, SIGINT, false},
      {__LINE__, false, false, End::Signal, SIGTERM, false},
      {__LINE__, false, false, End::Signal, SIGHUP, false},
      {__LINE__, true, false, End::Stoprun, 0, true},
      {__LINE__, true, false, End::Exit, 0, true},
      {__LINE__, true, false, End::RuntimeError, 0, true},
      {__LINE__, true, true, End::Signal, SIGTERM, true},
      {__LINE__, true, true, End::Signal, SIGINT, true},
      // Held but never written when the signal comes: no byte reached it.
      {__LINE__, true, false, End::Signal, SIGHUP, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    (void)std::system(("rm -f '" + path("GRAYTABL.OUT") + "'").c_str());
    const ChildRun r = in_child(
        [&] {
          if (imgio::open_text(kReport, "GRAYTABL.OUT", OpenMode::NewFileKeptIfWritten) != 0) ::_exit(1);
          if (!exists("GRAYTABL.OUT")) ::_exit(2);
          if (row.write_record) put_record(kReport, 4, 'x');
          if (row.flush_before_end) imgio::end_screen_line();
          switch (row.end) {
            case End::Stoprun:
              imgio::STOPRUN("END");
            case End::Exit:
              imgio::EXIT(3);
            case End::RuntimeError:
              imgio::runtime_error("READ", imgio::kKeyboard, "end of input");
            case End::Signal:
              tell_ready();
          }
        },
        row.sig);
    EXPECT_EQ(r.status, row.end == End::Signal ? 128 + row.sig : row.end == End::RuntimeError ? 2 : 0);
    EXPECT_EQ(exists("GRAYTABL.OUT"), row.kept);
    if (row.kept) {
      EXPECT_EQ(contents("GRAYTABL.OUT"), "xxxx\r\n");
    }
  }
}

// ---- Opens.

TEST_F(StreamsTest, TextFilesAreRegularFilesOpenedAtOnce) {
  using namespace std::string_literals;
  ASSERT_EQ(::mkfifo(path("TELMIR.LOG").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo(path("GRAYTABL.OUT").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(path("FOLDER").c_str(), 0777), 0);
  struct Row {
    int line;
    std::string name;
    OpenMode mode;
    int expected;
  };
  const Row rows[] = {
      {__LINE__, "TELMIR.LOG", OpenMode::Append, ESPIPE},
      {__LINE__, "GRAYTABL.OUT", OpenMode::NewFile, ESPIPE},
      {__LINE__, "GRAYTABL.OUT", OpenMode::NewFileKeptIfWritten, ESPIPE},
      {__LINE__, "/dev/null", OpenMode::Append, ESPIPE},
      {__LINE__, "FOLDER", OpenMode::Append, EISDIR},
      {__LINE__, "NEW.OUT\0X"s, OpenMode::NewFile, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const ChildRun r = in_child([&] {
      alarm(5);  // an open that blocks would end the child by SIGALRM
      ::_exit(imgio::open_text(kLog, row.name, row.mode));
    });
    EXPECT_EQ(r.status, row.expected);
  }
  EXPECT_FALSE(exists("NEW.OUT"));
}

}  // namespace
