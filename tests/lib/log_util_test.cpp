/*
 * Drives the logging functions against a temporary directory and checks the files, compressed
 * backups and printed text they leave behind. Log calls only queue lines for a background writer,
 * so a test flushes before it reads a file; the fixture's flush() waits first for the queued lines
 * and then for the compressions they caused. Where timing matters, hooks in log_util::detail hold
 * the writer or a compression at a known point while the test queues more. The logger and the
 * process configuration are process-wide, so the fixture resets both before and after each test.
 * Tests that need a real process exit, or a standard output that nobody reads, run in a child
 * process.
 */
#include "lib/log_util.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/console.h"

namespace fs = std::filesystem;
namespace log_util = lib::log_util;

namespace {

using support::gunzip_file;
using support::read_file;

// Looks at the two leading magic bytes only, so a truncated gzip file passes too. The casts matter
// where plain char is signed: 0x8b would then be negative and never equal the constant.
bool is_gzip(const fs::path& path) {
  const std::string raw = read_file(path);
  return raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0x1f && static_cast<unsigned char>(raw[1]) == 0x8b;
}

// A line end closes a line rather than opening another: "a\nb\n" and "a\nb" both give two lines,
// and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The text after the "YYYY-MM-DD HH:MM:SS " stamp; "<no stamp>" when missing.
std::string body(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  if (!std::regex_search(line, stamp)) return "<no stamp>";
  // The stamp takes 10 characters for the date, 8 for the time and 2 blanks, 20 in all. Nothing
  // after it is touched, so a test can pass a whole file and get back all that follows the first
  // stamp, line ends included.
  return line.substr(20);
}

// The bodies of the lines, in order.
std::vector<std::string> bodies(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(body(line));
  return out;
}

// The line bodies of a log file over its backups, oldest first; every backup
// must be whole gzip.
std::vector<std::string> history(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  // A higher number is an older backup, so counting down gives the oldest lines first. Ten is the
  // most that info.log keeps; missing numbers are skipped, which lets files with fewer backups use
  // the same loop.
  for (int b = 10; b >= 1; --b) {
    const fs::path backup = dir / (name + "." + std::to_string(b));
    if (!fs::exists(backup)) continue;
    const std::string text = gunzip_file(backup);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(text != "<not gzip>" && text != "<corrupt gzip>") << backup << ": " << text;
    for (const auto& line : lines_of(text)) out.push_back(body(line));
  }
  // The live file holds the newest lines and therefore comes last.
  for (const auto& line : lines_of(read_file(dir / name))) out.push_back(body(line));
  return out;
}

// Lines "t<thread> <number>" by thread, in file order; other lines are left to `rest`.
std::map<int, std::vector<int>> by_thread(const std::vector<std::string>& texts, std::vector<std::string>* rest = nullptr) {
  static const std::regex tagged(R"(t(\d+) (\d+))");
  std::map<int, std::vector<int>> out;
  for (const auto& b : texts) {
    std::smatch m;
    if (std::regex_match(b, m, tagged)) {
      // The text "t3 17" appends 17 to the list of thread 3. Numbers are not sorted here, so
      // callers can test the order in which they were written.
      out[std::stoi(m[1])].push_back(std::stoi(m[2]));
    } else if (rest) {
      rest->push_back(b);
    }
  }
  return out;
}

// Runs `body(thread)` on `threads` threads released together.
template <class F>
void on_threads(int threads, F body) {
  // Start barrier: each thread counts itself in and spins until the count reaches `threads`, so
  // none gets a head start while the others are still being created.
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop changes it while threads are starting. The
    // references to `ready` and `body` stay valid since the function joins all threads before it
    // returns.
    pool.emplace_back([&, t] {
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      body(t);
    });
  }
  for (auto& th : pool) th.join();
}

// Waits, at most 20 s, for a condition that a correct writer soon makes true.
template <class F>
bool eventually(F condition) {
  // 2000 rounds of 10 ms make up the 20 s; the time spent in the condition itself comes on top.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return condition();
}

