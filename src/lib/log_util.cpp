#include "lib/log_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "conf/process_config.h"
#include "lib/console.h"
#include "lib/gzip_rotator.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace lib::log_util {

namespace fs = std::filesystem;

namespace {

fs::path to_path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
std::uint64_t char_count(std::string_view text) {
  std::uint64_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Appends the line and its line end, line ends inside it converted alike.
void append_line(std::string& out, std::string_view line) {
  if constexpr (LINE_END == "\n") {
    out.append(line);
  } else {
    for (char c : line) {
      if (c == '\n') {
        out.append(LINE_END);
      } else {
        out.push_back(c);
      }
    }
  }
  out.append(LINE_END);
}

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Entry {
  FileWriter* writer;
  std::string line;
};

// Lines a file lost to a full queue since the writer last took the queue.
struct Dropped {
  FileWriter* writer;
  std::uint64_t count;
};

// A rotated file waiting to be compressed, named by its log file's path.
struct RotationJob {
  std::string name;
  int backups;
};

// One instance for the whole process. It is never destroyed, so the exit
// hook and a writer still finishing its last pass never meet a dead object.
struct State {
  std::atomic<std::uint64_t> file_size{FILE_SIZE};
  std::atomic<std::size_t> queue_size{LOG_QUEUE_SIZE};

  // Set-up of the five writers.
  std::mutex setup_mutex;
  std::atomic<FileWriter*> info_log{nullptr};
  std::atomic<FileWriter*> content_log{nullptr};
  std::atomic<FileWriter*> request_log{nullptr};
  std::atomic<FileWriter*> process_log{nullptr};
  std::atomic<FileWriter*> quotes_log{nullptr};

  // Named writers, one per file path.
  std::mutex registry_mutex;
  std::map<std::string, std::unique_ptr<FileWriter>> registry;

  // Both queues and the writer thread's life. Callers hold the lock only to
  // append; the writer takes each queue whole.
  std::mutex queue_mutex;
  std::condition_variable work;     // signalled only while the writer sleeps or gathers
  std::condition_variable drained;  // no unfinished entry, or the thread ended
  std::vector<Entry> log_queue;
  std::vector<std::string> print_queue;
  std::vector<Dropped> dropped;
  std::size_t unfinished = 0;
  bool writer_sleeping = false;   // waits for the next line
  bool writer_gathering = false;  // waits out the gathering time after a pass
  std::size_t flushers = 0;       // callers waiting for the queue to drain
  std::atomic<std::int64_t> gather_ms{GATHER_TIME.count()};
  std::uint64_t wakes = 0;
  bool thread_alive = false;
  std::atomic<bool> running{false};
  std::function<void()> pass_hook;

  // The compression thread. A log file in `rotating` has rotated content not
  // yet in its backups, and does not rotate again until that is done.
  std::mutex rotation_mutex;
  std::condition_variable rotation_changed;
  std::deque<RotationJob> rotation_jobs;
  std::set<std::string> rotating;
  bool compressor_alive = false;
  bool compressor_stop = false;
  std::function<void(const std::string&)> compression_hook;
};

State& state() {
  static State* s = new State;
  return *s;
}

void report_error(std::string_view what) {
  std::string text = "Log error: ";
  text.append(what);
  text.append(LINE_END);
  console::write_nonblocking(console::Stream::Err, text);
}

void print_line(std::string_view text) {
  std::string line(text);
  line.append(LINE_END);
  console::write_nonblocking(console::Stream::Out, line);
}

// ---- rotation ----

// A rotated file keeps its content under the first name until it is
// compressed into the second, which then becomes backup 1; a backup name
// never holds a partial file, even when the process ends in between.
std::string pending_name(const std::string& name) { return name + ".pending"; }
std::string packed_name(const std::string& name) { return name + ".pending.gz"; }

bool rotation_left_over(const std::string& name) {
  return fs::exists(to_path(pending_name(name))) || fs::exists(to_path(packed_name(name)));
}

// Backups are "<file>.1" (newest) to "<file>.N". Only as many backups move as
// are needed to free slot 1, so an attempt that fails part way and is repeated
// never pushes further contents out of the numbered set.
void free_first_backup(const std::string& name, int backups) {
  auto backup = [&](int i) { return to_path(name + "." + std::to_string(i)); };
  int free_slot = 0;
  for (int i = 1; i <= backups && free_slot == 0; ++i) {
    if (!fs::exists(backup(i))) free_slot = i;
  }
  if (free_slot == 0) {
    free_slot = backups;
    fs::remove(backup(backups));
  }
  for (int i = free_slot - 1; i >= 1; --i) fs::rename(backup(i), backup(i + 1));
}

// Moves the rotated content of a log file into backup 1; nothing when there
// is none. Throws when a step fails; what is done stays done, so a repeat
// goes on from there.
void finish_rotation(const std::string& name, int backups) {
  const fs::path pending = to_path(pending_name(name));
  const fs::path packed = to_path(packed_name(name));
  if (fs::exists(pending)) {
    try {
      gzip_rotator::GZipRotator()(pending, packed);
    } catch (...) {
      // Compressed but not deleted: the source is removed below.
      if (!fs::exists(packed)) throw;
    }
  }
  if (!fs::exists(packed)) return;
  free_first_backup(name, backups);
  fs::rename(packed, to_path(name + ".1"));
  std::error_code ignored;
  fs::remove(pending, ignored);
}

// Marks the log file as rotating; false when it already is.
bool claim_rotation(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.rotation_mutex);
  return s.rotating.insert(name).second;
}

void release_rotation(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.rotation_mutex);
  s.rotating.erase(name);
  s.rotation_changed.notify_all();
}

