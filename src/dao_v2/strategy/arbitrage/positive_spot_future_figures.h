// The figure reading, writing and rounding that the positive spot-to-contract
// arbitrages' rounds and fill hooks share (USDT- and coin-margined alike).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future::figures {

using lib::Json;
using lib::decimal_util::Value;

// A leg figure as a number: missing or unreadable gives `missing`.
inline double read(const Json& conf, const char* key, double missing = 0) {
  if (!conf.is_object() || !conf.contains(key)) return missing;
  return lib::number_util::get_number(conf[key], missing).value_or(missing);
}

// A leg figure written as its number text ("0.0", "1e-05", "75.0").
inline void write(Json& conf, const char* key, double value) {
  conf[key] = arbitrage_base::number_text(value);
}

// `x` rounded to `places` decimals, exact ties to even.
inline double round_to(double x, std::int64_t places) { return lib::number_util::plain_round(x, places); }

// Toward zero (decimal arithmetic) and toward minus infinity, at `places`.
inline double toward_zero(double x, int places) {
  return lib::decimal_util::digits_down(Value(x), places).to_double();
}
inline double floored(double x, int places) { return lib::number_util::digits_down(x, places); }

// A size or value of the order objects as a number; none when absent.
inline std::optional<double> number(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return lib::number_util::get_number(dao_v2::common::base_conf::value_json(value));
}
inline std::optional<double> number(const Json& value) { return lib::number_util::get_number(value); }

// Whether a cached holding is known and below `needed`. An unknown one is
// not short: the cache may predate the holding (a reply taken before the
// coins were bought leaves them out), and only the exchange's fresh answer
// may refuse the round.
inline bool short_of(const std::optional<double>& cached, double needed) { return cached && *cached < needed; }