// Stalls the writer at the top of its next pass until released.
class WriterGate {
 public:
  void install() {
    // Must be installed before the first line is logged if the writer's very first pass is to
    // stall. The hook runs before the pass takes the queue, so lines logged during the stall still
    // belong to that pass.
    log_util::detail::set_writer_pass_hook_for_tests([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++passes_;
      stalled_ = true;
      // The same condition variable carries both signals, "stalled" to the test and "open" to the
      // writer, so every waiter is notified and checks its own flag.
      cv_.notify_all();
      // Waiting releases the mutex, which lets open() and passes() get in during the stall.
      // `open_` is never cleared, so later passes are counted but go straight through.
      cv_.wait(lock, [this] { return open_; });
    });
  }
  void wait_stalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag stays set, so this returns at once if the writer stalled before the test got here.
    cv_.wait(lock, [this] { return stalled_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Passes of the writer since the gate was installed.
  int passes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int passes_ = 0;
  bool stalled_ = false;
  bool open_ = false;
};

class LogUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }
  void TearDown() override {
    // Runs even when a failed ASSERT ended the test early, so descriptor 1 is put back for the
    // tests that follow.
    restore_stdout();
    log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // The configured path is the parent: the logger puts its files in the korvalin_log directory
  // below it, which is what `dir_` names.
  void set_log_path() { conf::process_config::get().log_path.set(root_.string()); }
  std::string file(const std::string& name) { return read_file(dir_ / name); }
  std::vector<std::string> file_lines(const std::string& name) { return lines_of(file(name)); }
  std::vector<std::string> file_bodies(const std::string& name) { return bodies(file_lines(name)); }
  // Every line queued so far is written and every rotated file compressed.
  void flush() {
    // The order matters: writing the queued lines can itself start a rotation, so compressions are
    // waited for second. A failure here leaves only this helper, not the test that called it.
    ASSERT_TRUE(log_util::flush_for(std::chrono::seconds(20)));
    ASSERT_TRUE(log_util::detail::flush_rotations_for_tests(std::chrono::seconds(20)));
  }

  // Sends standard output to a file for the rest of the test.
  void capture_stdout() {
    // Pushes out text already buffered, which would otherwise end up in the capture file.
    fflush(stdout);
    saved_stdout_ = dup(1);
    const int fd = ::open((root_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Replacing descriptor 1 itself catches direct writes to the descriptor as well as output
    // through stdio. Descriptor 1 then keeps the file open, so `fd` is no longer needed.
    dup2(fd, 1);
    ::close(fd);
  }
  std::string captured() { return read_file(root_ / "stdout.txt"); }
  void restore_stdout() {
    // -1 means nothing is captured. This makes a second call harmless, as when a test restores the
    // output itself and TearDown does so again.
    if (saved_stdout_ < 0) return;
    // Flushes while descriptor 1 still points to the capture file, so buffered text lands there.
    fflush(stdout);
    dup2(saved_stdout_, 1);
    ::close(saved_stdout_);
    saved_stdout_ = -1;
  }

  // Declared first because members are initialised in order of declaration, and `root_` and `dir_`
  // are derived from it.
  support::TempDir temp_;
  const fs::path root_ = temp_.path();
  const fs::path dir_ = root_ / "korvalin_log";
  int saved_stdout_ = -1;
};

TEST_F(LogUtilTest, NothingHappensBeforeTheLogPathIsKnown) {
  capture_stdout();
  // The second argument asks for the line to be printed, the third marks it important, which
  // copies it to content.log.
  log_util::info("early", true, true);
  log_util::request_error("early", true);
  log_util::process_error("early", true);
  log_util::quotes_info("early");
  EXPECT_FALSE(fs::exists(dir_));
  // True without any waiting, because lines logged before the path is known are discarded and
  // never queued.
  EXPECT_TRUE(log_util::flush_for(std::chrono::milliseconds(0)));

  set_log_path();
  log_util::info("now");
  flush();
  ASSERT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(file_lines("info.log").size(), 1u);
  EXPECT_EQ(body(file_lines("info.log").at(0)), "now");
  // The first info() creates content.log along with info.log, even though no important line was
  // logged. The other files appear only with their own first line.
  EXPECT_TRUE(fs::exists(dir_ / "content.log"));
  EXPECT_EQ(file("content.log"), "");
  EXPECT_FALSE(fs::exists(dir_ / "request.log"));
  EXPECT_FALSE(fs::exists(dir_ / "process.log"));
  EXPECT_FALSE(fs::exists(dir_ / "quote.log"));
  EXPECT_EQ(captured(), "");
}

TEST_F(LogUtilTest, EachOperationWritesItsFileAndPrintsOnRequest) {
  set_log_path();
  capture_stdout();
  log_util::info("i-plain");
  log_util::info("i-important", false, true);
  log_util::info("i-printed", true);
  log_util::request_error("r-plain");
  log_util::request_error("r-printed", true);
  log_util::process_error("p-plain");
  log_util::process_error("p-printed", true);
  log_util::quotes_info("q-plain");
  flush();

  using V = std::vector<std::string>;
  EXPECT_EQ(file_bodies("info.log"), (V{"i-plain", "i-important", "i-printed"}));
  EXPECT_EQ(file_bodies("content.log"), (V{"i-important"}));
  EXPECT_EQ(file_bodies("request.log"), (V{"r-plain", "r-printed"}));
  EXPECT_EQ(file_bodies("process.log"), (V{"p-plain", "p-printed"}));
  EXPECT_EQ(file_bodies("quote.log"), (V{"q-plain"}));

  // The important line is the very same line, stamp included.
  EXPECT_EQ(file_lines("content.log").at(0), file_lines("info.log").at(1));

  // Printed lines are exactly the file lines, in order.
  const std::string expected =
      file_lines("info.log").at(2) + "\n" + file_lines("request.log").at(1) + "\n" + file_lines("process.log").at(1) + "\n";
  // Printing follows the writing of the files, so flush() does not cover it and the output is
  // polled. Waiting for at least the expected size lets surplus output reach the exact comparison
  // below.
  EXPECT_TRUE(eventually([&] { return captured().size() >= expected.size(); }));
  EXPECT_EQ(captured(), expected);
}

TEST_F(LogUtilTest, ValuesAreWrittenInTheirStandardText) {
  set_log_path();
  log_util::info(lib::Json(nullptr));
  log_util::info(true);
  log_util::info(0.1);
  log_util::info(3);
  log_util::info(lib::Json::parse(R"({"a": [1, "x"], "b": 3.0})"));
  log_util::info(std::string("text"));
  log_util::info(std::string_view("中文"));
  flush();
  std::vector<std::string> got;
  for (const auto& line : file_lines("info.log")) got.push_back(body(line));
  // The texts follow Python's notation: null is None, true is True, and strings are quoted inside
  // a container but not on their own.
  EXPECT_EQ(got, (std::vector<std::string>{"None", "True", "0.1", "3", "{'a': [1, 'x'], 'b': 3.0}", "text", "中文"}));
}

TEST_F(LogUtilTest, LineEndsInsideTheTextMakeSeveralPhysicalLines) {
  set_log_path();
  // One call gets one stamp, on its first physical line. That is why the second and third lines
  // are compared as they stand, without body().
  log_util::info("first\nsecond\nthird");
  flush();
  const auto lines = file_lines("info.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(body(lines[0]), "first");
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2], "third");
}

TEST_F(LogUtilTest, NowTimeStrIsLocalTimeToTheSecond) {
  // regex_match needs the entire text to fit, so a fraction of a second or a trailing blank would
  // fail.
  EXPECT_TRUE(std::regex_match(log_util::now_time_str(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST_F(LogUtilTest, RotationDueTestCountsCharactersOfTheLinePlusOne) {
  constexpr std::uint64_t limit = 1000;
  log_util::set_file_size(limit);
  fs::create_directories(dir_);
  // 900 characters. A line of 99 plus its line end gives 900 + 99 + 1 = 1000, which reaches the
  // limit and rotates; a line of 98 gives 999 and does not.
  const std::string old(limit - 100, 'o');
  struct Case {
    std::size_t line_chars;
    bool rotates;
  };
  for (const Case k : {Case{99, true}, Case{98, false}}) {
    SCOPED_TRACE(k.line_chars);
    log_util::reset_for_tests();
    log_util::set_file_size(limit);
    fs::remove(dir_ / "info.log.1");
    // Written before the logger opens the file, so the test also relies on the size of existing
    // content being counted.
    std::ofstream(dir_ / "info.log", std::ios::binary | std::ios::trunc) << old;
    set_log_path();
    log_util::info(std::string(k.line_chars - 20, 'x'));  // the stamp and its blank take 20
    flush();
    if (k.rotates) {
      EXPECT_EQ(gunzip_file(dir_ / "info.log.1"), old);
      EXPECT_EQ(file("info.log").size(), k.line_chars + 1);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "info.log.1"));
      EXPECT_EQ(file("info.log").size(), limit - 100 + k.line_chars + 1);
    }
  }
}

TEST_F(LogUtilTest, MultiByteTextIsCountedInCharacters) {
  log_util::set_file_size(200);
  set_log_path();
  // 20 + 50 characters, 20 + 150 bytes: no rotation.
  std::string wide;
  // Each of these characters takes three bytes in UTF-8, hence 150 bytes for 50 characters.
  for (int i = 0; i < 50; ++i) wide += "中";
  log_util::info(wide);
  flush();
  EXPECT_FALSE(fs::exists(dir_ / "info.log.1"));
  // 171 bytes in the file + 71 characters reaches 200: rotates.
  log_util::info(wide);
  flush();
  EXPECT_TRUE(fs::exists(dir_ / "info.log.1"));
  EXPECT_EQ(file_lines("info.log").size(), 1u);
}

TEST_F(LogUtilTest, ElevenRotationsKeepTheTenNewestBackups) {
  // A 40-character line fits an empty file but not a second one.
  log_util::set_file_size(60);
  set_log_path();
  // 5 + 2 + 13 = 20 characters, 40 with the stamp and 41 with the line end. 41 stays below the
  // limit of 60 and 82 does not, so each line after the first causes exactly one rotation.
  auto text = [](int i) { return std::string("line-") + (i < 10 ? "0" : "") + std::to_string(i) + std::string(13, '.'); };
  for (int i = 1; i <= 12; ++i) {
    log_util::info(text(i));
    // Flushing after each line lets its compression finish. A rotation that falls due during a
    // running compression is put off, and two lines would then share a backup.
    flush();
  }
  EXPECT_EQ(body(file_lines("info.log").at(0)), text(12));
  for (int b = 1; b <= 10; ++b) {
    SCOPED_TRACE(b);
    const fs::path backup = dir_ / ("info.log." + std::to_string(b));
    ASSERT_TRUE(is_gzip(backup));
    const auto lines = lines_of(gunzip_file(backup));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(body(lines[0]), text(12 - b));
  }
  EXPECT_FALSE(fs::exists(dir_ / "info.log.11"));
  // Backups are gzip data under the bare number, without a .gz ending.
  EXPECT_FALSE(fs::exists(dir_ / "info.log.1.gz"));
  // content.log keeps five.
  for (int i = 1; i <= 8; ++i) {
    log_util::info(text(i), false, true);
    flush();
  }
  EXPECT_TRUE(fs::exists(dir_ / "content.log.5"));
  EXPECT_FALSE(fs::exists(dir_ / "content.log.6"));
  EXPECT_EQ(body(lines_of(gunzip_file(dir_ / "content.log.5")).at(0)), text(3));
}

TEST_F(LogUtilTest, LineLongerThanTheLimitGoesWholeIntoAFreshFile) {
  log_util::set_file_size(50);
  set_log_path();
  const std::string long_text(200, 'L');
  log_util::info(long_text);
  flush();
  EXPECT_EQ(body(file("info.log")), long_text + "\n");
  EXPECT_EQ(file_lines("info.log").size(), 1u);
  ASSERT_TRUE(is_gzip(dir_ / "info.log.1"));
  // The size test makes no exception for an empty file: 0 + 220 + 1 exceeds 50, so the empty file
  // was rotated and became an empty backup.
  EXPECT_EQ(gunzip_file(dir_ / "info.log.1"), "");
}

TEST_F(LogUtilTest, FailedCompressionKeepsTheContentAndTheNextRotationRetriesIt) {
  log_util::set_file_size(60);
  fs::create_directories(dir_);
  const std::string live = "live content that must survive a failed rotation ......\n";
  std::ofstream(dir_ / "info.log", std::ios::binary) << live;
  // Number 1 is left free on purpose, so that the test also shows how backups move when there is a
  // gap.
  for (int b : {2, 3}) {
    gzFile out = gzopen((dir_ / ("info.log." + std::to_string(b))).c_str(), "wb");
    gzputs(out, ("backup " + std::to_string(b)).c_str());
    gzclose(out);
  }
  // The compressed copy cannot be created: its name is a link into a directory that does not exist.
  fs::create_symlink(root_ / "missing" / "target", dir_ / "info.log.pending.gz");
  set_log_path();
  ::fflush(stderr);
  // 40 characters: each line rotates the file it meets.
  auto text = [](int i) { return "rotating line " + std::to_string(i) + std::string(5, '.'); };

  // The file rotates; its old content fails to compress and stays aside, whole.
  log_util::info(text(1));
  flush();
  EXPECT_EQ(body(file("info.log")), text(1) + "\n");
  // The rotated content waits under the .pending name until a compressed copy of it exists, so a
  // failed compression loses nothing.
  EXPECT_EQ(file("info.log.pending"), live);
  EXPECT_FALSE(fs::exists(dir_ / "info.log.1"));

  // The next rotation retries that compression first; failing again, it drops its line.
  log_util::info(text(2));
  flush();
  EXPECT_EQ(body(file("info.log")), text(1) + "\n");
  EXPECT_EQ(file("info.log.pending"), live);
  EXPECT_FALSE(fs::exists(dir_ / "info.log.1"));

  // remove() deletes the link itself and does not follow it, after which the compressed copy can
  // be created.
  fs::remove(dir_ / "info.log.pending.gz");
  log_util::info(text(3));
  flush();
  EXPECT_EQ(body(file("info.log")), text(3) + "\n");
  EXPECT_EQ(body(gunzip_file(dir_ / "info.log.1")), text(1) + "\n");
  EXPECT_EQ(gunzip_file(dir_ / "info.log.2"), live);
  EXPECT_EQ(gunzip_file(dir_ / "info.log.3"), "backup 2");
  EXPECT_EQ(gunzip_file(dir_ / "info.log.4"), "backup 3");
  EXPECT_FALSE(fs::exists(dir_ / "info.log.pending"));
  EXPECT_FALSE(fs::exists(dir_ / "info.log.pending.gz"));
}

TEST_F(LogUtilTest, ContentAnEarlierRunLeftUncompressedBecomesTheNewestBackup) {
  auto write_gzip = [](const fs::path& path, const std::string& content) {
    gzFile out = gzopen(path.c_str(), "wb");
    gzwrite(out, content.data(), static_cast<unsigned>(content.size()));
    gzclose(out);
  };
  const std::string content = "rotated before the end of the last run\n";
  // Each case is a state in which a run can end between moving a file aside and numbering its
  // backup. All must lead to the same files.
  struct Case {
    const char* what;
    bool pending;        // the rotated content, not yet compressed
    const char* packed;  // its compressed copy: absent, complete, or cut off
  };
  for (const Case k : {Case{"rotated only", true, nullptr}, Case{"compressed, not yet a backup", false, "complete"},
                       Case{"cut off while compressing", true, "cut off"}}) {
    SCOPED_TRACE(k.what);
    log_util::reset_for_tests();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_gzip(dir_ / "info.log.1", "older backup");
    if (k.pending) std::ofstream(dir_ / "info.log.pending", std::ios::binary) << content;
    if (k.packed && std::string(k.packed) == "complete") write_gzip(dir_ / "info.log.pending.gz", content);
    if (k.packed && std::string(k.packed) == "cut off") {
      // Just the beginning of a gzip header. The explicit length is needed because the bytes end
      // in a zero. As the uncompressed content is still there, the content is compressed afresh
      // and this fragment is not used.
      std::ofstream(dir_ / "info.log.pending.gz", std::ios::binary) << std::string("\x1f\x8b\x08\x00", 4);
    }
    set_log_path();
    // The file is far from full, so it is the first line after a start, not a rotation, that
    // brings the leftovers in order.
    log_util::info("after the restart");
    flush();
    EXPECT_EQ(body(file("info.log")), "after the restart\n");
    EXPECT_EQ(gunzip_file(dir_ / "info.log.1"), content);
    EXPECT_EQ(gunzip_file(dir_ / "info.log.2"), "older backup");
    EXPECT_FALSE(fs::exists(dir_ / "info.log.3"));
    EXPECT_FALSE(fs::exists(dir_ / "info.log.pending"));
    EXPECT_FALSE(fs::exists(dir_ / "info.log.pending.gz"));
  }
}

TEST_F(LogUtilTest, SetUpFailureDoesNotThrowAndIsRetried) {
  // A log path whose directory cannot be made: a regular file stands in its place.
  std::ofstream(dir_) << "not a directory";
  set_log_path();
  EXPECT_NO_THROW(log_util::info("lost"));
  EXPECT_NO_THROW(log_util::process_error("lost"));
  // The lost lines were never queued, so there is nothing to wait for.
  EXPECT_TRUE(log_util::flush_for(std::chrono::milliseconds(0)));
  // No reset follows: the next call must try again to set up the directory by itself.
  fs::remove(dir_);
  log_util::info("found");
  flush();
  ASSERT_EQ(file_lines("info.log").size(), 1u);
  EXPECT_EQ(body(file_lines("info.log")[0]), "found");
}

TEST_F(LogUtilTest, FilesStayWhereTheyWereOpened) {
  set_log_path();
  log_util::info("a");
  const fs::path second_root = root_ / "second";
  fs::create_directories(second_root);
  // info.log is already open and stays in the first directory. process.log has not been used yet,
  // so its first line opens it under the new path.
  conf::process_config::get().log_path.set(second_root.string());
  log_util::info("b");
  log_util::process_error("c");
  flush();
  EXPECT_EQ(file_lines("info.log").size(), 2u);
  EXPECT_FALSE(fs::exists(dir_ / "process.log"));
  EXPECT_EQ(lines_of(read_file(second_root / "korvalin_log" / "process.log")).size(), 1u);
}

TEST_F(LogUtilTest, GetLogGivesOneWriterPerPath) {
  const std::string dir = (root_ / "a" / "b").string();
  log_util::FileWriter& first = log_util::get_log(dir, "x.log", log_util::INFO, 3);
  // The level 50 and the 7 backups have no effect, since the first call for a path settles both.
  log_util::FileWriter& again = log_util::get_log(dir, "x.log", 50, 7);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.backups(), 3);
  EXPECT_EQ(first.level(), log_util::INFO);
  EXPECT_EQ(first.name(), dir + "/x.log");
  EXPECT_TRUE(fs::exists(root_ / "a" / "b" / "x.log"));
  EXPECT_NE(&log_util::get_log(dir, "y.log"), &first);
}

// The level test before a costly line: "info.log" opened above the lines'
// level takes none, and info_enabled() says so before any is built.
TEST_F(LogUtilTest, InfoIsEnabledOnlyWhereInfoLogTakesItsLines) {
  // Without a log path no line can be written, so the answer is no.
  EXPECT_FALSE(log_util::info_enabled());
  set_log_path();
  // Opens info.log ahead of the first info(), which then finds this writer with its higher level
  // instead of making one at its usual level.
  log_util::get_log(dir_.string(), "info.log", log_util::INFO + 10, 10);
  EXPECT_FALSE(log_util::info_enabled());
  log_util::info("unwritten");
  flush();
  EXPECT_EQ(file("info.log"), "");
  log_util::reset_for_tests();
  set_log_path();
  EXPECT_TRUE(log_util::info_enabled());
}

TEST_F(LogUtilTest, FullQueueDropsTheLineAtOnceAndItsFileSaysHowManyWereDropped) {
  // Room is counted in entries per file. "1" takes one and is still queued during the stall; "2"
  // is important and takes two, for info.log and content.log, which makes 3.
  log_util::set_log_queue_size(3);
  WriterGate gate;
  gate.install();
  set_log_path();
  capture_stdout();
  log_util::info("1");
  gate.wait_stalled();
  log_util::info("2", true, true);  // fills the queue
  // None of these waits for the stalled writer: each line is counted per file.
  log_util::info("3", true, true);
  log_util::request_error("4");
  log_util::info("5");
  // With a zero timeout this only asks whether lines are waiting, and they are while the writer is
  // stalled.
  EXPECT_FALSE(log_util::flush_for(std::chrono::milliseconds(0)));
  gate.open();
  flush();
  log_util::info("6");
  log_util::request_error("7");
  flush();

  using V = std::vector<std::string>;
  // The note says that the log queue was full and how many lines were dropped. info.log lost "3"
  // and "5", content.log lost "3" and request.log lost "4". A note stands after the lines that
  // were queued and before those logged later.
  EXPECT_EQ(file_bodies("info.log"), (V{"1", "2", "日志队列已满，丢弃了 2 行日志", "6"}));
  EXPECT_EQ(file_bodies("content.log"), (V{"2", "日志队列已满，丢弃了 1 行日志"}));
  EXPECT_EQ(file_bodies("request.log"), (V{"日志队列已满，丢弃了 1 行日志", "7"}));
  // Printing has a queue of its own: a line lost to the files is still printed.
  ASSERT_TRUE(eventually([&] { return lines_of(captured()).size() == 2; }));
  EXPECT_EQ(body(lines_of(captured())[0]), "2");
  EXPECT_EQ(body(lines_of(captured())[1]), "3");
}

TEST_F(LogUtilTest, OnePassOfTheWriterTakesEverythingQueuedMeanwhile) {
  WriterGate gate;
  gate.install();
  set_log_path();
  log_util::info("0");
  gate.wait_stalled();
  for (int i = 1; i < 300; ++i) {
    // Even numbers from 2 to 298 are important, which gives content.log its 149 lines. Together
    // with "0", 748 entries are queued, and the default queue must hold them all.
    log_util::info(std::to_string(i), false, i % 2 == 0);
    log_util::quotes_info(std::to_string(i));
  }
  gate.open();
  flush();
  // The callers of the stall never woke the busy writer, and it took all they queued in one pass.
  EXPECT_EQ(gate.passes(), 1);
  EXPECT_EQ(file_lines("info.log").size(), 300u);
  EXPECT_EQ(file_lines("content.log").size(), 149u);
  EXPECT_EQ(file_lines("quote.log").size(), 299u);
  log_util::info("later");
  flush();
  // The count goes up by one for the later line, so the single pass above was not a counter that
  // had stopped.
  EXPECT_EQ(gate.passes(), 2);
}

TEST_F(LogUtilTest, LinesWhileTheWriterGathersWakeItOnlyForAPrintAHalfFullQueueOrAFlush) {
  // Long enough that only a caller can end the gathering within the test.
  log_util::detail::set_gather_time_for_tests(std::chrono::minutes(10));
  set_log_path();
  log_util::info("first");
  ASSERT_TRUE(eventually([&] { return file_lines("info.log").size() == 1; }));
  // The writer has just written and now gathers.
  const std::uint64_t woken = log_util::detail::writer_wakes_for_tests();

  // The writer is gathering for ten minutes, so these lines stay in the queue; neither the wake
  // count nor the file may change.
  for (int i = 0; i < 100; ++i) log_util::info(std::to_string(i));
  EXPECT_EQ(log_util::detail::writer_wakes_for_tests(), woken);
  EXPECT_EQ(file_lines("info.log").size(), 1u);
  // A flush ends the gathering early; otherwise it would run into its 20 s limit.
  flush();
  std::vector<std::string> expected{"first"};
  for (int i = 0; i < 100; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(file_bodies("info.log"), expected);

  // After a flush the writer gathers or sleeps; either way a line to print wakes it.
  ASSERT_TRUE(eventually([] { return log_util::detail::writer_idle_for_tests(); }));
  capture_stdout();
  log_util::info("shown", true);
  const bool shown = eventually([&] { return lines_of(captured()).size() == 1; });
  // Put back before the assertion, so that a failure message goes to the real output.
  restore_stdout();
  ASSERT_TRUE(shown);
  EXPECT_EQ(body(lines_of(captured())[0]), "shown");
  // One more than before, for the printed line. The flush in between ended the gathering too, but
  // is not part of this count.
  EXPECT_EQ(log_util::detail::writer_wakes_for_tests(), woken + 1);

  log_util::set_log_queue_size(10);
  // Having written the printed line, it gathers.
  ASSERT_TRUE(eventually([] { return log_util::detail::writer_gathering_for_tests(); }));
  // Half of the queue of 10 is 5: four lines leave the writer alone and the fifth, "q4", wakes it.
  for (int i = 0; i < 4; ++i) log_util::info("q" + std::to_string(i));
  EXPECT_EQ(log_util::detail::writer_wakes_for_tests(), woken + 1);
  log_util::info("q4");
  EXPECT_EQ(log_util::detail::writer_wakes_for_tests(), woken + 2);
  // "first", the 100 numbers, "shown" and the five q lines add up to 107.
  ASSERT_TRUE(eventually([&] { return file_lines("info.log").size() == 107; }));
  EXPECT_EQ(file_bodies("info.log").back(), "q4");
}

TEST_F(LogUtilTest, LinesQueuedWhileTheWriterGathersAreWrittenWithoutAFlush) {
  set_log_path();
  for (int i = 0; i < 50; ++i) {
    log_util::info(std::to_string(i));
    // Short pauses spread the lines over time, so some can arrive while the writer is gathering.
    // No flush is used, as the writer has to end its gathering by itself.
    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(eventually([&] { return file_lines("info.log").size() == 50; }));
  EXPECT_EQ(file_bodies("info.log").back(), "49");
}

TEST_F(LogUtilTest, CompressionOfARotatedFileHoldsUpNeitherCallersNorTheWriter) {
  log_util::set_file_size(300);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> compressed;
  // Records the name, then blocks the compression until `release` is set. The flag stays set, so
  // the second compression is not held up.
  log_util::detail::set_compression_hook_for_tests([&](const std::string& name) {
    std::unique_lock<std::mutex> lock(m);
    compressed.push_back(name);
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  set_log_path();
  // 40 characters a line: the eighth takes the file to 300 bytes and rotates it.
  auto text = [](int i) { return "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(13, '.'); };
  for (int i = 0; i < 10; ++i) log_util::info(text(i));
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !compressed.empty(); });
  }
  // While that compression stalls, lines go on into the live file, past its size.
  for (int i = 10; i < 30; ++i) log_util::info(text(i));
  // Only the queue is waited for. The fixture's flush() would also wait for the compression, which
  // is blocked here on purpose.
  ASSERT_TRUE(log_util::flush_for(std::chrono::seconds(20)));
  EXPECT_FALSE(fs::exists(dir_ / "info.log.1"));
  std::vector<std::string> expected;
  for (int i = 7; i < 30; ++i) expected.push_back(text(i));
  EXPECT_EQ(file_bodies("info.log"), expected);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  }
  flush();
  expected.clear();
  for (int i = 0; i < 7; ++i) expected.push_back(text(i));
  EXPECT_EQ(bodies(lines_of(gunzip_file(dir_ / "info.log.1"))), expected);

  // The rotation held back meanwhile comes with the next line.
  log_util::info(text(30));
  flush();
  expected.clear();
  for (int i = 7; i < 30; ++i) expected.push_back(text(i));
  // All 23 lines, 943 bytes, form one backup: during a compression the live file may outgrow its
  // limit and is then rotated as a whole.
  EXPECT_EQ(bodies(lines_of(gunzip_file(dir_ / "info.log.1"))), expected);
  EXPECT_EQ(file_bodies("info.log"), std::vector<std::string>{text(30)});
  EXPECT_EQ(lines_of(gunzip_file(dir_ / "info.log.2")).size(), 7u);
  // The hook fills `compressed` from another thread under this mutex, so reading it takes the same
  // lock.
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(compressed, (std::vector<std::string>{(dir_ / "info.log").string(), (dir_ / "info.log").string()}));
}

TEST_F(LogUtilTest, PrintingWaitsUntilQueuedLinesAreWritten) {
  capture_stdout();
  WriterGate gate;
  gate.install();
  set_log_path();
  log_util::info("a", true);
  gate.wait_stalled();
  log_util::info("b");
  log_util::request_error("c", true);
  log_util::info("d");
  // Check, at every pass, that nothing is printed while lines still wait.
  std::atomic<bool> printed_early{false};
  // Takes the place of the gate's hook while the writer is still stalled in it, so this check
  // starts with the following pass.
  log_util::detail::set_writer_pass_hook_for_tests([&] {
    // "a", "b" and "d" make three lines in info.log and "c" one in request.log. Any output seen
    // before all four are in their files came too early.
    if (!captured().empty() && (file_lines("info.log").size() < 3 || file_lines("request.log").size() < 1)) {
      printed_early = true;
    }
  });
  gate.open();
  flush();
  ASSERT_TRUE(eventually([&] { return lines_of(captured()).size() == 2; }));
  EXPECT_FALSE(printed_early.load());
  const auto printed = lines_of(captured());
  EXPECT_EQ(printed[0], file_lines("info.log").at(0));
  EXPECT_EQ(printed[1], file_lines("request.log").at(0));
}

TEST_F(LogUtilTest, WriterErrorIsReportedAndTheWriterGoesOn) {
  capture_stdout();
  std::atomic<int> failures{1};
  log_util::detail::set_writer_pass_hook_for_tests([&] {
    // fetch_sub returns the old value, so the first pass sees 1 and throws, while later passes see
    // 0 or less and go on.
    if (failures.fetch_sub(1) > 0) throw std::runtime_error("boom");
  });
  set_log_path();
  log_util::info("after the error");
  flush();
  // The error struck before the pass took the queue, so the line was still there for the next
  // pass.
  EXPECT_EQ(body(file_lines("info.log").at(0)), "after the error");
  ASSERT_TRUE(eventually([&] { return !captured().empty(); }));
  EXPECT_EQ(captured(), "Log thread error: boom\n");
}

TEST_F(LogUtilTest, ConcurrentFirstCallsMakeOneWriterPerFile) {
  set_log_path();
  constexpr int threads = 8, per_thread = 200;
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      // Holds all threads back so that their first calls, which create the writers, collide as
      // closely as possible.
      while (ready.load() < threads) {
      }
      for (int i = 0; i < per_thread; ++i) {
        log_util::info("t" + std::to_string(t) + "-" + std::to_string(i), false, i % 2 == 0);
      }
    });
  }
  for (auto& th : pool) th.join();
  flush();
  // A multiset keeps duplicates, so a line written twice shows up in both the size and the count.
  std::multiset<std::string> info, content;
  for (const auto& line : file_lines("info.log")) info.insert(body(line));
  for (const auto& line : file_lines("content.log")) content.insert(body(line));
  EXPECT_EQ(info.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(content.size(), static_cast<std::size_t>(threads * per_thread / 2));
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      ASSERT_EQ(info.count("t" + std::to_string(t) + "-" + std::to_string(i)), 1u);
    }
  }
}