void compressor_loop() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.rotation_mutex);
  for (;;) {
    s.rotation_changed.wait(lock, [&] { return !s.rotation_jobs.empty() || s.compressor_stop; });
    if (s.compressor_stop) break;
    const RotationJob job = s.rotation_jobs.front();
    const auto hook = s.compression_hook;
    lock.unlock();
    try {
      if (hook) hook(job.name);
      finish_rotation(job.name, job.backups);
    } catch (const std::exception& e) {
      // The content stays under its rotated name; the next rotation of the file retries.
      try {
        report_error(job.name + ": " + e.what());
      } catch (...) {
      }
    } catch (...) {
    }
    lock.lock();
    s.rotation_jobs.pop_front();
    s.rotating.erase(job.name);
    s.rotation_changed.notify_all();
  }
  s.compressor_alive = false;
  s.rotation_changed.notify_all();
}

// Hands a claimed log file's rotated content to the compression thread,
// starting it on first use. Never throws: without the thread the claim is let
// go, and the next rotation of the file compresses the content itself.
void submit_rotation(const std::string& name, int backups) noexcept {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.rotation_mutex);
  try {
    if (!s.compressor_alive) {
      std::thread(compressor_loop).detach();
      s.compressor_alive = true;
    }
    s.rotation_jobs.push_back(RotationJob{name, backups});
    s.rotation_changed.notify_all();
  } catch (...) {
    s.rotating.erase(name);
    s.rotation_changed.notify_all();
  }
}

template <class Clock, class Duration>
bool wait_rotations_until(const std::chrono::time_point<Clock, Duration>& deadline) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.rotation_mutex);
  return s.rotation_changed.wait_until(lock, deadline, [&] { return s.rotating.empty(); });
}

// ---- the writer ----

// Writes each file's lines of the batch in one go, followed by a note of the
// lines the file lost to a full queue: those came after every line of the
// batch, since the queue stays full until the writer takes it.
void write_batch(const std::vector<Entry>& batch, const std::vector<Dropped>& dropped) {
  struct FileLines {
    FileWriter* writer;
    std::vector<std::string_view> lines;
  };
  std::vector<FileLines> files;
  auto lines_of = [&](FileWriter* writer) -> std::vector<std::string_view>& {
    for (auto& f : files) {
      if (f.writer == writer) return f.lines;
    }
    files.push_back(FileLines{writer, {}});
    return files.back().lines;
  };
  for (const Entry& entry : batch) lines_of(entry.writer).push_back(entry.line);
  std::vector<std::string> notes;
  notes.reserve(dropped.size());
  for (const Dropped& d : dropped) {
    notes.push_back(now_time_str() + " " + pyformat(DROPPED_LINES_TEXT, d.count));
    lines_of(d.writer).push_back(notes.back());
  }
  for (const FileLines& f : files) f.writer->write_lines(f.lines);
}

