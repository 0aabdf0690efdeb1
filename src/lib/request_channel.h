// The request and report channel toward the host, as everything that sends
// through it sees it. The channel of a host connection implements it, and so
// does a runner, which adds its strategy's identity and forwards to its
// channel; strategies and request clients hold whichever they were given.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace asio = boost::asio;

namespace lib::request_channel {

// The caller on whose behalf a request waits: once a request has waited long,
// the channel asks whether its caller still runs and gives up when it does not.
class Process {
 public:
  virtual ~Process() = default;
  virtual bool running() const = 0;
};
using ProcessPtr = std::shared_ptr<const Process>;

class RequestChannel {
 public:
  virtual ~RequestChannel() = default;

  // Writes one frame of type `data_type` carrying `data`. With
  // `is_need_response` it returns the "data" of the host's answer, waiting at
  // most `timeout` seconds (the configured request time-out when absent);
  // without it, null as soon as the frame is written. Failures raise
  // exceptions::CommonException.
  asio::awaitable<Json> send_request(Json data, std::string data_type = "data",
                                     std::optional<double> timeout = std::nullopt, bool is_need_response = true,
                                     ProcessPtr process = nullptr) {
    return send_request_impl(std::move(data), std::move(data_type), timeout, is_need_response, std::move(process));
  }

  // A status record as an "info" frame; waits for the host's answer like send_request.
  asio::awaitable<Json> connect_send_info(Json info, std::string info_type = "info",
                                          std::optional<double> timeout = std::nullopt, ProcessPtr process = nullptr) {
    return connect_send_info_impl(std::move(info), std::move(info_type), timeout, std::move(process));
  }

  // Reports: sent without waiting; they never raise and tell whether the frame went out.
  asio::awaitable<bool> connect_send_warning(Json info, std::string info_type = "warning",
                                             ProcessPtr process = nullptr) {
    return connect_send_warning_impl(std::move(info), std::move(info_type), std::move(process));
  }
  asio::awaitable<bool> connect_send_log(Json log, std::string log_type = "log", bool is_log = true,
                                         ProcessPtr process = nullptr) {
    return connect_send_log_impl(std::move(log), std::move(log_type), is_log, std::move(process));
  }
  // A "log" report queued on the host connection at once, behind every frame
  // before it, with no coroutine of its own: for reports sent on every pass.
  // Only where queues_reports() holds; the frame's outcome is logged, not told.
  bool queues_reports() const { return queues_reports_impl(); }
  void queue_send_log(Json log, std::string log_type, bool is_log = true) {
    queue_send_log_impl(std::move(log), std::move(log_type), is_log);
  }
  asio::awaitable<bool> connect_send_state(Json log, std::string log_type = "state", bool is_log = true,
                                           ProcessPtr process = nullptr) {
    return connect_send_state_impl(std::move(log), std::move(log_type), is_log, std::move(process));
  }
  asio::awaitable<bool> send_data_and_not_response(Json data, std::string data_type, ProcessPtr process = nullptr) {
    return send_data_and_not_response_impl(std::move(data), std::move(data_type), std::move(process));
  }
  // A balance upload: one "data" frame whose "method" is `info_type`, not waited for.
  asio::awaitable<bool> connect_send_upload(Json info, std::string info_type = "uploadBalance") {
    return connect_send_upload_impl(std::move(info), std::move(info_type));
  }

 protected:
  virtual asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                                  bool is_need_response, ProcessPtr process) = 0;
  virtual asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type,
                                                       std::optional<double> timeout, ProcessPtr process) = 0;
  virtual asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type, ProcessPtr process) = 0;
  virtual asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                                      ProcessPtr process) = 0;
  virtual asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                        ProcessPtr process) = 0;
  virtual asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                                ProcessPtr process) = 0;
  // A runner that tells whose balance it is adds that here.
  virtual asio::awaitable<bool> connect_send_upload_impl(Json info, std::string info_type) {
    if (info.is_object()) info["method"] = std::move(info_type);
    return send_data_and_not_response(std::move(info), "data");
  }
  // A channel that cannot queue a report says so; its callers send it through
  // connect_send_log.
  virtual bool queues_reports_impl() const { return false; }
  virtual void queue_send_log_impl(Json, std::string, bool) {}
};

}  // namespace lib::request_channel
