// The host's manual position operations, queued and run one a second under
// the order lock, and the balance check that warns once when the legs' booked
// figures drift apart by a tradable quantity and once when they meet again.
#include <cmath>
#include <exception>
#include <string>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {

using lib::decimal_util::Value;
using lib::number_util::get_number;

// Kept as strings because figure_of takes its key as one; a literal would build a temporary on
// each call.
const std::string SHOW_AMOUNT = "showAmount";
const std::string SHOW_COST = "showCost";

// One lookup: the balance check reads these every second.
double figure_of(const Json& leg, const std::string& key) {
  // A leg that is no map, a missing key and an unreadable figure all count as 0, so the comparison
  // needs no special cases.
  if (!leg.is_object()) return 0;
  const auto found = leg.find(key);
  if (found == leg.end()) return 0;
  return get_number(*found, 0).value_or(0);
}

}  // namespace

asio::awaitable<void> ArbitrageBase::close_position(Json params_) {
  const auto self = self_of(*this);
  // Parameters that are no map give a null identifier and are refused just below, which is why
  // orderSide can later be read without another map check. The identifier must be that of one of
  // the two legs.
  const Json op_identifier = params_.is_object() ? params_.value("opIdentifier", Json()) : Json();
  if (op_identifier.is_null() || (op_identifier != primary_identifier && op_identifier != secondary_identifier)) {
    param_error("opIdentifier");
  }
  const double op_sheet =
      params_.is_object() ? get_number(params_.value("opSheet", Json()), 0).value_or(0) : 0;
  if (!(op_sheet > 0)) param_error("opSheet");
  const Json order_side = params_.value("orderSide", Json());
  if (order_side != "bid" && order_side != "ask") param_error("orderSide");
  // Nothing is traded here: the checked values are copied into an entry and handed to the queue,
  // and the caller does not wait for the operation itself.
  PositionOpEntry entry;
  entry.identifier = op_identifier.get<std::string>();
  entry.sheet = op_sheet;
  entry.side = order_side.get<std::string>();
  queue_position_op(std::move(entry));
  co_return;
}

namespace {

// The warning of an imbalance to be removed on `leg`. The primary leg of a
// high position was sold, so reducing it buys; the secondary leg the reverse.
void send_imbalance(ArbitrageBase& strategy, const OrderPtr& leg, bool is_primary, std::optional<double> amount_diff,
                    std::optional<double> trade_diff, const Value& sheet) {
  // The caller fills just the difference that matches the sizing mode: coins for equal amounts,
  // money for equal cost. The unit below follows the same choice.
  const std::optional<double> diff = strategy.is_equal_amount ? amount_diff : trade_diff;
  if (!diff) return;
  const std::string unit =
      strategy.is_equal_amount ? leg->coin_name.value_or("") : leg->currency_name.value_or("");
  // In a low position the roles swap: the primary leg was bought, so reducing it sells, and
  // reducing the secondary buys, as false equals false.
  const bool buy = is_primary == strategy.is_high;
  const bool contract = leg->trade_type != "spot";
  std::string word;
  // A contract leg names the position being closed, a short when buying and a long when selling. A
  // spot leg leaves the word empty.
  if (contract) word = buy ? "平空" : "平多";
  common::multi_leg::Imbalance imbalance;
  // The difference keeps its sign, primary minus secondary, so it is negative when the secondary
  // leg is the larger one.
  imbalance.change = *diff;
  imbalance.unit = unit;
  imbalance.order = leg.get();
  imbalance.sheet = common::multi_leg::value_json(sheet);
  imbalance.side = buy ? "bid" : "ask";
  imbalance.close = contract;
  const Json send_params = common::multi_leg::imbalance_params(imbalance);
  const std::string message =
      lib::pyformat(buy ? IMBALANCE_BUY_LOG : IMBALANCE_SELL_LOG, *diff, unit, leg->name, word, sheet);
  // A true flag means the legs were last known to be balanced. It is cleared before the log is
  // sent, so a lasting imbalance is told once, and a send that raises is not repeated on each
  // pass.
  if (!strategy.is_auto_position) return;
  strategy.is_auto_position = false;
  leg->send_log(Json(std::string(conf::log_key::ARB_POSITION_IMBALANCE)), std::string(), "log", send_params, message);
}

}  // namespace

