// The engine binary driven as the desktop host drives it: launch proof on
// standard input, launch line on standard output, websocket on 127.0.0.1.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/test_host.h"

using lib::Json;
using support::ReceivedFrame;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view PONG = R"({"type":"pong"})";

bool is_pong(const ReceivedFrame& frame) { return frame.text == PONG; }

// The frames that came after `from`, as texts, for failure messages.
std::vector<std::string> texts_from(const TestHost& host, std::size_t from) {
  std::vector<std::string> texts;
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) texts.push_back(frames[i].text);
  return texts;
}

}  // namespace

TEST(EngineLaunch, ValidProofGivesExactlyOneLaunchLineAndAListener) {
  TestHost host;
  ASSERT_TRUE(host.launch());
  const auto line = host.read_launch_line();
  ASSERT_TRUE(line) << "no launch line";
  EXPECT_GE(line->port, 1000);
  EXPECT_LE(line->port, 65535);
  EXPECT_EQ(line->pid, host.pid());
  EXPECT_EQ(line->public_key.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
  // Keys in their order, with the separators the host parses.
  EXPECT_EQ(line->text.rfind("{\"port\": " + std::to_string(line->port) + ", \"pid\": " + std::to_string(line->pid) +
                                 ", \"public_key\": \"-----BEGIN PUBLIC KEY-----\\n",
                             0),
            0u)
      << line->text;
  EXPECT_TRUE(host.connect()) << "nothing listens on 127.0.0.1:" << line->port;
  EXPECT_EQ(host.read_stdout(1500ms), "") << "standard output carries more than the launch line";
  EXPECT_TRUE(host.running());
}

TEST(EngineLaunch, RefusedProofGivesNoLineAndTheProcessEndsByItself) {
  struct Case {
    const char* name;
    std::string proof;
  };
  TestHost probe;
  std::string wrong_word = probe.valid_proof();
  wrong_word.back() = wrong_word.back() == 'a' ? 'b' : 'a';
  // The engine reads its clock some time after these proofs are made: one
  // that lags only falls further behind, but one that leads comes closer, so
  // it leads by the launch's whole bound on top of the 31 s. The exact edge of
  // the 30 s is the proof check's own test.
  constexpr std::int64_t LAUNCH_BOUND = 300;  // above the waits below, all six together
  const auto made = std::chrono::steady_clock::now();
  const std::vector<Case> cases = {
      {"31 s behind", probe.valid_proof(-31)},
      {"31 s ahead, and the launch's time", probe.valid_proof(31 + LAUNCH_BOUND)},
      {"line end", probe.valid_proof() + "\n"},
      {"leading blank", " " + probe.valid_proof()},
      {"wrong word", wrong_word},
      {"empty", ""},
  };
  // Launched together: each engine takes a few seconds to end.
  std::vector<std::unique_ptr<TestHost>> hosts;
  for (const auto& c : cases) {
    hosts.push_back(std::make_unique<TestHost>());
    ASSERT_TRUE(hosts.back()->launch(c.proof)) << c.name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& host = *hosts[i];
    EXPECT_FALSE(host.read_launch_line(20s)) << cases[i].name;
    EXPECT_EQ(host.read_stdout(0ms), "") << cases[i].name;
    const auto status = host.wait_exit(20s);
    ASSERT_TRUE(status) << cases[i].name << ": the engine did not end by itself";
    // Ended by its own stop, not by a crash.
    EXPECT_TRUE(status->signalled && status->signal == SIGKILL) << cases[i].name;
  }
  // Every engine had judged its proof by now, so the lead above was enough.
  EXPECT_LT(std::chrono::steady_clock::now() - made, std::chrono::seconds(LAUNCH_BOUND));
}

TEST(EngineLaunch, ProofIsJudgedOnlyAtTheEndOfInput) {
  // The host may take its time to close its end; the proof counts from then.
  TestHost host;
  ASSERT_TRUE(host.launch(host.valid_proof(), false));
  EXPECT_FALSE(host.read_launch_line(2s)) << "announced before the end of input";
  host.close_input();
  EXPECT_TRUE(host.read_launch_line()) << "no launch line after the end of input";
}

TEST(EngineLaunch, InputThatNeverEndsIsNoProofAndTheProcessEndsByItself) {
  struct Case {
    const char* name;
    std::string input;
  };
  TestHost probe;
  const std::vector<Case> cases = {
      {"valid proof, never closed", probe.valid_proof()},
      {"nothing, never closed", ""},
      {"over 256 bytes, never closed", std::string(300, '7')},
  };
  std::vector<std::unique_ptr<TestHost>> hosts;
  for (const auto& c : cases) {
    hosts.push_back(std::make_unique<TestHost>());
    ASSERT_TRUE(hosts.back()->launch(c.input, false)) << c.name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& host = *hosts[i];
    // Standard output ends with the process, past the 30 s of the check.
    EXPECT_FALSE(host.read_launch_line(45s)) << cases[i].name;
    const auto status = host.wait_exit(15s);
    ASSERT_TRUE(status) << cases[i].name << ": the engine did not end by itself";
    EXPECT_TRUE(status->signalled && status->signal == SIGKILL) << cases[i].name;
  }
}

class EngineSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.launch());
    ASSERT_TRUE(host.read_launch_line());
    ASSERT_TRUE(host.connect());
  }
  TestHost host;
};

