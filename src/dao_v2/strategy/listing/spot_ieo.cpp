// Construction, the host's parameters and their live change, the take-profit
// and stop-loss prices, the profit figures, the status record and the pair's
// market data of the subscription buy.
#include "dao_v2/strategy/listing/spot_ieo.h"

#include <cmath>
#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/listing/spot_ieo_figures.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::listing::spot_ieo {

namespace status = conf::strategy_status_constant;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

// Sets only fixed values. The strategy's own parameters are read in init_conf, which can suspend
// while the order object is fetched, as a constructor can't.
SpotIeo::SpotIeo(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  send_info_interval = 10;
  process_type_name = "ieo";
  request_origin = conf::process_config::ProcessConfig::ieo_order_request_origin;
}

// Falls back to 8 places while there is no order object or the pair gives no precision, so the
// price updates can be called at any stage.
int SpotIeo::price_places() const {
  return one_order && one_order->price_precision ? static_cast<int>(*one_order->price_precision) : 8;
}

int SpotIeo::amount_places() const {
  return one_order && one_order->amount_precision ? static_cast<int>(*one_order->amount_precision) : 8;
}

namespace {

// Text as the host sent it, the empty text for none.
std::string text_or_empty(const Json& value) {
  // Null becomes the empty text here rather than being turned into words, so a missing order id
  // reads as no order being watched.
  if (value.is_null()) return std::string();
  return lib::value_text::str(value);
}

}  // namespace

// Rebuilds the strategy from the host's parameters, which may be a record that get_info wrote
// earlier. The keys read here must match those in INFO_ROWS, or a value is lost when the strategy
// is re-created.
asio::awaitable<void> SpotIeo::init_conf() {
  const auto self = shared_from_this();
  co_await BaseStrategy::init_conf();
  // The three checked settings come first, so a refusal leaves nothing to close.
  init_currency = figures::number_or_zero(value_of(params, "initCurrency"));
  // Written as a negated comparison so that a NaN is refused along with 0 and negative numbers.
  if (!(figures::value(init_currency) > 0)) param_error("initCurrency");
  open_order_id = text_or_empty(value_of(params, "openOrderId"));
  close_order_id = text_or_empty(value_of(params, "closeOrderId"));
  // The two ratios are not read from params in this method, so they must already hold their values
  // once the base class's init_conf has run.
  if (!(figures::value(profit_ratio) > 0)) param_error("profitRatio");
  if (!(figures::value(loss_ratio) > 0)) param_error("lossRatio");
  close_sheet = figures::number_or_zero(value_of(params, "closeSheet"));
  close_amount = figures::number_or_zero(value_of(params, "closeAmount"));
  close_trade = figures::number_or_zero(value_of(params, "closeTrade"));
  close_avg_price = figures::number_or_zero(value_of(params, "closeAvgPrice"));
  open_coin_fee = figures::number_or_zero(value_of(params, "openCoinFee"));
  open_currency_fee = figures::number_or_zero(value_of(params, "openCurrencyFee"));
  profit_price = figures::number_or_zero(value_of(params, "profitPrice"));
  loss_price = figures::number_or_zero(value_of(params, "lossPrice"));
  open_time = get_int(value_of(params, "openTime")).value_or(0);
  close_time = get_int(value_of(params, "closeTime")).value_or(0);
  const Json exit_type = value_of(params, "processExitType");
  // Cleared first, so that an unknown or missing type leaves it empty, meaning the holding was not
  // closed. Only the three known words are taken over, which also ensures the value is a string
  // when it is converted.
  process_exit_type.clear();
  if (exit_type == "profit" || exit_type == "loss" || exit_type == "exit") {
    process_exit_type = exit_type.get<std::string>();
  }
  const Json shown = value_of(params, "coinShow");
  coin_show = shown.is_null() ? Json("") : shown;
  // Anything but the text "1" turns into "0", so a missing setting means no sell-out at the stop.
  // reset_conf is stricter and refuses other values.
  sell_when_stopped = value_of(params, "sellWhenStopped") == "1" ? "1" : "0";

  // The order object is given a weak pointer to the strategy. The strategy holds it through
  // one_order, so a strong one could keep both alive forever.
  std::weak_ptr<void> owner = weak_from_this();
  one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
      engine_context, owner, channel(), params, request_origin, true, order_factory);
  // The exchange object comes from the order object, so code that needs one_dao can only run after
  // this point.
  one_dao = one_order->dao;
  co_await init_strategy_status();

  // A symbol restored from the record wins; the order object's symbol is the fallback, which is
  // why this waits until one_order exists.
  const Json shown_symbol = value_of(params, "checkSymbol");
  symbol = shown_symbol.is_null() ? one_order->symbol : shown_symbol;
  const Json orders = value_of(params, "orders");
  Json decoded = nullptr;
  // The record carries the order summaries as JSON text, written by json_text. Anything that is
  // not a string, or doesn't decode to an object, starts as an empty object, so later code can
  // rely on the type.
  if (orders.is_string()) decoded = lib::json_util::decode(orders.get<std::string>());
  order_details = decoded.is_object() ? decoded : Json::object();
  float_profit = figures::number_or_zero(value_of(params, "floatProfit"));
  total_profit = figures::number_or_zero(value_of(params, "totalProfit"));
  const Json curve = value_of(params, "winPercentList");
  Json points = nullptr;
  if (curve.is_string()) points = lib::json_util::decode(curve.get<std::string>());
  // The profit curve is restored in the same way, but must be an array.
  win_percent_list = points.is_array() ? points : Json::array();
  win_percent_interval = get_int(value_of(params, "winPercentInterval")).value_or(win_percent_interval_list.front());
}

