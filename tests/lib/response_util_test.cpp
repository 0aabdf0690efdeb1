#include "lib/response_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/log_code.h"
#include "support/loop_runner.h"

using lib::Json;
using lib::request_channel::RequestChannel;
using lib::response_util::send_script_response;

namespace {

class RecordingChannel : public RequestChannel {
 public:
  struct Call {
    Json data;
    std::string data_type;
    std::optional<double> timeout;
    bool is_need_response = true;
  };
  std::vector<Call> calls;
  bool fail = false;

 protected:
  asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                          bool is_need_response, lib::request_channel::ProcessPtr) override {
    calls.push_back({std::move(data), std::move(data_type), timeout, is_need_response});
    if (fail) throw std::runtime_error("请求发送失败");
    co_return nullptr;
  }
  // Script responses use no report.
  asio::awaitable<Json> connect_send_info_impl(Json, std::string, std::optional<double>,
                                               lib::request_channel::ProcessPtr) override {
    co_return nullptr;
  }
  asio::awaitable<bool> connect_send_warning_impl(Json, std::string, lib::request_channel::ProcessPtr) override {
    co_return false;
  }
  asio::awaitable<bool> connect_send_log_impl(Json, std::string, bool, lib::request_channel::ProcessPtr) override {
    co_return false;
  }
  asio::awaitable<bool> connect_send_state_impl(Json, std::string, bool, lib::request_channel::ProcessPtr) override {
    co_return false;
  }
  asio::awaitable<bool> send_data_and_not_response_impl(Json, std::string,
                                                        lib::request_channel::ProcessPtr) override {
    co_return false;
  }
};

void send(const std::shared_ptr<RecordingChannel>& channel, Json params, int code, Json data) {
  support::run_on(std::make_shared<asio::io_context>(),
                  send_script_response(channel, std::move(params), code, std::move(data)));
}

}  // namespace

TEST(SendScriptResponse, EchoesIdAndExtraAndSendsWithoutWaiting) {
  auto channel = std::make_shared<RecordingChannel>();
  send(channel, Json{{"id", 17}, {"extra", 5}, {"script_id", "s"}}, 200, Json{{"long", Json::object()}});
  ASSERT_EQ(channel->calls.size(), 1u);
  const auto& call = channel->calls[0];
  EXPECT_EQ(call.data.dump(),
            R"({"method":"response","code":200,"id":17,"extra":5,"data":{"long":{}}})");
  EXPECT_EQ(call.data_type, "script_request");
  EXPECT_FALSE(call.is_need_response);
  EXPECT_EQ(call.timeout, std::nullopt);
}

TEST(SendScriptResponse, MissingOrNullFieldsAndNonMapParametersGiveEmptyTexts) {
  struct Case {
    Json params;
    Json id;
    Json extra;
  };
  const std::vector<Case> cases = {
      {Json{{"id", 3}}, 3, ""},
      {Json{{"id", nullptr}, {"extra", "x"}}, "", "x"},
      {Json{{"id", 0}, {"extra", ""}}, 0, ""},  // falsy values still pass unchanged
      {Json{{"id", Json::array({1})}, {"extra", Json{{"k", 1}}}}, Json::array({1}), Json{{"k", 1}}},
      {Json::array({Json{{"id", 1}}}), "", ""},
      {"text", "", ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<RecordingChannel>();
    send(channel, c.params, conf::log_code::SCRIPT_REQUEST_ERROR, Json::object());
    ASSERT_EQ(channel->calls.size(), 1u) << c.params.dump();
    const Json& sent = channel->calls[0].data;
    EXPECT_EQ(sent["id"], c.id) << c.params.dump();
    EXPECT_EQ(sent["extra"], c.extra) << c.params.dump();
    EXPECT_EQ(sent["code"], 20002);
    EXPECT_EQ(sent["data"], Json::object());
  }
}

TEST(SendScriptResponse, ChannelErrorsReachTheCaller) {
  auto channel = std::make_shared<RecordingChannel>();
  channel->fail = true;
  EXPECT_THROW(send(channel, Json{{"id", 1}}, 200, Json::object()), std::runtime_error);
}
