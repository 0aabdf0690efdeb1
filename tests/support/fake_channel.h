// A request channel for unit tests: it records every request as sent and
// answers from a script, one step per request, so a test can check the exact
// descriptors and play replies, refusals and slow answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/request_channel.h"

namespace support {

class FakeChannel : public lib::request_channel::RequestChannel {
 public:
  using Json = lib::Json;

  // One request as the channel received it.
  struct Call {
    Json data;                      // the descriptor itself
    std::string text;               // its JSON text, as the host would read it
    std::string data_type;
    std::optional<double> timeout;
    bool is_need_response = true;
  };

  // One answer: after waiting `delay` (through lib::time_util::wait_for), either
  // the reply or a CommonException with the given message, code and data.
  struct Step {
    Json reply = nullptr;
    bool raise = false;
    std::string message;
    Json code = nullptr;
    Json data = nullptr;
    std::chrono::milliseconds delay{0};
  };

  // Script building; each call appends one step and returns the channel.
  FakeChannel& reply(Json value, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  FakeChannel& reply_null(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  FakeChannel& raise(Json code, Json data = nullptr, std::string message = "refused",
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // When the script has run out: this answers (null when unset).
  std::function<Step(const Call&)> fallback;

  std::vector<Call> calls;
  // The JSON texts of all requests so far, in order.
  std::vector<std::string> texts() const;
  // The descriptors of the requests of one data type ("script_request", ...), in order.
  std::vector<Json> data_of_type(const std::string& data_type) const {
    std::vector<Json> out;
    for (const Call& call : calls) {
      if (call.data_type == data_type) out.push_back(call.data);
    }
    return out;
  }
  std::size_t pending_steps() const { return script_.size(); }

 protected:
  asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                          bool is_need_response,
                                          lib::request_channel::ProcessPtr process) override;
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type,
                                                  lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                              lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                lib::request_channel::ProcessPtr process) override;
  asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                        lib::request_channel::ProcessPtr process) override;

 private:
  std::deque<Step> script_;
};


}  // namespace support
