#include "support/fake_channel.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/time_util.h"

namespace support {

using exceptions::common_exception::CommonException;
using lib::request_channel::ProcessPtr;

FakeChannel& FakeChannel::reply(Json value, std::chrono::milliseconds delay) {
  Step step;
  step.reply = std::move(value);
  step.delay = delay;
  script_.push_back(std::move(step));
  return *this;
}

FakeChannel& FakeChannel::reply_null(std::chrono::milliseconds delay) { return reply(nullptr, delay); }

FakeChannel& FakeChannel::raise(Json code, Json data, std::string message, std::chrono::milliseconds delay) {
  Step step;
  step.raise = true;
  step.message = std::move(message);
  step.code = std::move(code);
  step.data = std::move(data);
  step.delay = delay;
  script_.push_back(std::move(step));
  return *this;
}

std::vector<std::string> FakeChannel::texts() const {
  std::vector<std::string> out;
  out.reserve(calls.size());
  for (const Call& call : calls) out.push_back(call.text);
  return out;
}

asio::awaitable<lib::Json> FakeChannel::send_request_impl(Json data, std::string data_type,
                                                          std::optional<double> timeout, bool is_need_response,
                                                          ProcessPtr) {
  Call call{.data = data,
            .text = lib::json_util::encode(data, "<not encodable>"),
            .data_type = std::move(data_type),
            .timeout = timeout,
            .is_need_response = is_need_response};
  calls.push_back(call);
  Step step;
  if (!script_.empty()) {
    step = std::move(script_.front());
    script_.pop_front();
  } else if (fallback) {
    step = fallback(call);
  }
  if (step.delay.count() > 0) co_await lib::time_util::wait_for(step.delay);
  if (step.raise) {
    throw CommonException({.message = step.message, .code = step.code, .data = step.data, .request_code = step.code});
  }
  co_return step.reply;
}

asio::awaitable<lib::Json> FakeChannel::connect_send_info_impl(Json, std::string, std::optional<double>,
                                                               ProcessPtr) {
  co_return nullptr;
}
asio::awaitable<bool> FakeChannel::connect_send_warning_impl(Json, std::string, ProcessPtr) { co_return true; }
asio::awaitable<bool> FakeChannel::connect_send_log_impl(Json, std::string, bool, ProcessPtr) { co_return true; }
asio::awaitable<bool> FakeChannel::connect_send_state_impl(Json, std::string, bool, ProcessPtr) { co_return true; }
asio::awaitable<bool> FakeChannel::send_data_and_not_response_impl(Json, std::string, ProcessPtr) {
  co_return true;
}

}  // namespace support