TEST_F(LogUtilTest, LinesOfManyThreadsAreAllWrittenEachInItsOrderAcrossRotations) {
  constexpr int threads = 6, per_thread = 1500;
  // Room for every entry: nothing may be dropped here.
  log_util::set_log_queue_size(threads * per_thread * 3);
  // An entry is at most 28 bytes, so the 9000 lines of info.log come to about 250 KB. That is
  // several rotations, but fewer than its ten backups, so none of the history is pushed out.
  log_util::set_file_size(64 * 1024);
  set_log_path();
  on_threads(threads, [](int t) {
    for (int i = 0; i < per_thread; ++i) {
      const std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
      log_util::info(text, false, i % 3 == 0);
      if (i % 4 == 0) log_util::process_error(text);
    }
  });
  flush();
  struct Case {
    const char* file;
    int every;
  };
  for (const Case k : {Case{"info.log", 1}, Case{"content.log", 3}, Case{"process.log", 4}}) {
    SCOPED_TRACE(k.file);
    std::vector<std::string> rest;
    const auto got = by_thread(history(dir_, k.file), &rest);
    // Anything left over would be a damaged line or a note about dropped lines.
    EXPECT_EQ(rest, std::vector<std::string>{});
    std::vector<int> expected;
    // Rebuilds the numbers each thread sent to this file: 0, 3, 6 and so on for content.log,
    // matching the `i % 3 == 0` test above.
    for (int i = 0; i < per_thread; i += k.every) expected.push_back(i);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(threads));
    // Order is promised within a thread only. Lines of different threads may mix freely, so each
    // thread's list is compared separately.
    for (const auto& [t, numbers] : got) EXPECT_EQ(numbers, expected) << "thread " << t;
  }
  EXPECT_TRUE(fs::exists(dir_ / "info.log.1"));
}

TEST_F(LogUtilTest, UnderATinyQueueEveryLineIsWrittenOrCountedInANote) {
  constexpr int threads = 4, per_thread = 3000;
  // Eight places for four threads that log without pause, so the writer is likely to fall behind
  // and lines to be dropped.
  log_util::set_log_queue_size(8);
  set_log_path();
  on_threads(threads, [](int t) {
    for (int i = 0; i < per_thread; ++i) log_util::info("t" + std::to_string(t) + " " + std::to_string(i));
  });
  flush();
  std::vector<std::string> notes;
  const auto got = by_thread(history(dir_, "info.log"), &notes);
  static const std::regex note(R"(日志队列已满，丢弃了 (\d+) 行日志)");
  std::uint64_t written = 0, dropped = 0;
  for (const auto& n : notes) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(n, m, note)) << n;
    EXPECT_GT(std::stoull(m[1]), 0u);
    dropped += std::stoull(m[1]);
  }
  for (const auto& [t, numbers] : got) {
    written += numbers.size();
    // Sorted and without equal neighbours means strictly rising: gaps from dropped lines are fine,
    // repeated or swapped lines are not.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
        << "thread " << t;
  }
  // Each of the 12000 lines is accounted for exactly once, either in the file or in the number of
  // a note.
  EXPECT_EQ(written + dropped, static_cast<std::uint64_t>(threads * per_thread));
}

