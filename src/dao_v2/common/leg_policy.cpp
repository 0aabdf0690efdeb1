// The first-generation leg's prices, spread check, placements and the least
// closing size.
#include "dao_v2/common/leg_policy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/common/future_base.h"
#include "dao_v2/common/spread_check.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::common::leg_policy {

namespace nu = lib::number_util;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::OrderWithMessage;
using order_base::ResolvePlan;

namespace {

constexpr std::string_view ORDER_STATE_UNKNOWN = "orderStateUnknown";
constexpr std::string_view ORDER_STATE_UNKNOWN_TEXT = "%s 下单失败";
constexpr std::string_view CANCEL_PRINT_TEXT = "%s 撤销订单, 订单价格为 %s";

struct VersionRow {
  std::string_view market;
  std::string_view version;
};
// Names here must be lower case, because api_version_of lowers the name it is given and then
// compares it exactly; an entry with a capital letter would not match.
constexpr std::array<VersionRow, 7> API_VERSIONS{{{"okex", "v6"},
                                                  {"binance", "v6"},
                                                  {"gate", "v6"},
                                                  {"huobi", "v2"},
                                                  {"bybit", "v7"},
                                                  {"pionex", "v7"},
                                                  {"bitget", "v7"}}};

using LimitVerb = asio::awaitable<ReturnCodeResult<PlacementResult>> (BaseDao::*)(Json, Json, bool, std::optional<bool>,
                                                                                   bool, bool, bool, Json);
using MarketVerb = asio::awaitable<ReturnCodeResult<PlacementResult>> (BaseDao::*)(
    Json, Json, Json, bool, std::optional<bool>, bool, bool, bool, Json);

// By direction (buy open, buy close, sell open, sell close): maker, taker, market.
struct VerbRow {
  LimitVerb maker;
  LimitVerb taker;
  MarketVerb market;
};
// The row order is a contract with place_intent, which computes the index as 0 for a buy or 2 for
// a sell, plus 1 for a close. A sell that closes is row 3 and so closes the long. The verbs of one
// column share a type, so swapped rows would still compile and send orders the wrong way.
constexpr std::array<VerbRow, 4> VERBS{{
    {&BaseDao::maker_open_long_return_code, &BaseDao::taker_open_long_return_code,
     &BaseDao::market_open_long_return_code},
    {&BaseDao::maker_close_short_return_code, &BaseDao::taker_close_short_return_code,
     &BaseDao::market_close_short_return_code},
    {&BaseDao::maker_open_short_return_code, &BaseDao::taker_open_short_return_code,
     &BaseDao::market_open_short_return_code},
    {&BaseDao::maker_close_long_return_code, &BaseDao::taker_close_long_return_code,
     &BaseDao::market_close_long_return_code},
}};

Json places_of(const std::optional<std::int64_t>& precision) {
  return precision ? Json(*precision) : Json(nullptr);
}

}  // namespace

// The type test comes before the read, so a null or numeric market gives "" like an unlisted name.
// "OKEX" is lowered to "okex" and gives "v6".
std::string api_version_of(const Json& market) {
  if (!market.is_string()) return {};
  const std::string name = dao_v2::exchange::base::lower_text(market.get<std::string>());
  for (const VersionRow& row : API_VERSIONS) {
    if (row.market == name) return std::string(row.version);
  }
  return {};
}

// A code that cannot be read as an integer is not in doubt, so its placement is treated as
// answered. An acceptance naming only a client id is not recognised here; place_unannounced tests
// for that case itself.
bool answer_in_doubt(const Json& code) {
  const std::optional<std::int64_t> value = nu::get_int(code);
  if (!value) return false;
  return *value == conf::constant_config::LOCAL_NET_ERROR_CODE || *value == conf::api_code_config::PC_REQUEST_TIMEOUT ||
         *value == conf::api_code_config::PC_REQUEST_NETWORK_ERROR;
}

// This is a cast across to another base of the same object, so the policy returned is part of the
// order and lives exactly as long as it does.
LegPolicy& of(OrderBase& order) {
  auto* policy = dynamic_cast<LegPolicy*>(&order);
  if (!policy) throw std::logic_error("the order object is no first-generation leg");
  return *policy;
}

