// The spread check: once a period, the legs' cached books give the ratios at
// which the strategy could open and close in its direction; with fresh books
// and the conditions held for `number` passes in a row, the open or close is
// handed to the loop. The loop runs on while an operation holds the order
// lock after a stop, so that operation finishes before the exit steps.
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {

namespace loop_owner = runtime::loop_owner;
using common::multi_leg::Book;
using common::multi_leg::is_complete;
using common::multi_leg::is_market_source;

struct SideDecision {
  bool condition = false;
  std::optional<double> ratio;
};

// The joined condition of one side and the ratio its operation checks. A
// funding condition needs an operator and a rate; an empty rate is none.
SideDecision decide(bool spread_status, const std::string& op_type, const std::string& compare_type,
                    const std::optional<double>& fee_ratio, const std::optional<double>& fund_ratio,
                    double side_ratio) {
  const bool has_funding = (op_type == "and" || op_type == "or") && fee_ratio.has_value();
  bool fee_status = false;
  if (has_funding && fund_ratio) {
    if (compare_type == "gt") fee_status = *fund_ratio > *fee_ratio;
    if (compare_type == "lt") fee_status = *fund_ratio < *fee_ratio;
  }
  if (has_funding && op_type == "and") return {spread_status && fee_status, side_ratio};
  if (has_funding && op_type == "or") {
    if (fee_status) return {true, std::nullopt};
    return {spread_status, side_ratio};
  }
  return {spread_status, side_ratio};
}

}  // namespace

void ArbitrageBase::clear_live_ratios() {
  current_close_ratio = std::nullopt;
  current_open_ratio = std::nullopt;
}

std::optional<double> ArbitrageBase::get_fund_fee_ratio() const {
  const bool primary_swap = primary_order && primary_order->trade_type == "swap";
  const bool secondary_swap = secondary_order && secondary_order->trade_type == "swap";
  if (primary_swap && secondary_swap) {
    if (!primary_fund_ratio || !secondary_fund_ratio) return std::nullopt;
    if (is_high) return *primary_fund_ratio - *secondary_fund_ratio;
    return *secondary_fund_ratio - *primary_fund_ratio;
  }
  if (primary_swap) return primary_fund_ratio;
  if (secondary_swap) return secondary_fund_ratio;
  return std::nullopt;
}

asio::awaitable<void> ArbitrageBase::_check_ratio() {
  const auto self = self_of(*this);
  bool is_depth_timeout = false;
  hand_offs::send_info(*this);
  loop_owner::Loop loop;
  loop.name = "arbitrage spread check";
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(check_ratio_interval * 1000)));
  // A thousand strategies on one loop check once a second: their pauses share the coarse beat.
  loop.grain = loop_owner::Grain::coarse;
  const lib::periodic::Pass pass = [this, &is_depth_timeout]() -> asio::awaitable<void> {
    if (!core.run_state) co_return;
    std::exception_ptr failure;
    try {
      co_await check_primary_identifier();
      co_await check_secondary_identifier();
      check_ratio_pass(is_depth_timeout);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    fail_process(failure);
  };
  // A pass with both legs on their pairs needs no wait: it is done where its pause ends.
  loop.quiet = [this, &is_depth_timeout] { return quiet_check_ratio(is_depth_timeout); };
  co_await loop_owner::run(loop_owner::Hold([] {}), std::move(loop), loop_owner::watch(core.run_state), pass);
  // Stopped: an operation in flight still finishes; it frees the lock on every way out.
  const std::function<bool()> released = [this] { return !order_state; };
  if (order_state) co_await loop_owner::poll_until(released, std::chrono::milliseconds(1000), false);
}

bool ArbitrageBase::quiet_check_ratio(bool& is_depth_timeout) {
  if (!core.run_state) return true;
  if (!primary_leg_settled() || !secondary_leg_settled()) return false;
  try {
    check_ratio_pass(is_depth_timeout);
  } catch (...) {
    fail_process(std::current_exception());
  }
  return true;
}

