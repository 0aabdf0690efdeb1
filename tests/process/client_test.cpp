#include "process/client.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "lib/aes_util.h"
#include "lib/base64.h"
#include "lib/json_util.h"
#include "lib/rsa_util.h"

namespace client = process::client;
using lib::Json;

namespace {

std::string text_of(const Json& frame) { return client::frame_text(frame).value(); }

const std::string KEY = "0123456789abcdef";
const std::string IV = "fedcba9876543210";

}  // namespace

TEST(ClientFrames, FixedHeartbeatTexts) {
  EXPECT_EQ(client::PING_TEXT, "{\"type\":\"ping\"}");
  EXPECT_EQ(client::PONG_TEXT, "{\"type\":\"pong\"}");
}

TEST(ClientFrames, TheSelfCheckFrameCarriesTheProcessToken) {
  const std::string& token = client::check_token();
  // 16 random bytes as hexadecimal digits, the same for the whole process.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(&client::check_token(), &token);
  EXPECT_EQ(client::check_text(), "{\"type\": \"check\", \"token\": \"" + token + "\"}");
  EXPECT_TRUE(client::is_own_check(lib::json_util::decode(client::check_text())));

  std::string other = token;
  other[31] = other[31] == '0' ? '1' : '0';
  const Json foreign[] = {
      {{"type", "check"}},
      {{"type", "check"}, {"token", nullptr}},
      {{"type", "check"}, {"token", ""}},
      {{"type", "check"}, {"token", other}},
      {{"type", "check"}, {"token", token.substr(0, 31)}},
      {{"type", "check"}, {"token", token + "0"}},
      {{"type", "check"}, {"token", Json::array({token})}},
      Json::array({token}),
  };
  for (const Json& frame : foreign) EXPECT_FALSE(client::is_own_check(frame)) << frame.dump();
}

