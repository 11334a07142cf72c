#include "imgstat_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace tools {

// ---- The names.

void NameList::add_list(imgio::File file, std::string list_name, char separator) {
  list_ = std::move(file);
  list_name_ = std::move(list_name);
  separator_ = separator;
  buffer_.resize(std::size_t{1} << 16);
  list_done_ = false;
}

bool NameList::fill() {
  std::size_t got = 0;
  const int e = list_.read_some(buffer_, got);
  if (e != 0) read_error_ = e;
  at_ = 0;
  end_ = e != 0 ? 0 : got;
  if (end_ == 0) list_done_ = true;
  return end_ > 0;
}

bool NameList::next(std::string& name, bool& too_long) {
  too_long = false;
  if (next_operand_ < operands_.size()) {
    name = std::move(operands_[next_operand_++]);
    return true;
  }
  name.clear();
  while (!list_done_) {
    if (at_ == end_ && !fill()) break;
    const auto* begin = reinterpret_cast<const char*>(buffer_.data());
    const char* stop = std::find(begin + at_, begin + end_, separator_);
    const std::size_t piece = static_cast<std::size_t>(stop - (begin + at_));
    const std::size_t room = kMaxName - std::min(name.size(), kMaxName);
    if (piece > room) too_long = true;
    name.append(begin + at_, std::min(piece, room));
    at_ += piece;
    if (stop == begin + end_) continue;  // the name goes on in the next block
    ++at_;                               // the separator
    if (!name.empty()) return true;
    too_long = false;
  }
  return !name.empty();  // the last name may end without a separator
}

