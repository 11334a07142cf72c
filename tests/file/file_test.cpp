// File and NewOutput: opens of every kind of name, transfers that the system
// cuts short, interrupts or answers with 0, failed closes, and outputs that
// appear whole under their final name or not at all.
#include "imgio/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_sys.hpp"
#include "gtest/gtest.h"

namespace {

using imgio::Accept;
using imgio::File;
using imgio::NewOutput;

// Tests opens, transfers, closes, locks and new outputs of the file layer against real files, in
// temporary folders that are removed at the end of their scope. Opens that might block run in a
// child process under a time limit. To get results that the system seldom gives, tests replace
// entries in the one shared table of system calls; a guard copies the table first and puts it back
// at the end of its scope, so it must exist before an entry is changed. Scripted transfers keep
// their script and arguments in global and static variables, so they serve one thread at a time.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/telmir-file-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer. A constructor cannot use the ASSERT macros, hence the abort.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() { (void)std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& path() const { return path_; }

  // Leaves out the folder's own two dot entries, so an empty set means an empty folder, and a
  // leftover temporary name shows up in comparisons.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
      ::closedir(d);
    }
    return names;
  }

 private:
  std::string path_;
};

void put(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty also looks at entries().
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A view without a copy: the text must outlive the transfer that uses it.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Runs `body` in a child process and returns its exit code, or -1 when it has
// not ended within `bound_ms` (the child is then killed): an open that blocks
// shows as -1 instead of hanging the test.
template <typename Body>
int in_child_within(int bound_ms, Body body) {
  pid_t pid = ::fork();
  // _exit runs no destructors of the objects copied from the parent, so the child does not remove
  // the parent's TempDir. Only the low 8 bits of the result reach the parent, so body must return
  // 0 to 255.
  if (pid == 0) ::_exit(body());
  // A pidfd becomes readable when the process ends, which lets poll wait for the child with a time
  // limit, something waitpid does not offer.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    // An interrupted poll starts again with the full bound, so signals can lengthen the wait.
    ready = ::poll(&p, 1, bound_ms);
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  if (ready == 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that ran out of time gives -1 although SIGKILL ended it. One that died by itself of
  // signal 11 gives 139, which cannot be taken for an errno value in the tables.
  return ready == 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Replaces some of the file layer's system calls for one test.
class SysGuard {
 public:
  SysGuard() : saved_(imgio::detail::file_sys()) {}
  ~SysGuard() { imgio::detail::file_sys() = saved_; }
  // Hands out the live table, not the copy: a change takes effect at once for every File and lasts
  // until the guard goes.
  imgio::detail::FileSys& calls() { return imgio::detail::file_sys(); }

 private:
  imgio::detail::FileSys saved_;
};

// ---- Opens.

enum class Kind { Regular, Fifo, Folder, Device, Missing, DanglingLink };

// Returns the name to open, whatever stands there: for Missing nothing is made, and for Device the
// name lies outside the folder, so no test may remove it.
std::string make(const TempDir& dir, Kind kind) {
  const std::string p = dir / "X";
  switch (kind) {
    case Kind::Regular:
      put(p, "abc");
      break;
    case Kind::Fifo:
      ::mkfifo(p.c_str(), 0666);
      break;
    case Kind::Folder:
      ::mkdir(p.c_str(), 0777);
      break;
    case Kind::Device:
      return "/dev/null";
    case Kind::Missing:
      break;
    case Kind::DanglingLink:
      (void)::symlink("nowhere", p.c_str());
      break;
  }
  return p;
}

enum class Op { Read, ReadStream, Update, Create, Append };

int open_by(File& f, Op op, const std::string& name) {
  switch (op) {
    case Op::Read:
      return f.open_read(name);
    case Op::ReadStream:
      return f.open_read(name, Accept::Stream);
    case Op::Update:
      return f.open_update(name);
    case Op::Create:
      return f.create_new(name);
    case Op::Append:
      return f.open_append(name);
  }
  // Reached by none of the listed operations; -1 is no errno value, so it would match no expected
  // status.
  return -1;
}

TEST(FileOpen, EachKindOfNameGivesItsStatusAtOnce) {
  struct Row {
    int line;
    Kind kind;
    Op op;
    int expected;
  };
  // Without Accept::Stream a FIFO or device gives ESPIPE; with it both open. A folder gives EISDIR
  // either way. Creating over a regular file or a link to nothing gives EEXIST, while other kinds
  // keep their own status.
  const Row rows[] = {
      {__LINE__, Kind::Regular, Op::Read, 0},
      {__LINE__, Kind::Regular, Op::Update, 0},
      {__LINE__, Kind::Regular, Op::Append, 0},
      {__LINE__, Kind::Regular, Op::Create, EEXIST},
      {__LINE__, Kind::DanglingLink, Op::Create, EEXIST},
      {__LINE__, Kind::Missing, Op::Read, ENOENT},
      {__LINE__, Kind::Missing, Op::Update, ENOENT},
      {__LINE__, Kind::Missing, Op::Create, 0},
      {__LINE__, Kind::Missing, Op::Append, 0},
      // A FIFO without a partner would block every one of these opens.
      {__LINE__, Kind::Fifo, Op::Read, ESPIPE},
      {__LINE__, Kind::Fifo, Op::Update, ESPIPE},
      {__LINE__, Kind::Fifo, Op::Append, ESPIPE},
      {__LINE__, Kind::Fifo, Op::Create, ESPIPE},
      {__LINE__, Kind::Folder, Op::Create, EISDIR},
      {__LINE__, Kind::Device, Op::Create, ESPIPE},
      {__LINE__, Kind::Fifo, Op::ReadStream, 0},
      {__LINE__, Kind::Folder, Op::Read, EISDIR},
      {__LINE__, Kind::Folder, Op::ReadStream, EISDIR},
      {__LINE__, Kind::Folder, Op::Update, EISDIR},
      {__LINE__, Kind::Folder, Op::Append, EISDIR},
      {__LINE__, Kind::Device, Op::Read, ESPIPE},
      {__LINE__, Kind::Device, Op::Append, ESPIPE},
      {__LINE__, Kind::Device, Op::ReadStream, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // A new folder for each row, since make uses the name X each time and a create in one row
    // would spoil the next.
    TempDir dir;
    const std::string name = make(dir, row.kind);
    const int got = in_child_within(1000, [&] {
      File f;
      const int e = open_by(f, row.op, name);
      // 250 and 251 report that the status and is_open disagree. Both lie above the errno values
      // in the table, so they cannot pass for an expected result.
      if (e == 0 && !f.is_open()) return 250;
      if (e != 0 && f.is_open()) return 251;
      return e;
    });
    EXPECT_EQ(got, row.expected) << std::strerror(row.expected);
  }
}

TEST(FileOpen, AFifoWithoutWriterReadsAsEmpty) {
  TempDir dir;
  const std::string name = make(dir, Kind::Fifo);
  const int got = in_child_within(1000, [&] {
    File f;
    if (f.open_read(name, Accept::Stream) != 0) return 1;
    std::byte b[16];
    // Starts at a value the read cannot give for 16 bytes, so the 0 checked below must have been
    // stored by read_some.
    std::size_t n = 99;
    if (f.read_some(b, n) != 0) return 2;
    return n == 0 ? 0 : 3;
  });
  EXPECT_EQ(got, 0);
}

TEST(FileOpen, ANameHoldingANulByteIsRefusedAndThePartBeforeItIsNotUsed) {
  using namespace std::string_literals;
  for (Op op : {Op::Read, Op::ReadStream, Op::Update, Op::Create, Op::Append}) {
    SCOPED_TRACE(static_cast<int>(op));
    TempDir dir;
    put(dir / "IN.IMG", "keep");
    File f;
    // The s suffix keeps the NUL and what follows it in the string. Passed on as a C string the
    // name would end at IN.IMG, and an open or an append would reach the wrong file.
    EXPECT_EQ(open_by(f, op, dir / "IN.IMG\0X"s), EINVAL);
    EXPECT_EQ(open_by(f, op, dir / "NEW.IMG\0.BAK"s), EINVAL);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(dir.entries(), std::set<std::string>{"IN.IMG"});
    EXPECT_EQ(get(dir / "IN.IMG"), "keep");
    // An empty name is told apart from a malformed one: ENOENT, not EINVAL.
    EXPECT_EQ(open_by(f, op, ""), ENOENT);
  }
}

TEST(FileOpen, DescriptorsAreClosedOnExecAndOpenedBlocking) {
  TempDir dir;
  File f;
  ASSERT_EQ(f.create_new(dir / "A"), 0);
  EXPECT_NE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC, 0);
  // With O_NONBLOCK left on, a later transfer could fail with EAGAIN where the callers expect it
  // to wait.
  EXPECT_EQ(::fcntl(f.fd(), F_GETFL) & O_NONBLOCK, 0);
}

// ---- Transfers through replaced system calls.

// What the replaced write/pwrite/read/pread calls do, one entry per call:
// n > 0 moves at most n bytes, 0 returns 0, -e fails with errno e. Past the
// script every call moves all it is asked for.
std::vector<long> g_script;
std::size_t g_step = 0;

// Takes the next script entry, if there is one, and passes the call on with a shortened length.
// With the script {5, 0} and 36 bytes, the first call really moves 5 and the second returns 0
// without touching the file.
ssize_t scripted(ssize_t (*real)(std::size_t), std::size_t len) {
  if (g_step < g_script.size()) {
    const long s = g_script[g_step++];
    if (s == 0) return 0;
    if (s < 0) {
      errno = static_cast<int>(-s);
      return -1;
    }
    // The entry is an upper limit: an entry larger than the request must not make the real call
    // run past the caller's buffer.
    len = std::min(len, static_cast<std::size_t>(s));
  }
  return real(len);
}

// Asks for the guard so that the replaced calls cannot outlast the test. Each call sets the script
// back to its first entry.
void script_transfers(SysGuard& guard, std::vector<long> script) {
  g_script = std::move(script);
  g_step = 0;
  // The replacements are plain functions: the call's arguments wait here.
  static int s_fd;
  // Static, because a lambda without captures is all that converts to a plain function pointer,
  // and such a lambda can still reach static variables.
  static const void* s_cbuf;
  static void* s_buf;
  static off_t s_off;
  guard.calls().write = [](int fd, const void* b, std::size_t n) {
    s_fd = fd;
    s_cbuf = b;
    return scripted([](std::size_t len) { return ::write(s_fd, s_cbuf, len); }, n);
  };
  guard.calls().pwrite = [](int fd, const void* b, std::size_t n, off_t off) {
    s_fd = fd;
    s_cbuf = b;
    s_off = off;
    return scripted([](std::size_t len) { return ::pwrite(s_fd, s_cbuf, len, s_off); }, n);
  };
  guard.calls().read = [](int fd, void* b, std::size_t n) {
    s_fd = fd;
    s_buf = b;
    return scripted([](std::size_t len) { return ::read(s_fd, s_buf, len); }, n);
  };
  guard.calls().pread = [](int fd, void* b, std::size_t n, off_t off) {
    s_fd = fd;
    s_buf = b;
    s_off = off;
    return scripted([](std::size_t len) { return ::pread(s_fd, s_buf, len, s_off); }, n);
  };
}

const std::string kText = "0123456789abcdefghijklmnopqrstuvwxyz";

TEST(FileTransfer, WritesGoOnAfterShortAndInterruptedCallsAndFailOnZero) {
  struct Row {
    int line;
    std::vector<long> script;
    int expected;
    std::size_t done;
  };
  // done must count what was moved before the failure: {7, -ENOSPC} stores 7 bytes, then fails,
  // and the file holds exactly those 7.
  const Row rows[] = {
      {__LINE__, {}, 0, 36},      {__LINE__, {3, 3, 3, 1, 1}, 0, 36},  {__LINE__, {-EINTR, -EINTR, 5, -EINTR}, 0, 36},
      {__LINE__, {0}, EIO, 0},  // a write that moves nothing would loop for ever
      {__LINE__, {5, 0}, EIO, 5}, {__LINE__, {7, -ENOSPC}, ENOSPC, 7}, {__LINE__, {-EFBIG}, EFBIG, 0},
  };
  for (bool positioned : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.line);
      SCOPED_TRACE(positioned ? "write_at" : "write_all");
      TempDir dir;
      File f;
      ASSERT_EQ(f.create_new(dir / "OUT"), 0);
      SysGuard guard;
      script_transfers(guard, row.script);
      // 99 is more than the 36 bytes of the text, so a call that leaves done unset is noticed.
      std::size_t done = 99;
      const int e = positioned ? f.write_at(0, bytes_of(kText), done) : f.write_all(bytes_of(kText), done);
      EXPECT_EQ(e, row.expected);
      EXPECT_EQ(done, row.done);
      EXPECT_EQ(get(dir / "OUT"), kText.substr(0, row.done));
    }
  }
}

TEST(FileTransfer, ReadsGoOnAfterShortAndInterruptedCallsAndStopAtTheEnd) {
  struct Row {
    int line;
    std::vector<long> script;
    std::size_t want;
    int expected;
    std::size_t got;
  };
  // Reaching the end early is no error: asking for 50 of 36 bytes gives status 0 and got 36. A
  // failure after 10 bytes gives the error and still reports the 10.
  const Row rows[] = {
      {__LINE__, {}, 36, 0, 36},      {__LINE__, {1, 2, 3, -EINTR, 4}, 36, 0, 36},
      {__LINE__, {}, 50, 0, 36},  // the end of the file comes first
      {__LINE__, {10, 0}, 36, 0, 10}, {__LINE__, {10, -EIO}, 36, EIO, 10},
  };
  for (bool positioned : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.line);
      TempDir dir;
      put(dir / "IN", kText);
      File f;
      ASSERT_EQ(f.open_read(dir / "IN"), 0);
      SysGuard guard;
      script_transfers(guard, row.script);
      std::vector<std::byte> buf(row.want);
      std::size_t got = 99;
      const int e = positioned ? f.read_at(0, buf, got) : f.read_full(buf, got);
      EXPECT_EQ(e, row.expected);
      ASSERT_EQ(got, row.got);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), got), kText.substr(0, got));
    }
  }
}