TEST(ClientFrames, ResponsesByteExact) {
  struct Case {
    Json id;
    bool status;
    client::ResponseFields fields;
    const char* text;
  };
  const Case cases[] = {
      {"5", false, client::refusal_fields(client::DECRYPT_ERROR),
       "{\"type\": \"response\", \"id\": \"5\", \"success\": false, \"msg\": \"\\u89e3\\u5bc6\\u5931\\u8d25\", "
       "\"code\": 10007, \"log_key\": \"decrypt_error\", \"params\": {}, \"processStatus\": \"processError\", "
       "\"strategyStatus\": \"\"}"},
      {12, true, client::success_fields(),
       "{\"type\": \"response\", \"id\": 12, \"success\": true, \"msg\": \"\", \"code\": 200, \"log_key\": null, "
       "\"params\": {}, \"processStatus\": \"\", \"strategyStatus\": \"\"}"},
      // Every default: the generic failure fields, even with success true.
      {Json::array({1}), true, {},
       "{\"type\": \"response\", \"id\": [1], \"success\": true, \"msg\": \"\", \"code\": 304, \"log_key\": null, "
       "\"params\": {}, \"processStatus\": \"processError\", \"strategyStatus\": \"\"}"},
      // The no-strategy row reports an empty process status.
      {nullptr, false, client::refusal_fields(client::STRATEGY_MISS, ""),
       "{\"type\": \"response\", \"id\": null, \"success\": false, \"msg\": \"\\u7b56\\u7565\\u4e0d\\u5b58\\u5728\", "
       "\"code\": 10005, \"log_key\": \"strategy_miss\", \"params\": {}, \"processStatus\": \"\", "
       "\"strategyStatus\": \"\"}"},
      // A handler's failure: its params, a text code and statuses as given.
      {7.5, false,
       {.msg = "a\"b\\c\n",
        .log_key = "orderFail",
        .error_code = "3001",
        .params = {{"msg", "余额"}, {"list", {1, 2.5, nullptr}}},
        .process_status = "processStop",
        .strategy_status = "stop"},
       "{\"type\": \"response\", \"id\": 7.5, \"success\": false, \"msg\": \"a\\\"b\\\\c\\n\", \"code\": \"3001\", "
       "\"log_key\": \"orderFail\", \"params\": {\"msg\": \"\\u4f59\\u989d\", \"list\": [1, 2.5, null]}, "
       "\"processStatus\": \"processStop\", \"strategyStatus\": \"stop\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(client::response_frame(c.id, c.status, c.fields)), c.text);
    // The text written straight from the fields is the frame's own text.
    EXPECT_EQ(client::response_text(c.id, c.status, c.fields), std::optional<std::string>(c.text));
  }
}

// Where the frame cannot be written, neither can the direct text: a field
// that is no UTF-8, or params nested as deep as the writer refuses inside a frame.
TEST(ClientFrames, UnwritableResponsesAgree) {
  Json deep = Json::object();
  for (int i = 0; i < lib::json_util::MAX_DEPTH; ++i) deep = Json{{"d", std::move(deep)}};
  Json shallower = deep["d"];
  const std::vector<client::ResponseFields> rows = {
      {.msg = "\xff"},
      {.process_status = "\xc0\xaf"},
      {.params = {{"x", "\xed\xa0\x80"}}},
      {.params = deep},
      {.params = shallower},
  };
  for (const auto& fields : rows) {
    const std::optional<std::string> frame = client::frame_text(client::response_frame(1, false, fields));
    EXPECT_EQ(client::response_text(1, false, fields), frame);
  }
  EXPECT_FALSE(client::response_text(1, false, rows[3]).has_value());
  EXPECT_TRUE(client::response_text(1, false, rows[4]).has_value());
}

TEST(ClientFrames, ReceiveKeepsTheIdAsReceived) {
  EXPECT_EQ(text_of(client::receive_frame(7)), "{\"type\": \"receive\", \"id\": 7}");
  EXPECT_EQ(text_of(client::receive_frame("7")), "{\"type\": \"receive\", \"id\": \"7\"}");
  EXPECT_EQ(text_of(client::receive_frame(7.5)), "{\"type\": \"receive\", \"id\": 7.5}");
  EXPECT_EQ(text_of(client::encrypted_data_frame("QUJD")), "{\"type\": \"data\", \"data\": \"QUJD\"}");
  // The text written straight from the id is the frame's own, also for a
  // number kept as its token, a nested id and ids that cannot be written.
  Json deep = Json::object();
  for (int i = 0; i < lib::json_util::MAX_DEPTH; ++i) deep = Json{{"d", std::move(deep)}};
  const std::vector<Json> ids = {7, "7", 7.5, nullptr, lib::json_util::verbatim("123456789012345678901234567890"),
                                 Json{{"n", Json::array({1, "a"})}}, "\xff", deep, deep["d"]};
  for (const Json& id : ids) {
    EXPECT_EQ(client::receive_text(id), client::frame_text(client::receive_frame(id)));
  }
  EXPECT_FALSE(client::receive_text("\xff").has_value());
}

TEST(ClientPayloads, PrivateFormRoundTrip) {
  // A whole block of plain text gains a whole block of filling.
  const std::string sixteen = "{\"a\": \"1234567\"}";
  ASSERT_EQ(sixteen.size(), 16u);
  const std::string payload = client::encrypt_private(sixteen, KEY, IV).value();
  EXPECT_EQ(payload.size(), 44u);
  EXPECT_EQ(lib::base64::decode(payload)->size(), 32u);
  EXPECT_EQ(client::decrypt_private(payload, KEY, IV), sixteen);
  // Independent of the helper: the foundation cipher reads what we write.
  EXPECT_EQ(lib::aes_util::decrypt(*lib::base64::decode(payload), KEY, IV), sixteen);

  const std::string chinese = "{\"msg\": \"策略\"}";
  EXPECT_EQ(client::decrypt_private(client::encrypt_private(chinese, KEY, IV).value(), KEY, IV), chinese);

  EXPECT_FALSE(client::encrypt_private("x", "short", IV));
  EXPECT_EQ(client::decrypt_private("", KEY, IV), "");
  for (const std::string& bad : {std::string("not base64!"), std::string("QUJD"), payload.substr(0, 24)}) {
    EXPECT_FALSE(client::decrypt_private(bad, KEY, IV)) << bad;
  }
  EXPECT_FALSE(client::decrypt_private(payload, "0123456789abcdeX", IV));  // wrong key: bad filling
}

TEST(ClientPayloads, PublicForm) {
  const lib::rsa_util::KeyPair pair = lib::rsa_util::generate_key_pair();
  const std::string text = "{\"method\": \"secret\"}";
  const std::string data = lib::base64::encode(lib::rsa_util::encrypt(text, pair.public_pem));
  EXPECT_EQ(client::decrypt_public(data, pair.private_pem), text);
  EXPECT_FALSE(client::decrypt_public("@@@", pair.private_pem));
  EXPECT_FALSE(client::decrypt_public(lib::base64::encode("abc"), pair.private_pem));
  EXPECT_FALSE(client::decrypt_public(data, lib::rsa_util::generate_key_pair().private_pem));
  EXPECT_FALSE(client::decrypt_public(data, "no key"));
  const std::string not_utf8 = lib::base64::encode(lib::rsa_util::encrypt("\xff\xfe", pair.public_pem));
  EXPECT_FALSE(client::decrypt_public(not_utf8, pair.private_pem));
}

TEST(ClientPayloads, ParsePayload) {
  struct Case {
    std::string text;
    std::optional<Json> expected;
  };
  const Case cases[] = {
      {" \n\t{\"method\": \"x\"}\r\n ", Json{{"method", "x"}}},
      {"[1, 2]", Json::array({1, 2})},
      {"null", Json(nullptr)},
      {"3", Json(3)},
      {"", std::nullopt},
      {"{bad", std::nullopt},
      {"{\"a\": 1} x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(client::parse_payload(c.text), c.expected) << c.text;
}

TEST(ClientPayloads, HexKey) {
  EXPECT_EQ(client::hex_key("000102030405060708090a0B0c0D0e0F"),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
  for (const Json& bad : {Json("000102030405060708090a0b0c0d0e0"), Json("000102030405060708090a0b0c0d0e0g"),
                          Json("000102030405060708090a0b0c0d0e0f0"), Json(12345), Json(nullptr),
                          Json("  0102030405060708090a0b0c0d0e0f")}) {
    EXPECT_FALSE(client::hex_key(bad)) << bad.dump();
  }
}

TEST(ClientSettings, DataServer) {
  struct Case {
    Json payload;
    bool accepted;
    std::optional<std::int64_t> port;
  };
  const Case cases[] = {
      {{{"port", 8080}}, true, 8080},
      {{{"port", "9000"}}, true, 9000},
      {{{"port", 9000.9}}, true, 9000},
      {{{"host", Json::array({"ws://127.0.0.1:1"})}}, true, std::nullopt},
      {{{"port", nullptr}, {"host", Json::array({"ws://127.0.0.1:1"})}}, true, std::nullopt},
      {{{"port", 1}}, true, 1},
      {{{"port", 65535}}, true, 65535},
      {{{"port", "65535.7"}}, true, 65535},
      {{{"port", 7001}, {"host", Json::array()}}, true, 7001},
      // A port the host's server cannot listen on, or a port that is no number.
      {{{"port", -5}, {"host", Json::array({1, 2, nullptr})}}, false, std::nullopt},
      {{{"port", 0}}, false, std::nullopt},
      {{{"port", 65536}}, false, std::nullopt},
      {{{"port", -1}}, false, std::nullopt},
      {{{"port", "x"}, {"host", Json::array({"ws://h"})}}, false, std::nullopt},
      {{{"port", true}}, false, std::nullopt},
      {{{"port", Json::array({8080})}}, false, std::nullopt},
      {{{"port", 1e300}}, false, std::nullopt},
      // Addresses that are not all non-empty texts.
      {{{"port", 8080}, {"host", Json::array({1, 2, nullptr})}}, false, std::nullopt},
      {{{"host", Json::array({"ws://a", nullptr})}}, false, std::nullopt},
      {{{"host", Json::array({""})}}, false, std::nullopt},
      {{{"host", Json::array({Json::array({"ws://a"})})}}, false, std::nullopt},
      {{{"port", 8080}, {"host", "ws://a"}}, false, std::nullopt},
      {{{"port", "x"}, {"host", "not a list"}}, false, std::nullopt},
      {{{"port", "x"}}, false, std::nullopt},
      {Json::object(), false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto settings = client::parse_data_server(c.payload);
    ASSERT_EQ(settings.has_value(), c.accepted) << c.payload.dump();
    if (settings) {
      EXPECT_EQ(settings->port, c.port) << c.payload.dump();
    }
  }

  conf::process_config::reset_for_tests();
  auto& config = conf::process_config::get();
  client::apply_data_server(*client::parse_data_server(
      {{"method", "data_server"}, {"host", Json::array({"ws://a", "ws://b"})}, {"version", "2.1"}}));
  EXPECT_EQ(config.data_server_port.get(), std::nullopt);
  EXPECT_TRUE(config.data_server_port_update);
  EXPECT_EQ(config.app_version.get(), "2.1");
  EXPECT_EQ(config.server_socket_url.get(), (std::vector<std::string>{"ws://a", "ws://b"}));
  client::apply_data_server(*client::parse_data_server({{"port", "7001"}, {"host", Json::array()}}));
  EXPECT_EQ(config.data_server_port.get(), 7001);
  EXPECT_EQ(config.server_socket_url.get(), (std::vector<std::string>{"ws://a", "ws://b"}));
  conf::process_config::reset_for_tests();
}

TEST(ClientSettings, LogPathAndDataPath) {
  conf::process_config::reset_for_tests();
  auto& config = conf::process_config::get();
  const std::string here = std::filesystem::temp_directory_path().string();
  // A missing directory leaves the path alone but the other two members still apply.
  client::apply_log_path({{"type", "log_path"}, {"data", here + "/no/such/dir"}, {"version", 3},
                          {"host", Json::array({"ws://h"})}});
  EXPECT_EQ(config.log_path.get(), std::nullopt);
  EXPECT_EQ(config.app_version.get(), "3");
  EXPECT_EQ(config.server_socket_url.get(), std::vector<std::string>{"ws://h"});
  client::apply_log_path({{"type", "log_path"}, {"data", here}, {"host", Json::array()}});
  EXPECT_EQ(config.log_path.get(), here);
  EXPECT_EQ(config.server_socket_url.get(), std::vector<std::string>{"ws://h"});
  // Addresses that are not all texts would install "1", "2" and "None".
  for (const Json& host : {Json::array({1, 2, nullptr}), Json::array({"ws://x", ""}), Json("ws://x")}) {
    client::apply_log_path({{"type", "log_path"}, {"host", host}});
    EXPECT_EQ(config.server_socket_url.get(), std::vector<std::string>{"ws://h"}) << host.dump();
  }
  client::apply_data_path({{"type", "data_path"}, {"data", ""}});
  EXPECT_EQ(config.db_path.get(), std::nullopt);
  client::apply_data_path({{"type", "data_path"}, {"data", here}});
  EXPECT_EQ(config.db_path.get(), here);
  conf::process_config::reset_for_tests();
}

TEST(ClientReplies, StatusAndSuccess) {
  struct Case {
    Json frame;
    bool success;
    std::int64_t status;
  };
  const Case cases[] = {
      {{{"success", true}}, true, 200},
      {{{"success", false}}, false, 304},
      {{{"success", "true"}}, true, 200},
      {{{"success", "false"}}, false, 304},
      {{{"success", 1}}, false, 304},
      {{{"success", false}, {"status", "501"}}, false, 501},
      {{{"success", true}, {"status", 404}}, true, 404},
      {{{"success", true}, {"status", nullptr}}, true, 200},
      {{{"success", true}, {"status", "abc"}}, true, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client::reply_success(c.frame), c.success) << c.frame.dump();
    EXPECT_EQ(client::reply_status(c.frame), c.status) << c.frame.dump();
  }
}

TEST(ClientLogs, SummariesNeverShowContent) {
  const Json frame = {{"type", "data"}, {"id", "9"}, {"attribute", "public"}, {"data", "SECRETPAYLOAD"}};
  EXPECT_EQ(client::frame_summary(frame, 80), "type='data' id='9' attribute='public' length=80");
  EXPECT_EQ(client::frame_summary(Json::array({1}), 3), "type=None id=None attribute=None length=3");
  const Json payload = {{"method", "secret"}, {"secret", "00112233445566778899aabbccddeeff"}, {"iv", "x"}};
  const std::string summary = client::payload_summary(payload);
  EXPECT_EQ(summary.find("0011"), std::string::npos);
  EXPECT_EQ(summary.rfind("method='secret' length=", 0), 0u);
}

// ---- the connection object over a scripted peer --------------------------------

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/loop_config.h"
#include "exceptions/common_exception.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "lib/websocket/server.h"
#include "support/loop_drain.h"
#include "support/loop_runner.h"
#include "support/manual_clock.h"
#include "support/raw_ws_peer.h"
#include "support/temp_dir.h"

namespace {

using conf::loop_config::Coroutine;
using conf::loop_config::LoopConfig;
using exceptions::common_exception::CommonException;

// The peer: frames pushed by the test are read by the frame loop; frames the
// engine sends are recorded.
class FakeTransport : public client::Transport {
 public:
  explicit FakeTransport(asio::any_io_executor executor) : incoming_(executor, 1000) {}
  asio::awaitable<std::optional<std::string>> read() override {
    try {
      co_return co_await incoming_.async_receive(asio::use_awaitable);
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }
  asio::awaitable<bool> send(std::string text) override {
    if (closed) co_return false;
    sent.push_back(std::move(text));
    co_return true;
  }
  void send_nowait(std::string text, std::function<void(bool)> outcome) override {
    outcome(record(std::move(text)));
  }
  bool try_send(std::string text) override { return record(std::move(text)); }
  bool record(std::string text) {
    if (closed) return false;
    sent.push_back(std::move(text));
    return true;
  }
  bool holds_unread() const override { return false; }
  asio::awaitable<void> close() override {
    ++close_calls;
    shut(1000);
    co_return;
  }
  int close_code() const override { return code; }

  void push(const std::string& text) { incoming_.try_send(boost::system::error_code{}, text); }
  void push(const Json& frame) { push(client::frame_text(frame).value()); }
  void shut(int close_code) {
    if (closed) return;
    closed = true;
    code = close_code;
    incoming_.close();
  }

  std::vector<std::string> sent;
  bool closed = false;
  int code = 0;
  int close_calls = 0;

 private:
  asio::experimental::channel<void(boost::system::error_code, std::string)> incoming_;
};

struct Call {
  std::string handler;
  Json strategy_id;
  Json strategy_type;
  Json params;
};

class FakeServer : public client::CommandServer {
 public:
  FakeServer() : pair(lib::rsa_util::generate_key_pair()) {}
  asio::awaitable<std::optional<std::string>> decrypt(std::string data) override {
    co_return client::decrypt_public(data, pair.private_pem);
  }
  asio::awaitable<void> on_close(std::shared_ptr<client::Client> c) override {
    closed.push_back(c->id());
    co_return;
  }
  std::int64_t pid() const override { return 4242; }
  asio::awaitable<void> pause_all(client::ChannelPtr) override {
    calls.push_back({"pause_all", nullptr, nullptr, nullptr});
    if (fail_pause_all) throw std::runtime_error("pause failed");
    co_return;
  }
  asio::awaitable<void> script_request(client::ChannelPtr, Json params) override {
    calls.push_back({"script_request", nullptr, nullptr, params});
    throw std::runtime_error("script failure after the answer");
    co_return;
  }
#define FAKE_HANDLER(name)                                                                  \
  asio::awaitable<void> name(client::ChannelPtr, Json id, Json type, Json params) override { \
    calls.push_back({#name, id, type, params});                                              \
    co_await fail_if_asked();                                                                \
  }
  FAKE_HANDLER(init_strategy)
  FAKE_HANDLER(start_or_continue)
  FAKE_HANDLER(close_exit_strategy)
  FAKE_HANDLER(cancel_close_exit_strategy)
  FAKE_HANDLER(init_and_stop_strategy)
  FAKE_HANDLER(stop_strategy)
  FAKE_HANDLER(start_strategy)
  FAKE_HANDLER(pause_strategy)
  FAKE_HANDLER(reset_strategy)
  FAKE_HANDLER(quick_close)
  FAKE_HANDLER(stop_check_strategy)
  FAKE_HANDLER(add_assets_strategy)
  FAKE_HANDLER(trigger_strategy)
  FAKE_HANDLER(handler_other_or_init)
  FAKE_HANDLER(handler_other)
#undef FAKE_HANDLER

  asio::awaitable<void> fail_if_asked() {
    // A held command waits until the test lets all of them go.
    while (hold) {
      if (!gate) gate = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
      gate->expires_at(asio::steady_timer::time_point::max());
      co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
    if (common_failure) throw *common_failure;
    if (other_failure) throw std::runtime_error(*other_failure);
    co_return;
  }

  lib::rsa_util::KeyPair pair;
  std::vector<Call> calls;
  std::vector<std::int64_t> closed;
  std::optional<CommonException> common_failure;
  std::optional<std::string> other_failure;
  bool cancelled = false;
  bool fail_pause_all = false;
  bool hold = false;
  std::shared_ptr<asio::steady_timer> gate;
  void release() {
    hold = false;
    if (gate) gate->cancel();
  }
};

const std::string HEX_KEY = "30313233343536373839616263646566";  // "0123456789abcdef"
const std::string HEX_IV = "66656463626139383736353433323130";   // "fedcba9876543210"

asio::awaitable<void> settle(int turns = 50) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await asio::post(executor, asio::use_awaitable);
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    lib::time_util::reset_for_tests();
    dao::connect_dao::ConnectServer::reset_for_tests();
    loop = std::make_shared<asio::io_context>();
  }
  void TearDown() override {
    dao::connect_dao::ConnectServer::reset_for_tests();
    lib::time_util::reset_for_tests();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // Runs `body` with a connection whose frame loop runs, then ends the peer.
  void run(std::function<asio::awaitable<void>()> body) { support::run_on(loop, connected(*this, std::move(body))); }
  // The same on a manual clock that the test moves.
  void run(support::ManualClock& clock, std::function<asio::awaitable<void>()> body) {
    clock.run(loop, connected(*this, std::move(body)));
  }
  static Coroutine connected(ClientTest& t, std::function<asio::awaitable<void>()> body) {
    t.ws = std::make_shared<FakeTransport>(co_await asio::this_coro::executor);
    t.c = std::make_shared<client::Client>(1, t.ws, t.server, t.loop);
    LoopConfig::run_coroutine_thread_safe(t.c->on_message(), t.loop);
    co_await body();
    t.ws->shut(1000);
    co_await settle();
  }

  // The frames the engine sent from index `from` on, parsed.
  std::vector<Json> sent_from(std::size_t from) const {
    std::vector<Json> out;
    for (std::size_t i = from; i < ws->sent.size(); ++i) out.push_back(lib::json_util::decode(ws->sent[i]));
    return out;
  }
  Json last_sent() const { return lib::json_util::decode(ws->sent.back()); }

  std::string public_payload(const Json& payload) const {
    return lib::base64::encode(lib::rsa_util::encrypt(client::frame_text(payload).value(), server.pair.public_pem));
  }
  Json secret_frame(const Json& id, const std::string& connect_id, const std::string& hex_key = HEX_KEY,
                    const std::string& hex_iv = HEX_IV) const {
    Json frame = {{"type", "data"}, {"id", id}, {"attribute", "public"},
                  {"data", public_payload({{"method", "secret"}, {"secret", hex_key}, {"iv", hex_iv}})}};
    if (!connect_id.empty()) frame["connect_id"] = client::encrypt_private(connect_id, KEY, IV).value();
    return frame;
  }
  Json private_command(const Json& id, const Json& payload) const {
    return {{"type", "data"}, {"id", id}, {"attribute", "private"},
            {"data", client::encrypt_private(client::frame_text(payload).value(), KEY, IV).value()}};
  }
  // Sends one frame and returns the answer it got.
  asio::awaitable<Json> ask(const Json& frame) {
    const std::size_t before = ws->sent.size();
    ws->push(frame);
    co_await settle();
    if (ws->sent.size() != before + 1) co_return Json("<" + std::to_string(ws->sent.size() - before) + " answers>");
    co_return last_sent();
  }

  conf::loop_config::Loop loop;
  FakeServer server;
  std::shared_ptr<FakeTransport> ws;
  std::shared_ptr<client::Client> c;
};

void expect_refusal(const Json& answer, const client::Refusal& refusal, const Json& id) {
  EXPECT_EQ(answer["type"], "response") << answer.dump();
  EXPECT_EQ(answer["id"], id) << answer.dump();
  EXPECT_EQ(answer["success"], false) << answer.dump();
  EXPECT_EQ(answer["code"], refusal.code) << answer.dump();
  EXPECT_EQ(answer["msg"], std::string(refusal.msg)) << answer.dump();
  EXPECT_EQ(answer["log_key"], std::string(refusal.log_key)) << answer.dump();
}

void expect_success(const Json& answer, const Json& id) {
  EXPECT_EQ(answer, client::response_frame(id, true, client::success_fields())) << answer.dump();
}

struct KeyCase {
  Json payload;
  client::Refusal refusal;
};
// Built outside the coroutine: GCC 12 cannot keep an initializer array in a coroutine frame.
std::vector<KeyCase> key_cases() {
  return {
      {{{"method", "secret"}, {"iv", HEX_IV}}, client::SECRET_PARAMS_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY}, {"iv", nullptr}}, client::SECRET_PARAMS_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY.substr(1)}, {"iv", HEX_IV}}, client::SECRET_LENGTH_ERROR},
      // Not hexadecimal: refused, and the connection lives on.
      {{{"method", "secret"}, {"secret", std::string(32, 'z')}, {"iv", HEX_IV}}, client::SECRET_PARAMS_ERROR},
  };
}

// Lists built outside the coroutines: GCC 12 mishandles initializer arrays in a coroutine frame.
std::vector<std::string> junk_frames() {
  return std::vector<std::string>{std::string("not json"), std::string("[1, 2]"), std::string("42"),
                                    std::string("{\"type\": \"nonsense\"}"), std::string("{\"no\": \"type\"}"),
                                    std::string("{\"type\": \"data\", \"attribute\": \"plaintext\", \"data\": \"{}\"}")};
}
struct Route {
  const char* method;
  const char* handler;
};
std::vector<Route> routes() {
  return std::vector<Route>{Route{"strategy", "init_strategy"}, Route{"start_or_continue", "start_or_continue"},
                          Route{"close_and_exit", "close_exit_strategy"},
                          Route{"cancel_close_exit", "cancel_close_exit_strategy"},
                          Route{"init_and_stop", "init_and_stop_strategy"}, Route{"stop", "stop_strategy"},
                          Route{"start", "start_strategy"}, Route{"pause", "pause_strategy"},
                          Route{"reset", "reset_strategy"}, Route{"quick_close", "quick_close"},
                          Route{"stop_check", "stop_check_strategy"}, Route{"add_assets", "add_assets_strategy"},
                          Route{"trigger", "trigger_strategy"}, Route{"resume_account", "handler_other_or_init"},
                          Route{"Strategy", "handler_other"}, Route{"anything", "handler_other"}};
}
std::vector<std::string> keyless_methods() { return {"has_strategy", "pause_all", "strategy"}; }
std::vector<std::string> foreign_checks() {
  std::string wrong = client::check_token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  return {std::string(R"({"type":"check"})"), client::frame_text({{"type", "check"}, {"token", wrong}}).value(),
          client::frame_text({{"type", "check"}, {"token", 12}}).value()};
}

// A second key and IV, for re-keying.
const std::string KEY2 = "ABCDEFGHIJKLMNOP";
const std::string IV2 = "qrstuvwxyz012345";
const std::string HEX_KEY2 = "4142434445464748494a4b4c4d4e4f50";
const std::string HEX_IV2 = "7172737475767778797a303132333435";

// Re-keys that must be refused whole: the new key is good, its IV is not, or
// the other way round.
std::vector<KeyCase> refused_rekeys() {
  return {
      {{{"method", "secret"}, {"secret", HEX_KEY2}, {"iv", HEX_IV2.substr(0, 31)}}, client::IV_LENGTH_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY2}, {"iv", HEX_IV2 + "0"}}, client::IV_LENGTH_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY2}, {"iv", std::string(32, 'z')}}, client::SECRET_PARAMS_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY2}, {"iv", 12}}, client::SECRET_PARAMS_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY2}}, client::SECRET_PARAMS_ERROR},
      {{{"method", "secret"}, {"secret", HEX_KEY2.substr(1)}, {"iv", HEX_IV2}}, client::SECRET_LENGTH_ERROR},
      {{{"method", "secret"}, {"secret", std::string(32, 'z')}, {"iv", HEX_IV2}}, client::SECRET_PARAMS_ERROR},
  };
}

