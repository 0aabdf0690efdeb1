// The manual close queue and the balance check of the three legs. Both work
// under the order lock and give up at once while it is held; the balance
// check compares the legs' recorded values and tells the host once which leg
// is furthest from the average and what order would even it.
#include <cmath>
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/triangle_arbitrage/base_tri_arb.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb {

namespace {

using lib::decimal_util::Value;
using lib::number_util::get_number;

}  // namespace

// ---- the manual queue ----

asio::awaitable<void> BaseTriArb::close_position(Json params_) {
  const auto self = self_of(*this);
  if (!params_.is_object()) co_return;
  const Json op_identifier = params_.value("opIdentifier", Json());
  const double op_sheet = get_number(params_.value("opSheet", Json()), 0).value_or(0);
  const Json order_side = params_.value("orderSide", Json());
  if (op_identifier.is_null() || !(op_sheet > 0) || order_side.is_null()) co_return;
  bool names_leg = false;
  for (const TriLeg& leg : legs()) names_leg = names_leg || op_identifier == leg.identifier;
  if (!names_leg || !op_identifier.is_string()) co_return;
  if (order_side != "bid" && order_side != "ask") co_return;
  TriPositionOp entry;
  entry.identifier = op_identifier.get<std::string>();
  entry.sheet = op_sheet;
  entry.side = order_side.get<std::string>();
  queue_position_op(std::move(entry));
}

// ---- the balance check ----

asio::awaitable<void> BaseTriArb::_auto_position() {
  const auto self = self_of(*this);
  if (!lock_for_order()) co_return;
  std::exception_ptr failure;
  try {
    if (open) co_await _handler_auto_position();
  } catch (...) {
    failure = std::current_exception();
  }
  unlock_for_order();
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const exceptions::log_exception::LogException&) {
    // Ends the check silently.
  } catch (...) {
    try {
      lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    } catch (...) {
      log_info(std::string(AUTO_POSITION_FAIL_LOG) + lib::exception_util::get_msg(std::current_exception()), true,
               true);
    }
  }
}

asio::awaitable<void> BaseTriArb::_handler_auto_position() {
  const auto self = self_of(*this);
  auto three = legs();
  std::array<double, 3> bids{};
  for (std::size_t i = 0; i < three.size(); ++i) {
    const std::optional<double> bid = three[i].dao->get_bid_price();
    if (!bid) co_return;
    bids[i] = *bid;
  }
  std::array<double, 3> values{};
  const char* key = is_equal_amount ? "showAmount" : "showCost";
  for (std::size_t i = 0; i < three.size(); ++i) values[i] = leg_number(three[i].config, key);
  const double average = (values[0] + values[1] + values[2]) / 3;
  std::array<double, 3> diffs{};
  double max_diff = 0;
  for (std::size_t i = 0; i < three.size(); ++i) {
    diffs[i] = values[i] - average;
    max_diff = std::max(max_diff, std::fabs(diffs[i]));
  }
  if (!(max_diff > 0)) co_return;
  for (std::size_t i = 0; i < three.size(); ++i) {
    if (std::fabs(diffs[i]) != max_diff) continue;
    const std::optional<double> amount_diff = is_equal_amount ? std::optional<double>(diffs[i]) : std::nullopt;
    const std::optional<double> trade_diff = is_equal_amount ? std::nullopt : std::optional<double>(diffs[i]);
    if (i == 0) co_await _send_primary_auto_position(amount_diff, trade_diff, bids[i]);
    if (i == 1) co_await _send_secondary_auto_position(amount_diff, trade_diff, bids[i]);
    if (i == 2) co_await _send_tertiary_auto_position(amount_diff, trade_diff, bids[i]);
    co_return;
  }
}

asio::awaitable<void> BaseTriArb::_send_primary_auto_position(std::optional<double> amount_diff,
                                                              std::optional<double> trade_diff, double price) {
  co_await send_auto_position(legs()[0], amount_diff, trade_diff, price);
}

asio::awaitable<void> BaseTriArb::_send_secondary_auto_position(std::optional<double> amount_diff,
                                                                std::optional<double> trade_diff, double price) {
  co_await send_auto_position(legs()[1], amount_diff, trade_diff, price);
}

asio::awaitable<void> BaseTriArb::_send_tertiary_auto_position(std::optional<double> amount_diff,
                                                               std::optional<double> trade_diff, double price) {
  co_await send_auto_position(legs()[2], amount_diff, trade_diff, price);
}

asio::awaitable<void> BaseTriArb::send_auto_position(TriLeg leg, std::optional<double> amount_diff,
                                                     std::optional<double> trade_diff, double price) {
  const auto self = self_of(*this);
  double diff = 0;
  std::string unit;
  if (is_equal_amount && amount_diff) {
    diff = *amount_diff;
    unit = leg.order->coin_name.value_or("");
  } else if (!is_equal_amount && trade_diff) {
    diff = *trade_diff;
    unit = leg.order->currency_name.value_or("");
  } else {
    co_return;
  }
  const bool contract = leg.order->trade_type != "spot";
  const std::string leg_side = leg.side.value_or("");
  std::string side;
  std::string op;
  if (diff > 0) {
    side = leg_side == "bid" ? "ask" : "bid";
    if (contract) op = side == "ask" ? "平多" : "平空";
  } else {
    side = leg_side;
    if (contract && side == "bid") op = "开多";
    if (contract && side == "ask") op = "开空";
  }
  const double change = std::fabs(diff);
  const Value amount = is_equal_amount ? Value(change) : Value();
  const Value trade = is_equal_amount ? Value() : Value(change);
  const Json sheet = common::multi_leg::value_json(leg.order->cal_sheet(price, amount, trade, true));
  const std::string action = side == "ask" ? "卖出" : "买入";
  common::multi_leg::Imbalance imbalance;
  imbalance.change = change;
  imbalance.unit = unit;
  imbalance.order = leg.order.get();
  imbalance.sheet = sheet;
  imbalance.side = side;
  imbalance.close = op.find("平") != std::string::npos;
  const Json send_params = common::multi_leg::imbalance_params(imbalance);
  const std::string log_str = lib::pyformat(IMBALANCE_LOG, change, unit, leg.order->name, action, op, sheet);
  if (!is_auto_position) co_return;
  is_auto_position = false;
  leg.order->send_log(Json(std::string(conf::log_key::ARB_POSITION_IMBALANCE)), std::string(), "log", send_params,
                      log_str);
}

}  // namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb
