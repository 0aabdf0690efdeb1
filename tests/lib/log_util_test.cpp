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

bool is_gzip(const fs::path& path) {
  const std::string raw = read_file(path);
  return raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0x1f && static_cast<unsigned char>(raw[1]) == 0x8b;
}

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
  return line.substr(20);
}

// Waits, at most 20 s, for a condition that a correct writer soon makes true.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Stalls the writer at the top of its next pass until released.
class WriterGate {
 public:
  void install() {
    log_util::detail::set_writer_pass_hook_for_tests([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      stalled_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    });
  }
  void wait_stalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stalled_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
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
    restore_stdout();
    log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  void set_log_path() { conf::process_config::get().log_path.set(root_.string()); }
  std::string file(const std::string& name) { return read_file(dir_ / name); }
  std::vector<std::string> file_lines(const std::string& name) { return lines_of(file(name)); }
  void flush() { ASSERT_TRUE(log_util::flush_for(std::chrono::seconds(20))); }

  // Sends standard output to a file for the rest of the test.
  void capture_stdout() {
    fflush(stdout);
    saved_stdout_ = dup(1);
    const int fd = ::open((root_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    ::close(fd);
  }
  std::string captured() { return read_file(root_ / "stdout.txt"); }
  void restore_stdout() {
    if (saved_stdout_ < 0) return;
    fflush(stdout);
    dup2(saved_stdout_, 1);
    ::close(saved_stdout_);
    saved_stdout_ = -1;
  }

  support::TempDir temp_;
  const fs::path root_ = temp_.path();
  const fs::path dir_ = root_ / "korvalin_log";
  int saved_stdout_ = -1;
};

TEST_F(LogUtilTest, NothingHappensBeforeTheLogPathIsKnown) {
  capture_stdout();
  log_util::info("early", true, true);
  log_util::request_error("early", true);
  log_util::process_error("early", true);
  log_util::quotes_info("early");
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_TRUE(log_util::flush_for(std::chrono::milliseconds(0)));

  set_log_path();
  log_util::info("now");
  flush();
  ASSERT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(file_lines("info.log").size(), 1u);
  EXPECT_EQ(body(file_lines("info.log").at(0)), "now");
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

  auto bodies = [&](const std::string& name) {
    std::vector<std::string> out;
    for (const auto& line : file_lines(name)) out.push_back(body(line));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(bodies("info.log"), (V{"i-plain", "i-important", "i-printed"}));
  EXPECT_EQ(bodies("content.log"), (V{"i-important"}));
  EXPECT_EQ(bodies("request.log"), (V{"r-plain", "r-printed"}));
  EXPECT_EQ(bodies("process.log"), (V{"p-plain", "p-printed"}));
  EXPECT_EQ(bodies("quote.log"), (V{"q-plain"}));

  // The important line is the very same line, stamp included.
  EXPECT_EQ(file_lines("content.log").at(0), file_lines("info.log").at(1));

  // Printed lines are exactly the file lines, in order.
  const std::string expected =
      file_lines("info.log").at(2) + "\n" + file_lines("request.log").at(1) + "\n" + file_lines("process.log").at(1) + "\n";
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
  EXPECT_EQ(got, (std::vector<std::string>{"None", "True", "0.1", "3", "{'a': [1, 'x'], 'b': 3.0}", "text", "中文"}));
}

TEST_F(LogUtilTest, LineEndsInsideTheTextMakeSeveralPhysicalLines) {
  set_log_path();
  log_util::info("first\nsecond\nthird");
  flush();
  const auto lines = file_lines("info.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(body(lines[0]), "first");
  EXPECT_EQ(lines[1], "second");
  EXPECT_EQ(lines[2], "third");
}

TEST_F(LogUtilTest, NowTimeStrIsLocalTimeToTheSecond) {
  EXPECT_TRUE(std::regex_match(log_util::now_time_str(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST_F(LogUtilTest, RotationDueTestCountsCharactersOfTheLinePlusOne) {
  constexpr std::uint64_t limit = 1000;
  log_util::set_file_size(limit);
  fs::create_directories(dir_);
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
  auto text = [](int i) { return std::string("line-") + (i < 10 ? "0" : "") + std::to_string(i) + std::string(13, '.'); };
  for (int i = 1; i <= 12; ++i) log_util::info(text(i));
  flush();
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
  EXPECT_FALSE(fs::exists(dir_ / "info.log.1.gz"));
  // content.log keeps five.
  for (int i = 1; i <= 8; ++i) log_util::info(text(i), false, true);
  flush();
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
  EXPECT_EQ(gunzip_file(dir_ / "info.log.1"), "");
}

TEST_F(LogUtilTest, FailedRotationDropsTheLineAndKeepsOlderBackups) {
  log_util::set_file_size(60);
  fs::create_directories(dir_);
  const std::string live = "live content that must survive a failed rotation ......\n";
  std::ofstream(dir_ / "info.log", std::ios::binary) << live;
  for (int b : {2, 3}) {
    gzFile out = gzopen((dir_ / ("info.log." + std::to_string(b))).c_str(), "wb");
    gzputs(out, ("backup " + std::to_string(b)).c_str());
    gzclose(out);
  }
  // Backup 1 cannot be created: it is a link into a directory that does not exist.
  fs::create_symlink(root_ / "missing" / "target", dir_ / "info.log.1");
  set_log_path();
  ::fflush(stderr);
  for (int i = 0; i < 3; ++i) log_util::info("dropped " + std::to_string(i));
  flush();
  EXPECT_EQ(file("info.log"), live);
  EXPECT_EQ(gunzip_file(dir_ / "info.log.2"), "backup 2");
  EXPECT_EQ(gunzip_file(dir_ / "info.log.3"), "backup 3");
  EXPECT_FALSE(fs::exists(dir_ / "info.log.4"));

  fs::remove(dir_ / "info.log.1");
  log_util::info("kept");
  flush();
  EXPECT_EQ(body(file_lines("info.log").at(0)), "kept");
  EXPECT_EQ(gunzip_file(dir_ / "info.log.1"), live);
  EXPECT_EQ(gunzip_file(dir_ / "info.log.2"), "backup 2");
  EXPECT_EQ(gunzip_file(dir_ / "info.log.3"), "backup 3");
}

TEST_F(LogUtilTest, SetUpFailureDoesNotThrowAndIsRetried) {
  // A log path whose directory cannot be made: a regular file stands in its place.
  std::ofstream(dir_) << "not a directory";
  set_log_path();
  EXPECT_NO_THROW(log_util::info("lost"));
  EXPECT_NO_THROW(log_util::process_error("lost"));
  EXPECT_TRUE(log_util::flush_for(std::chrono::milliseconds(0)));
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
  log_util::FileWriter& again = log_util::get_log(dir, "x.log", 50, 7);
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first.backups(), 3);
  EXPECT_EQ(first.level(), log_util::INFO);
  EXPECT_EQ(first.name(), dir + "/x.log");
  EXPECT_TRUE(fs::exists(root_ / "a" / "b" / "x.log"));
  EXPECT_NE(&log_util::get_log(dir, "y.log"), &first);
}

TEST_F(LogUtilTest, FullQueueBlocksTheCallerUntilTheWriterTakesAnEntry) {
  log_util::set_log_queue_size(2);
  WriterGate gate;
  gate.install();
  set_log_path();
  log_util::info("1");
  gate.wait_stalled();
  log_util::info("2");
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    log_util::info("3");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(log_util::flush_for(std::chrono::milliseconds(0)));
  gate.open();
  caller.join();
  EXPECT_TRUE(returned.load());
  flush();
  std::vector<std::string> got;
  for (const auto& line : file_lines("info.log")) got.push_back(body(line));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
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
  log_util::detail::set_writer_pass_hook_for_tests([&] {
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
    if (failures.fetch_sub(1) > 0) throw std::runtime_error("boom");
  });
  set_log_path();
  log_util::info("after the error");
  flush();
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
      while (ready.load() < threads) {
      }
      for (int i = 0; i < per_thread; ++i) {
        log_util::info("t" + std::to_string(t) + "-" + std::to_string(i), false, i % 2 == 0);
      }
    });
  }
  for (auto& th : pool) th.join();
  flush();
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

TEST_F(LogUtilTest, ShutdownWritesOutQueuedLines) {
  // Without a writer the hook only clears the run flag.
  EXPECT_NO_THROW(log_util::shutdown_log_thread());

  WriterGate gate;
  gate.install();
  set_log_path();
  log_util::info("0");
  gate.wait_stalled();
  for (int i = 1; i < 500; ++i) log_util::info(std::to_string(i));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
  });
  log_util::shutdown_log_thread();
  opener.join();
  EXPECT_EQ(file_lines("info.log").size(), 500u);
}

TEST_F(LogUtilTest, NormalExitWritesEveryQueuedLine) {
  set_log_path();
  const int status = support::run_in_child([] {
    for (int i = 0; i < 3000; ++i) log_util::info("line " + std::to_string(i));
    std::exit(0);  // runs the exit hook
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto lines = file_lines("info.log");
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(body(lines.back()), "line 2999");
}

TEST_F(LogUtilTest, PrintingNeverBlocksOnAnUnreadStdout) {
  set_log_path();
  const int status = support::run_in_child([] {
    int fds[2];
    if (pipe(fds) != 0) _exit(10);
    dup2(fds[1], 1);  // the read end stays open and is never read
    const std::string block(4096, 'x');
    while (lib::console::write_nonblocking(lib::console::Stream::Out, block) > 0) {
    }
    std::atomic<int> passes{0};
    log_util::detail::set_writer_pass_hook_for_tests([&] { ++passes; });
    constexpr int printed = 20;
    for (int i = 0; i < printed; ++i) log_util::info("printed " + std::to_string(i), true);
    // Each pass writes one line or prints one text: after these passes every
    // text has been offered to the full pipe, and the writer must still run.
    if (!eventually([&] { return passes.load() > 2 * printed + 1; })) _exit(11);
    log_util::info("last");
    _exit(log_util::flush_for(std::chrono::seconds(20)) ? 0 : 12);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(body(file_lines("info.log").back()), "last");
}

}  // namespace