std::vector<std::pair<std::string, std::string>> key_pairs_with_a_new_half() {
  return {{KEY2, IV}, {KEY, IV2}, {KEY2, IV2}};
}

Json plaintext_frame(const Json& id, const Json& payload) {
  return {{"type", "data"}, {"id", id}, {"attribute", "plaintext"}, {"data", client::frame_text(payload).value()}};
}

Json private_command_with(const Json& id, const Json& payload, const std::string& key, const std::string& iv) {
  return {{"type", "data"}, {"id", id}, {"attribute", "private"},
          {"data", client::encrypt_private(client::frame_text(payload).value(), key, iv).value()}};
}

constexpr client::Refusal INIT_REFUSAL{"程序初始化有误", 10000, "init_process_error"};
CommonException stopping_error() { return CommonException("程序正在停止运行"); }
// A message-only error answers with the error's own defaults.
Json stopping_answer() { return client::response_frame(8, false, {.msg = "程序正在停止运行"}); }
CommonException full_error() {
  return CommonException({.message = "策略不存在", .code = 10005, .log_key = "strategy_miss", .params = {{"a", 1}},
                          .process_status = "", .strategy_status = "running"});
}
Json full_error_answer() {
  return client::response_frame(9, false, {.msg = "策略不存在", .log_key = "strategy_miss", .error_code = 10005,
                                           .params = {{"a", 1}}, .process_status = "", .strategy_status = "running"});
}

}  // namespace