void writer_pass(std::vector<Entry>& batch, std::vector<std::string>& prints, std::vector<Dropped>& dropped) {
  State& s = state();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    hook = s.pass_hook;
  }
  if (hook) hook();
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    batch.swap(s.log_queue);
    prints.swap(s.print_queue);
    dropped.swap(s.dropped);
  }
  std::exception_ptr error;
  try {
    write_batch(batch, dropped);
  } catch (...) {
    error = std::current_exception();
  }
  // Finished even when a write failed, or a flush would wait forever.
  const std::size_t done = batch.size() + dropped.size();
  batch.clear();
  dropped.clear();
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    s.unfinished -= std::min(s.unfinished, done);
    if (s.unfinished == 0) s.drained.notify_all();
  }
  if (error) {
    prints.clear();
    std::rethrow_exception(error);
  }
  // Texts to print go after the lines queued before them, in one write.
  if (!prints.empty()) {
    std::string text;
    for (const std::string& p : prints) {
      text.append(p);
      text.append(LINE_END);
    }
    prints.clear();
    console::write_nonblocking(console::Stream::Out, text);
  }
}

// What a gathering writer does not wait for: a line to print, a queue half
// full (so that gathering never costs a line), lines already dropped.
bool must_write_now(const State& s) {
  const std::size_t room = std::max<std::size_t>(s.queue_size.load(), 1);
  return !s.print_queue.empty() || s.log_queue.size() >= room / 2 || !s.dropped.empty();
}

void writer_loop() {
  State& s = state();
  std::vector<Entry> batch;
  std::vector<std::string> prints;
  std::vector<Dropped> dropped;
  bool wrote = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.queue_mutex);
      if (wrote) {
        // Lines that come meanwhile wait for the end of this wait, so their
        // callers make no system call to wake the writer.
        s.writer_gathering = true;
        s.work.wait_for(lock, std::chrono::milliseconds(s.gather_ms.load()), [&] {
          return !s.writer_gathering || s.flushers > 0 || !s.running.load() || must_write_now(s);
        });
        s.writer_gathering = false;
      }
      while (s.running.load() && s.log_queue.empty() && s.print_queue.empty() && s.dropped.empty()) {
        s.writer_sleeping = true;
        s.work.wait(lock);
      }
      s.writer_sleeping = false;
      if (!s.running.load()) break;
    }
    std::string error;
    try {
      wrote = false;
      writer_pass(batch, prints, dropped);
      wrote = true;
      continue;
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown error";
    }
    try {
      print_line(std::string(THREAD_ERROR_PREFIX) + error);
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  s.thread_alive = false;
  s.drained.notify_all();
}

// The note of a file's dropped lines counts as unfinished, so a flush waits for it too.
void count_dropped(State& s, FileWriter* writer) {
  for (Dropped& d : s.dropped) {
    if (d.writer == writer) {
      ++d.count;
      return;
    }
  }
  s.dropped.push_back(Dropped{writer, 1});
  ++s.unfinished;
}