void ArbitrageBase::check_ratio_pass(bool& is_depth_timeout) {
  const Book primary_book = primary_dao->get_book_price();
  const Book secondary_book = secondary_dao->get_book_price();
  if (!is_complete(primary_book) || !is_complete(secondary_book)) {
    reset_check_number();
    return;
  }
  const double primary_bid_price = primary_book->bids.front().price;
  const double primary_ask_price = primary_book->asks.front().price;
  const double secondary_bid_price = secondary_book->bids.front().price;
  const double secondary_ask_price = secondary_book->asks.front().price;
  const auto ratio_of = [this](double numerator, double denominator) {
    return lib::number_util::plain_round(numerator / denominator - 1, ratio_precision);
  };
  if (is_high) {
    current_open_ratio = ratio_of(primary_bid_price, secondary_ask_price);
    current_close_ratio = ratio_of(primary_ask_price, secondary_bid_price);
  } else {
    current_open_ratio = ratio_of(primary_ask_price, secondary_bid_price);
    current_close_ratio = ratio_of(primary_bid_price, secondary_ask_price);
  }

  const std::int64_t now_time = core.clocks.wall_ms();
  const auto stale = [&](const Book& book) {
    const std::int64_t timeout = is_market_source(book) ? book_market_timeout : book_timeout;
    return book->time + timeout < now_time;
  };
  const bool primary_stale = stale(primary_book);
  const bool secondary_stale = !primary_stale && stale(secondary_book);
  if (primary_stale || secondary_stale) {
    if (!is_depth_timeout) {
      primary_order->send_log(Json(std::string(conf::log_key::DEPTH_UPDATE_TIMEOUT)), std::string(), "log");
      is_depth_timeout = true;
    }
    const Book& book = primary_stale ? primary_book : secondary_book;
    const OrderPtr& order = primary_stale ? primary_order : secondary_order;
    const std::string coin = order->coin_name.value_or("");
    const std::string times = std::to_string(book->time) + " " + std::to_string(now_time);
    if (primary_stale && is_market_source(book)) {
      lib::log_util::info(lib::pyformat("%s primary market 深度数据超时 %s %s", coin, book->time, now_time));
    } else if (primary_stale) {
      log_info(coin + " primary other 深度数据超时 " + times);
    } else if (is_market_source(book)) {
      log_info(coin + " secondary exchange 深度数据超时 " + times);
    } else {
      log_info(coin + " secondary other 深度数据超时 " + times);
    }
    reset_check_number();
    return;
  }
  if (is_depth_timeout) {
    primary_order->send_log(Json(std::string(conf::log_key::DEPTH_UPDATE_RECOVER)), std::string(), "success", nullptr,
                            std::string(DEPTH_RECOVER_LOG));
    is_depth_timeout = false;
  }

  const std::optional<double> fund_ratio = get_fund_fee_ratio();
  const bool open_spread = is_high ? *current_open_ratio >= open_ratio : *current_open_ratio <= open_ratio;
  const bool close_spread = is_high ? *current_close_ratio <= close_ratio : *current_close_ratio >= close_ratio;
  const SideDecision open_side =
      decide(open_spread, open_op_type, open_compare_type, open_fee_ratio, fund_ratio, open_ratio);
  const SideDecision close_side =
      decide(close_spread, close_op_type, close_compare_type, close_fee_ratio, fund_ratio, close_ratio);

  const auto send_hit = [&](double ratio, std::int64_t count) {
    Json send_params{{"ratio", lib::pyformat("%s", lib::number_util::plain_round(ratio * 100, ratio_precision))},
                     {"now_number", count},
                     {"limit_number", number}};
    if (fund_ratio) {
      send_params["feeRate"] = lib::pyformat("%s", lib::number_util::plain_round(*fund_ratio * 100, ratio_precision));
    }
    primary_order->send_log(Json(std::string(conf::log_key::RATIO)), std::nullopt, "log", send_params);
  };
  if (open && open_side.condition) {
    current_open_number += 1;
    if (static_cast<double>(current_open_number) <= number) send_hit(*current_open_ratio, current_open_number);
  } else {
    current_open_number = 0;
  }
  if (close && close_side.condition) {
    current_close_number += 1;
    if (static_cast<double>(current_close_number) <= number) send_hit(*current_close_ratio, current_close_number);
  } else {
    current_close_number = 0;
  }
  // Not awaited: the lock decides which of them runs, and the loop goes on.
  if (current_open_number > 0 && static_cast<double>(current_open_number) >= number) {
    if (is_high) {
      hand_off(open_high(primary_ask_price, secondary_ask_price, open_side.ratio), "open_high");
    } else {
      hand_off(open_low(primary_ask_price, secondary_ask_price, open_side.ratio), "open_low");
    }
  }
  if (current_close_number > 0 && static_cast<double>(current_close_number) >= number) {
    if (is_high) {
      hand_off(close_high(primary_bid_price, secondary_bid_price, close_side.ratio), "close_high");
    } else {
      hand_off(close_low(primary_bid_price, secondary_bid_price, close_side.ratio), "close_low");
    }
  }
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
