// Balances and positions of the portfolio-margin object, read from the
// replies that every object of the API key shares. Those replies are never
// written to: each refresh builds its own records and replaces the cache whole.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>
#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/unified.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::binance::v1::unified {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;
using base::BALANCE_FORMAT;
using base::BALANCE_FORMAT_TEXT;
using base::POSITION_FORMAT_TEXT;

namespace {

bool has_value(const Json& entry, const char* key) {
  return entry.is_object() && entry.contains(key) && !entry[key].is_null();
}

// A figure of a reply; 0 when absent or unreadable.
double number(const Json& entry, const char* key) {
  if (!has_value(entry, key)) return 0;
  return lib::number_util::get_number(entry[key], 0.0).value_or(0.0);
}

Json zero_balance() { return Json{{"total", 0}, {"free", 0}}; }

Json zero_side() { return Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}, {"leverage", 0}, {"isolated", false}}; }

// The multi-assets flag as the account reports it; none leaves the mode as it was.
std::optional<bool> multi_assets_flag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    if (number == 1) return true;
    if (number == 0) return false;
  }
  return std::nullopt;
}

// The balance-key record derived from the account's USD figures at the asset's rate.
Json derived_balance(const Json& reply, const std::string& key, const Json& usd) {
  const Json* rates = has_value(reply, "rates") && reply["rates"].is_object() ? &reply["rates"] : nullptr;
  if (!rates || !rates->contains(key)) return zero_balance();
  const std::optional<double> rate = lib::number_util::get_number((*rates)[key]);
  if (rate && *rate == 0) return zero_balance();
  const Json divisor = rate ? Json(*rate) : Json(nullptr);
  return Json{{"total", lib::number_util::div_not_none(usd["total"], divisor, 8)},
              {"free", lib::number_util::div_not_none(usd["free"], divisor, 8)}};
}

// The pair's balance records from a shared reply: the entries whose name
// (any case) is the balance key, the coin key, the currency key or "usd",
// matched in that order, then the missing ones (the balance key derived
// from "usd" at its rate, the others zero). None for a reply without a
// balance map or with a malformed entry of one of those assets; another
// pair's asset is not this object's to judge.
std::optional<Json> balance_records(const Json& reply, const std::optional<std::string>& balance_key,
                                    const std::optional<std::string>& coin_key,
                                    const std::optional<std::string>& currency_key) {
  if (!has_value(reply, "balance") || !reply["balance"].is_object()) return std::nullopt;
  std::vector<std::string> keys;
  for (const std::optional<std::string>* key : {&balance_key, &coin_key, &currency_key}) {
    if (*key) keys.push_back(**key);
  }
  keys.emplace_back("usd");
  Json records = Json::object();
  for (const auto& [name, entry] : reply["balance"].items()) {
    auto key = std::find(keys.begin(), keys.end(), ::dao_v2::exchange::base::lower_text(name));
    if (key == keys.end()) continue;
    if (!entry.is_object() || !has_value(entry, "total") || !has_value(entry, "free")) return std::nullopt;
    records[*key] = Json{{"total", number(entry, "total")}, {"free", number(entry, "free")}};
  }
  if (!records.contains("usd")) records["usd"] = zero_balance();
  // The margin sub-type has no settlement asset to derive.
  if (balance_key && !records.contains(*balance_key)) {
    records[*balance_key] = derived_balance(reply, *balance_key, records["usd"]);
  }
  if (coin_key && !records.contains(*coin_key)) records[*coin_key] = zero_balance();
  if (currency_key && !records.contains(*currency_key)) records[*currency_key] = zero_balance();
  return records;
}

}  // namespace