asio::awaitable<void> ArbitrageBase::_auto_position() {
  const auto self = self_of(*this);
  auto_position_pass();
  co_return;
}

void ArbitrageBase::auto_position_pass() {
  // When the lock is not to be had, this pass is dropped instead of waiting for it.
  if (!lock_for_order()) return;
  std::exception_ptr failure;
  try {
    if (open) handler_auto_position();
  } catch (...) {
    // The failure is held back so that the lock is freed before any reporting starts.
    failure = std::current_exception();
  }
  unlock_for_order();
  if (!failure) return;
  try {
    // Rethrown to sort it by type: a LogException ends here without a further report, anything
    // else goes to process_error. If that raises as well, the text logged is that of the second
    // failure.
    std::rethrow_exception(failure);
  } catch (const exceptions::log_exception::LogException&) {
  } catch (...) {
    try {
      lib::log_util::process_error(lib::exception_util::get_msg(failure));
    } catch (...) {
      log_info(std::string(AUTO_POSITION_FAIL_LOG) + lib::exception_util::get_msg(std::current_exception()), true,
               true);
    }
  }
}

void ArbitrageBase::handler_auto_position() {
  const std::optional<double> primary_bid = primary_dao->get_bid_price();
  const std::optional<double> secondary_bid = secondary_dao->get_bid_price();
  // Without both bids there is no verdict, and the balance flag stays as it was.
  if (!primary_bid || !secondary_bid) return;
  std::optional<double> amount_diff;
  std::optional<double> trade_diff;
  double diff = 0;
  if (is_equal_amount) {
    // A positive difference means the primary leg holds too much. With 5 booked on the primary and
    // 3 on the secondary it is 2, and the primary is the leg to reduce.
    diff = figure_of(primary_config, SHOW_AMOUNT) - figure_of(secondary_config, SHOW_AMOUNT);
    amount_diff = diff;
  } else {
    diff = figure_of(primary_config, SHOW_COST) - figure_of(secondary_config, SHOW_COST);
    trade_diff = diff;
  }
  const bool reduce_primary = diff > 0;
  const OrderPtr& leg = reduce_primary ? primary_order : secondary_order;
  const double price = reduce_primary ? *primary_bid : *secondary_bid;
  // cal_sheet gets the size as an amount or as a trade value, with the other one absent. The sign
  // already chose the leg, so the absolute value is passed.
  const Value amount = is_equal_amount ? Value(std::fabs(diff)) : Value();
  const Value trade = is_equal_amount ? Value() : Value(std::fabs(diff));
  const Value sheet = leg->cal_sheet(price, amount, trade, true);
  if (sheet.is_absent()) return;
  // Balanced legs (a size of 0) are the usual pass: answered without a raise.
  bool tradable = true;
  try {
    // Any broken limit, or a raise from the check, means the difference cannot be ordered on this
    // leg, and the legs then count as balanced.
    tradable = leg->broken_limit(price, sheet) == dao_v2::common::base_conf::OrderLimit::none;
  } catch (...) {
    tradable = false;
  }
  if (!tradable) {
    // The recovery is told only after a warning had cleared the flag; further balanced passes stay
    // silent.
    if (!is_auto_position) {
      is_auto_position = true;
      leg->send_log(Json(std::string(conf::log_key::ARB_POSITION_BALANCE)), std::string(), "log", nullptr,
                    std::string(BALANCE_RESTORED_LOG));
    }
    return;
  }
  send_imbalance(*this, leg, reduce_primary, amount_diff, trade_diff, sheet);
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