TEST(FileTransfer, ReadSomeTakesOneSuccessfulRead) {
  TempDir dir;
  put(dir / "IN", kText);
  File f;
  ASSERT_EQ(f.open_read(dir / "IN"), 0);
  SysGuard guard;
  // The interrupted call is tried again, but the short read of 4 is handed back as it is, though
  // 36 bytes are there and 64 would fit.
  script_transfers(guard, {-EINTR, 4});
  std::byte buf[64];
  std::size_t got = 0;
  EXPECT_EQ(f.read_some(buf, got), 0);
  EXPECT_EQ(got, 4u);
}

// A read of what the page cache holds, on a file just read (so cached):
// the bytes asked for, fewer at the end of the file, none past it; refused on
// a File with no descriptor and at a negative offset. Where the system has no
// reads that never wait, the refusal is all a caller may see.
TEST(FileTransfer, CachedReadGivesWhatThePageCacheHolds) {
  TempDir dir;
  put(dir / "IN", "0123456789");
  File f;
  ASSERT_EQ(f.open_read(dir / "IN"), 0);
  struct Case {
    std::int64_t offset;
    std::size_t ask;
    std::string want;
  };
  // The file has 10 bytes: offset 8 gives the last two, while offsets 10 and 20 give status 0 and
  // no bytes rather than an error.
  for (const Case& c : {Case{0, 4, "0123"}, Case{6, 4, "6789"}, Case{8, 4, "89"}, Case{10, 4, ""}, Case{20, 4, ""}}) {
    std::byte buf[16];
    std::size_t got = 99;
    ASSERT_EQ(f.read_at(c.offset, std::span(buf, c.ask), got), 0);  // cached now, just before the read
    got = 99;
    const int status = f.read_cached_at(c.offset, std::span(buf, c.ask), got);
    if (status == EOPNOTSUPP) GTEST_SKIP() << "no reads without waiting here";
    ASSERT_EQ(status, 0) << c.offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), got), c.want) << c.offset;
  }
  std::byte one[1];
  std::size_t got = 99;
  EXPECT_EQ(f.read_cached_at(-1, one, got), EINVAL);
  // A refused read also sets the count to 0, so a caller that looks only at the count sees no
  // bytes.
  EXPECT_EQ(got, 0u);
  File none;
  EXPECT_EQ(none.read_cached_at(0, one, got), EBADF);
}