TEST_F(EngineSession, PingIsAnsweredWithExactlyPong) {
  for (int round = 0; round < 2; ++round) {
    // Before the key exchange, and after it.
    const std::size_t from = host.frame_count();
    ASSERT_TRUE(host.send_raw(R"({"type":"ping"})"));
    const auto pong = host.wait_frame([](const ReceivedFrame& f) { return f.type() == "pong"; }, from);
    ASSERT_TRUE(pong) << "no pong";
    EXPECT_EQ(pong->text, PONG);
    if (round == 0) {
      ASSERT_TRUE(host.key_exchange());
    }
  }
}

TEST_F(EngineSession, KeyExchangeIsAnsweredWithTheSuccessFrame) {
  const auto answer = host.key_exchange();
  ASSERT_TRUE(answer) << "no answer to the key exchange";
  const std::string expected =
      R"({"type": "response", "id": 1, "success": true, "msg": "", "code": 200, "log_key": null, )"
      R"("params": {}, "processStatus": "", "strategyStatus": ""})";
  EXPECT_EQ(lib::json_util::encode(*answer, ""), expected);
  // The text on the wire, not only its meaning.
  const auto frames = host.frames();
  ASSERT_FALSE(frames.empty());
  bool seen = false;
  for (const auto& frame : frames) seen = seen || frame.text == expected;
  EXPECT_TRUE(seen) << "the answer's text differs from " << expected;
}

TEST_F(EngineSession, MalformedFramesAreDroppedAndTheConnectionLives) {
  ASSERT_TRUE(host.key_exchange());
  const std::size_t from = host.frame_count();
  for (const char* text : {"not json at all", "{\"type\": ", R"({"type":"data"})", R"({"type":"data","id":7})",
                           R"({"type":"data","id":8,"attribute":"private"})", R"({"type":"unknown"})", R"({})",
                           R"({"type":"response","id":"1"})"}) {
    ASSERT_TRUE(host.send_raw(text)) << text;
  }
  ASSERT_TRUE(host.send_raw(R"({"type":"ping"})"));
  const auto pong = host.wait_frame(is_pong, from);
  ASSERT_TRUE(pong) << "the connection stopped answering";
  // The pong is the only thing that came back.
  EXPECT_EQ(texts_from(host, from), std::vector<std::string>{std::string(PONG)});
  EXPECT_TRUE(host.connected());
  // And commands still work.
  const auto answer = host.send_command({{"method", "has_strategy"}});
  EXPECT_TRUE(answer);
}

TEST_F(EngineSession, HasStrategyRoundTrip) {
  ASSERT_TRUE(host.key_exchange("e2e-has-strategy"));
  const auto answer = host.send_command({{"method", "has_strategy"}});
  ASSERT_TRUE(answer) << "no answer to has_strategy";
  EXPECT_EQ(answer->value("type", Json()), "response");
  EXPECT_EQ(answer->value("success", Json()), false);
  EXPECT_EQ(answer->value("code", Json()), 10005);
  EXPECT_EQ(answer->value("msg", Json()), "策略不存在");
  EXPECT_EQ(answer->value("log_key", Json()), "strategy_miss");
}

TEST_F(EngineSession, CommandsNeedAKeyAndAChannel) {
  // "private" before any key: the payload cannot be read.
  ASSERT_TRUE(host.send_raw(R"({"type":"data","id":"early","attribute":"private","data":"AAAAAAAAAAAAAAAAAAAAAA=="})"));
  const auto unread = host.wait_response("early");
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->value("code", Json()), 10007);
  EXPECT_EQ(unread->value("msg", Json()), "解密失败");

  // A readable command before the key exchange is refused by the dispatch.
  const auto plain = host.send_command({{"method", "has_strategy"}}, "plaintext");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->value("code", Json()), 10001);

  // A key without a connect id binds no channel.
  ASSERT_TRUE(host.key_exchange(""));
  const auto unbound = host.send_command({{"method", "has_strategy"}});
  ASSERT_TRUE(unbound);
  EXPECT_EQ(unbound->value("code", Json()), 10001);
  EXPECT_EQ(unbound->value("msg", Json()), "需要先传密钥");
}

TEST_F(EngineSession, ReconnectWithTheSameConnectIdBindsAgain) {
  ASSERT_TRUE(host.key_exchange("e2e-reconnect"));
  const auto again = host.reconnect();
  ASSERT_TRUE(again) << "no answer to the key exchange on the new connection";
  EXPECT_EQ(again->value("success", Json()), true);
  const auto answer = host.send_command({{"method", "has_strategy"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value("code", Json()), 10005);
}

TEST_F(EngineSession, EngineFramesComeNumberedAndEncryptedWithTheConnectionKey) {
  ASSERT_TRUE(host.key_exchange("e2e-script"));
  const std::size_t from = host.frame_count();
  // No customized strategy runs, so the engine sends the error answer itself.
  const auto answer = host.send_command({{"method", "script_request"}, {"script_id", "none"}, {"id", "s-1"}, {"extra", "x"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value("success", Json()), true) << *answer;
  const auto frame =
      host.wait_frame([](const ReceivedFrame& f) { return f.type() == "script_request"; }, from);
  ASSERT_TRUE(frame) << "no script answer came";
  EXPECT_TRUE(frame->frame.value("id", Json()).is_string());
  EXPECT_EQ(frame->frame.value("attribute", Json()), "private");
  const Json expected = {{"method", "response"}, {"code", 20002}, {"id", "s-1"}, {"extra", "x"}, {"data", Json::object()}};
  EXPECT_EQ(lib::json_util::encode(frame->payload, ""), lib::json_util::encode(expected, "?"));
}
