#include "lib/log_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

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

std::string with_line_ends(std::string_view line) {
  std::string text;
  text.reserve(line.size() + LINE_END.size());
  if constexpr (LINE_END == "\n") {
    text.append(line);
  } else {
    for (char c : line) {
      if (c == '\n') {
        text.append(LINE_END);
      } else {
        text.push_back(c);
      }
    }
  }
  text.append(LINE_END);
  return text;
}

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Entry {
  FileWriter* writer;
  std::string line;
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

  // Both queues and the writer thread's life.
  std::mutex queue_mutex;
  std::condition_variable not_full;
  std::condition_variable work;
  std::condition_variable idle;  // no unfinished entry, or the thread ended
  std::deque<Entry> log_queue;
  std::deque<std::string> print_queue;
  std::size_t unfinished = 0;
  bool thread_alive = false;
  std::atomic<bool> running{false};
  std::function<void()> pass_hook;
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

void finish_entry() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  if (s.unfinished > 0 && --s.unfinished == 0) s.idle.notify_all();
}

void writer_pass() {
  State& s = state();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    hook = s.pass_hook;
  }
  if (hook) hook();

  std::unique_lock<std::mutex> lock(s.queue_mutex);
  if (!s.log_queue.empty()) {
    Entry entry = std::move(s.log_queue.front());
    s.log_queue.pop_front();
    s.not_full.notify_one();
    lock.unlock();
    try {
      entry.writer->write(entry.line);
    } catch (const std::exception& e) {
      try {
        report_error(entry.writer->name() + ": " + e.what());
      } catch (...) {
      }
    }
    // Finished even when the write failed, or a flush would wait forever.
    finish_entry();
    return;
  }
  // Idle: wait for a text to print, or for a line, which goes first.
  s.work.wait_for(lock, std::chrono::milliseconds(500), [&] {
    return !s.print_queue.empty() || !s.log_queue.empty() || !s.running.load();
  });
  if (!s.log_queue.empty() || s.print_queue.empty()) return;
  std::string text = std::move(s.print_queue.front());
  s.print_queue.pop_front();
  lock.unlock();
  print_line(text);
}

void writer_loop() {
  State& s = state();
  while (s.running.load()) {
    std::string error;
    try {
      writer_pass();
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
  s.idle.notify_all();
}

// The writer is woken after the lock is let go, so that it does not wake
// only to wait for the lock the caller still holds.
void put_line(FileWriter* writer, std::string line) {
  State& s = state();
  {
    std::unique_lock<std::mutex> lock(s.queue_mutex);
    s.not_full.wait(lock, [&] { return s.log_queue.size() < std::max<std::size_t>(s.queue_size.load(), 1); });
    s.log_queue.push_back(Entry{writer, std::move(line)});
    ++s.unfinished;
  }
  s.work.notify_one();
}

void put_print(std::string line) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    s.print_queue.push_back(std::move(line));
  }
  s.work.notify_one();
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
    if (is_print) {
      put_line(writer, line);
      put_print(std::move(line));
    } else {
      put_line(writer, std::move(line));
    }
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

void FileWriter::write(std::string_view line) {
  if (INFO < level_) return;
  try {
    if (fd_ < 0) open(false);
    if (size_ + char_count(line) + 1 >= state().file_size.load()) rotate();
    const std::string text = with_line_ends(line);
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
  } catch (...) {
    close();
    throw;
  }
}

// Backups are "<file>.1" (newest) to "<file>.N". Only as many backups move as
// are needed to free slot 1, so an attempt that fails part way and is repeated
// never pushes further contents out of the numbered set.
void FileWriter::rotate() {
  close();
  const fs::path live = to_path(name_);
  auto backup = [&](int i) { return to_path(name_ + "." + std::to_string(i)); };
  if (backups_ > 0) {
    int free_slot = 0;
    for (int i = 1; i <= backups_ && free_slot == 0; ++i) {
      if (!fs::exists(backup(i))) free_slot = i;
    }
    if (free_slot == 0) {
      free_slot = backups_;
      fs::remove(backup(backups_));
    }
    for (int i = free_slot - 1; i >= 1; --i) fs::rename(backup(i), backup(i + 1));
    const fs::path first = backup(1);
    try {
      gzip_rotator::GZipRotator()(live, first);
    } catch (...) {
      // Compressed but not deleted: the fresh file below drops the old content.
      if (!fs::exists(first)) throw;
    }
  }
  open(true);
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
    if (!content && !is_print) {
      put_line(writer, std::move(line));
      return;
    }
    put_line(writer, line);
    if (content) put_line(content, line);
    if (is_print) put_print(std::move(line));
  } catch (const std::exception& e) {
    report_error(e.what());
  }
}

bool info_enabled() {
  try {
    return writer_for(INFO_FILE, &CONTENT_FILE) != nullptr;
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
    s.idle.wait(lock, [&] { return s.unfinished == 0 || !s.thread_alive; });
    s.running = false;
    s.work.notify_all();
    s.idle.wait_for(lock, std::chrono::seconds(2), [&] { return !s.thread_alive; });
  } else {
    s.running = false;
  }
}

bool flush_for(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.queue_mutex);
  return s.idle.wait_for(lock, timeout, [&] { return s.unfinished == 0; });
}

void reset_for_tests() {
  State& s = state();
  {
    std::unique_lock<std::mutex> lock(s.queue_mutex);
    s.running = false;
    s.pass_hook = nullptr;
    s.work.notify_all();
    s.idle.wait(lock, [&] { return !s.thread_alive; });
    s.log_queue.clear();
    s.print_queue.clear();
    s.unfinished = 0;
    s.not_full.notify_all();
  }
  std::lock_guard<std::mutex> setup(s.setup_mutex);
  for (auto* slot : {&s.info_log, &s.content_log, &s.request_log, &s.process_log, &s.quotes_log}) slot->store(nullptr);
  {
    std::lock_guard<std::mutex> lock(s.registry_mutex);
    s.registry.clear();
  }
  s.file_size = FILE_SIZE;
  s.queue_size = LOG_QUEUE_SIZE;
}

namespace detail {
void set_writer_pass_hook_for_tests(std::function<void()> hook) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  s.pass_hook = std::move(hook);
}
}  // namespace detail

}  // namespace lib::log_util