// ---- A real signal during a write that blocks.

std::atomic<int> g_signals{0};
// Atomic because the writing thread adds to it; it tells whether the test really met an
// interrupted call.
std::atomic<int> g_interrupted_writes{0};

char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or a closing parenthesis, so the search
  // runs from the end. The state letter stands two places on: "7 (a) b) S 1" gives S.
  const std::size_t close_paren = all.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= all.size() ? '?' : all[close_paren + 2];
}

TEST(FileTransfer, ASignalDuringABlockedPipeWriteLosesNoByte) {
  struct sigaction counting {};
  counting.sa_handler = [](int) { g_signals.fetch_add(1); };
  counting.sa_flags = 0;  // no SA_RESTART: the blocked write returns early
  struct sigaction earlier {};
  ASSERT_EQ(::sigaction(SIGUSR1, &counting, &earlier), 0);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  File reader = File::adopt(p[0]);
  File writer = File::adopt(p[1]);
  SysGuard guard;
  g_interrupted_writes = 0;
  guard.calls().write = [](int fd, const void* b, std::size_t n) {
    const ssize_t r = ::write(fd, b, n);
    if (r < 0 && errno == EINTR) g_interrupted_writes.fetch_add(1);
    return r;
  };

  // 1 MiB is far more than the usual 64 KiB of a pipe, so the writer blocks until the reading
  // starts below.
  std::string data(1 << 20, '\0');
  // The k / 251 term shifts the pattern as it goes on, so a lost or repeated block does not line
  // up with its neighbours.
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 7 + k / 251);
  std::atomic<pid_t> tid{0};
  int status = -1;
  std::size_t done = 0;
  std::thread t([&] {
    // /proc and thread_state need the kernel's thread id, which std::thread does not give. Zero
    // means that the thread has not started yet.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    status = writer.write_all(bytes_of(data), done);
  });
  while (tid == 0) std::this_thread::yield();
  const int capacity = ::fcntl(p[0], F_GETPIPE_SZ);
  // A blocked write that has already moved bytes returns a short count when the signal comes; only
  // one that has moved none fails with EINTR. The first signal may therefore give a short write,
  // and the later ones reach the other case.
  for (int k = 1; k <= 3; ++k) {
    // Blocked in the write: the pipe is full and the thread sleeps.
    for (;;) {
      int queued = 0;
      ::ioctl(p[0], FIONREAD, &queued);
      // Both conditions are needed: a full pipe alone may be seen while the thread still runs, and
      // a sleeping thread alone may be waiting for something else.
      if (queued >= capacity && thread_state(tid) == 'S') break;
      std::this_thread::yield();
    }
    ::pthread_kill(t.native_handle(), SIGUSR1);
    while (g_signals < k) std::this_thread::yield();
  }
  std::string got(data.size() + 1, '\0');
  std::size_t n = 0;
  // Must come before the join: the writer sleeps on a full pipe and ends only when somebody drains
  // it.
  EXPECT_EQ(reader.read_full(std::as_writable_bytes(std::span(got.data(), data.size())), n), 0);
  t.join();
  ::sigaction(SIGUSR1, &earlier, nullptr);
  // Set back for a repeated run in the same process, where the loop above counts from 1 again.
  g_signals = 0;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(done, data.size());
  ASSERT_EQ(n, data.size());
  // Compared inside EXPECT_TRUE so that a failure does not print a mebibyte of data.
  EXPECT_TRUE(got.compare(0, n, data) == 0);
  EXPECT_GE(g_interrupted_writes.load(), 1);
}