TEST_F(ClientTest, PublicKeyExchangeBindsAndPrivateCommandsAreDispatched) {
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-A")), 1);
    EXPECT_TRUE(c->has_key());
    EXPECT_NE(c->connect_server(), nullptr);
    EXPECT_EQ(c->connect_server(), dao::connect_dao::ConnectServer::find_server("conn-A"));

    const Json command = {{"method", "strategy"}, {"strategy_type", "grid"}, {"strategy_id", 77}, {"x", "策略"}};
    expect_success(co_await ask(private_command("c1", command)), "c1");
    EXPECT_EQ(server.calls.size(), 1u);
    if (!server.calls.empty()) {
      EXPECT_EQ(server.calls[0].handler, "init_strategy");
      EXPECT_EQ(server.calls[0].strategy_id, 77);
      EXPECT_EQ(server.calls[0].strategy_type, "grid");
      EXPECT_EQ(server.calls[0].params, command);
    }

    // A second exchange replaces the key but keeps the first channel.
    const auto first = c->connect_server();
    Json again = secret_frame(2, "conn-B");
    again["attribute"] = "private";
    again["data"] = client::encrypt_private(
        client::frame_text({{"method", "secret"}, {"secret", HEX_KEY}, {"iv", HEX_IV}}).value(), KEY, IV).value();
    expect_success(co_await ask(again), 2);
    EXPECT_EQ(c->connect_server(), first);
  });
  // The peer's close ran the teardown once.
  EXPECT_FALSE(c->run_state());
  EXPECT_EQ(server.closed, std::vector<std::int64_t>{1});
}

TEST_F(ClientTest, KeyExchangeRefusals) {
  run([&]() -> asio::awaitable<void> {
    // In the clear the key would be anyone's: refused, nothing set.
    Json clear = {{"type", "data"}, {"id", 1}, {"attribute", "plaintext"},
                  {"data", client::frame_text({{"method", "secret"}, {"secret", HEX_KEY}, {"iv", HEX_IV}}).value()}};
    expect_refusal(co_await ask(clear), client::DECRYPT_ERROR, 1);
    EXPECT_FALSE(c->has_key());
    // Before any key a "private" payload cannot be read.
    const Json frame1 = private_command(2, {{"method", "secret"}});
    expect_refusal(co_await ask(frame1), client::DECRYPT_ERROR, 2);

    const std::vector<KeyCase> cases = key_cases();
    int id = 10;
    for (const KeyCase& k : cases) {
      const Json frame = {{"type", "data"}, {"id", id}, {"attribute", "public"}, {"data", public_payload(k.payload)}};
      expect_refusal(co_await ask(frame), k.refusal, id);
      ++id;
    }
    EXPECT_FALSE(c->has_key());

    // A short IV: neither the key nor the IV is stored.
    expect_refusal(co_await ask(secret_frame(20, "", HEX_KEY, HEX_IV.substr(0, 31))), client::IV_LENGTH_ERROR, 20);
    EXPECT_FALSE(c->has_key());

    // A connect id that does not decipher: keyed, not bound, commands refused.
    Json bad_id = secret_frame(21, "");
    bad_id["connect_id"] = "%%%not base64";
    expect_refusal(co_await ask(bad_id), client::CONNECT_ID_ERROR, 21);
    EXPECT_TRUE(c->has_key());
    EXPECT_EQ(c->connect_server(), nullptr);
    const Json frame2 = private_command(22, {{"method", "has_strategy"}});
    expect_refusal(co_await ask(frame2), client::SECRET_MISS, 22);
    EXPECT_TRUE(server.calls.empty());
    EXPECT_TRUE(c->run_state());
  });
}

TEST_F(ClientTest, ARefusedReKeyKeepsTheOldKeyAndIv) {
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-R")), 1);
    const std::vector<KeyCase> cases = refused_rekeys();
    const std::vector<std::pair<std::string, std::string>> new_halves = key_pairs_with_a_new_half();
    int id = 10;
    for (const KeyCase& k : cases) {
      const Json frame = {{"type", "data"}, {"id", id}, {"attribute", "public"}, {"data", public_payload(k.payload)}};
      expect_refusal(co_await ask(frame), k.refusal, id);
      // The old pair still reads a command: the bound channel answers it.
      const Json probe = private_command_with(id + 1000, {{"method", "has_strategy"}}, KEY, IV);
      expect_refusal(co_await ask(probe), client::STRATEGY_MISS, id + 1000);
      // Neither half of the new pair was taken.
      for (const auto& [key, iv] : new_halves) {
        const Json mixed = private_command_with(id + 2000, {{"method", "has_strategy"}}, key, iv);
        const Json answer = co_await ask(mixed);
        EXPECT_NE(answer["code"], client::STRATEGY_MISS.code) << k.payload.dump() << " " << answer.dump();
      }
      ++id;
    }
    // An accepted re-key takes both halves.
    Json accepted = {{"type", "data"}, {"id", 2}, {"attribute", "public"},
                     {"data", public_payload({{"method", "secret"}, {"secret", HEX_KEY2}, {"iv", HEX_IV2}})}};
    expect_success(co_await ask(accepted), 2);
    const Json with_new = private_command_with(3, {{"method", "has_strategy"}}, KEY2, IV2);
    expect_refusal(co_await ask(with_new), client::STRATEGY_MISS, 3);
    const Json with_old = private_command_with(4, {{"method", "has_strategy"}}, KEY, IV);
    expect_refusal(co_await ask(with_old), client::DECRYPT_ERROR, 4);
  });
}

TEST_F(ClientTest, MalformedFramesAreDroppedAndTheConnectionLives) {
  support::ManualClock clock;
  run(clock, [&]() -> asio::awaitable<void> {
    for (const std::string& junk : junk_frames()) {
      ws->push(junk);
      co_await settle();
    }
    EXPECT_TRUE(ws->sent.empty());
    EXPECT_TRUE(c->run_state());

    ws->push(std::string(R"({"type": "ping"})"));
    co_await settle();
    EXPECT_EQ(ws->sent.size(), 1u);
    EXPECT_EQ(ws->sent.back(), client::PONG_TEXT);

    // Every message, a dropped one too, moves the silence clock.
    clock.set_steady(5000.7);
    ws->push(std::string("garbage"));
    co_await settle();
    EXPECT_EQ(c->last_time(), 5000);

    expect_success(co_await ask(secret_frame(1, "conn-M")), 1);
    // A "private" payload that does not decipher is refused, not fatal.
    Json broken = private_command(2, {{"method", "x"}});
    broken["data"] = "QUJDRA==";
    expect_refusal(co_await ask(broken), client::DECRYPT_ERROR, 2);
    broken["data"] = 12;
    expect_refusal(co_await ask(broken), client::DECRYPT_ERROR, 2);
    broken["attribute"] = "other";
    expect_refusal(co_await ask(broken), client::DECRYPT_ERROR, 2);
    const Json frame3 = private_command(3, Json::array({1}));
    expect_refusal(co_await ask(frame3), client::DECRYPT_ERROR, 3);
    const Json frame4 = private_command(4, {{"no_method", 1}});
    expect_refusal(co_await ask(frame4), client::METHOD_ERROR, 4);
    // Without an id there is no answer at all.
    Json no_id = private_command(5, {{"method", "has_strategy"}});
    no_id.erase("id");
    EXPECT_EQ(co_await ask(no_id), Json("<0 answers>"));
    EXPECT_TRUE(c->run_state());
    EXPECT_TRUE(server.closed.empty());
  });
}

