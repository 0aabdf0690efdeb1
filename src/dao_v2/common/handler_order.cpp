#include "dao_v2/common/handler_order.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "conf/api_code_config.h"
#include "conf/loop_config.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order or a record; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::common::handler_order {

namespace du = lib::decimal_util;
namespace nu = lib::number_util;
using base_conf::upper_text;
using base_conf::value_json;
using dao_v2::exchange::base::BaseDao;
using du::Value;

namespace {

using OrderResult = ReturnCodeResult<std::optional<Order>>;

std::chrono::milliseconds seconds_ms(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

using lib::time_util::steady_whole_seconds;

bool listed(const std::vector<Json>& check_code_list, const Json& code) {
  return std::find(check_code_list.begin(), check_code_list.end(), code) != check_code_list.end();
}

// The order's exchange id when the record has one.
Json found_id(const std::optional<Order>& order) { return order ? order->order_id : Json(nullptr); }

// An asset code of a record: the number 1 or 2 (a text or a boolean is none).
bool code_is(const Json& code, int value) { return code.is_number() && code == value; }

bool above_zero(const Json& number) {
  const std::optional<double> value = nu::get_number(number);
  return value && *value > 0;
}

asio::awaitable<void> refresh_fills(std::shared_ptr<BaseDao> one_dao) {
  try {
    co_await one_dao->cache_order_trades();
  } catch (...) {
    if (!lib::exception_util::is_cancellation(std::current_exception())) {
      lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
  }
}

}  // namespace

HandlerOrder::HandlerOrder(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_)
    : CreateOrderBase(std::move(master_), std::move(conn_dao_), std::move(identifier_)) {
  trade_type = "base";
}

std::chrono::milliseconds HandlerOrder::retry_wait(std::int64_t retry_number) const {
  const double seconds = retry_number < retry_max_number ? retry_sleep_time : retry_sleep_time * retry_max_number;
  return seconds_ms(seconds);
}

// ---- lookups and polling by status code ---------------------------------------

asio::awaitable<Json> HandlerOrder::get_order_id(std::optional<Order> order, std::optional<double> sleep_time,
                                                 bool is_send, bool is_filter,
                                                 std::optional<std::int64_t> total_retry_number) {
  if (!order) co_return nullptr;
  if (!order->order_id.is_null()) co_return order->order_id;
  if (!order->client_id) co_return nullptr;
  const Json client_id = *order->client_id;

  std::optional<Order> found = co_await get_order_details_by_client_id(client_id, is_send, total_retry_number, is_filter);
  if (!found_id(found).is_null()) co_return found_id(found);
  // A short lookup gets a second chance once the exchange had time to show the order.
  if (sleep_time && (!total_retry_number || *total_retry_number <= 2)) {
    co_await sleep(*sleep_time);
    found = co_await get_order_details_by_client_id(client_id, is_send, total_retry_number, is_filter);
    if (!found_id(found).is_null()) co_return found_id(found);
  }
  found = co_await get_order_details_by_open_orders(nullptr, client_id, is_send, is_filter);
  if (!found_id(found).is_null()) co_return found_id(found);
  found = co_await get_order_details_by_orders(nullptr, client_id, is_send);
  co_return found_id(found);
}

asio::awaitable<OrderResult> HandlerOrder::cancel_one_order_by_check_code(
    Json order_id, bool is_send, std::optional<std::vector<Json>> check_code_list, OrderTime create_time,
    std::optional<double> mot) {
  if (!check_code_list) co_return OrderResult{conf::api_code_config::ERROR, std::nullopt};
  const std::int64_t start_time = steady_whole_seconds();
  while (true) {
    const std::shared_ptr<BaseDao> one_dao = order_dao();
    const OrderResult cancel = co_await one_dao->cancel_order_return_code(order_id, is_send);
    if (listed(*check_code_list, cancel.code)) co_return OrderResult{cancel.code, std::nullopt};
    OrderResult details = co_await get_order_details_by_check_code(order_id, is_send, check_code_list);
    if (listed(*check_code_list, details.code)) co_return OrderResult{details.code, std::nullopt};
    if (check_order_finish(details.result, create_time)) {
      co_return OrderResult{conf::api_code_config::SUCCESS, std::move(details.result)};
    }
    if (mot) {
      if (static_cast<double>(steady_whole_seconds() - start_time) > *mot) break;
    } else if (is_stopping) {
      break;
    }
    if (cancel_sleep_time) co_await lib::time_util::wait_for(seconds_ms(*cancel_sleep_time));
  }
  co_return OrderResult{conf::api_code_config::ERROR, std::nullopt};
}

asio::awaitable<OrderResult> HandlerOrder::get_order_details_by_check_code(
    Json order_id, bool is_send, std::optional<std::vector<Json>> check_code_list) {
  if (!check_code_list) co_return OrderResult{conf::api_code_config::ERROR, std::nullopt};
  for (std::int64_t retry_number = 0;; ++retry_number) {
    const std::shared_ptr<BaseDao> one_dao = order_dao();
    OrderResult details = co_await one_dao->get_order_return_code(order_id, is_send);
    if (listed(*check_code_list, details.code)) co_return OrderResult{details.code, std::nullopt};
    if (!found_id(details.result).is_null()) {
      co_return OrderResult{conf::api_code_config::SUCCESS, std::move(details.result)};
    }
    co_await lib::time_util::wait_for(retry_wait(retry_number));
    if (is_stopping) co_return OrderResult{conf::api_code_config::ERROR, std::nullopt};
  }
}

// ---- fills --------------------------------------------------------------------------

asio::awaitable<OrderFillDetails> HandlerOrder::cal_order_by_trade(std::optional<Order> order, Json price,
                                                                   bool cal_by_fee) {
  // Sums and products in decimal, half up to asset_precision places, as doubles.
  auto plus = [this](const Value& left, const Value& right) {
    return du::add(left, right, asset_precision, false, false, true);
  };
  auto minus = [this](const Value& left, const Value& right) {
    return du::sub(left, right, asset_precision, false, false, true);
  };
  auto times = [this](const Value& left, const Value& right) {
    return du::mul_not_none(left, right, asset_precision, false, false, true);
  };

  Value sheet = 0, amount = 0, use = 0, fee = 0, rebate = 0, coin = 0, currency = 0, cal_coin = 0, cal_currency = 0;
  double other = 0;
  bool other_summed = false;
  Json finish_price = price;
  const bool spot_like = trade_type == "spot" || trade_type == "margin";
  const bool contract = trade_type == "swap" || trade_type == "future";

  if (order && above_zero(order->filled)) {
    sheet = order->filled;
    if (above_zero(order->average_price)) {
      finish_price = order->average_price;
    } else if (above_zero(order->price)) {
      finish_price = order->price;
    }
    amount = cal_amount(finish_price, sheet);
    use = cal_trade(finish_price, sheet);

    std::string side = order->side.value_or("");
    std::transform(side.begin(), side.end(), side.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool is_buy = side == "buy" || side == "bid";

    if (code_is(order->fee_type, 1) || code_is(order->fee_type, 2) || code_is(order->rebate_type, 1) ||
        code_is(order->rebate_type, 2)) {
      // The order record says where its fees went: Order codes 1 quote currency, 2 base coin.
      const Value order_fee = order->fee.is_null() ? Value(0) : Value(order->fee);
      const Value order_rebate = order->rebate.is_null() ? Value(0) : Value(order->rebate);
      Value check_coin = 0, check_currency = 0;
      auto account = [&](const Value& figure, const Json& type, bool is_fee) {
        if (spot_like) {
          // A buy receives the coin and gives the quote currency; a sell the other way round.
          if (code_is(type, 1)) {
            check_currency = plus(check_currency, figure);
            Value& entry = is_buy ? rebate : fee;
            entry = plus(entry, figure);
          } else if (code_is(type, 2)) {
            check_coin = plus(check_coin, figure);
            Value& entry = is_buy ? fee : rebate;
            entry = plus(entry, figure);
          }
          return;
        }
        if (!contract) return;
        Value& entry = is_fee ? fee : rebate;
        if (coin_key == unit) {
          if (code_is(type, 1)) {
            entry = plus(entry, figure);
            check_currency = plus(check_currency, figure);
          }
        } else if (currency_key == unit && code_is(type, 2)) {
          entry = plus(entry, figure);
          check_coin = plus(check_coin, figure);
        }
      };
      account(order_fee, order->fee_type, true);
      account(order_rebate, order->rebate_type, false);
      coin = plus(coin, check_coin);
      cal_coin = plus(cal_coin, check_coin);
      const Value use_coin = cal_amount(finish_price, nullptr, check_currency);
      cal_coin = plus(cal_coin, use_coin);
      currency = plus(currency, check_currency);
      cal_currency = plus(cal_currency, check_currency);
      const Value use_currency = cal_trade(finish_price, nullptr, check_coin);
      cal_currency = plus(cal_currency, use_currency);
    } else {
      // From the fills: OrderTradeModel codes 1 base coin, 2 quote currency, else a third asset.
      Value total_amount = 0;
      const std::shared_ptr<BaseDao> one_dao = order_dao();
      // A fill's fee in the base coin (in_coin) or the quote currency: on spot
      // it is the fee of the asset the order receives, else its rebate.
      auto book_fill_fee = [&](const model::order_trade::OrderTradeModel& fill, bool in_coin) {
        if (spot_like) {
          Value& entry = is_buy == in_coin ? fee : rebate;
          entry = plus(entry, fill.fee);
        } else if (contract) {
          fee = plus(fee, fill.fee);
        }
        Value& own = in_coin ? coin : currency;
        Value& own_total = in_coin ? cal_coin : cal_currency;
        Value& other_total = in_coin ? cal_currency : cal_coin;
        own = plus(own, fill.fee);
        own_total = plus(own_total, fill.fee);
        const Value converted = in_coin ? cal_trade(fill.price, fill.fee) : cal_amount(fill.price, nullptr, fill.fee);
        other_total = plus(other_total, converted);
      };
      for (int attempt = 0; attempt < ORDER_TRADE_ATTEMPTS; ++attempt) {
        const std::vector<model::order_trade::OrderTradeModel> trade_list =
            co_await one_dao->get_order_trade(order->order_id);
        for (const auto& fill : trade_list) {
          total_amount = plus(total_amount, fill.amount);
          if (fill.fee_type.is_null() || fill.fee.is_null()) continue;
          if (code_is(fill.fee_type, 1) || code_is(fill.fee_type, 2)) {
            book_fill_fee(fill, code_is(fill.fee_type, 1));
          } else {
            other = nu::plain_round(other + nu::get_number(fill.fee).value_or(0), asset_precision);
            other_summed = true;
            bool is_maker = false;
            if (fill.role == "1" || fill.role == "0") {
              is_maker = fill.role == "1";
            } else {
              is_maker = above_zero(fill.fee);
            }
            const std::optional<double> one_fee_ratio = is_maker ? open_maker_fee_ratio : open_taker_fee_ratio;
            if (one_fee_ratio) {
              const Value check_coin = times(cal_amount(fill.price, fill.amount), *one_fee_ratio);
              cal_coin = minus(cal_coin, check_coin);
              const Value check_currency = times(cal_trade(fill.price, fill.amount), *one_fee_ratio);
              cal_currency = minus(cal_currency, check_currency);
            }
          }
        }
        if (above_zero(value_json(total_amount))) break;
      }

      bool nothing_found = false;
      if (const std::optional<double> total = nu::get_number(value_json(total_amount))) nothing_found = *total == 0;
      if (nothing_found && cal_by_fee && open_taker_fee_ratio) {
        const Value check_coin = times(amount, *open_taker_fee_ratio);
        const Value check_currency = times(use, *open_taker_fee_ratio);
        cal_coin = minus(cal_coin, check_coin);
        cal_currency = minus(cal_currency, check_currency);
        // The estimate is a cost in the asset the fee is counted in.
        if (spot_like) {
          fee = minus(fee, is_buy ? check_coin : check_currency);
        } else if (contract) {
          if (coin_key == unit) {
            fee = minus(fee, check_currency);
          } else if (currency_key == unit) {
            fee = minus(fee, check_coin);
          }
        }
      }
    }
  }

  if (spot_like && dao) conf::loop_config::LoopConfig::run_coroutine_thread_safe(refresh_fills(dao));
  if (fee.is_absent()) fee = 0;
  if (rebate.is_absent()) rebate = 0;
  OrderFillDetails details = Json::object();
  details["price"] = finish_price;
  details["sheet"] = value_json(sheet);
  details["amount"] = value_json(amount);
  details["use"] = value_json(use);
  details["fee"] = value_json(fee);
  details["rebate"] = value_json(rebate);
  details["other"] = other_summed ? Json(other) : Json(0);
  details["cal_coin"] = value_json(cal_coin);
  details["cal_currency"] = value_json(cal_currency);
  details["coin"] = value_json(coin);
  details["currency"] = value_json(currency);
  co_return details;
}

// ---- balance and fee use -----------------------------------------------------------

asio::awaitable<Json> HandlerOrder::get_balance_use(const OrderFillDetails& order_details) {
  if (trade_type == "swap" || trade_type == "future") {
    if (coin_key == unit) co_return order_details.at("use");
    if (currency_key == unit) co_return order_details.at("amount");
    co_return co_await get_balance_use_by_other_type(order_details);
  }
  co_return order_details.at("use");
}

asio::awaitable<Json> HandlerOrder::get_balance_use_by_other_type(const OrderFillDetails& order_details) {
  co_return order_details.at("use");
}

asio::awaitable<std::pair<Json, std::string>> HandlerOrder::get_fee_use(const OrderFillDetails& order_details) {
  using Result = std::pair<Json, std::string>;
  if (trade_type == "swap" || trade_type == "future") {
    if (coin_key == unit) co_return Result{order_details.at("currency"), currency_name.value_or("")};
    if (currency_key == unit) co_return Result{order_details.at("coin"), coin_name.value_or("")};
    co_return co_await get_fee_use_by_other_type(order_details);
  }
  co_return Result{0, upper_text(balance_key.value_or(""))};
}

asio::awaitable<std::pair<Json, std::string>> HandlerOrder::get_fee_use_by_other_type(
    const OrderFillDetails& order_details) {
  co_return std::pair<Json, std::string>{order_details.at("currency"), upper_text(balance_key.value_or(""))};
}

// ---- book prices ---------------------------------------------------------------------

asio::awaitable<std::optional<double>> HandlerOrder::get_book_price(bool is_bid, std::optional<double> price) {
  const std::shared_ptr<BaseDao> one_dao = order_dao();
  const std::optional<double> best = is_bid ? one_dao->get_bid_price(book_timeout) : one_dao->get_ask_price(book_timeout);
  co_return best ? best : price;
}

asio::awaitable<double> HandlerOrder::get_mid_price(std::optional<double> old_price) {
  const std::shared_ptr<BaseDao> one_dao = order_dao();
  const std::optional<double> ask = one_dao->get_ask_price();
  const std::optional<double> bid = one_dao->get_bid_price();
  if (ask && bid) co_return (*ask + *bid) / 2;
  if (ask) co_return *ask;
  if (bid) co_return *bid;
  co_return old_price.value_or(0);
}

}  // namespace dao_v2::common::handler_order