// ---- Closes.

TEST(FileClose, AFailedCloseIsReportedAndTheDescriptorIsGone) {
  struct Row {
    int line;
    int fake_errno;  // 0: the real close
    int expected;
  };
  const Row rows[] = {
      {__LINE__, 0, 0},           {__LINE__, EIO, EIO}, {__LINE__, ENOSPC, ENOSPC},
      {__LINE__, EDQUOT, EDQUOT}, {__LINE__, EINTR, 0},  // Linux has closed the descriptor all the same
  };
  static int s_errno = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TempDir dir;
    File f;
    ASSERT_EQ(f.create_new(dir / "OUT"), 0);
    const int fd = f.fd();
    SysGuard guard;
    s_errno = row.fake_errno;
    guard.calls().close = [](int d) {
      // Closes for real before pretending to fail, as the kernel does, so the check below that the
      // number is free holds in each row.
      const int r = ::close(d);
      if (s_errno == 0) return r;
      errno = s_errno;
      return -1;
    };
    EXPECT_EQ(f.close(), row.expected);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(f.close(), 0);  // closing twice is no error
  }
}

TEST(FileClose, ABorrowedDescriptorStaysOpen) {
  int fd = ::dup(STDERR_FILENO);
  {
    File f = File::borrow(fd);
    // An explicit close lets go of a borrowed descriptor without closing it. The next block checks
    // the same for the destructor, and adopt then shows the opposite.
    EXPECT_EQ(f.close(), 0);
  }
  { File g = File::borrow(fd); }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  { File owner = File::adopt(fd); }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(FileLock, AHeldLockIsReportedAfterTheWaitAndFreedByUnlock) {
  TempDir dir;
  File a;
  File b;
  ASSERT_EQ(a.open_append(dir / "LOG"), 0);
  ASSERT_EQ(b.open_append(dir / "LOG"), 0);
  ASSERT_EQ(a.lock_exclusive(0), 0);
  // The lock belongs to the open file, not to the process, so two opens in one process shut each
  // other out just as two programs would.
  EXPECT_EQ(b.lock_exclusive(0), EWOULDBLOCK);
  EXPECT_EQ(b.lock_exclusive(20), EWOULDBLOCK);
  ASSERT_EQ(a.unlock(), 0);
  EXPECT_EQ(b.lock_exclusive(0), 0);
  EXPECT_EQ(a.lock_exclusive(0), EWOULDBLOCK);
  ASSERT_EQ(b.close(), 0);  // the close lets go too
  EXPECT_EQ(a.lock_exclusive(0), 0);
}

// ---- NewOutput, on both routes: an unnamed file, and a temporary name where
// the file system has no unnamed files.

class NewOutputTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) {
      // Makes the unnamed route fail as a file system without such files does, which sends create
      // to its temporary name. With the parameter true the real call stays, so /tmp must support
      // unnamed files.
      guard_.calls().open_unnamed = [](int) {
        errno = EOPNOTSUPP;
        return -1;
      };
    }
  }
  bool unnamed() const { return GetParam(); }
  SysGuard guard_;
  TempDir dir_;
};