asio::awaitable<bool> BinanceV1UnifiedDao::update_balance(bool is_update) {
  const bool margin = sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE;
  Json reply;
  if (margin) {
    const std::string coins = lib::pyformat("%s,%s", coin_key, currency_key);
    reply = co_await BinanceV1BaseDao::get_unified_margin_balance_info(*this, coins, is_update);
  } else {
    const std::string coins = balance_key.value_or("");
    reply = co_await BinanceV1BaseDao::get_unified_contract_balance_info(*this, coins, is_update);
  }

  std::optional<Json> records = balance_records(reply, balance_key, coin_key, currency_key);
  BinanceV1BaseDao::report_format(*this, balance_format_reported_, !records, BALANCE_FORMAT, BALANCE_FORMAT_TEXT, reply);
  if (!records) co_return false;

  const Json* totals = has_value(reply, "total") && reply["total"].is_object() ? &reply["total"] : nullptr;
  if (!totals) {
    cache_balance_data = std::move(*records);
    co_return true;
  }
  const double unrealised = number(*totals, "unrealizedProfit");
  if (balance_key) (*records)[*balance_key]["unrealisedPnl"] = unrealised;
  if (has_value(*totals, "multiAssetsMargin")) {
    std::optional<bool> flag = multi_assets_flag((*totals)["multiAssetsMargin"]);
    if (flag) multi_margin = *flag;
  }
  cache_balance_data = std::move(*records);
  if (multi_margin == true) {
    const double total = lib::number_util::plain_round(number(*totals, "walletBalance") + unrealised, 8);
    total_balance_data =
        Json{{"total", total}, {"free", number(*totals, "availableBalance")}, {"unrealisedPnl", unrealised}};
  }
  co_return true;
}

asio::awaitable<bool> BinanceV1UnifiedDao::update_position(bool is_update) {
  if (!check_position_mode()) co_return false;
  if (sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) {
    // Margin trading holds assets, not positions.
    cache_position_data = Json{{"long", zero_side()}, {"short", zero_side()}};
    co_return true;
  }
  Json reply;
  if (sub_api_type == constant::BINANCE_UNIFIED_COIN_TYPE) {
    reply = co_await BinanceV1BaseDao::get_unified_coin_position_details(*this, symbol, is_update);
  } else {
    reply = co_await BinanceV1BaseDao::get_unified_usdt_position_details(*this, symbol, is_update);
  }

  const bool dual = position_mode == constant::POSITION_MODE_DUAL;
  bool well_formed = has_value(reply, "positions") && reply["positions"].is_array();
  Json sides = Json::object();
  if (well_formed) {
    for (const Json& entry : reply["positions"]) {
      // Entries of other symbols (or of none) belong to other pairs of the key.
      if (!has_value(entry, "symbol") || entry["symbol"] != symbol) continue;
      if (!has_value(entry, "total") || !has_value(entry, "free")) {
        well_formed = false;
        break;
      }
      if (!has_value(entry, "side")) continue;
      const double total = number(entry, "total");
      Json record{{"total", std::fabs(total)},
                  {"free", std::fabs(number(entry, "free"))},
                  {"averagePrice", number(entry, "averagePrice")},
                  {"leverage", number(entry, "leverage")},
                  {"isolated", false}};
      const Json& side = entry["side"];
      if (dual) {
        if (side == constant::POSITION_SIDE_LONG || side == constant::POSITION_SIDE_SHORT) {
          sides[side.get<std::string>()] = std::move(record);
        }
      } else if (side == constant::POSITION_MODE_BOTH) {
        sides[total < 0 ? "short" : "long"] = std::move(record);
      }
    }
  }
  BinanceV1BaseDao::report_format(*this, position_format_reported_, !well_formed, conf::log_key::POSITION_FORMAT, POSITION_FORMAT_TEXT,
                reply);
  if (!well_formed) co_return false;
  if (!sides.contains("long")) sides["long"] = zero_side();
  if (!sides.contains("short")) sides["short"] = zero_side();
  cache_position_data = Json{{"long", std::move(sides["long"])}, {"short", std::move(sides["short"])}};
  co_return true;
}

asio::awaitable<Json> BinanceV1UnifiedDao::get_margin_free_balance(bool is_update,
                                                                   std::optional<std::int64_t> balance_interval) {
  Json free = co_await BinanceV1BaseDao::margin_free_balance(*this, multi_margin, is_update, balance_interval);
  co_return free;
}

}  // namespace dao_v2::exchange::binance::v1::unified
