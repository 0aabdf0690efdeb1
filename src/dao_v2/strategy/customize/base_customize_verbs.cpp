// The order verbs and the sweep of the open orders.
//
// Every order goes out through one of the order object's eight verbs (buy or
// sell, open or close, market or limit) with the strategy's identification
// record; a market order's price is the reference price moved 0.3 % against
// the order, so it crosses the book. The relay's code goes to the code judge
// and comes back unchanged: retries and reports are the placement's.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::customize {

using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;

Json BaseCustomize::order_extra(const Json& signal_id, const Json& stop_id, const std::string& upload_type) const {
  Json orders = Json::object();
  orders["strategy_hash"] = strategy_hash;
  orders["signal_id"] = signal_id;
  orders["closeType"] = upload_type;
  if (rules.version_tag) orders["strategy_version"] = version;
  if (!stop_id.is_null()) orders["tplpId"] = stop_id;
  Json extra = Json::object();
  extra["orders"] = std::move(orders);
  return extra;
}

asio::awaitable<ReturnCodeResult<PlacementResult>> BaseCustomize::handler_create_order(
    Json signal_id, bool is_market, std::string side, std::string op, double order_price, double order_sheet,
    Json order_trade, Json stop_id, std::string upload_type) {
  const auto self = shared_from_this();
  const Json extra = order_extra(signal_id, stop_id, upload_type);
  const bool bid = side == "bid";
  const bool open = op == "open";
  Json price = order_price;
  if (is_market) {
    const Json precision = one_order->price_precision ? Json(*one_order->price_precision) : Json(2);
    if (bid) price = lib::number_util::get_market_bid_price(price, precision);
    else price = lib::number_util::get_market_ask_price(price, precision);
  }
  const Json amount = order_sheet;
  ReturnCodeResult<PlacementResult> result;
  if (bid && open && is_market) {
    result = co_await one_order->market_open_long_return_code(price, amount, order_trade, false, std::nullopt, true,
                                                              std::nullopt, std::nullopt, extra);
  } else if (bid && open) {
    result = co_await one_order->taker_open_long_return_code(price, amount, false, std::nullopt, true, std::nullopt,
                                                             std::nullopt, extra);
  } else if (bid && is_market) {
    result = co_await one_order->market_close_short_return_code(price, amount, nullptr, false, std::nullopt, true,
                                                                std::nullopt, std::nullopt, extra);
  } else if (bid) {
    result = co_await one_order->taker_close_short_return_code(price, amount, false, std::nullopt, true,
                                                               std::nullopt, std::nullopt, extra);
  } else if (open && is_market) {
    result = co_await one_order->market_open_short_return_code(price, amount, nullptr, false, std::nullopt, true,
                                                               std::nullopt, std::nullopt, extra);
  } else if (open) {
    result = co_await one_order->taker_open_short_return_code(price, amount, false, std::nullopt, true, std::nullopt,
                                                              std::nullopt, extra);
  } else if (is_market) {
    result = co_await one_order->market_close_long_return_code(price, amount, nullptr, false, std::nullopt, true,
                                                               std::nullopt, std::nullopt, extra);
  } else {
    result = co_await one_order->taker_close_long_return_code(price, amount, false, std::nullopt, true,
                                                              std::nullopt, std::nullopt, extra);
  }
  // The side of the position the order opens or closes.
  const Json position_side = bid == open ? "long" : "short";
  co_await check_response_code(result.code, false, one_order, position_side);
  co_return result;
}

asio::awaitable<void> BaseCustomize::check_order_status() {
  const auto self = shared_from_this();
  const std::vector<std::string> keys = common::record_text::keys_of(order_list);
  // The highest and the lowest price; an entry without a price holds a place
  // only until a priced one comes.
  std::optional<std::string> bid_index;
  std::optional<std::string> ask_index;
  std::optional<double> bid_price;
  std::optional<double> ask_price;
  for (const std::string& key : keys) {
    const auto found = order_list.find(key);
    if (found == order_list.end() || found->is_null()) continue;
    const std::optional<double> price =
        found->is_object() ? lib::number_util::get_number(found->value("order_price", Json())) : std::nullopt;
    if (!bid_price || (price && *bid_price < *price)) {
      bid_price = price;
      bid_index = key;
    }
    if (!ask_price || (price && *ask_price > *price)) {
      ask_price = price;
      ask_index = key;
    }
  }
  // With both sides resting, the orders nearest the market lie between the
  // two ends: one of them is checked per sweep, in turn.
  std::vector<std::string> between;
  for (const std::string& key : keys) {
    if (key != bid_index && key != ask_index && order_list.contains(key)) between.push_back(key);
  }
  std::optional<std::string> turn_index;
  if (!between.empty()) {
    turn_index = between[order_sweep_turn % between.size()];
    order_sweep_turn += 1;
  }
  if (bid_index) co_await check_one_order(*bid_index);
  if (ask_index) co_await check_one_order(*ask_index);
  if (turn_index) co_await check_one_order(*turn_index);
}

}  // namespace dao_v2::strategy::customize