// Works in two phases: each new value is staged and checked, and only then are the fields
// assigned. A refused value thus leaves the running settings as they were, with no mix of old and
// new. There is no suspension in between.
asio::awaitable<void> SpotIeo::reset_conf(Json changes) {
  // A number given replaces the setting; a missing or unreadable one keeps it.
  const auto staged = [&changes](const char* key, const Json& current) {
    const std::optional<double> given = get_number(value_of(changes, key));
    const Json next = given ? Json(*given) : current;
    // The check covers a kept value too: if the current setting is not above 0 and no usable
    // number is given, the change is refused.
    if (!(figures::value(next) > 0)) param_error(key);
    return next;
  };
  const Json next_currency = staged("initCurrency", init_currency);
  const Json next_profit = staged("profitRatio", profit_ratio);
  const Json next_loss = staged("lossRatio", loss_ratio);
  const Json sell = value_of(changes, "sellWhenStopped");
  // A missing option keeps the current one. The comparison below admits only the texts "0" and
  // "1", so the later conversion to a string can't meet another type.
  const Json next_sell = sell.is_null() ? Json(sell_when_stopped) : sell;
  if (next_sell != "0" && next_sell != "1") param_error("sellWhenStopped");
  profit_ratio = next_profit;
  loss_ratio = next_loss;
  init_currency = next_currency;
  sell_when_stopped = next_sell.get<std::string>();
  // Both prices derive from the ratios, so they are recomputed after the assignment; before it
  // they would still follow the old ratios.
  update_profit_price();
  update_loss_price();
  co_return;
}

// Rounding up keeps the threshold from falling below the ratio asked for: an average of 1.234 with
// ratio 0.5 at 2 places gives 1.851, stored as 1.86. Before any buy the average is 0 and so is the
// price, which stands for none. A ratio not above 0 leaves the old price in place.
void SpotIeo::update_profit_price() {
  const double ratio = figures::value(profit_ratio);
  if (!(ratio > 0)) return;
  profit_price = lib::number_util::digits_up(figures::value(open_avg_price) * (1 + ratio), price_places());
}

// The mirror case is rounded down, so the stop is not reached earlier than the ratio says: an
// average of 1.234 with ratio 0.5 at 2 places gives 0.617, stored as 0.61.
void SpotIeo::update_loss_price() {
  const double ratio = figures::value(loss_ratio);
  if (!(ratio > 0)) return;
  loss_price = lib::number_util::digits_down(figures::value(open_avg_price) * (1 - ratio), price_places());
}

asio::awaitable<void> SpotIeo::init_strategy_status() {
  // A strategy created only to be initialized and stopped keeps the status it has; any other start
  // counts as running. last_method is a Json that need not hold a string, so its type is tested
  // before it is read.
  if (last_method.is_string() && last_method.get<std::string>() == conf::constant_config::COMMAND_INIT_AND_STOP) {
    co_return;
  }
  strategy_status = status::RUNNING;
}

// Values the holding at the price given, else at the cached ticker's last price, else at the one
// left by the latest candle. If none of them yields a price, both profit figures keep their former
// values.
asio::awaitable<void> SpotIeo::get_profit_data(std::optional<double> last_price) {
  if (!last_price && one_dao) {
    if (const auto ticker = one_dao->get_ticker()) {
      // A ticker without a usable last price leaves last_price empty, so the candle below is still
      // tried.
      if (const auto* last = ticker->find("last"); last && !last->is_null()) last_price = get_number(last->to_json());
    }
  }
  if (!last_price) {
    co_await get_last_kline();
    last_price = last_ticker_price;
  }
  if (!last_price) co_return;
  const int ap = asset_precision;
  // The coin fee is negative for a charge, so adding it gives what is really held. With 100
  // bought, a fee of -0.1, a cost of 150 and a last price of 2, held is 99.9 and the floating
  // profit 199.8 - 150 = 49.8; a win of -1 makes the total 48.8.
  const double held = figures::round_to(figures::value(open_amount) + figures::value(open_coin_fee), ap);
  const double floating = figures::round_to(held * *last_price - figures::value(open_trade), ap);
  float_profit = floating;
  total_profit = figures::round_to(floating + figures::value(win), ap);
}

