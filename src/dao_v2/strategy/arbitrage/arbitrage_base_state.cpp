// What the host hears of an order step on the legs: a "start" state when
// it begins, one "finish" once no step has run for the quiet interval (or the
// strategy stops), and the spread ratio of each open and close.
#include <chrono>
#include <exception>
#include <functional>

#include "conf/log_key.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {

void send_spread_line(const ArbitrageBase& strategy, std::string_view key, std::string_view text,
                      double primary_price, double secondary_price) {
  const double ratio = lib::number_util::plain_round(primary_price / secondary_price - 1, strategy.ratio_precision);
  const Json send_params{
      {"ratio", lib::pyformat("%s", lib::number_util::plain_round(ratio * 100, strategy.ratio_precision))}};
  strategy.primary_order->send_log(Json(std::string(key)), std::nullopt, "log", send_params,
                                   lib::pyformat(text, ratio));
}

}  // namespace

asio::awaitable<void> ArbitrageBase::send_for_open(double primary_price, double secondary_price) {
  send_spread_line(*this, conf::log_key::OPEN_START, OPEN_START_LOG, primary_price, secondary_price);
  co_return;
}

asio::awaitable<void> ArbitrageBase::send_for_close(double primary_price, double secondary_price) {
  send_spread_line(*this, conf::log_key::CLOSE_START, CLOSE_START_LOG, primary_price, secondary_price);
  co_return;
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