// An optional number as an order object's argument (none: absent).
inline Json arg(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// A leg's price type: the one given, else the leg's "priceType", else "market".
inline std::string price_type_of(const Json& conf, const std::optional<std::string>& given = std::nullopt) {
  if (given) return *given;
  if (conf.is_object() && conf.contains("priceType") && conf["priceType"].is_string()) {
    return conf["priceType"].get<std::string>();
  }
  return std::string(arbitrage_base::PRICE_MARKET);
}

// The pair's decimal places of sizes and of prices (the strategy's own
// precision when the pair gives none).
inline std::int64_t amount_places(const dao_v2::common::order_base::OrderPtr& order, int fallback) {
  return order->amount_precision.value_or(fallback);
}
inline std::int64_t price_places(const dao_v2::common::order_base::OrderPtr& order, int fallback) {
  return order->price_precision.value_or(fallback);
}

// The larger of the two pairs' minimum order values times `multiple` (a tie
// keeps the first), with that minimum itself; none when neither pair has one.
struct RoundMinimum {
  double min_trade = 0;
  double check_min_trade = 0;
};
inline std::optional<RoundMinimum> round_minimum(const std::optional<double>& primary_min,
                                                 const std::optional<double>& secondary_min, double multiple) {
  std::optional<RoundMinimum> out;
  if (primary_min) out = RoundMinimum{*primary_min * multiple, *primary_min};
  if (secondary_min && (!out || out->min_trade < *secondary_min * multiple)) {
    out = RoundMinimum{*secondary_min * multiple, *secondary_min};
  }
  return out;
}
// The same for the two legs' pairs at their prices (the configured
// minimums, not the current price's).
inline std::optional<RoundMinimum> round_minimum(const dao_v2::common::order_base::OrderPtr& primary_order,
                                                 double primary_price,
                                                 const dao_v2::common::order_base::OrderPtr& secondary_order,
                                                 double secondary_price, double multiple) {
  return round_minimum(number(primary_order->get_min_trade(primary_price, false)),
                       number(secondary_order->get_min_trade(secondary_price, false)), multiple);
}

// The first leg's contracts of a closing round: `round_trade` (raised to the
// pairs' round minimum) valued at the leg's average opening price, at least
// `multiple` pair minimums, and all it holds when the rest would be no more
// than that. None when a minimum or the size cannot be had.
struct CloseSize {
  double sheet = 0;
  double min_sheet = 0;
  bool is_last = false;
};
// With `in_coin` the round is a coin amount against the pairs' minimum amounts.
inline std::optional<CloseSize> close_size(const dao_v2::common::order_base::OrderPtr& primary_order,
                                           double primary_price, double primary_cache_price,
                                           double primary_cache_sheet,
                                           const dao_v2::common::order_base::OrderPtr& secondary_order,
                                           double secondary_price, double round_trade, double multiple,
                                           bool in_coin = false) {
  const std::optional<RoundMinimum> minimum =
      in_coin ? round_minimum(number(primary_order->get_min_amount(primary_price, false)),
                              number(secondary_order->get_min_amount(secondary_price, false)), multiple)
              : round_minimum(primary_order, primary_price, secondary_order, secondary_price, multiple);
  if (!minimum) return std::nullopt;
  if (round_trade < minimum->min_trade) round_trade = minimum->min_trade;
  const std::optional<double> sheet =
      in_coin ? number(primary_order->cal_sheet(primary_cache_price, round_trade, nullptr))
              : number(primary_order->cal_sheet(primary_cache_price, nullptr, round_trade));
  if (!sheet) return std::nullopt;
  const std::optional<double> min_sheet = number(primary_order->get_min_sheet(primary_price, false));
  if (!min_sheet) return std::nullopt;
  CloseSize out{*sheet, *min_sheet, false};
  const double min_sheets = *min_sheet * multiple;
  if (out.sheet < min_sheets) out.sheet = min_sheets;
  // What would be left is at most `multiple` minimum orders: close it all.
  if (primary_cache_sheet <= out.sheet + min_sheets) {
    out.sheet = primary_cache_sheet;
    out.is_last = true;
  }
  return out;
}

// A closing run's coins and value added to the leg's closing totals, and the
// average closing price once coins are counted.
inline void add_close_totals(Json& conf, const Json& response, int asset_precision, std::int64_t price_places) {
  const double close_amount = round_to(read(conf, "closeAmount") + read(response, "amount"), asset_precision);
  write(conf, "closeAmount", close_amount);
  const double close_trade = round_to(read(conf, "closeTrade") + read(response, "use"), asset_precision);
  write(conf, "closeTrade", close_trade);
  if (close_amount > 0) write(conf, "closePrice", round_to(close_trade / close_amount, price_places));
}

// A contract leg's opening fill added to its book: value, coins and size
// (the size at `sheet_places`), the average price, the shown figures.
inline void book_open_fill(Json& conf, const Json& response, int asset_precision, std::int64_t sheet_places,
                           std::int64_t price_places) {
  const double trade = round_to(read(conf, "trade") + read(response, "use"), asset_precision);
  write(conf, "trade", trade);
  const double amount = round_to(read(conf, "amount") + read(response, "amount"), asset_precision);
  write(conf, "amount", amount);
  const double sheet = round_to(read(conf, "sheet") + read(response, "sheet"), sheet_places);
  write(conf, "sheet", sheet);
  if (amount > 0) write(conf, "price", round_to(trade / amount, price_places));
  write(conf, "showCost", trade);
  write(conf, "showAmount", amount);
}

// A contract leg's closing fill taken out of its book: the closed share
// (contracts closed over contracts booked) of its value and coins, the
// contracts, the shown figures, then the closing totals. Raises
// std::domain_error, writing nothing, with no contracts booked.
inline void book_close_fill(Json& conf, const Json& response, int asset_precision, std::int64_t sheet_places,
                            std::int64_t price_places) {
  double trade = read(conf, "trade");
  double amount = read(conf, "amount");
  double sheet = read(conf, "sheet");
  const double use_sheet = read(response, "sheet");
  if (sheet == 0) throw std::domain_error("closing contracts with none booked");
  const double use_trade = round_to(trade * use_sheet / sheet, asset_precision);
  const double use_amount = round_to(amount * use_sheet / sheet, asset_precision);
  trade = round_to(trade - use_trade, asset_precision);
  write(conf, "trade", trade);
  amount = round_to(amount - use_amount, asset_precision);
  write(conf, "amount", amount);
  sheet = round_to(sheet - use_sheet, sheet_places);
  write(conf, "sheet", sheet);
  write(conf, "showCost", trade);
  write(conf, "showAmount", amount);
  add_close_totals(conf, response, asset_precision, price_places);
}

// The capital in use of two legs: each leg's margined figure (its value for
// legs margined in the quote currency, its coins for coin-margined ones)
// over its leverage.
inline double capital_in_use(const Json& primary_conf, const Json& secondary_conf, int asset_precision,
                             const char* key = "trade") {
  return round_to(read(primary_conf, key) / read(primary_conf, "leverage", 1) +
                      read(secondary_conf, key) / read(secondary_conf, "leverage", 1),
                  asset_precision);
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future::figures
