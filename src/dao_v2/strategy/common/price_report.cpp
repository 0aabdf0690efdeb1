#include "dao_v2/strategy/common/price_report.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "lib/exception_util.h"
#include "lib/json.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::price_report {

namespace {

asio::awaitable<void> send_last_price(std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                      lib::Json record) {
  try {
    co_await channel->connect_send_log(std::move(record), "lastPrice", false);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
}

// The report itself is handed off by offer(); the timer only tells when.
asio::awaitable<void> nothing() { co_return; }

}  // namespace

PriceReport::PriceReport(runtime::core::Core& core, double period_seconds)
    : core_(&core),
      timer_(core.every("lastPrice", std::chrono::milliseconds(std::llround(period_seconds * 1000)),
                        [] { return nothing(); })) {}

void PriceReport::offer(const std::optional<double>& price,
                        const std::shared_ptr<lib::request_channel::RequestChannel>& channel) {
  if (!price || !timer_.due()) return;
  timer_.restart();
  if (!channel) return;
  lib::Json record = lib::Json::object();
  record["last"] = lib::value_text::str(lib::Json(*price));
  core_->hand_off(send_last_price(channel, std::move(record)), "last price");
}

}  // namespace dao_v2::strategy::common::price_report