TEST_F(ClientTest, SettingsWaitUntilTheConnectionIsBound) {
  support::TempDir dir;
  const std::string path = dir.path().string();
  auto& config = conf::process_config::get();
  run([&]() -> asio::awaitable<void> {
    ws->push(Json{{"type", "log_path"}, {"data", path}, {"version", "1.0"}, {"host", Json::array({"ws://h"})}});
    ws->push(Json{{"type", "data_path"}, {"data", path}});
    const Json data_server = {{"type", "data"}, {"id", 1}, {"attribute", "plaintext"},
                              {"data", client::frame_text({{"method", "data_server"}, {"port", "7000"}}).value()}};
    expect_success(co_await ask(data_server), 1);
    const Json refused = {{"type", "data"}, {"id", 2}, {"attribute", "plaintext"},
                          {"data", client::frame_text({{"method", "data_server"}}).value()}};
    expect_refusal(co_await ask(refused), client::DATA_SERVER_PARAMS_ERROR, 2);
    // A stranger on the port changes nothing of the process.
    EXPECT_EQ(config.log_path.get(), std::nullopt);
    EXPECT_EQ(config.db_path.get(), std::nullopt);
    EXPECT_EQ(config.app_version.get(), std::nullopt);
    EXPECT_EQ(config.data_server_port.get(), std::nullopt);
    EXPECT_FALSE(config.data_server_port_update);

    expect_success(co_await ask(secret_frame(3, "conn-S")), 3);
    EXPECT_EQ(config.log_path.get(), path);
    EXPECT_EQ(config.db_path.get(), path);
    EXPECT_EQ(config.app_version.get(), "1.0");
    EXPECT_EQ(config.server_socket_url.get(), std::vector<std::string>{"ws://h"});
    EXPECT_EQ(config.data_server_port.get(), 7000);
    EXPECT_TRUE(config.data_server_port_update);

    // Once bound, settings apply at once.
    ws->push(Json{{"type", "log_path"}, {"data", path + "/missing"}, {"version", "2.0"}});
    co_await settle();
    EXPECT_EQ(config.log_path.get(), path);
    EXPECT_EQ(config.app_version.get(), "2.0");
  });
}

// A "data_server" with an unusable port or address list is refused and
// changes nothing, its version included.
TEST_F(ClientTest, ARefusedDataServerLeavesTheSettingsAsTheyWere) {
  auto& config = conf::process_config::get();
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-D")), 1);
    const Json good = plaintext_frame(2, {{"method", "data_server"}, {"port", 7000}, {"host", Json::array({"ws://h"})},
                                          {"version", "2.0"}});
    expect_success(co_await ask(good), 2);
    config.data_server_port_update = false;
    const Json bad = plaintext_frame(3, {{"method", "data_server"}, {"port", -5}, {"host", Json::array({1, 2, nullptr})},
                                         {"version", "9.9"}});
    expect_refusal(co_await ask(bad), client::DATA_SERVER_PARAMS_ERROR, 3);
    EXPECT_EQ(config.data_server_port.get(), 7000);
    EXPECT_FALSE(config.data_server_port_update);
    EXPECT_EQ(config.app_version.get(), "2.0");
    EXPECT_EQ(config.server_socket_url.get(), std::vector<std::string>{"ws://h"});
  });
}

TEST_F(ClientTest, DispatchOfConnectionWideMethodsAndIdentity) {
  run([&]() -> asio::awaitable<void> {
    // Before the key exchange every method is refused.
    for (const std::string& method : keyless_methods()) {
      const Json frame = {{"type", "data"}, {"id", method}, {"attribute", "plaintext"},
                          {"data", client::frame_text({{"method", method}}).value()}};
      expect_refusal(co_await ask(frame), client::SECRET_MISS, method);
    }
    EXPECT_TRUE(server.calls.empty());
    expect_success(co_await ask(secret_frame(1, "conn-D")), 1);

    const Json frame5 = private_command(2, {{"method", "has_strategy"}});
    Json answer = co_await ask(frame5);
    expect_refusal(answer, client::STRATEGY_MISS, 2);
    EXPECT_EQ(answer["processStatus"], "");
    c->connect_server()->add_use("9:grid");
    const Json frame6 = private_command(3, {{"method", "has_strategy"}});
    expect_success(co_await ask(frame6), 3);

    const Json frame7 = private_command(4, {{"method", "pause_all"}});
    expect_success(co_await ask(frame7), 4);
    const Json frame8 = private_command(5, {{"method", "script_request"}, {"x", 1}});
    expect_success(co_await ask(frame8), 5);
    EXPECT_EQ(server.calls.back().handler, "script_request");

    const Json frame9 = private_command(6, {{"method", "stop"}, {"strategy_id", 1}});
    answer = co_await ask(frame9);
    expect_refusal(answer, client::STRATEGY_TYPE_MISS, 6);
    EXPECT_EQ(answer["processStatus"], "processError");
    const Json frame10 = private_command(7, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", nullptr}});
    expect_refusal(co_await ask(frame10),
                   client::STRATEGY_ID_MISS, 7);
  });
}

TEST_F(ClientTest, AllKeyIsAnsweredAtOnce) {
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-K")), 1);
    // Its work needs a key list; the answer does not wait for it either way.
    const Json all_key = private_command("k", {{"method", "all_key"}, {"data", "not a list"}});
    expect_success(co_await ask(all_key), "k");
  });
}