TEST_F(LogUtilTest, ShutdownWritesOutQueuedLines) {
  // Without a writer the hook only clears the run flag.
  EXPECT_NO_THROW(log_util::shutdown_log_thread());

  WriterGate gate;
  gate.install();
  set_log_path();
  log_util::info("0");
  gate.wait_stalled();
  for (int i = 1; i < 500; ++i) log_util::info(std::to_string(i));
  // The shutdown below waits for the stalled writer, so another thread has to open the gate. The
  // delay gives the shutdown time to begin while all the lines are still queued.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
  });
  log_util::shutdown_log_thread();
  opener.join();
  // Read without a flush, because the shutdown itself must have written everything.
  EXPECT_EQ(file_lines("info.log").size(), 500u);
}

TEST_F(LogUtilTest, NormalExitWritesEveryQueuedLine) {
  // With small files the exit also waits for the compressions it caused.
  for (const std::uint64_t file_size : {log_util::FILE_SIZE, std::uint64_t{20000}}) {
    SCOPED_TRACE(file_size);
    // Clears the first round's files, which would otherwise be counted again in the second.
    fs::remove_all(dir_);
    set_log_path();
    // std::exit would end the test program itself, so the logging and the exit take place in a
    // child and the parent examines the files afterwards.
    const int status = support::run_in_child([file_size] {
      log_util::set_file_size(file_size);
      for (int i = 0; i < 3000; ++i) log_util::info("t0 " + std::to_string(i));
      std::exit(0);  // runs the exit hook
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto got = by_thread(history(dir_, "info.log"));
    ASSERT_EQ(got.count(0), 1u);
    ASSERT_EQ(got.at(0).size(), 3000u);
    EXPECT_EQ(got.at(0).back(), 2999);
    EXPECT_TRUE(std::is_sorted(got.at(0).begin(), got.at(0).end()));
    // A leftover here would mean that the process ended before its last compression was done.
    EXPECT_FALSE(fs::exists(dir_ / "info.log.pending"));
    // 3000 lines take at most 84,000 bytes. That passes 20,000 several times, but the default size
    // is expected not to rotate at all.
    EXPECT_EQ(fs::exists(dir_ / "info.log.1"), file_size != log_util::FILE_SIZE);
  }
}

TEST_F(LogUtilTest, PrintingNeverBlocksOnAnUnreadStdout) {
  set_log_path();
  const int status = support::run_in_child([] {
    int fds[2];
    // The exit code is how the child reports to the parent; 10, 11 and 12 tell which step failed.
    if (pipe(fds) != 0) _exit(10);
    dup2(fds[1], 1);  // the read end stays open and is never read
    const std::string block(4096, 'x');
    // Fills the pipe until it takes no more, so an ordinary blocking write by the writer would
    // hang for good.
    while (lib::console::write_nonblocking(lib::console::Stream::Out, block) > 0) {
    }
    for (int i = 0; i < 20; ++i) log_util::info("printed " + std::to_string(i), true);
    // The pass that wrote these lines prints them next, into the full pipe.
    if (!log_util::flush_for(std::chrono::seconds(20))) _exit(11);
    // Only a later pass writes this line: the writer must have got past printing.
    log_util::info("last");
    // _exit runs no exit hook, so "last" can only have reached the file through this flush.
    _exit(log_util::flush_for(std::chrono::seconds(20)) ? 0 : 12);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(body(file_lines("info.log").back()), "last");
}

}  // namespace
