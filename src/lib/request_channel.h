// The request channel of one host connection: sends a map to the host as an
// encrypted frame and, when asked, waits for the host's answer to it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace asio = boost::asio;

namespace lib::request_channel {

class RequestChannel {
 public:
  virtual ~RequestChannel() = default;

  // Writes one frame of type `data_type` carrying `data`. With
  // `is_need_response` it returns the "data" of the host's answer, waiting at
  // most `timeout` seconds (the configured request time-out when absent);
  // without it, nothing, as soon as the frame is written. Failures raise.
  asio::awaitable<Json> send_request(Json data, std::string data_type = "data",
                                     std::optional<double> timeout = std::nullopt,
                                     bool is_need_response = true, Json process = nullptr) {
    return send_request_impl(std::move(data), std::move(data_type), timeout, is_need_response,
                             std::move(process));
  }

 protected:
  virtual asio::awaitable<Json> send_request_impl(Json data, std::string data_type,
                                                  std::optional<double> timeout, bool is_need_response,
                                                  Json process) = 0;
};

}  // namespace lib::request_channel