// Queues the line for `writer`, for `copy_to` too when given, and for
// printing when asked, under one short hold of the lock. The writer is woken
// when it sleeps, or when it gathers and the line is to be printed or the
// queue is half full; after the lock is let go, so that it does not wake only
// to wait for the lock the caller still holds.
void put(FileWriter* writer, FileWriter* copy_to, std::string line, bool print) {
  State& s = state();
  std::string copy = copy_to ? line : std::string();
  std::string printed = print ? line : std::string();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    const std::size_t room = std::max<std::size_t>(s.queue_size.load(), 1);
    auto queue = [&](FileWriter* w, std::string&& text) {
      if (s.log_queue.size() >= room) {
        count_dropped(s, w);
        return;
      }
      s.log_queue.push_back(Entry{w, std::move(text)});
      ++s.unfinished;
    };
    queue(writer, std::move(line));
    if (copy_to) queue(copy_to, std::move(copy));
    if (print) s.print_queue.push_back(std::move(printed));
    wake = std::exchange(s.writer_sleeping, false);
    if (s.writer_gathering && must_write_now(s)) {
      s.writer_gathering = false;
      wake = true;
    }
    if (wake) ++s.wakes;
  }
  if (wake) s.work.notify_one();
}

// Waits under `lock` until every queued line is written or the thread ended,
// at most until the deadline when one is given; a gathering writer is asked
// to go on at once.
void wait_drained(State& s, std::unique_lock<std::mutex>& lock,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  ++s.flushers;
  s.work.notify_all();
  const auto done = [&] { return s.unfinished == 0 || !s.thread_alive; };
  if (deadline) {
    s.drained.wait_until(lock, *deadline, done);
  } else {
    s.drained.wait(lock, done);
  }
  --s.flushers;
}

struct FileSpec {
  std::string_view file_name;
  int backups;
  std::atomic<FileWriter*> State::*slot;
};

constexpr FileSpec INFO_FILE{"info.log", 10, &State::info_log};
constexpr FileSpec CONTENT_FILE{"content.log", 5, &State::content_log};
constexpr FileSpec REQUEST_FILE{"request.log", 10, &State::request_log};
constexpr FileSpec PROCESS_FILE{"process.log", 10, &State::process_log};
constexpr FileSpec QUOTE_FILE{"quote.log", 5, &State::quotes_log};

// The writer of the operation's first file, setting the files up on first use;
// null while the log path is absent or when the set-up failed. A log call
// never throws: it is made from error handlers everywhere.
FileWriter* writer_for(const FileSpec& main, const FileSpec* extra) {
  State& s = state();
  if (FileWriter* w = (s.*main.slot).load(std::memory_order_acquire)) return w;
  std::lock_guard<std::mutex> lock(s.setup_mutex);
  if (FileWriter* w = (s.*main.slot).load(std::memory_order_acquire)) return w;
  const std::optional<std::string> log_path = conf::process_config::get().log_path.get();
  if (!log_path) return nullptr;
  const std::string dir = *log_path + "/" + std::string(DIR_NAME);
  try {
    FileWriter& w = get_log(dir, main.file_name, INFO, main.backups);
    if (extra) {
      FileWriter& e = get_log(dir, extra->file_name, INFO, extra->backups);
      (s.*extra->slot).store(&e, std::memory_order_release);
    }
    init_log_thread();
    (s.*main.slot).store(&w, std::memory_order_release);
    return &w;
  } catch (const std::exception& e) {
    report_error(e.what());
    return nullptr;
  }
}

void log_line(const FileSpec& spec, const LogData& data, bool is_print) {
  try {
    FileWriter* writer = writer_for(spec, nullptr);
    if (!writer) return;
    std::string line = now_time_str();
    line.push_back(' ');
    line.append(data.text());
    put(writer, nullptr, std::move(line), is_print);
  } catch (const std::exception& e) {
    report_error(e.what());
  }
}

void exit_hook() {
  try {
    shutdown_log_thread();
  } catch (...) {
  }
}

const bool exit_hook_registered = [] {
  std::atexit(exit_hook);
  return true;
}();

}  // namespace

LogData::LogData(const Json& value) : owned_(value_text::str(value)), is_owned_(true) {}

void set_file_size(std::uint64_t bytes) { state().file_size = bytes; }
void set_log_queue_size(std::size_t entries) { state().queue_size = entries; }

// ---- FileWriter ----

FileWriter::~FileWriter() { close(); }