TEST_F(ClientTest, DispatchOfStrategyCommands) {
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-E")), 1);
    for (const Route& r : routes()) {
      // The empty type and the id 0 pass the identity tests.
      const Json frame11 = private_command(r.method, {{"method", r.method}, {"strategy_type", ""}, {"strategy_id", 0}});
      expect_success(co_await ask(frame11),
                     r.method);
      EXPECT_EQ(server.calls.back().handler, r.handler) << r.method;
    }

    server.common_failure = stopping_error();
    const Json frame12 = private_command(8, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", 1}});
    Json answer = co_await ask(frame12);
    EXPECT_EQ(answer, stopping_answer());
    server.common_failure = full_error();
    const Json frame13 = private_command(9, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", 1}});
    answer = co_await ask(frame13);
    EXPECT_EQ(answer, full_error_answer());
    server.common_failure.reset();
    server.other_failure = "boom";
    const Json frame14 = private_command(10, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", 1}});
    answer = co_await ask(frame14);
    expect_refusal(answer, INIT_REFUSAL, 10);
    EXPECT_NE(answer["params"]["error"].get<std::string>().find("boom"), std::string::npos);
    server.other_failure.reset();

    // A failure outside the strategy handler still gets its answer.
    server.fail_pause_all = true;
    const Json frame15 = private_command(11, {{"method", "pause_all"}});
    answer = co_await ask(frame15);
    expect_refusal(answer, INIT_REFUSAL, 11);

    // A cancelled command ends without an answer; the next one is answered.
    server.fail_pause_all = false;
    server.cancelled = true;
    const Json frame16 = private_command(12, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", 1}});
    EXPECT_EQ(co_await ask(frame16), Json("<0 answers>"));
    server.cancelled = false;
    const Json frame17 = private_command(13, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", 1}});
    expect_success(co_await ask(frame17), 13);
  });
}

TEST_F(ClientTest, HeartbeatRules) {
  // The passes are run by hand: the steady clock is set for each, no wait ends.
  support::ManualClock clock(support::ManualClock::WALL_START, 1000.0);
  run(clock, [&]() -> asio::awaitable<void> {
    struct Step {
      double at;
      std::size_t pings;  // total so far
      int closes;         // total so far
    };
    // Silent peer: pings after more than 20 s, closed after more than 60 s.
    for (const Step s : {Step{1020, 0, 0}, Step{1021, 1, 0}, Step{1059, 2, 0}, Step{1060, 3, 0}, Step{1061, 3, 1}}) {
      clock.set_steady(s.at);
      co_await c->heart_beat_pass();
      EXPECT_EQ(ws->sent.size(), s.pings) << s.at;
      EXPECT_EQ(ws->close_calls, s.closes) << s.at;
    }
    for (const std::string& f : ws->sent) EXPECT_EQ(f, client::PING_TEXT);
  });
}

TEST_F(ClientTest, KeyDeadlineAndSelfCheck) {
  // The passes are run by hand: the steady clock is set for each, no wait ends.
  support::ManualClock clock(support::ManualClock::WALL_START, 1000.0);
  run(clock, [&]() -> asio::awaitable<void> {
    // Active but keyless: closed once more than 60 s have passed since connecting.
    clock.set_steady(1060);
    ws->push(std::string(client::PONG_TEXT));
    co_await settle();
    co_await c->heart_beat_pass();
    EXPECT_EQ(ws->close_calls, 0);
    clock.set_steady(1061);
    co_await c->heart_beat_pass();
    EXPECT_EQ(ws->close_calls, 1);
  });

  clock.set_steady(1000.0);
  run(clock, [&]() -> asio::awaitable<void> {
    ws->push(client::check_text());
    co_await settle();
    EXPECT_TRUE(c->is_check());
    EXPECT_EQ(c->ping_max_interval(), 1320);
    clock.set_steady(1019);
    ws->push(std::string(client::PONG_TEXT));
    co_await settle();
    clock.set_steady(1030);
    co_await c->heart_beat_pass();
    EXPECT_EQ(ws->close_calls, 0);
    clock.set_steady(1019 + 1320);
    co_await c->heart_beat_pass();
    EXPECT_EQ(ws->close_calls, 0);
    clock.set_steady(1019 + 1321);
    co_await c->heart_beat_pass();
    EXPECT_EQ(ws->close_calls, 1);
  });

  // A "check" without this process's token is any peer's frame: the key
  // deadline keeps running.
  for (const std::string& frame : foreign_checks()) {
    clock.set_steady(1000.0);
    run(clock, [&]() -> asio::awaitable<void> {
      ws->push(frame);
      co_await settle();
      EXPECT_FALSE(c->is_check()) << frame;
      EXPECT_EQ(c->ping_max_interval(), client::DEFAULT_PING_MAX_INTERVAL) << frame;
      clock.set_steady(1061);
      ws->push(std::string(client::PONG_TEXT));
      co_await settle();
      co_await c->heart_beat_pass();
      EXPECT_EQ(ws->close_calls, 1) << frame;
    });
  }
}

TEST_F(ClientTest, MovingTheWallClockDropsNoConnectionAndFiresNoDeadline) {
  support::ManualClock clock(1.7e9, 1000.0);
  const std::vector<double> leaps = {3600.0, -3600.0, -3600.0, 7200.0};
  // Keyless, then keyed: 8 s pass on the steady clock while the wall clock
  // leaps an hour either way; nothing is sent, nothing closed.
  for (const bool keyed : {false, true}) {
    clock.set_steady(1000.0);
    run(clock, [&]() -> asio::awaitable<void> {
      if (keyed) expect_success(co_await ask(secret_frame(1, "conn-T")), 1);
      const std::size_t sent = ws->sent.size();
      for (const double leap : leaps) {
        clock.shift_wall(leap);
        clock.shift_steady(2);
        co_await c->heart_beat_pass();
      }
      EXPECT_EQ(ws->sent.size(), sent) << keyed;
      EXPECT_EQ(ws->close_calls, 0) << keyed;
      // The deadlines do run on the steady clock.
      clock.set_steady(keyed ? 1021 : 1061);
      co_await c->heart_beat_pass();
      if (keyed) {
        EXPECT_EQ(ws->sent.size(), sent + 1);
        EXPECT_EQ(ws->close_calls, 0);
      } else {
        EXPECT_EQ(ws->close_calls, 1);
      }
    });
  }
}

TEST_F(ClientTest, SendsAndTeardown) {
  run([&]() -> asio::awaitable<void> {
    EXPECT_FALSE(c->get_encrypt_message(Json{{"a", 1}}));
    const Json small = {{"a", 1}};
    co_await c->send_encrypt_message(small);
    EXPECT_TRUE(ws->sent.empty());
    expect_success(co_await ask(secret_frame(1, "conn-T")), 1);
    const std::string payload = c->get_encrypt_message(Json{{"method", "x"}, {"v", "值"}}).value();
    EXPECT_EQ(client::decrypt_private(payload, KEY, IV), "{\"method\": \"x\", \"v\": \"\\u503c\"}");
    const auto decoded = co_await c->get_decrypt_message("private", payload);
    EXPECT_TRUE(decoded.first);
    EXPECT_EQ(decoded.second, (Json{{"method", "x"}, {"v", "值"}}));
    co_await c->send_encrypt_message("text");
    const Json frame = last_sent();
    EXPECT_EQ(frame.size(), 2u);
    EXPECT_EQ(client::decrypt_private(frame["data"].get<std::string>(), KEY, IV), "text");
    EXPECT_TRUE(co_await c->send_message(std::string("raw")));
    EXPECT_EQ(ws->sent.back(), "raw");
    const Json not_utf8 = {{"a", "\xff"}};
    EXPECT_FALSE(co_await c->send_message(not_utf8));  // no JSON text for it

    ws->shut(1006);
    co_await settle();
    EXPECT_FALSE(c->run_state());
    EXPECT_EQ(server.closed, std::vector<std::int64_t>{1});
    EXPECT_FALSE(co_await c->send_message(std::string("late")));
    // The key stays: a channel that still holds this object can encrypt.
    EXPECT_TRUE(c->get_encrypt_message(Json("x")));
  });
  EXPECT_EQ(server.closed, std::vector<std::int64_t>{1});
}

TEST_F(ClientTest, NoLogLineHoldsTheKeyOrThePayload) {
  support::TempDir dir;
  conf::process_config::get().log_path.set(dir.path().string());
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-L")), 1);
    const Json frame16 = private_command(2, {{"method", "all_key_x"}, {"strategy_type", "g"}, {"strategy_id", "TOPSECRETVALUE"}});
    co_await ask(frame16);
    Json bad = secret_frame(3, "");
    bad["attribute"] = "plaintext";
    co_await ask(bad);
  });
  ASSERT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  std::string all;
  for (const char* name : {"info.log", "process.log", "request.log"}) {
    all += support::read_file(dir.path() / "korvalin_log" / name);
  }
  EXPECT_NE(all.find("客户端 1 连接上"), std::string::npos);
  EXPECT_NE(all.find("method='secret'"), std::string::npos);
  for (const std::string& secret : {HEX_KEY, HEX_IV, std::string("0123456789abcdef"), std::string("TOPSECRETVALUE")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

// Outside text of any length reaches a log line cut to a bounded length; the
// answers keep it whole.
TEST_F(ClientTest, OutsideTextIsCutInLogLinesAndKeptWholeInAnswers) {
  support::TempDir dir;
  conf::process_config::get().log_path.set(dir.path().string());
  const std::string huge_id(1 << 20, 'I');
  const std::string huge_message(1 << 20, 'M');
  server.common_failure = CommonException(huge_message);
  run([&]() -> asio::awaitable<void> {
    expect_success(co_await ask(secret_frame(1, "conn-C")), 1);
    const Json command = private_command(
        huge_id, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", std::string(1 << 20, 'S')}});
    const Json answer = co_await ask(command);
    EXPECT_EQ(answer["id"], huge_id);
    EXPECT_EQ(answer["msg"], huge_message);
    const Json reply = {{"type", "response"}, {"id", huge_id}, {"success", std::string(1 << 20, 'T')},
                        {"attribute", "private"}, {"message", "Syntax Error"}};
    EXPECT_EQ(co_await ask(reply), client::receive_frame(huge_id));
  });
  ASSERT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  std::string all;
  for (const char* name : {"info.log", "process.log", "request.log"}) {
    all += support::read_file(dir.path() / "korvalin_log" / name);
  }
  EXPECT_LT(all.size(), 64u * 1024) << "a log line copied outside text whole";
  EXPECT_NE(all.find("...(1048576 bytes)"), std::string::npos);
  // The longest cut is that of a whole response line.
  const std::size_t longest = 4 * lib::string_util::LOG_TEXT_LIMIT;
  for (const char filler : {'I', 'M', 'S', 'T'}) {
    EXPECT_EQ(all.find(std::string(longest + 1, filler)), std::string::npos) << filler;
  }
  // A line that shows one value cuts it at the plain limit.
  EXPECT_EQ(all.find(std::string(lib::string_util::LOG_TEXT_LIMIT + 1, 'T')), std::string::npos);
}

namespace {

Coroutine ask_host(client::ChannelPtr channel, Json payload, std::optional<Json>& result) {
  try {
    result = co_await channel->send_request(std::move(payload));
  } catch (const CommonException& e) {
    result = Json{{"error", e.get_code()}};
  }
}

}  // namespace

TEST_F(ClientTest, RepliesReachTheWaitingRequest) {
  support::TempDir dir;
  conf::process_config::get().log_path.set(dir.path().string());
  std::optional<Json> result;
  std::optional<Json> second;
  run([&]() -> asio::awaitable<void> {
    // Without a channel a reply is dropped silently.
    const Json early = {{"type", "response"}, {"id", "1"}, {"success", true}, {"attribute", "private"}};
    EXPECT_EQ(co_await ask(early), Json("<0 answers>"));
    expect_success(co_await ask(secret_frame(1, "conn-R")), 1);

    LoopConfig::run_coroutine_thread_safe(ask_host(c->connect_server(), {{"method", "balance"}}, result), loop);
    co_await settle();
    const Json request = last_sent();
    EXPECT_EQ(request["type"], "data");
    EXPECT_EQ(request["id"], "1");
    EXPECT_EQ(request["attribute"], "private");
    EXPECT_EQ(client::decrypt_private(request["data"].get<std::string>(), KEY, IV), "{\"method\": \"balance\"}");

    // A reply whose data does not decipher is dropped; the request goes on waiting.
    Json reply = {{"type", "response"}, {"id", "1"}, {"success", true}, {"attribute", "private"}, {"data", "QUJDRA=="}};
    EXPECT_EQ(co_await ask(reply), Json("<0 answers>"));
    EXPECT_FALSE(result);

    reply["data"] = client::encrypt_private("{\"free\": \"1.5\"}", KEY, IV).value();
    EXPECT_EQ(co_await ask(reply), client::receive_frame("1"));
    EXPECT_EQ(result, (Json{{"free", "1.5"}}));

    // A failed reply, its status given as text, and a numeric id acknowledged as a number.
    LoopConfig::run_coroutine_thread_safe(ask_host(c->connect_server(), {{"method", "order"}}, second), loop);
    co_await settle();
    const Json failed = {{"type", "response"}, {"id", 2}, {"success", "false"}, {"status", "501"},
                         {"attribute", "private"}, {"data", ""}, {"message", "Syntax Error"}};
    EXPECT_EQ(co_await ask(failed), client::receive_frame(2));
    EXPECT_EQ(second, (Json{{"error", 501}}));
  });
  // Each reply that reached the channel has its line: the id and flag as
  // they came, the status read, the data by its kind and size only.
  ASSERT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
  std::vector<std::string> replies;
  std::istringstream lines(support::read_file(dir.path() / "korvalin_log" / "info.log"));
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 20 && line.compare(20, 4, "id: ") == 0) replies.push_back(line.substr(20));
  }
  const std::string free_text = "{\"free\": \"1.5\"}";
  const std::vector<std::string> expected = {
      "id: 1, success: True, status: 200, data: <object, " + std::to_string(free_text.size()) + " bytes>",
      "id: 2, success: false, status: 501, data: None",
  };
  EXPECT_EQ(replies, expected);
}

namespace {

// The command server's side of one real websocket: a connection object per
// accepted connection.
struct RealServer {
  FakeServer commands;
  std::shared_ptr<client::Client> accepted;
};

Coroutine real_round_trip(conf::loop_config::Loop loop, RealServer& real, std::vector<Json>& answers, bool& ended) {
  auto executor = co_await asio::this_coro::executor;
  lib::websocket::Server listener(executor, [&](std::shared_ptr<lib::websocket::Connection> connection)
                                                -> asio::awaitable<void> {
    real.accepted = std::make_shared<client::Client>(7, client::make_transport(connection), real.commands, loop);
    co_await real.accepted->on_message();
  });
  const std::uint16_t port = listener.listen("127.0.0.1", 0);
  auto peer = co_await lib::websocket::Client().connect("127.0.0.1", port);

  const std::string hex_key = HEX_KEY;
  const std::string hex_iv = HEX_IV;
  const Json secret_payload = {{"method", "secret"}, {"secret", hex_key}, {"iv", hex_iv}};
  const std::string secret_data =
      lib::base64::encode(lib::rsa_util::encrypt(client::frame_text(secret_payload).value(), real.commands.pair.public_pem));
  const Json secret = {{"type", "data"}, {"id", 1}, {"attribute", "public"}, {"data", secret_data},
                       {"connect_id", client::encrypt_private("conn-W", KEY, IV).value()}};
  const Json command = {{"method", "stop"}, {"strategy_type", "网格"}, {"strategy_id", "s1"}};
  const Json stop = {{"type", "data"}, {"id", 2}, {"attribute", "private"},
                     {"data", client::encrypt_private(client::frame_text(command).value(), KEY, IV).value()}};
  const std::string ping(client::PING_TEXT);
  co_await peer->send(ping);
  co_await peer->send(client::frame_text(secret).value());
  co_await peer->send(client::frame_text(stop).value());
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> text = co_await peer->read();
    if (!text) break;
    answers.push_back(*text == ping || *text == client::PONG_TEXT ? Json(*text) : lib::json_util::decode(*text));
  }
  co_await peer->close();
  for (int i = 0; i < 200 && real.commands.closed.empty(); ++i) co_await lib::time_util::wait_for(std::chrono::milliseconds(5));
  ended = !real.commands.closed.empty();
  listener.close();
}

}  // namespace

TEST_F(ClientTest, OverARealWebsocket) {
  RealServer real;
  std::vector<Json> answers;
  bool ended = false;
  support::run_on(loop, real_round_trip(loop, real, answers, ended));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], Json(std::string(client::PONG_TEXT)));
  EXPECT_EQ(answers[1], client::response_frame(1, true, client::success_fields()));
  EXPECT_EQ(answers[2], client::response_frame(2, true, client::success_fields()));
  ASSERT_EQ(real.commands.calls.size(), 1u);
  EXPECT_EQ(real.commands.calls[0].handler, "stop_strategy");
  EXPECT_EQ(real.commands.calls[0].strategy_type, "网格");
  EXPECT_TRUE(ended);
  EXPECT_FALSE(real.accepted->run_state());
}

