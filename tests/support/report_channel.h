// A report channel that records the status records, warnings and log lines a
// strategy sends, with the virtual time of each, and answers status sends from
// a script (a delay, then success or a refusal with a request code).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "lib/time_util.h"

namespace support {

class ReportChannel : public lib::request_channel::RequestChannel {
 public:
  using Json = lib::Json;
  struct Report {
    Json data;
    std::string type;
    double time;
  };
  struct Answer {
    double delay = 0;                 // seconds
    std::optional<int> request_code;  // a refusal with this code
  };
  std::vector<Report> infos, warnings, logs;
  std::deque<Answer> info_answers;  // then: at once, success

 protected:
  asio::awaitable<Json> send_request_impl(Json, std::string, std::optional<double>, bool,
                                          lib::request_channel::ProcessPtr) override {
    co_return nullptr;
  }
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double>,
                                               lib::request_channel::ProcessPtr) override {
    infos.push_back({info, info_type, lib::time_util::local_seconds()});
    Answer answer;
    if (!info_answers.empty()) {
      answer = info_answers.front();
      info_answers.pop_front();
    }
    if (answer.delay > 0) {
      co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(answer.delay * 1000)));
    }
    if (answer.request_code) {
      throw exceptions::common_exception::CommonException(
          {.message = "refused", .code = *answer.request_code, .request_code = *answer.request_code});
    }
    co_return Json::object();
  }
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string type,
                                                  lib::request_channel::ProcessPtr) override {
    warnings.push_back({info, type, lib::time_util::local_seconds()});
    co_return true;
  }
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string type, bool,
                                              lib::request_channel::ProcessPtr) override {
    logs.push_back({log, type, lib::time_util::local_seconds()});
    co_return true;
  }
  asio::awaitable<bool> connect_send_state_impl(Json, std::string, bool, lib::request_channel::ProcessPtr) override {
    co_return true;
  }
  asio::awaitable<bool> send_data_and_not_response_impl(Json, std::string,
                                                        lib::request_channel::ProcessPtr) override {
    co_return true;
  }
};

}  // namespace support