void FileWriter::set_output(int level, int backups) {
  level_ = level;
  backups_ = backups;
  open(false);
  has_output_ = true;
  if (backups_ > 0 && rotation_left_over(name_) && claim_rotation(name_)) submit_rotation(name_, backups_);
}

void FileWriter::open(bool truncate) {
  close();
#ifdef _WIN32
  int flags = _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT | (truncate ? _O_TRUNC : 0);
  int fd = _wopen(to_path(name_).c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) throw_errno("cannot open " + name_);
  const auto end = _lseeki64(fd, 0, SEEK_END);
#else
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = ::open(name_.c_str(), flags, 0644);
  if (fd < 0) throw_errno("cannot open " + name_);
  const auto end = ::lseek(fd, 0, SEEK_END);
#endif
  fd_ = fd;
  size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

void FileWriter::close() {
  if (fd_ < 0) return;
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);
#endif
  fd_ = -1;
}

bool FileWriter::rotation_due(std::string_view line, std::size_t buffered) const {
  return size_ + buffered + char_count(line) + 1 >= state().file_size.load();
}

void FileWriter::write_all(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
#ifdef _WIN32
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 30));
    const int n = _write(fd_, text.data() + done, chunk);
#else
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) throw_errno("cannot write " + name_);
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

void FileWriter::write_lines(const std::vector<std::string_view>& lines) {
  if (INFO < level_) return;
  std::string part;
  // A rotation waits for the compression of the file's previous content; the
  // file runs on past its size until the next batch.
  bool held = false;
  std::size_t next = 0;
  while (next < lines.size()) {
    const std::size_t first = next++;
    try {
      if (fd_ < 0) open(false);
      part.clear();
      if (!held && rotation_due(lines[first], 0)) held = !rotate();
      append_line(part, lines[first]);
      while (next < lines.size() && (held || !rotation_due(lines[next], part.size()))) append_line(part, lines[next++]);
      write_all(part);
    } catch (const std::exception& e) {
      close();
      try {
        report_error(name_ + ": " + e.what());
      } catch (...) {
      }
    }
  }
}

// The live file is renamed aside and reopened empty at once; its old content
// is compressed on the compression thread. True when rotated, false when the
// previous content is still being compressed.
bool FileWriter::rotate() {
  if (backups_ <= 0) {
    open(true);
    return true;
  }
  if (!claim_rotation(name_)) return false;
  try {
    // Content whose compression failed earlier goes first, here: the failure
    // is then this line's, as any failed rotation.
    finish_rotation(name_, backups_);
    close();
    fs::rename(to_path(name_), to_path(pending_name(name_)));
  } catch (...) {
    release_rotation(name_);
    throw;
  }
  submit_rotation(name_, backups_);
  open(true);
  return true;
}

// ---- operations ----

void info(const LogData& data, bool is_print, bool import_data) {
  try {
    State& s = state();
    FileWriter* writer = writer_for(INFO_FILE, &CONTENT_FILE);
    if (!writer) return;
    std::string line = now_time_str();
    line.push_back(' ');
    line.append(data.text());
    FileWriter* content = import_data ? s.content_log.load(std::memory_order_acquire) : nullptr;
    put(writer, content, std::move(line), is_print);
  } catch (const std::exception& e) {
    report_error(e.what());
  }
}

bool info_enabled() {
  try {
    const FileWriter* writer = writer_for(INFO_FILE, &CONTENT_FILE);
    return writer != nullptr && INFO >= writer->level();
  } catch (const std::exception& e) {
    report_error(e.what());
    return false;
  }
}

void request_error(const LogData& data, bool is_print) { log_line(REQUEST_FILE, data, is_print); }
void process_error(const LogData& data, bool is_print) { log_line(PROCESS_FILE, data, is_print); }
void quotes_info(const LogData& data) { log_line(QUOTE_FILE, data, false); }

std::string now_time_str() {
  const std::time_t now = std::time(nullptr);
  // Every line of one second carries the same stamp: it is made once a second per thread.
  thread_local std::time_t stamped_at = static_cast<std::time_t>(-1);
  thread_local char text[32];
  thread_local std::size_t n = 0;
  if (now != stamped_at) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    stamped_at = now;
  }
  return std::string(text, n);
}