TEST_P(NewOutputTest, CommitLinksTheWholeFileAndLeavesNothingElse) {
  NewOutput out;
  ASSERT_EQ(out.create(dir_ / "OUT.PNG"), 0);
  EXPECT_EQ(out.uses_temporary_name(), !unnamed());
  EXPECT_EQ(dir_.entries().count("OUT.PNG"), 0u);  // never a partial file under the final name
  std::size_t done = 0;
  ASSERT_EQ(out.file().write_all(bytes_of(kText), done), 0);
  EXPECT_EQ(dir_.entries().count("OUT.PNG"), 0u);
  ASSERT_EQ(out.commit(), 0);
  // Compares the whole listing, so a temporary name left beside the final one fails the test too.
  EXPECT_EQ(dir_.entries(), std::set<std::string>{"OUT.PNG"});
  EXPECT_EQ(get(dir_ / "OUT.PNG"), kText);
}

TEST_P(NewOutputTest, WithoutCommitNothingIsLeft) {
  {
    NewOutput out;
    ASSERT_EQ(out.create(dir_ / "OUT.PNG"), 0);
    std::size_t done = 0;
    ASSERT_EQ(out.file().write_all(bytes_of(kText), done), 0);
  }
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_P(NewOutputTest, AnExistingNameIsNeverReplaced) {
  put(dir_ / "OUT.PNG", "theirs");
  NewOutput early;
  EXPECT_EQ(early.create(dir_ / "OUT.PNG"), EEXIST);

  // The name appears while the output is being written.
  NewOutput late;
  ASSERT_EQ(late.create(dir_ / "LATE.PNG"), 0);
  std::size_t done = 0;
  ASSERT_EQ(late.file().write_all(bytes_of(kText), done), 0);
  put(dir_ / "LATE.PNG", "theirs too");
  // The late file is still in scope, so the listing below shows that the failed commit itself has
  // removed the temporary name, without waiting for the destructor.
  EXPECT_EQ(late.commit(), EEXIST);
  EXPECT_EQ(dir_.entries(), (std::set<std::string>{"LATE.PNG", "OUT.PNG"}));
  EXPECT_EQ(get(dir_ / "OUT.PNG"), "theirs");
  EXPECT_EQ(get(dir_ / "LATE.PNG"), "theirs too");
}

TEST_P(NewOutputTest, LegalNamesOfAnyLengthWork) {
  // 255 bytes is the longest name. A temporary name made by lengthening the final one would pass
  // that limit for the longest of these.
  for (std::size_t len : {1u, 246u, 250u, 255u}) {
    SCOPED_TRACE(len);
    const std::string name(len, 'N');
    NewOutput out;
    ASSERT_EQ(out.create(dir_ / name), 0);
    ASSERT_EQ(out.commit(), 0);
    EXPECT_EQ(dir_.entries().count(name), 1u);
    ::unlink((dir_ / name).c_str());
  }
  NewOutput too_long;
  // The refusal has to come at create, before the caller has spent work on an output that could
  // never get its name.
  EXPECT_EQ(too_long.create(dir_ / std::string(256, 'N')), ENAMETOOLONG);
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_P(NewOutputTest, BadNamesAreRefused) {
  using namespace std::string_literals;
  struct Row {
    int line;
    std::string name;
    int expected;
  };
  const Row rows[] = {
      {__LINE__, dir_ / "A.PNG\0B"s, EINVAL},
      {__LINE__, "", ENOENT},
      {__LINE__, dir_ / "MISSING/A.PNG", ENOENT},
      {__LINE__, dir_.path() + "/", EISDIR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    NewOutput out;
    EXPECT_EQ(out.create(row.name), row.expected);
    // After a refused create there is no file to link, so commit must report an error and not pass
    // for a success.
    EXPECT_EQ(out.commit(), EBADF);
  }
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_P(NewOutputTest, ASignalThatEndsTheProcessLeavesNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      NewOutput out;
      if (out.create(dir_ / "OUT.PNG") != 0) ::_exit(1);
      std::size_t done = 0;
      if (out.file().write_all(bytes_of(kText), done) != 0) ::_exit(2);
      (void)!::write(ready[1], "r", 1);
      // The child stays here with the output written but not committed, so the signal finds it in
      // that state on each pass.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its own writing end. A child that fails early therefore makes the read
    // return 0, and the check fails instead of hanging.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    if (!unnamed()) {
      // Shows that there was something to remove; without this check the empty folder at the end
      // would prove nothing for this route.
      EXPECT_EQ(dir_.entries().size(), 1u);  // the temporary name
    }
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);  // the signal's own end, after the removal
    EXPECT_TRUE(dir_.entries().empty());
  }
}

// Runs each TEST_P once for each route; the parameter is the value that unnamed() returns.
INSTANTIATE_TEST_SUITE_P(Routes, NewOutputTest, ::testing::Values(true, false),
                         [](const auto& route) { return route.param ? "Unnamed" : "TemporaryName"; });

}  // namespace