namespace {

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Runs `work` beside the caller and waits for its end at most `bound` of real
// time, in real pauses of a millisecond: whether it ended.
asio::awaitable<bool> within_real_time(asio::awaitable<void> work, std::chrono::milliseconds bound) {
  auto ended = std::make_shared<bool>(false);
  asio::co_spawn(
      co_await asio::this_coro::executor,
      [](asio::awaitable<void> work, std::shared_ptr<bool> ended) -> asio::awaitable<void> {
        co_await std::move(work);
        *ended = true;
      }(std::move(work), ended),
      asio::detached);
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!*ended && std::chrono::steady_clock::now() < give_up) co_await pause_for(std::chrono::milliseconds(1));
  co_return *ended;
}

// A peer on a real socket that sends frames and reads none of the answers
// until it is told to; the engine's connection and its Client are at hand.
struct SilentReader {
  std::shared_ptr<support::RawPeer> peer;
  std::shared_ptr<lib::websocket::Connection> connection;
  std::shared_ptr<client::Client> accepted;
  int written = 0;
  bool stop = false;
  bool started = false;
  bool writer_done = false;
  bool write_failed = false;

  // Writes frame(0), frame(1), ... until the engine takes no more of them
  // (or `cap` went out, which fails the test).
  asio::awaitable<void> write_until_held(std::function<std::string(int)> frame, int cap) {
    started = true;
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](SilentReader& self, std::function<std::string(int)> frame, int cap) -> asio::awaitable<void> {
          try {
            for (int index = 0; index < cap && !self.stop; ++index) {
              co_await self.peer->write(support::RawPeer::frame(0x1, frame(index)));
              ++self.written;
            }
          } catch (const std::exception&) {
            // The engine ended the connection under the write.
            self.write_failed = true;
          }
          self.writer_done = true;
        }(*this, std::move(frame), cap),
        asio::detached);
    // Held: no frame got through for three periods in a row (one quiet
    // period can be a slow moment of a loaded machine).
    int quiet = 0;
    while (quiet < 3 && !writer_done) {
      const int before = written;
      co_await pause_for(std::chrono::milliseconds(200));
      quiet = written == before ? quiet + 1 : 0;
    }
    EXPECT_LT(written, cap) << "the engine never stopped reading";
  }

  // Stops writing and reads one answer per frame written.
  asio::awaitable<std::vector<Json>> read_answers() {
    stop = true;
    std::vector<Json> answers;
    while (!(writer_done && static_cast<int>(answers.size()) == written)) {
      std::optional<std::string> text = co_await peer->read_frame();
      if (!text) break;
      answers.push_back(lib::json_util::decode(*text));
    }
    co_return answers;
  }

  // The peer's close; the engine may have ended the connection already.
  // The writer ends first: two writes at once on one socket would mix their
  // bytes. A socket the engine has reset takes no more: after a failed write
  // the next one would wait for ever for a readiness the socket never shows.
  asio::awaitable<void> end() {
    stop = true;
    for (int i = 0; i < 1000 && started && !writer_done; ++i) co_await pause_for(std::chrono::milliseconds(5));
    if (started && !writer_done) {
      ADD_FAILURE() << "the writer still waits on the socket";
      co_return;
    }
    if (write_failed) co_return;
    try {
      co_await peer->write(support::RawPeer::frame(0x8, std::string("\x03\xe8", 2)));
    } catch (const std::exception&) {
    }
    co_await peer->read_until_eof();
  }
};

// Serves one accepted connection with a Client on `loop`, runs `body` with a
// silent reader connected to it, and closes everything.
void with_silent_reader(conf::loop_config::Loop loop, FakeServer& commands,
                        std::function<asio::awaitable<void>(SilentReader&)> body) {
  support::run_on(loop, [](conf::loop_config::Loop loop, FakeServer& commands,
                           std::function<asio::awaitable<void>(SilentReader&)> body) -> Coroutine {
    SilentReader reader;
    lib::websocket::Server listener(co_await asio::this_coro::executor,
                                    [&](std::shared_ptr<lib::websocket::Connection> connection) -> asio::awaitable<void> {
                                      reader.connection = connection;
                                      // Held here too: the frame loop may outlast the reader.
                                      auto accepted = std::make_shared<client::Client>(
                                          9, client::make_transport(connection), commands, loop);
                                      reader.accepted = accepted;
                                      co_await accepted->on_message();
                                    });
    const std::uint16_t port = listener.listen("127.0.0.1", 0);
    // Small socket buffers on the peer's side: the engine's queues, not the
    // kernel, hold what the peer leaves unread.
    reader.peer = std::make_shared<support::RawPeer>(co_await support::RawPeer::connect(port, 65536));
    co_await reader.peer->upgrade();
    co_await body(reader);
    co_await reader.end();
    for (int i = 0; i < 400 && commands.closed.empty(); ++i) co_await pause_for(std::chrono::milliseconds(5));
    listener.close();
    reader.connection.reset();
  }(loop, commands, std::move(body)));
  // The served side of the connection may still be closing.
  support::drain(loop);
}

std::string plaintext_command(int id, const Json& payload) { return client::frame_text(plaintext_frame(id, payload)).value(); }

}  // namespace