FileWriter& get_log(std::string_view path, std::string_view file_name, int level, int number) {
  const fs::path dir = to_path(path);
  if (!fs::exists(dir)) fs::create_directories(dir);
  std::string file_path(path);
  file_path.push_back('/');
  file_path.append(file_name);

  State& s = state();
  std::lock_guard<std::mutex> lock(s.registry_mutex);
  auto& slot = s.registry[file_path];
  if (!slot) slot = std::make_unique<FileWriter>(file_path);
  if (!slot->has_output()) slot->set_output(level, number);
  return *slot;
}

void init_log_thread() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  if (s.thread_alive) return;
  s.running = true;
  s.thread_alive = true;
  try {
    // Detached: the writer never keeps the process alive.
    std::thread(writer_loop).detach();
  } catch (...) {
    s.thread_alive = false;
    throw;
  }
}

void shutdown_log_thread() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.queue_mutex);
  if (s.thread_alive && s.running.load()) {
    wait_drained(s, lock, std::nullopt);
    s.running = false;
    s.work.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    s.drained.wait_until(lock, deadline, [&] { return !s.thread_alive; });
    lock.unlock();
    // A compression cut short here is finished at the next start.
    wait_rotations_until(deadline);
  } else {
    s.running = false;
  }
}

bool flush_for(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.queue_mutex);
  if (s.unfinished == 0) return true;
  wait_drained(s, lock, std::chrono::steady_clock::now() + timeout);
  return s.unfinished == 0;
}

void reset_for_tests() {
  State& s = state();
  {
    std::unique_lock<std::mutex> lock(s.queue_mutex);
    s.running = false;
    s.pass_hook = nullptr;
    s.work.notify_all();
    s.drained.wait(lock, [&] { return !s.thread_alive; });
    s.log_queue.clear();
    s.print_queue.clear();
    s.dropped.clear();
    s.unfinished = 0;
    s.writer_sleeping = false;
    s.writer_gathering = false;
    s.wakes = 0;
  }
  {
    // The file being compressed is finished; the ones still waiting are left.
    std::unique_lock<std::mutex> lock(s.rotation_mutex);
    s.compressor_stop = true;
    s.rotation_changed.notify_all();
    s.rotation_changed.wait(lock, [&] { return !s.compressor_alive; });
    s.compressor_stop = false;
    s.rotation_jobs.clear();
    s.rotating.clear();
    s.compression_hook = nullptr;
  }
  std::lock_guard<std::mutex> setup(s.setup_mutex);
  for (auto* slot : {&s.info_log, &s.content_log, &s.request_log, &s.process_log, &s.quotes_log}) slot->store(nullptr);
  {
    std::lock_guard<std::mutex> lock(s.registry_mutex);
    s.registry.clear();
  }
  s.file_size = FILE_SIZE;
  s.queue_size = LOG_QUEUE_SIZE;
  s.gather_ms = GATHER_TIME.count();
}

namespace detail {
void set_writer_pass_hook_for_tests(std::function<void()> hook) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  s.pass_hook = std::move(hook);
}

void set_gather_time_for_tests(std::chrono::milliseconds gather) {
  state().gather_ms = gather.count() > 0 ? gather.count() : GATHER_TIME.count();
}

std::uint64_t writer_wakes_for_tests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  return s.wakes;
}

bool writer_gathering_for_tests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  return s.writer_gathering;
}

bool writer_idle_for_tests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  return s.writer_gathering || s.writer_sleeping;
}

void set_compression_hook_for_tests(std::function<void(const std::string&)> hook) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.rotation_mutex);
  s.compression_hook = std::move(hook);
}

bool flush_rotations_for_tests(std::chrono::milliseconds timeout) {
  return wait_rotations_until(std::chrono::steady_clock::now() + timeout);
}
}  // namespace detail

}  // namespace lib::log_util