// Anything that is not a FutureBase counts as spot. The cast is made on a pointer so that a
// mismatch gives null instead of throwing.
bool LegPolicy::is_spot() const { return dynamic_cast<const future_base::FutureBase*>(&leg_) == nullptr; }

// A record without a market leaves the earlier api_version standing, but a market that is present
// and not in the table replaces it with "".
void LegPolicy::parse_policy_conf() {
  if (!leg_.coin_conf || !leg_.coin_conf->is_object() || !leg_.coin_conf->contains("market")) return;
  api_version = api_version_of(leg_.coin_conf->at("market"));
}

// ---- prices ---------------------------------------------------------------------

Json LegPolicy::get_price(Json old_price, bool is_bid, bool is_maker, bool is_market, bool out_of_limit) const {
  const std::shared_ptr<BaseDao> book = leg_.dao;
  if (!book) return old_price;
  const std::optional<double> best = is_bid ? book->get_ask_price() : book->get_bid_price();
  if (!best) return old_price;
  const Json places = places_of(leg_.price_precision);
  // Without a price step the lot is 0: a maker price then starts from the best price itself, and a
  // taker's step bound shrinks to it.
  const double lot = leg_.price_lot.value_or(0);
  // Each computed price is rounded to price_precision before parse_price snaps it, so the snap
  // does not start from the raw result of floating-point arithmetic.
  const auto rounded = [&places](double price) { return nu::plain_round(Json(price), places); };
  if (is_maker) {
    // One step inside the best price, snapped away from it.
    const double inside = is_bid ? *best - lot : *best + lot;
    // With a lot of 0.1, a buy against an ask of 100 rests at 99.9 and a sell against a bid of 100
    // at 100.1. This branch returns first, so is_market and out_of_limit have no effect on a
    // maker.
    return leg_.parse_price(rounded(inside), is_bid);
  }
  if (is_market || out_of_limit) return *best;
  const double steps = book_number * lot;
  // The nearer of the two bounds wins. For an ask of 100, a lot of 0.1, book_number 5 and a slip
  // factor of 1.002, the steps allow 100.5 and the slip 100.2, so the buy is priced at 100.2.
  if (is_bid) {
    const double by_steps = leg_.parse_price(rounded(*best + steps), false);
    const double by_slip = leg_.parse_price(rounded(*best * leg_.bid_taker_slip), true);
    return std::min(by_steps, by_slip);
  }
  // The sell mirrors this with both bounds below the bid, so the nearer one is the larger: with a
  // bid of 100 and a factor of 0.998, 99.5 and 99.8 give 99.8.
  const double by_steps = leg_.parse_price(rounded(*best - steps), true);
  const double by_slip = leg_.parse_price(rounded(*best * leg_.ask_taker_slip), true);
  return std::max(by_steps, by_slip);
}

Json LegPolicy::price_of_type(Json old_price, bool is_bid, const std::string& price_type) const {
  return get_price(std::move(old_price), is_bid, price_type == "maker", price_type == "market");
}

// ---- checks -----------------------------------------------------------------------

void LegPolicy::check_ratio(double cancel_ratio, bool is_bid, bool is_close) const {
  // The primary leg's buy closes the high side and opens the low one, its
  // sell the other way round; the other leg mirrors it.
  bool is_high = false;
  if (is_bid) {
    is_high = is_primary ? is_close : !is_close;
  } else {
    is_high = is_primary ? !is_close : is_close;
  }
  // Both legs of one hedge action end up with the same ratio. Opening the low side, the primary
  // leg buys and the other sells; both pick low_open_ratio here and both compare with lt below.
  // Changing one of the two mirrored conditions alone would make the legs disagree.
  const std::optional<double>& ratio =
      is_high ? (is_close ? high_close_ratio : high_open_ratio) : (is_close ? low_close_ratio : low_open_ratio);
  // The side of the limit: a buy of the primary leg wants the ratio low, its sell high; mirrored on the other.
  const bool wants_low = is_bid == is_primary;
  spread_check::check_spread(wants_low ? spread_check::Compare::lt : spread_check::Compare::gt, cancel_ratio, ratio,
                             ratio_precision);
}