// A peer that reads nothing and fills the engine's queues, then goes on
// sending now and then, is judged on every heartbeat: the ping never waits for
// room in the queue it leaves full. Unkeyed, the key deadline closes it (within
// the close limit, though it reads nothing); keyed, it meets neither rule, its
// held-back frames being no silence, and it is held.
TEST_F(ClientTest, APeerThatNeverReadsIsStillJudgedByTheHeartbeat) {
  lib::websocket::set_timeouts_for_tests(std::chrono::milliseconds(0), std::chrono::milliseconds(500));
  // The passes are run by hand on the steady clock the test sets; the
  // sockets keep real time.
  support::ManualClock clock(support::ManualClock::WALL_START, 1000.0);
  for (const bool keyed : {false, true}) {
    clock.set_steady(1000.0);
    server.closed.clear();
    with_silent_reader(loop, server, [&](SilentReader& r) -> asio::awaitable<void> {
      if (keyed) {
        co_await r.peer->write(support::RawPeer::frame(0x1, client::frame_text(secret_frame(0, "conn-N")).value()));
        const std::optional<std::string> answer = co_await r.peer->read_frame();
        EXPECT_EQ(lib::json_util::decode(answer.value_or("null")),
                  client::response_frame(0, true, client::success_fields()));
      }
      co_await r.write_until_held([](int id) { return plaintext_command(id + 1, {{"method", "has_strategy"}}); },
                                  200000);
      EXPECT_EQ(r.connection->unsent_frames(), lib::websocket::MAX_OUTGOING) << keyed;
      std::optional<double> closed_at;
      // The peer's writer goes on: what it sends waits in the kernel's buffers.
      for (double at = 1002; at <= 1080 && !closed_at; at += 2) {
        clock.set_steady(at);
        const bool ended = co_await within_real_time(r.accepted->heart_beat_pass(), std::chrono::seconds(10));
        if (!ended) {
          ADD_FAILURE() << "the heartbeat pass at " << at << " waits (keyed " << keyed << ")";
          r.stop = true;
          break;
        }
        if (!r.connection->is_open()) closed_at = at;
      }
      if (keyed) {
        EXPECT_FALSE(closed_at) << "closed at " << closed_at.value_or(0);
        EXPECT_TRUE(r.accepted->run_state());
        co_await r.read_answers();
      } else {
        if (!closed_at) {
          ADD_FAILURE() << "never closed";
          co_return;
        }
        EXPECT_GT(*closed_at, 1000.0 + client::KEY_DEADLINE_SECONDS);
        EXPECT_LE(*closed_at, 1075.0);
        // Let go within the close limit: the frame loop ran the teardown.
        for (int i = 0; i < 400 && server.closed.empty(); ++i) co_await pause_for(std::chrono::milliseconds(5));
        EXPECT_EQ(server.closed, std::vector<std::int64_t>{9});
        EXPECT_FALSE(r.accepted->run_state());
      }
    });
  }
  lib::websocket::set_timeouts_for_tests(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
}

// No key needed: a peer that sends commands and reads nothing holds the
// engine at its queue bounds, and gets every answer, in order, once it reads.
TEST_F(ClientTest, AnUnkeyedPeerThatReadsNoAnswersHoldsTheEngineAtItsBounds) {
  with_silent_reader(loop, server, [](SilentReader& r) -> asio::awaitable<void> {
    co_await r.write_until_held([](int id) { return plaintext_command(id, {{"method", "has_strategy"}}); }, 200000);
    EXPECT_EQ(r.connection->unsent_frames(), lib::websocket::MAX_OUTGOING);
    EXPECT_EQ(r.connection->unread_messages(), lib::websocket::MAX_QUEUE);
    // A command's task lasts until its answer is written.
    EXPECT_LE(r.accepted->pending_commands(), client::MAX_PENDING_COMMANDS);
    const std::vector<Json> answers = co_await r.read_answers();
    EXPECT_EQ(static_cast<int>(answers.size()), r.written);
    for (std::size_t id = 0; id < answers.size(); ++id) {
      if (answers[id]["id"] != Json(id) || answers[id]["code"] != client::SECRET_MISS.code) {
        ADD_FAILURE() << "answer " << id << ": " << answers[id].dump();
        break;
      }
    }
  });
}

// Commands that take their time are bounded too: at MAX_PENDING_COMMANDS the
// frame loop takes no further command, and nothing is lost.
TEST_F(ClientTest, CommandsThatDoNotEndHoldTheFrameLoopAtTheirBound) {
  server.hold = true;
  with_silent_reader(loop, server, [this](SilentReader& r) -> asio::awaitable<void> {
    // The key exchange first, its answer read.
    Json secret = secret_frame(0, "conn-H");
    co_await r.peer->write(support::RawPeer::frame(0x1, client::frame_text(secret).value()));
    const std::optional<std::string> keyed = co_await r.peer->read_frame();
    EXPECT_EQ(lib::json_util::decode(keyed.value_or("null")), client::response_frame(0, true, client::success_fields()));
    auto stop_command = [this](int id) {
      return client::frame_text(
                 private_command(id + 1, {{"method", "stop"}, {"strategy_type", "g"}, {"strategy_id", id + 1}}))
          .value();
    };
    co_await r.write_until_held(stop_command, 200000);
    EXPECT_EQ(r.accepted->pending_commands(), client::MAX_PENDING_COMMANDS);
    EXPECT_EQ(server.calls.size(), client::MAX_PENDING_COMMANDS);
    EXPECT_EQ(r.connection->unread_messages(), lib::websocket::MAX_QUEUE);

    // Let them answer: with nobody reading, the answers now wait at the
    // connection's bound, the frame loop with them.
    server.release();
    co_await pause_for(std::chrono::milliseconds(300));
    EXPECT_LE(r.accepted->pending_commands(), client::MAX_PENDING_COMMANDS);
    EXPECT_LE(r.connection->unsent_frames(), lib::websocket::MAX_OUTGOING + client::MAX_PENDING_COMMANDS);

    const std::vector<Json> answers = co_await r.read_answers();
    EXPECT_EQ(static_cast<int>(answers.size()), r.written);
    std::vector<int> seen(answers.size() + 1, 0);
    for (const Json& answer : answers) {
      const std::int64_t id = answer["id"].is_number_integer() ? answer["id"].get<std::int64_t>() : 0;
      if (id < 1 || id > r.written) {
        ADD_FAILURE() << answer.dump();
        continue;
      }
      ++seen[id];
      EXPECT_EQ(answer, client::response_frame(id, true, client::success_fields()));
    }
    for (int id = 1; id <= r.written; ++id) EXPECT_EQ(seen[id], 1) << id;
    // The last task ends once its write has completed, which the peer may see first.
    for (int i = 0; i < 400 && r.accepted->pending_commands() != 0; ++i) co_await pause_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.accepted->pending_commands(), 0u);
  });
}

TEST_F(ClientTest, StartRunsTheHeartbeatUntilTheSilentPeerIsClosed) {
  // The waits end in the order of their deadlines, the clock moving to each,
  // so minutes pass at once.
  support::ManualClock clock(support::ManualClock::WALL_START, 1000.0);
  clock.drive(loop, [](std::shared_ptr<FakeTransport>& ws, std::shared_ptr<client::Client>& c, FakeServer& server,
                       conf::loop_config::Loop loop) -> Coroutine {
    ws = std::make_shared<FakeTransport>(co_await asio::this_coro::executor);
    c = std::make_shared<client::Client>(3, ws, server, loop);
    co_await c->start();
  }(ws, c, server, loop));
  // start returned: the heartbeat pinged the silent peer, then closed it, and
  // the frame loop ran the teardown.
  EXPECT_FALSE(c->run_state());
  EXPECT_GE(ws->sent.size(), 1u);
  for (const std::string& f : ws->sent) EXPECT_EQ(f, client::PING_TEXT);
  EXPECT_GE(ws->close_calls, 1);
  EXPECT_EQ(server.closed, std::vector<std::int64_t>{3});
  // Closed by the pass at 1062, the first more than 60 s after connecting
  // keyless; start saw the end at its next 2 s pause.
  EXPECT_EQ(clock.steady(), 1064.0);
  // The client's other loops see the close now, so nothing is left holding
  // the client (and so the loop) when the test ends.
  EXPECT_TRUE(clock.run_until(*loop, [&] { return clock.pending() == 0; }, std::chrono::hours(1)));
  support::drain(loop, std::chrono::seconds(5));
}

namespace {

// The text of a frame with its "id" written as the given JSON token.
std::string with_id(Json frame, const std::string& token) {
  frame["id"] = "@id@";
  std::string text = client::frame_text(frame).value();
  text.replace(text.find("\"@id@\""), 6, token);
  return text;
}

struct IdCase {
  std::string sent;
  std::string back;
};
std::vector<IdCase> id_cases() {
  return {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1e999", "1e999"},
      {"-1E-999", "-1E-999"},
      {"18446744073709551616", "18446744073709551616"},
      {"-0", "-0"},
      {"2.50", "2.50"},
      {"7", "7"},
      // Any other kind comes back as the engine writes it.
      {"\"\\u0035\"", "\"5\""},
      {"\"\xc3\xa9\"", "\"\\u00e9\""},
      {"true", "true"},
      {"{\"n\":  1}", "{\"n\": 1}"},
  };
}

}  // namespace

TEST_F(ClientTest, AnIdComesBackAsItWasSent) {
  run([&]() -> asio::awaitable<void> {
    const std::vector<IdCase> cases = id_cases();
    // Refused by the frame loop itself: a "private" payload before any key.
    const Json refused = client::response_frame(0, false, client::refusal_fields(client::DECRYPT_ERROR));
    for (const IdCase& c : cases) {
      ws->push(with_id(private_command(0, {{"method", "x"}}), c.sent));
      co_await settle();
      EXPECT_EQ(ws->sent.back(), with_id(refused, c.back)) << c.sent;
    }
    // Of a repeated "id" the last one counts, as for every member.
    std::string twice = with_id(private_command(0, {{"method", "x"}}), "1");
    twice.insert(twice.size() - 1, ", \"id\": 3.0e1");
    ws->push(twice);
    co_await settle();
    EXPECT_EQ(ws->sent.back(), with_id(refused, "3.0e1"));

    expect_success(co_await ask(secret_frame(1, "conn-I")), 1);
    // Answered by the command's own task.
    const Json no_strategy = client::response_frame(0, false, client::refusal_fields(client::STRATEGY_MISS, ""));
    for (const IdCase& c : cases) {
      ws->push(with_id(private_command(0, {{"method", "has_strategy"}}), c.sent));
      co_await settle();
      EXPECT_EQ(ws->sent.back(), with_id(no_strategy, c.back)) << c.sent;
    }
    // Acknowledged with a "receive" frame.
    const Json reply = {{"type", "response"}, {"id", 0}, {"success", true}, {"attribute", "private"}};
    for (const IdCase& c : cases) {
      ws->push(with_id(reply, c.sent));
      co_await settle();
      EXPECT_EQ(ws->sent.back(), with_id(client::receive_frame(0), c.back)) << c.sent;
    }
    EXPECT_EQ(ws->sent.size(), 3 * cases.size() + 2);
    EXPECT_TRUE(c->run_state());
  });
}

// A binary frame is dropped like any malformed one: a command and a "ping"
// sent in binary frames get no answer, the text "ping" after them its pong.
TEST_F(ClientTest, BinaryFramesAreDroppedAsMalformed) {
  with_silent_reader(loop, server, [](SilentReader& r) -> asio::awaitable<void> {
    const Json command = {{"type", "data"}, {"id", "in binary"}, {"attribute", "plaintext"}, {"data", "{}"}};
    const std::string ping(client::PING_TEXT);
    co_await r.peer->write(support::RawPeer::frame(0x2, client::frame_text(command).value()));
    co_await r.peer->write(support::RawPeer::frame(0x2, ping));
    co_await r.peer->write(support::RawPeer::frame(0x1, ping));
    EXPECT_EQ(co_await r.peer->read_frame(), std::optional<std::string>(client::PONG_TEXT));
    EXPECT_TRUE(r.accepted->run_state());
  });
}
