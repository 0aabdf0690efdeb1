// The engine's local log files. Log calls from any thread stamp a line with
// the local time and queue it; one background writer appends the lines to
// five rotating files under the host's log path and prints the lines whose
// caller asks for it, and a second thread compresses rotated files into their
// gzip backups, so neither callers nor the writer wait for compression. Until
// the host has sent the log path every call is dropped without trace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/json.h"

namespace lib::log_util {

// A file rotates before the line that would take it to this size; while its
// previous content is still being compressed it runs on past it.
inline constexpr std::uint64_t FILE_SIZE = 52428800;
// Lines waiting for the writer. A caller never waits: a line that finds the
// queue full is counted, and the writer then notes the count in its file.
inline constexpr std::size_t LOG_QUEUE_SIZE = 10000;
// After a pass that wrote lines the writer waits this long for more before it
// takes the queue again, so a steady stream of lines is written in batches and
// its callers never wake the writer. A line to print, a queue half full, a
// flush or the shutdown end the wait at once; a writer that finds nothing
// afterwards sleeps until the next line wakes it.
inline constexpr std::chrono::milliseconds GATHER_TIME{10};
// The note written after lines were dropped, filled with their number.
inline constexpr std::string_view DROPPED_LINES_TEXT = "日志队列已满，丢弃了 %s 行日志";
inline constexpr std::string_view DIR_NAME = "korvalin_log";
inline constexpr std::string_view THREAD_ERROR_PREFIX = "Log thread error: ";
// The level of every line and the default level of a writer.
inline constexpr int INFO = 20;
#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Tests shorten these to rotate small files and to fill the queue.
void set_file_size(std::uint64_t bytes);
void set_log_queue_size(std::size_t entries);

// What a log call accepts: a text as it stands, or any other value in its
// standard text ("None", "True", "0.1", "{'a': 1}").
class LogData {
 public:
  LogData(std::string_view text) : view_(text) {}  // NOLINT
  LogData(const std::string& text) : view_(text) {}  // NOLINT
  LogData(const char* text) : view_(text ? std::string_view(text) : std::string_view("None")) {}  // NOLINT
  LogData(const Json& value);  // NOLINT
  template <class T>
    requires std::is_arithmetic_v<T>
  LogData(T value) : LogData(Json(value)) {}  // NOLINT
  LogData(const LogData& other) : owned_(other.owned_), view_(other.view_), is_owned_(other.is_owned_) {}
  LogData& operator=(const LogData&) = delete;

  std::string_view text() const { return is_owned_ ? std::string_view(owned_) : view_; }

 private:
  std::string owned_;
  std::string_view view_;
  bool is_owned_ = false;
};

// One log file: its rotating output, opened once and kept open. Only the
// writer thread writes through it.
class FileWriter {
 public:
  explicit FileWriter(std::string name) : name_(std::move(name)) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();

  const std::string& name() const { return name_; }
  bool has_output() const { return has_output_; }
  int level() const { return level_; }
  int backups() const { return backups_; }

  // Opens the file for appending (created when absent); throws when it cannot.
  // Content that an earlier run rotated but did not compress is handed to
  // the compression thread.
  void set_output(int level, int backups);
  // Appends the lines in order, each with its line end, in one write, or one
  // per part where the file rotates between them. A line that cannot be
  // written, or whose rotation fails, is dropped and reported on standard
  // error; the file is then reopened by the next line.
  void write_lines(const std::vector<std::string_view>& lines);
  void close();

 private:
  void open(bool truncate);
  bool rotation_due(std::string_view line, std::size_t buffered) const;
  bool rotate();
  void write_all(std::string_view text);

  std::string name_;
  bool has_output_ = false;
  int level_ = INFO;
  int backups_ = 0;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A line to "info.log"; with `import_data` the same line to "content.log";
// with `is_print` the same line printed.
void info(const LogData& data, bool is_print = false, bool import_data = false);
// True when a line given to info() now would be written (the host has sent
// the log path, the files are set up on first use, and "info.log" takes
// lines of its level). A caller whose line is costly to build asks first.
bool info_enabled();
// A line to "request.log", printed with `is_print`.
void request_error(const LogData& data, bool is_print = false);
// A line to "process.log", printed with `is_print`.
void process_error(const LogData& data, bool is_print = false);
// A line to "quote.log"; never printed.
void quotes_info(const LogData& data);

// The local time now as "%Y-%m-%d %H:%M:%S".
std::string now_time_str();

// The writer of `path`/`file_name`, made once per file path: creates the
// directory with its parents and opens the file on first use. Throws when
// the directory or the file cannot be created.
FileWriter& get_log(std::string_view path, std::string_view file_name, int level = INFO, int number = 2);

// Starts the writer thread unless one is running.
void init_log_thread();
// The normal-exit hook: writes out every queued line, then stops the writer
// (waiting at most 2 s for it to end and for compressions under way). Lines
// waiting to be printed are not waited for.
void shutdown_log_thread();
// Waits until every line queued so far is written, at most `timeout`; true
// when the queue drained in time. This is the bounded drain before the
// process ends; a compression still running is finished at the next start.
bool flush_for(std::chrono::milliseconds timeout);

// Stops the writer and the compression thread (once it has finished the file
// in hand), drops queued lines and every writer, closes the files and restores
// the sizes. Tests only.
void reset_for_tests();

namespace detail {
// Runs at the top of every pass of the writer; tests stall or fail the writer with it.
void set_writer_pass_hook_for_tests(std::function<void()> hook);
// Tests lengthen the gathering wait to see who ends it; a zero restores GATHER_TIME.
void set_gather_time_for_tests(std::chrono::milliseconds gather);
// How often a caller has woken the writer since the last reset.
std::uint64_t writer_wakes_for_tests();
// Whether the writer waits out a gathering now, and whether it waits at all
// (gathering or asleep).
bool writer_gathering_for_tests();
bool writer_idle_for_tests();
// Runs on the compression thread before each rotated file (its log file's
// path) is compressed; tests stall or fail compression with it.
void set_compression_hook_for_tests(std::function<void(const std::string&)> hook);
// Waits until no rotated file waits for compression, at most `timeout`.
bool flush_rotations_for_tests(std::chrono::milliseconds timeout);
}  // namespace detail

}  // namespace lib::log_util