lib::decimal_util::Value LegPolicy::get_close_min_sheet(const lib::decimal_util::Value& price,
                                                        bool is_now_price) const {
  using lib::decimal_util::Value;
  Value at = price;
  if (is_now_price && leg_.dao) {
    if (const std::optional<double> bid = leg_.dao->get_bid_price()) at = *bid;
  }
  Value by_cost;
  if (leg_.min_cost) {
    // The spare tenth leaves room for the price to move: a min_cost of 5 becomes 5.5, which still
    // covers 5 after a fall of about 9 percent.
    const Json spared = nu::plain_round(Json(*leg_.min_cost * 1.1), Json(leg_.asset_precision));
    by_cost = leg_.cal_sheet(at, nullptr, spared, false, true);
  }
  const Value by_size = leg_.min_amount ? Value(*leg_.min_amount) : Value();
  // When only one limit is known it decides alone. With neither, the absent value is returned, so
  // a caller must be ready for no minimum at all.
  if (by_cost.is_absent()) return by_size;
  if (by_size.is_absent()) return by_cost;
  const std::optional<lib::Decimal> cost = lib::decimal_util::get_decimal(by_cost);
  const std::optional<lib::Decimal> size = lib::decimal_util::get_decimal(by_size);
  // If either size cannot be read as a decimal there is nothing to compare, and the minimum size
  // is used.
  if (!cost || !size) return by_size;
  return *cost > *size ? by_cost : by_size;
}

// ---- placing ------------------------------------------------------------------------

asio::awaitable<ReturnCodeResult<PlacementResult>> LegPolicy::place_intent(Json price, Json sheet, bool is_bid,
                                                                           bool is_close, bool is_maker,
                                                                           std::string price_type) {
  // A bound place operation takes over completely: the verb table is not consulted, and the
  // operation has to sort out maker, market and taker from its arguments.
  if (access.place) {
    co_return co_await access.place(std::move(price), std::move(sheet), is_bid, is_close, is_maker,
                                    std::move(price_type));
  }
  // The shared pointer is kept in the coroutine's frame, so the data-access object stays alive
  // while the request is awaited.
  const std::shared_ptr<BaseDao> placing = leg_.order_dao();
  const VerbRow& row = VERBS[(is_bid ? 0 : 2) + (is_close ? 1 : 0)];
  // The refusal's text comes back with it.
  if (is_maker) {
    co_return co_await ((*placing).*row.maker)(std::move(price), std::move(sheet), false, std::nullopt, true, false,
                                               false, Json::object());
  }
  if (price_type == "market") {
    co_return co_await ((*placing).*row.market)(std::move(price), std::move(sheet), nullptr, false, std::nullopt, true,
                                                false, false, Json::object());
  }
  co_return co_await ((*placing).*row.taker)(std::move(price), std::move(sheet), false, std::nullopt, true, false,
                                             false, Json::object());
}

asio::awaitable<PlacementOutcome> LegPolicy::place_leg_order(Json price, Json sheet, std::string price_type,
                                                             bool is_bid, bool is_close, std::string caption) {
  // The texts are made before price and sheet are moved into the placement below, and the host
  // line goes out before the request, so an attempt is announced even if its answer is lost.
  const Json params{{"price", lib::pyformat("%s", price)}, {"amount", lib::pyformat("%s", sheet)}};
  Json op = nullptr;
  if (leg_.op_state) op = is_close ? "close" : "open";
  leg_.send_log(conf::log_key::CREATE_ORDER, std::string(), is_bid ? "bid" : "ask", params,
                lib::pyformat(order_base::CREATE_ORDER_TEXT, caption, price, sheet), op);
  co_return co_await place_unannounced(std::move(price), std::move(sheet), std::move(price_type), is_bid, is_close);
}