unsigned thread_count(const StatRequest& req) {
  if (req.threads != 0) return req.threads;
  return std::min(16u, std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

/// Windows of fewer scanlines than this per share are not worth a thread.
constexpr std::int64_t kLinesPerShare = 256;
/// Bytes per share of an image among the last ones of a run (or the only one),
/// and of an image while enough others are waiting to keep every thread busy.
constexpr std::int64_t kTailShareBytes = std::int64_t{1} << 20;
constexpr std::int64_t kShareBytes = std::int64_t{1} << 24;
constexpr unsigned kSharesPerThread8 = 4;
/// Lines a share of a cached image takes from the image's next line at a
/// time: a thread the system holds up (another process on its processor)
/// then leaves the rest of the image to the others.
constexpr std::int64_t kStepBytes = std::int64_t{1} << 18;
/// The slices of a 16-bit image's sum that its shares add their counts to,
/// each under a lock of its own: shares that end together (as shares taking
/// their lines in steps do) add up 65536 counters side by side.
constexpr std::size_t kSumSlices = 16;
/// Names read from the list in one go, by the thread that needs one.
constexpr std::size_t kNamesBlock = 256;

/// One image of the run, from its open to the hand-over of its result.
struct Job {
  std::size_t index = 0;
  OpenImage image;
  // Set under the run's lock: the shares handed out so far and in all.
  unsigned shares = 0, next_share = 0;
  // Under `merge`: the sum of the shares counted so far, those still to come,
  // and the first failure met.
  std::mutex merge;
  std::unique_ptr<WindowTally> sum;
  std::array<std::mutex, kSumSlices> slice_locks;  // each over one slice of a 16-bit `sum`
  unsigned pending = 0;
  std::optional<ReadFailure> failure;
  // A cached image's shares take its lines in steps from `next_line` (set
  // before the shares are handed out); an image from the device is cut into
  // fixed ranges, so that the kernel's read-ahead follows each one.
  std::int64_t step_lines = 0;  // 0: fixed ranges
  std::atomic<std::int64_t> next_line{0};
  std::atomic<bool> failed{false};  // a share could not read its lines: the lines after them need no reads
  // The outcome, read by the handing thread once `done` is set under the run's lock.
  bool done = false, ok = false;
  std::string text;  // the formatted result, or why it failed
  ImageStats stats;
};

/// The run's shared state and its threads.
class Run {
 public:
  Run(NameList& names, const StatRequest& req, unsigned threads, const Formatter& format, bool want_sizes)
      : names_(names), req_(req), threads_(std::max(1u, threads)), format_(format), want_sizes_(want_sizes) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { stop_threads(); }

  RunCounts hand_over(ResultSink& sink);

 private:
  /// Hands the first image's result to the sink (the lock let go meanwhile).
  void hand_on_front(std::unique_lock<std::mutex>& lock, ResultSink& sink, RunCounts& counts);
  /// Starts a thread when work waits that no thread is free for; true when one was started.
  bool start_thread_if_wanted(std::unique_lock<std::mutex>& lock);
  /// Where no thread can count, the handing thread does a piece of the work; true when it did.
  bool work_if_alone(std::unique_lock<std::mutex>& lock, std::unique_ptr<ShareCounter>& own);
  void report_progress(std::unique_lock<std::mutex>& lock, ResultSink& sink, const RunCounts& counts);

  void worker(ShareCounter& counter) noexcept;
  /// The threads a run starts with, before any image is open: one per
  /// operand (up to the pool), or for a single large image one per share it
  /// will likely have, so that they start together.
  unsigned first_threads() const;
  /// One piece of work taken and done: true, or false when none was waiting
  /// (then `lock` is still held).
  bool work_once(std::unique_lock<std::mutex>& lock, ShareCounter& counter);
  bool can_open() const { return !names_done_ || !pending_names_.empty(); }
  Job* job_with_share();
  void open_and_start(Job& job, ShareCounter& counter);
  void count_share(Job& job, unsigned share, ShareCounter& counter);
  /// A share's lines taken in steps until none is left (or a share failed).
  bool count_steps(Job& job, ShareCounter& counter, ReadFailure& failure, imgio::File* own);
  void finish(Job& job, WindowTally& tally, histogram::ClassTable& classes);
  void fail(Job& job, std::string why);
  void complete(Job& job);
  unsigned plan_shares(const OpenImage& image);
  void read_names(std::unique_lock<std::mutex>& lock);
  /// The work waiting for a thread: shares not yet taken, and an image to open.
  std::size_t waiting_work() const;
  /// No work is left for a thread, nor can come: every name is read, every
  /// image open and every share taken. A thread then ends at once, so that
  /// the end of the run does not wait for the threads to wake and end.
  bool work_is_over() const;
  /// Starts one more counting thread (called unlocked); false when none can start.
  bool add_thread(std::unique_ptr<ShareCounter> counter = nullptr);
  void stop_threads();
  std::unique_ptr<WindowTally> take_tables(bool wide);
  void give_back(std::unique_ptr<WindowTally> tables);

  NameList& names_;
  const StatRequest& req_;
  const unsigned threads_;
  const Formatter& format_;
  const bool want_sizes_;

  std::mutex mutex_;
  std::condition_variable work_;  // a share, a name or a free place in the window to take
  std::condition_variable done_;  // the first image of the window is done
  std::deque<std::unique_ptr<Job>> window_;
  std::size_t window_limit_ = 0;
  std::deque<std::string> pending_names_;  // read, not yet opened
  std::deque<bool> pending_too_long_;
  bool names_done_ = false;
  bool reading_names_ = false;
  std::size_t names_known_ = 0;
  std::int64_t bytes_known_ = 0;
  std::size_t opened_ = 0;
  bool stop_ = false;
  bool out_of_memory_ = false;
  std::atomic<bool> cold_{false};  // an image's header was not in the page cache: the images come from a device
  std::atomic<std::int64_t> bytes_done_{0};
  std::vector<std::unique_ptr<WindowTally>> spare_tables_;
  std::vector<std::unique_ptr<ShareCounter>> counters_;  // one per thread of the pool, outliving it
  std::vector<std::jthread> pool_;
  bool spawn_failed_ = false;
  bool first_wave_started_ = false;
  std::size_t idle_ = 0;      // threads waiting for work
  std::size_t starting_ = 0;  // threads started that have not yet looked for work
};

/// The sum of the shares of an image: one of the spare tables, or new ones.
std::unique_ptr<WindowTally> Run::take_tables(bool wide) {
  std::unique_ptr<WindowTally> t;
  {
    std::lock_guard lock(mutex_);
    if (!spare_tables_.empty()) {
      t = std::move(spare_tables_.back());
      spare_tables_.pop_back();
    }
  }
  if (!t) t = std::make_unique<WindowTally>();
  t->clear(wide);
  return t;
}

void Run::give_back(std::unique_ptr<WindowTally> tables) {
  if (!tables) return;
  std::lock_guard lock(mutex_);
  spare_tables_.push_back(std::move(tables));
}

/// Names are read on the thread that needs one, a block of them at a time,
/// outside the lock: a slow list (a pipe) holds up only the opening of images.
void Run::read_names(std::unique_lock<std::mutex>& lock) {
  reading_names_ = true;
  // From a list (a pipe, perhaps), the first name is handed on at once: a thread is waiting for it.
  const bool first_alone = pending_names_.empty() && !names_.operands_left();
  lock.unlock();
  std::vector<std::pair<std::string, bool>> got;
  std::int64_t bytes = 0;
  bool end = false;
  for (std::size_t k = 0; k < kNamesBlock && !end; ++k) {
    std::string name;
    bool too_long = false;
    end = !names_.next(name, too_long);
    if (end) break;
    if (want_sizes_) {
      struct stat st {};
      if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += st.st_size;
    }
    got.emplace_back(std::move(name), too_long);
    if (first_alone) break;
  }
  lock.lock();
  for (auto& [name, too_long] : got) {
    pending_names_.push_back(std::move(name));
    pending_too_long_.push_back(too_long);
  }
  names_known_ += got.size();
  bytes_known_ += bytes;
  names_done_ = end;
  reading_names_ = false;
  work_.notify_all();
  done_.notify_all();
}

Job* Run::job_with_share() {
  for (const auto& job : window_)
    if (job->next_share < job->shares) return job.get();
  return nullptr;
}

bool Run::work_once(std::unique_lock<std::mutex>& lock, ShareCounter& counter) {
  if (Job* job = job_with_share()) {
    const unsigned share = job->next_share++;
    lock.unlock();
    count_share(*job, share, counter);
    lock.lock();
    return true;
  }
  if (window_.size() >= window_limit_ || !can_open()) return false;
  if (pending_names_.empty()) {
    if (reading_names_) return false;
    read_names(lock);
    return true;
  }
  auto job = std::make_unique<Job>();
  job->index = opened_++;
  Job& j = *job;
  std::string name = std::move(pending_names_.front());
  const bool too_long = pending_too_long_.front();
  pending_names_.pop_front();
  pending_too_long_.pop_front();
  window_.push_back(std::move(job));
  lock.unlock();
  j.image.path = std::move(name);
  if (too_long)
    fail(j, "a name in the list longer than " + std::to_string(NameList::kMaxName) + " bytes");
  else
    open_and_start(j, counter);
  lock.lock();
  return true;
}

void Run::worker(ShareCounter& counter) noexcept {
  std::unique_lock lock(mutex_);
  work_.wait(lock, [this] { return first_wave_started_; });
  --starting_;
  for (;;) {
    if (stop_) return;
    bool worked = false;
    try {
      worked = work_once(lock, counter);
    } catch (const std::bad_alloc&) {
      // No memory for a name, an image or a result: the run ends here, its
      // results so far written, with one message (never a termination).
      if (!lock.owns_lock()) lock.lock();
      out_of_memory_ = true;
      stop_ = true;
      work_.notify_all();
      done_.notify_all();
      return;
    }
    if (worked) continue;
    if (work_is_over()) return;
    ++idle_;
    work_.wait(lock);
    --idle_;
  }
}

bool Run::work_is_over() const {
  if (can_open() || reading_names_) return false;
  // An image counted by one thread or being opened has no shares yet.
  return std::all_of(window_.begin(), window_.end(),
                     [](const auto& job) { return job->done || (job->shares > 0 && job->next_share >= job->shares); });
}

std::size_t Run::waiting_work() const {
  std::size_t n = 0;
  for (const auto& job : window_) n += job->shares - job->next_share;
  if (window_.size() < window_limit_ && can_open()) ++n;
  return n;
}

bool Run::add_thread(std::unique_ptr<ShareCounter> counter) {
  // The thread's counter is made before the thread (here, or for the first
  // threads all at once): threads that make their own tables while others
  // already count wait on each other for the process's memory map.
  try {
    if (!counter) counter = std::make_unique<ShareCounter>();
    std::jthread thread([this, c = counter.get()] { worker(*c); });
    std::lock_guard lock(mutex_);
    counters_.push_back(std::move(counter));
    pool_.push_back(std::move(thread));
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  std::lock_guard lock(mutex_);
  --starting_;
  spawn_failed_ = true;  // a process or memory limit: the threads there are do the work
  return false;
}

void Run::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  std::vector<std::jthread> pool;
  {
    std::lock_guard lock(mutex_);
    pool.swap(pool_);
  }
  pool.clear();  // joined
}

unsigned Run::plan_shares(const OpenImage& image) {
  const std::int64_t bytes = image.window_bytes();
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    waiting = pending_names_.size() + (names_done_ ? 0 : threads_);
  }
  // While enough other images wait to keep every thread busy, only a large
  // image is split; among the last ones every image is, so that the run's
  // tail is counted on every thread too.
  // From a device, a thread reading an image whole keeps the kernel's read-ahead
  // at its longest: only large images are split then.
  const bool many_waiting = waiting >= threads_ || cold_.load(std::memory_order_relaxed);
  const std::int64_t per_share = many_waiting ? kShareBytes : kTailShareBytes;
  const std::int64_t by_lines = std::max<std::int64_t>(1, image.geometry.lines / kLinesPerShare);
  // Four shares a thread for 8-bit images, so that a thread the system
  // holds up (another process on its processor) is left fewer of them: adding
  // up 256 counters a share costs nothing. A share of 16-bit pixels adds up
  // 65536 counters, in turn: one a thread.
  // Lines taken in steps need only one share a thread.
  const std::int64_t most = image.geometry.wide || !image.cold ? threads_ : std::int64_t{kSharesPerThread8} * threads_;
  return static_cast<unsigned>(std::clamp<std::int64_t>(bytes / per_share, 1, std::min(most, by_lines)));
}

void Run::open_and_start(Job& job, ShareCounter& counter) {
  std::string why;
  const std::string path = job.image.path;
  if (!open_image(path, req_, job.image, why)) {
    fail(job, why);
    return;
  }
  OpenImage& image = job.image;
  if (image.cold) cold_.store(true, std::memory_order_relaxed);
  unsigned shares = plan_shares(image);
  if (shares > 1) {
    try {
      job.sum = take_tables(image.geometry.wide);
      if (image.geometry.wide) job.sum->words.prepare_merge();
    } catch (const std::bad_alloc&) {
      shares = 1;  // no room for the sum of the shares: this thread counts the whole window
    }
  }
  if (shares == 1) {
    ReadFailure failure;
    if (!counter.count(image, 0, image.geometry.lines, failure)) {
      fail(job, read_failure_text(image, failure));
      return;
    }
    bytes_done_ += image.window_bytes();
    finish(job, counter.tally(), counter.classes());
    complete(job);
    return;
  }
  job.pending = shares;
  if (!image.cold) {
    const std::int64_t stride = std::max<std::int64_t>(1, image.geometry.record_step * image.geometry.record_length);
    job.step_lines = std::max<std::int64_t>(1, kStepBytes / stride);
  }
  {
    std::lock_guard lock(mutex_);
    job.shares = shares;
    job.next_share = 1;
  }
  work_.notify_all();
  done_.notify_all();  // the handing thread starts threads for the shares
  count_share(job, 0, counter);
}

void Run::count_share(Job& job, unsigned share, ShareCounter& counter) {
  const std::int64_t lines = job.image.geometry.lines;
  const std::int64_t begin = lines * share / job.shares, end = lines * (share + 1) / job.shares;
  ReadFailure failure;
  bool skip = false;
  {
    std::lock_guard lock(job.merge);
    skip = job.failure.has_value();  // the image has failed already: its other shares need no reads
  }
  // A share of its own reads through a descriptor of its own, opened again on
  // the same file (never by its name, which may name another file by now), so
  // that the kernel's read-ahead follows each share; the image's own one where
  // that cannot be had.
  imgio::File own;
  const bool have_own =
      !skip && share > 0 && own.open_read("/proc/self/fd/" + std::to_string(job.image.file.fd())) == 0;
  imgio::File* file = have_own ? &own : nullptr;
  bool ok = skip;
  if (!skip && job.step_lines > 0) {
    ok = count_steps(job, counter, failure, file);
  } else if (!skip) {
    ok = counter.count(job.image, begin, end, failure, file);
    bytes_done_ += job.image.window_bytes() / job.shares;
  }
  if (ok && !skip) {
    const std::size_t slices = job.image.geometry.wide ? kSumSlices : 1;
    for (std::size_t k = 0; k < slices; ++k) {
      const std::size_t slice = (share + k) % slices;  // each share starts at a slice of its own
      std::lock_guard lock(job.slice_locks[slice]);
      job.sum->merge(counter.tally(), slice, slices);
    }
  }
  bool last = false;
  {
    std::lock_guard lock(job.merge);
    if (!ok && (!job.failure || failure.line < job.failure->line)) job.failure = failure;
    last = --job.pending == 0;
  }
  if (!last) return;
  if (job.failure)
    fail(job, read_failure_text(job.image, *job.failure));
  else
    finish(job, *job.sum, counter.classes());
  give_back(std::move(job.sum));
  complete(job);
}

bool Run::count_steps(Job& job, ShareCounter& counter, ReadFailure& failure, imgio::File* own) {
  OpenImage& image = job.image;
  const std::int64_t lines = image.geometry.lines;
  const std::int64_t step_bytes = job.image.window_bytes() / std::max<std::int64_t>(lines, 1) * job.step_lines;
  counter.begin(image);
  // Steps are handed out in order: once a share has failed, every step still
  // to come lies after its failure, and those already taken are read whole,
  // so the failure reported is the first scanline the reads could not bring.
  while (!job.failed.load(std::memory_order_relaxed)) {
    const std::int64_t begin = job.next_line.fetch_add(job.step_lines, std::memory_order_relaxed);
    if (begin >= lines) break;
    const std::int64_t end = std::min(lines, begin + job.step_lines);
    if (!counter.add(image, begin, end, failure, own)) {
      job.failed.store(true, std::memory_order_relaxed);
      return false;
    }
    bytes_done_ += step_bytes;
  }
  counter.end();
  return true;
}

void Run::finish(Job& job, WindowTally& tally, histogram::ClassTable& classes) {
  try {
    finish_stats(job.image, req_, tally, classes, job.stats);
    job.text = format_(job.stats);
    job.ok = true;
  } catch (const std::bad_alloc&) {
    job.stats = ImageStats{};
    job.text = "out of memory";
    job.ok = false;
  }
}

void Run::fail(Job& job, std::string why) {
  job.text = std::move(why);
  job.ok = false;
  complete(job);
}

void Run::complete(Job& job) {
  (void)job.image.file.close();  // read only: nothing to lose
  std::lock_guard lock(mutex_);
  job.done = true;
  if (!window_.empty() && window_.front().get() == &job) done_.notify_all();
}

void Run::hand_on_front(std::unique_lock<std::mutex>& lock, ResultSink& sink, RunCounts& counts) {
  std::unique_ptr<Job> job = std::move(window_.front());
  window_.pop_front();
  const bool wake = idle_ > 0;  // a place in the window for a thread that waits for one
  lock.unlock();
  if (wake) work_.notify_one();
  if (job->ok)
    ++counts.measured;
  else
    ++counts.failed;
  const bool go_on =
      job->ok ? sink.measured(job->index, job->stats, job->text) : sink.failed(job->index, job->image.path, job->text);
  lock.lock();
  if (!go_on) counts.stopped = true;
}

bool Run::start_thread_if_wanted(std::unique_lock<std::mutex>& lock) {
  // A thread more for each piece of work that no thread is free to take.
  if (spawn_failed_ || pool_.size() >= threads_ || idle_ + starting_ >= waiting_work()) return false;
  ++starting_;
  lock.unlock();
  (void)add_thread();
  lock.lock();
  return true;
}

bool Run::work_if_alone(std::unique_lock<std::mutex>& lock, std::unique_ptr<ShareCounter>& own) {
  if (!pool_.empty() || starting_ != 0) return false;
  lock.unlock();
  if (!own) own = std::make_unique<ShareCounter>();  // out of memory here too ends the run
  lock.lock();
  return work_once(lock, *own);
}

void Run::report_progress(std::unique_lock<std::mutex>& lock, ResultSink& sink, const RunCounts& counts) {
  const std::size_t done = counts.measured + counts.failed;
  const std::size_t known = names_known_;
  const std::int64_t bytes_known = bytes_known_;
  const bool complete_list = names_done_;
  lock.unlock();
  sink.progress(done, bytes_done_.load(), known, bytes_known, complete_list);
  lock.lock();
}

unsigned Run::first_threads() const {
  const std::size_t operands = names_.operand_count();
  if (operands != 1 || names_.has_list()) return static_cast<unsigned>(std::clamp<std::size_t>(operands, 1, threads_));
  struct stat st {};
  if (::stat(names_.first_operand().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  return static_cast<unsigned>(std::clamp<std::int64_t>(st.st_size / kTailShareBytes, 1, threads_));
}

RunCounts Run::hand_over(ResultSink& sink) {
  RunCounts counts;
  window_limit_ = 2 * std::size_t{threads_} + 2;
  std::vector<std::unique_ptr<ShareCounter>> first;
  try {
    for (unsigned k = first_threads(); k > 0; --k) first.push_back(std::make_unique<ShareCounter>());
  } catch (const std::bad_alloc&) {
    // as many threads as there are counters
  }
  for (auto& counter : first) {
    if (spawn_failed_) break;
    {
      std::lock_guard lock(mutex_);
      ++starting_;
    }
    (void)add_thread(std::move(counter));
  }
  {
    // The first threads start counting together, once all of them exist:
    // threads started while others count wait long for the process's memory map.
    std::lock_guard lock(mutex_);
    first_wave_started_ = true;
  }
  work_.notify_all();
  std::unique_ptr<ShareCounter> own;  // when no thread can count, this one does
  constexpr auto kProgressEvery = std::chrono::milliseconds(250);
  auto next_progress = std::chrono::steady_clock::now() + kProgressEvery;
  std::unique_lock lock(mutex_);
  while (!counts.stopped) {
    if (out_of_memory_) {
      counts.stopped = counts.out_of_memory = true;
      break;
    }
    if (!window_.empty() && window_.front()->done) {
      hand_on_front(lock, sink, counts);
      continue;
    }
    if (window_.empty() && names_done_ && pending_names_.empty()) break;
    if (start_thread_if_wanted(lock) || work_if_alone(lock, own)) continue;
    // The progress figures about four times a second, however often results come.
    done_.wait_until(lock, next_progress);
    if (std::chrono::steady_clock::now() >= next_progress) {
      next_progress += kProgressEvery;
      report_progress(lock, sink, counts);
    }
  }
  lock.unlock();
  stop_threads();
  return counts;
}

}  // namespace

RunCounts run_images(NameList& names, const StatRequest& req, unsigned threads, const Formatter& format,
                     ResultSink& sink, bool want_sizes) {
  Run run(names, req, threads, format, want_sizes);
  return run.hand_over(sink);
}

}  // namespace tools