namespace {

using Row = runtime::rows::Row<SpotIeo>;
// Each instance is a plain function pointer for one member, which lets INFO_ROWS be a constexpr
// table. This one hands out the member's value; the one below hands out its text.
template <auto Field>
constexpr Json (*held)(const SpotIeo&) = runtime::rows::value<SpotIeo, Field>;
template <auto Field>
constexpr Json (*text)(const SpotIeo&) = runtime::rows::text<SpotIeo, Field>;

// A time that may be unset: its digits, or the empty text in its place.
template <auto Field>
Json time_or_empty(const SpotIeo& s) {
  const std::optional<std::int64_t>& time = s.*Field;
  return time ? Json(std::to_string(*time)) : Json("");
}
// Writes a container as JSON text inside the record; init_conf expects a string for these keys and
// decodes it again.
template <auto Field>
Json json_text(const SpotIeo& s) {
  return lib::json_util::encode(s.*Field, "null");
}

// The status record, which is also the position record the host re-creates
// the strategy from: every entry in the host's order, the figures as text.
constexpr Row INFO_ROWS[] = {
    {"api_key_id", held<&SpotIeo::api_key_id>},
    {"identifier", held<&SpotIeo::identifier>},
    {"checkSymbol", held<&SpotIeo::symbol>},
    {"trade_type", held<&SpotIeo::trade_type>},
    {"isolated", held<&SpotIeo::isolated>},
    {"margin_coin", held<&SpotIeo::margin_coin>},
    {"account_type", held<&SpotIeo::account_type>},
    {"initCurrency", text<&SpotIeo::init_currency>},
    {"openOrderId", held<&SpotIeo::open_order_id>},
    {"closeOrderId", held<&SpotIeo::close_order_id>},
    {"profitRatio", text<&SpotIeo::profit_ratio>},
    {"lossRatio", text<&SpotIeo::loss_ratio>},
    {"openSheet", text<&SpotIeo::open_sheet>},
    {"openTrade", text<&SpotIeo::open_trade>},
    {"openAvgPrice", text<&SpotIeo::open_avg_price>},
    {"openCurrencyFee", text<&SpotIeo::open_currency_fee>},
    {"openCoinFee", text<&SpotIeo::open_coin_fee>},
    {"openAmount", text<&SpotIeo::open_amount>},
    {"closeSheet", text<&SpotIeo::close_sheet>},
    {"closeAmount", text<&SpotIeo::close_amount>},
    {"closeTrade", text<&SpotIeo::close_trade>},
    {"closeAvgPrice", text<&SpotIeo::close_avg_price>},
    {"win", text<&SpotIeo::win>},
    {"totalProfit", text<&SpotIeo::total_profit>},
    {"floatProfit", text<&SpotIeo::float_profit>},
    {"profitPrice", text<&SpotIeo::profit_price>},
    {"strategyStatus", held<&SpotIeo::strategy_status>},
    {"lossPrice", text<&SpotIeo::loss_price>},
    {"openTime", text<&SpotIeo::open_time>},
    {"closeTime", text<&SpotIeo::close_time>},
    {"createTime", time_or_empty<&SpotIeo::create_time>},
    {"startTime", time_or_empty<&SpotIeo::start_time>},
    {"stopTime", time_or_empty<&SpotIeo::stop_time>},
    {"processExitType", held<&SpotIeo::process_exit_type>},
    {"sellWhenStopped", held<&SpotIeo::sell_when_stopped>},
    {"winPercentList", json_text<&SpotIeo::win_percent_list>},
    {"winPercentInterval", text<&SpotIeo::win_percent_interval>},
    {"coinShow", held<&SpotIeo::coin_show>},
    {"orders", json_text<&SpotIeo::order_details>},
    {"updateTime", [](const SpotIeo& s) -> Json { return std::to_string(s.core.clocks.wall_seconds()); }},
    {"runState", [](const SpotIeo& s) -> Json { return s.get_run_state_info(); }},
};

}  // namespace

// The awaited updates come first so that the record shows fresh profit figures. A co_await placed
// while the record is being built would let other work change fields halfway through.
asio::awaitable<Json> SpotIeo::get_info() {
  const auto self = shared_from_this();
  co_await get_profit_data();
  co_await add_win_ratio();
  // Built without a suspension: one picture of the strategy.
  co_return runtime::rows::record_of(*this, INFO_ROWS);
}

// Caching the ticker is what gives get_profit_data a last price without having to fetch a candle.
asio::awaitable<void> SpotIeo::sub_websocket_one_order_data() {
  const auto self = shared_from_this();
  if (!one_order) co_return;
  one_order->restart();
  if (one_dao) co_await one_dao->cache_ticker();
}

// Undoes the subscription in reverse: the ticker is released while the order object is still open,
// and that object is closed last.
asio::awaitable<void> SpotIeo::unsub_websocket_one_order_data() {
  const auto self = shared_from_this();
  if (!one_order) co_return;
  if (one_dao) co_await one_dao->uncache_ticker();
  one_order->close();
}

}  // namespace dao_v2::strategy::listing::spot_ieo