asio::awaitable<PlacementOutcome> LegPolicy::place_unannounced(Json price, Json sheet, std::string price_type,
                                                               bool is_bid, bool is_close) {
  // Worked out in its own statement because price_type is moved in the call below, where the order
  // of evaluating the arguments is not fixed.
  const bool is_maker = price_type == "maker";
  ReturnCodeResult<PlacementResult> answer =
      co_await place_intent(std::move(price), std::move(sheet), is_bid, is_close, is_maker, std::move(price_type));
  std::string text;
  if (const auto* with_message = std::get_if<OrderWithMessage>(&answer.result)) text = with_message->message;
  const std::optional<Order> order = dao_v2::exchange::base::placed_order(answer.result);
  const bool has_id = order && !order->order_id.is_null();
  // The success code is required: a refusal may carry a client id too, and that must not start a
  // lookup.
  const bool only_client_id = order && !has_id && order->client_id && answer.code == Json(conf::api_code_config::SUCCESS);
  ResolvePlan plan = ResolvePlan::recheck();
  plan.confirm_tries = leg_.retry_max_number;
  // An exchange id settles the matter even when the code is in doubt. What passes this test has no
  // exchange id and either an answer in doubt or an acceptance with just a client id.
  if (has_id || !(answer_in_doubt(answer.code) || only_client_id)) {
    // Placed, or refused for good: a refusal carrying a client id is not asked after.
    plan.confirms = answer_in_doubt;
    co_return co_await leg_.resolve_answer(order, std::move(answer.code), std::move(text), std::move(plan));
  }
  PlacementOutcome outcome;
  if (order && order->client_id) {
    outcome = co_await leg_.resolve_client_id(*order->client_id, std::move(plan), answer.code);
    // After a lost answer an empty record proves nothing: the order may yet show.
    if (outcome.refused()) outcome.state = PlacementOutcome::State::unknown;
  } else {
    // Only an answer in doubt gets here, since the other case has a client id by definition. With
    // no id there is nothing to look up, so the state stays unknown and the original code is kept.
    outcome.state = PlacementOutcome::State::unknown;
    outcome.code = answer.code;
    // A map answer, a success by its own code, with neither id (no map at
    // all, or a refusal, carries no such order).
    outcome.names_no_order = order && nu::get_int(order->code) == conf::api_code_config::SUCCESS;
  }
  // Set last because the lookup above replaces the whole outcome, and a text stored earlier would
  // be lost.
  outcome.text = std::move(text);
  co_return outcome;
}

asio::awaitable<std::optional<Order>> LegPolicy::cancel_print_order(Json order_id, Json price) {
  leg_.send_log(conf::log_key::CANCEL_ORDER, std::string(), "log", Json{{"price", lib::pyformat("%s", price)}},
                lib::pyformat(CANCEL_PRINT_TEXT, leg_.name, price));
  // The loop may end on stopping, so none means the order's final state was not seen. No creation
  // time is passed, so a placeholder record in a finished state is accepted at once, without the
  // EMPTY_ORDER_WAIT delay.
  co_return co_await leg_.cancel_one_order(std::move(order_id), true, true);
}

asio::awaitable<Json> LegPolicy::client_order_id(std::optional<Order> order) {
  if (!order) co_return nullptr;
  if (!order->order_id.is_null()) co_return order->order_id;
  if (!order->client_id) co_return nullptr;
  // The limit counts repeats after the first read: with the default of 5 there are up to six
  // reads, and the waits between and after them add up to 5 x 1 s + 5 s = 10 s before none is
  // returned.
  const std::optional<Order> found =
      co_await leg_.get_order_details_by_client_id(Json(*order->client_id), false, leg_.retry_max_number, true);
  if (!found) co_return nullptr;
  // An unknown client id is answered with an empty record, whose null id is passed on here and
  // reads the same as not found.
  co_return found->order_id;
}

void LegPolicy::send_order_state_unknown() const {
  leg_.send_log(ORDER_STATE_UNKNOWN, std::string(), "error", Json{{"trading_name", leg_.name}},
                lib::pyformat(ORDER_STATE_UNKNOWN_TEXT, leg_.name));
}

}  // namespace dao_v2::common::leg_policy
