// The first-generation leg's balance figures: the largest free sizes where
// the exchange offers them, the account's free figures elsewhere.
#include <utility>

#include "dao_v2/common/future_base.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"

namespace dao_v2::common::leg_policy {

namespace du = lib::decimal_util;
namespace nu = lib::number_util;
using du::Value;

namespace {

constexpr const char* OKX = "okex";
constexpr const char* BINANCE = "binance";

Json number_or_null(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return nullptr;
  const std::optional<double> value = nu::get_number(record.at(key));
  return value ? Json(*value) : Json(nullptr);
}

bool usable(const Json& flag) { return flag == Json(true) || flag == Json(1) || flag == Json("true"); }

}  // namespace

asio::awaitable<Json> LegPolicy::read(Figure figure, bool is_update, std::optional<std::int64_t> balance_interval) {
  if (access.figure) co_return co_await access.figure(figure, is_update, balance_interval);
  const auto reading = leg_.order_dao();
  co_return co_await read_figure(*reading, figure, is_update, balance_interval);
}

asio::awaitable<Json> LegPolicy::free_sizes(bool is_update) {
  if (!max_free_size) co_return nullptr;
  co_return co_await max_free_size(is_update);
}

asio::awaitable<Json> LegPolicy::currency_free(bool is_update, std::optional<std::int64_t> balance_interval,
                                               bool auto_borrow) {
  return spot_free(true, is_update, balance_interval, auto_borrow);
}

asio::awaitable<Json> LegPolicy::coin_free(bool is_update, std::optional<std::int64_t> balance_interval,
                                           bool auto_borrow) {
  return spot_free(false, is_update, balance_interval, auto_borrow);
}

asio::awaitable<Json> LegPolicy::spot_free(bool is_bid, bool is_update, std::optional<std::int64_t> balance_interval,
                                           bool auto_borrow) {
  if (leg_.market_type == Json(OKX) && auto_borrow) {
    const Json record = co_await free_sizes(is_update);
    co_return number_or_null(record, is_bid ? "availBuy" : "availSell");
  }
  const Figure figure = is_bid ? Figure::currency_free : Figure::coin_free;
  co_return co_await read(figure, is_update, balance_interval);
}

asio::awaitable<Json> LegPolicy::get_close_long_balance(bool is_update, std::optional<std::int64_t> balance_interval) {
  const Figure figure = is_spot() ? Figure::coin_free : Figure::long_free_position;
  co_return co_await read(figure, is_update, balance_interval);
}

asio::awaitable<Json> LegPolicy::get_close_short_balance(bool is_update,
                                                         std::optional<std::int64_t> balance_interval) {
  const Figure figure = is_spot() ? Figure::currency_free : Figure::short_free_position;
  co_return co_await read(figure, is_update, balance_interval);
}

asio::awaitable<Json> LegPolicy::margin_of(bool is_update, std::optional<std::int64_t> balance_interval, bool is_bid,
                                           Value price) {
  if (is_spot()) co_return nullptr;
  const bool okx = leg_.market_type == Json(OKX);
  const bool binance = leg_.market_type == Json(BINANCE);
  if (okx || binance) {
    const Json record = co_await free_sizes(is_update);
    if (!record.is_object()) co_return nullptr;
    if (okx || usable(record.value("usable", Json(nullptr)))) {
      const Json figure = number_or_null(record, is_bid ? "availBuy" : "availSell");
      // A coin-margined Binance pair counts its sizes in the quote currency.
      if (binance && !figure.is_null() && leg_.unit && leg_.unit == leg_.currency_key) {
        co_return base_conf::value_json(leg_.cal_amount(price, nullptr, figure, false, true));
      }
      co_return figure;
    }
  }
  co_return co_await read(Figure::free, is_update, balance_interval);
}

asio::awaitable<Value> LegPolicy::max_free_sheet(Value price, bool is_bid, bool is_close, bool is_update) {
  if (is_spot()) {
    // Only an opening may borrow.
    if (is_bid) {
      const Json free = co_await leg_.get_currency_free_balance(is_update, std::nullopt, !is_close);
      if (free.is_null()) co_return Value();
      co_return leg_.cal_sheet(price, nullptr, free, true);
    }
    const Json free = co_await leg_.get_coin_free_balance(is_update, std::nullopt, !is_close);
    if (free.is_null()) co_return Value();
    co_return leg_.cal_sheet(price, free, nullptr, true);
  }
  if (is_close) {
    // A buy closes the short position, a sell the long one.
    const Figure side = is_bid ? Figure::short_free_position : Figure::long_free_position;
    const Json position = co_await read(side);
    co_return Value(position);
  }
  const Json free = co_await leg_.free_margin(false, std::nullopt, is_bid, price);
  if (free.is_null()) co_return Value();
  const Value carried = du::mul(free, leg_.leverage, leg_.asset_precision, true, false, false);
  if (leg_.unit && leg_.unit == leg_.coin_key) co_return leg_.cal_sheet(price, nullptr, carried, true);
  if (leg_.unit && leg_.unit == leg_.currency_key) co_return leg_.cal_sheet(price, carried, nullptr, true);
  co_return Value();
}

asio::awaitable<Json> LegPolicy::get_max_withdraw(Json coin) {
  if (!is_spot() && coin.is_null()) coin = leg_.balance_key ? Json(*leg_.balance_key) : Json(nullptr);
  if (max_withdraw && coin.is_string()) {
    const Json record = co_await max_withdraw(coin.get<std::string>());
    const Json most = number_or_null(record, "maxWithdraw");
    if (!most.is_null()) co_return most;
  }
  if (!is_spot()) co_return co_await read(Figure::free, true);
  const std::string name = coin.is_string() ? dao_v2::exchange::base::lower_text(coin.get<std::string>()) : "";
  if (leg_.coin_key && name == *leg_.coin_key) co_return co_await read(Figure::coin_free, true);
  if (leg_.currency_key && name == *leg_.currency_key) co_return co_await read(Figure::currency_free, true);
  co_return nullptr;
}

}  // namespace dao_v2::common::leg_policy
