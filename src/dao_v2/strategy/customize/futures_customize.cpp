// Records, signal support, the unrealised result, the script's position data
// and the exchange's closable sizes of the futures strategy.
#include "dao_v2/strategy/customize/futures_customize.h"

#include <array>
#include <string_view>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"
#include "lib/response_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize::futures_customize {

namespace {

using lib::number_util::get_number;

constexpr std::array<std::string_view, 5> SUPPORTED_ACTIONS{"enter_long", "exit_long", "enter_short", "exit_short",
                                                            "cancel_all_orders"};

constexpr std::array<std::string_view, 2> SIDES{position_book::LONG, position_book::SHORT};

constexpr std::string_view FREE_POSITION_ERROR_LOG = "获取可用仓位有误";

}  // namespace

// ---- records ----

void FuturesCustomize::init_default_position() {
  if (positions.is_object() && !positions.empty()) return;
  positions = Json::object();
  positions[std::string(position_book::LONG)] = default_position();
  positions[std::string(position_book::SHORT)] = default_position();
}

Json FuturesCustomize::default_position() { return position_book::zero_record(); }

position_book::Book FuturesCustomize::book() {
  position_book::Places places;
  places.amount = static_cast<int>(one_order->amount_precision.value_or(0));
  places.price = static_cast<int>(one_order->price_precision.value_or(0));
  places.asset = asset_precision;
  return position_book::Book{positions,
                            {long_open_sheet, long_position, long_open_balance},
                            {short_open_sheet, short_position, short_open_balance},
                            places};
}

// ---- signals, unrealised result, script data ----

asio::awaitable<bool> FuturesCustomize::check_signal_support(SignalAction signal_conf) {
  for (const std::string_view key : SUPPORTED_ACTIONS) {
    if (signal_conf.key == key) co_return true;
  }
  co_return false;
}

asio::awaitable<void> FuturesCustomize::cal_pnl() {
  if (!last_ticker_price || *last_ticker_price <= 0) co_return;
  const double price = *last_ticker_price;
  const position_book::Kind kind =
      position_book::contract_kind(one_order->coin_key, one_order->currency_key, one_order->unit);
  if (kind == position_book::Kind::other) co_return;
  for (const std::string_view side : SIDES) {
    Json* record = position_book::record_of(positions, side);
    if (record == nullptr) continue;
    const double amount = position_book::figure(*record, "amount");
    const double trade = position_book::figure(*record, "trade");
    // Closed at the last price: the value the coins fetch (linear), the coins the value takes (inverse).
    (*record)["ucl"] = position_book::result_of(kind, side == position_book::LONG, trade, price * amount, amount,
                                                trade / price, asset_precision);
  }
}

asio::awaitable<void> FuturesCustomize::handler_script_request(ChannelPtr conn_dao_, Json params_) {
  auto self = shared_from_this();
  Json sides = Json::object();
  for (const std::string_view side : SIDES) {
    Json entry = Json::object();
    if (const Json* record = position_book::record_of(positions, side)) {
      entry["pt"] = lib::value_text::str(record->value("sheet", Json(0)));
      entry["pa"] = lib::value_text::str(record->value("price", Json(0)));
    }
    Json exchange;
    if (side == position_book::LONG) {
      exchange = co_await one_dao->get_long_position();
    } else {
      exchange = co_await one_dao->get_short_position();
    }
    if (exchange.is_object()) {
      const Json total = exchange.value("total", Json());
      if (!total.is_null()) entry["et"] = lib::value_text::str(total);
      const Json average = exchange.value("averagePrice", Json());
      if (!average.is_null()) entry["ea"] = lib::value_text::str(average);
    }
    sides[std::string(side)] = std::move(entry);
  }
  Json by_pair = Json::object();
  by_pair[lib::value_text::str(identifier)] = std::move(sides);
  Json send_data = Json::object();
  send_data["script_id"] = strategy_hash;
  send_data["positions"] = std::move(by_pair);
  co_await lib::response_util::send_script_response(std::move(conn_dao_), std::move(params_), 200,
                                                    std::move(send_data));
}

// ---- the exchange's closable sizes ----

asio::awaitable<std::optional<double>> FuturesCustomize::read_free_position(const std::string& position_mode) {
  Json free_position;
  if (position_mode == position_book::LONG) {
    free_position = co_await one_dao->get_long_free_position(true);
  } else if (position_mode == position_book::SHORT) {
    free_position = co_await one_dao->get_short_free_position(true);
  }
  co_return get_number(free_position);
}

asio::awaitable<CloseSize> FuturesCustomize::get_close_all_sheet(Json signal_id, double order_price,
                                                                 std::string order_side, std::string op,
                                                                 std::string position_mode) {
  auto self = shared_from_this();
  if (position_mode != position_book::LONG && position_mode != position_book::SHORT) co_return CloseSize{};
  std::optional<double> free_position = co_await read_free_position(position_mode);
  if (!free_position) free_position = co_await read_free_position(position_mode);
  std::string_view refusal;
  if (!free_position) {
    log_info(std::string(FREE_POSITION_ERROR_LOG), true, true);
    refusal = conf::log_key::CUSTOMIZE_POSITION_ERROR;
  } else if (*free_position <= 0) {
    // Nothing (or, from a confused exchange, less than nothing) to close.
    refusal = conf::log_key::CUSTOMIZE_EXCHANGE_POSITION_NOT_ENOUGH;
  } else {
    CloseSize size;
    size.status = true;
    size.sheet = free_position;
    co_return size;
  }
  const Json info_key = std::string(refusal);
  co_await signal_error(4, info_key, signal_id, nullptr, nullptr, nullptr, order_side, op, 1);
  co_await send_order_warn(order_price, "0", "0", order_side, op, false, false, info_key);
  co_return CloseSize{};
}

asio::awaitable<std::optional<double>> FuturesCustomize::get_left_sheet(Json, double, std::string, std::string,
                                                                        std::string position_mode, bool) {
  auto self = shared_from_this();
  if (position_mode != position_book::LONG && position_mode != position_book::SHORT) co_return std::nullopt;
  const std::optional<double> free_position = co_await read_free_position(position_mode);
  if (!free_position) log_info(std::string(FREE_POSITION_ERROR_LOG), true, true);
  co_return free_position;
}

}  // namespace dao_v2::strategy::customize::futures_customize
