#include "dao_v2/common/global_position_dao.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "conf/api_code_config.h"
#include "dao/coin.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/common/server_base.h"
#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::common::global_position_dao {

// Plain decimal text without trailing zeros after the point.
std::string trimmed(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string lower_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Json empty_sides() { return Json{{std::string(LONG), Json::object()}, {std::string(SHORT), Json::object()}}; }

Json contract_entry(const std::string& symbol, double total, double free, double average_price, double leverage,
                    const std::string& side, const std::string& margin_type) {
  Json entry = Json::object();
  entry["total"] = total;
  entry["free"] = free;
  entry["averagePrice"] = average_price;
  entry["leverage"] = leverage;
  entry["symbol"] = symbol;
  entry["side"] = side;
  entry["marginType"] = margin_type;
  return entry;
}

bool is_long(const std::string& side) { return lower_text(side) == LONG; }

std::optional<double> over_price(std::optional<double> current, const std::string& side, double ratio) {
  if (!current || !(*current > 0)) return std::nullopt;
  return is_long(side) ? *current * (1 - ratio) : *current * (1 + ratio);
}

std::string rounded_close_price(double price, int precision, bool closing_long) {
  // Rounded in decimal: a double such as 100.1 read as 100.10000000000001
  // would otherwise round up a whole step.
  const lib::decimal_util::Value exact{lib::Decimal::from_double(price)};
  const lib::decimal_util::Value rounded = closing_long ? lib::decimal_util::digits_down(exact, precision)
                                          : lib::decimal_util::digits_up(exact, precision);
  return trimmed(lib::number_util::scientific_to_decimal(rounded.decimal()));
}

std::string plain_text(double value) {
  return trimmed(lib::number_util::scientific_to_decimal(lib::Decimal::from_double(value)));
}

Json close_error_record(const std::exception& error) {
  Json record = Json::object();
  if (const auto* common = dynamic_cast<const exceptions::common_exception::CommonException*>(&error)) {
    record["error"] = common->get_error_data();
    record["code"] = common->get_code();
    record["message"] = common->get_message();
    const auto* data = std::get_if<Json>(&common->get_data());
    record["data"] = data ? *data : Json(nullptr);
    return record;
  }
  const std::string text = lib::exception_util::get_msg(error);
  record["error"] = text;
  record["code"] = conf::api_code_config::ERROR;
  record["message"] = text;
  return record;
}

std::string close_failure_text(const Json& result) {
  if (!result.is_object()) return lib::value_text::str(result);
  for (const char* key : {"message", "error", "data"}) {
    const Json& value = result.contains(key) ? result[key] : Json(nullptr);
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  return result.dump();
}

std::optional<double> last_candle_close(const Json& reply) {
  if (!reply.is_object() || !reply.contains("body") || !reply["body"].is_array() || reply["body"].empty()) {
    return std::nullopt;
  }
  const Json& last = reply["body"].back();
  if (!last.is_object()) return std::nullopt;
  return lib::number_util::get_number(last.value("close", Json(nullptr)), 0);
}

bool placed(const Json& result) {
  if (!result.is_object()) return false;
  for (const char* key : {"id", "orderId"}) {
    if (!result.contains(key)) continue;
    const Json& id = result[key];
    if (id.is_null()) continue;
    if (id.is_string() && id.get_ref<const std::string&>().empty()) continue;
    return true;
  }
  return false;
}

bool skipped(const Json& result) {
  return result.is_object() && result.contains("skip") && result["skip"].is_boolean() && result["skip"].get<bool>();
}

Json spot_position_list_request(const std::optional<std::string>& userid, const std::string& market,
                                const std::string& api_key_id) {
  Json request = Json::object();
  request["method"] = "spotPositionList";
  request["url"] = "/v3/spotPositionList";
  request["sign_data"] = Json{{"is_sign", false}};
  request["userid"] = userid ? Json(*userid) : Json(nullptr);
  request["send_data"] = Json{{"keys", Json::array({Json{{"market", market}, {"api_key", api_key_id}}})},
                              {"source", "pc"},
                              {"tradeType", "spot"}};
  return request;
}

std::optional<std::map<std::string, SpotCost>> spot_costs(const Json& reply) {
  if (!reply.is_object() || !reply.contains("body") || !reply["body"].is_array()) return std::nullopt;
  std::map<std::string, SpotCost> costs;
  for (const Json& item : reply["body"]) {
    if (!item.is_object()) continue;
    const Json coin_value = item.value("coin", Json(""));
    std::string coin = coin_value.is_string() ? coin_value.get<std::string>() : std::string();
    std::transform(coin.begin(), coin.end(), coin.begin(), [](unsigned char c) { return std::toupper(c); });
    const Json price = item.value("price", Json("-"));
    if (coin.empty() || coin == "USDT" || price == "-" || price == "") continue;
    const double cost = *lib::number_util::get_number(price, 0);
    if (!(cost > 0)) continue;
    const Json key = item.value("dbKey", Json(""));
    costs[coin] = SpotCost{cost, key.is_string() ? key.get<std::string>() : std::string()};
  }
  return costs;
}

double held_amount(const Json& record) {
  using lib::number_util::get_number;
  if (!record.is_object()) return *get_number(record, 0);
  double amount = *get_number(record.value("total", Json(nullptr)), 0);
  if (amount <= 0) {
    amount = *get_number(record.value("free", Json(nullptr)), 0) + *get_number(record.value("used", Json(nullptr)), 0);
  }
  return amount;
}

SpotSale spot_sale(double amount, double current_price, const Json& pair_conf) {
  using lib::number_util::get_number;
  int price_precision = 6;
  int amount_precision = 8;
  std::optional<double> amount_min;
  std::optional<double> cost_min;
  if (pair_conf.is_object()) {
    if (auto pp = lib::number_util::get_int(pair_conf.value("price_precision", Json(nullptr)))) price_precision = static_cast<int>(*pp);
    if (auto ap = lib::number_util::get_int(pair_conf.value("amount_precision", Json(nullptr)))) amount_precision = static_cast<int>(*ap);
    amount_min = get_number(pair_conf.value("amount_min", Json(nullptr)));
    cost_min = get_number(pair_conf.value("cost_min", Json(nullptr)));
  }
  SpotSale sale;
  const lib::decimal_util::Value exact{lib::Decimal::from_double(amount)};
  sale.amount = lib::decimal_util::digits_down(exact, amount_precision).decimal().to_double();
  sale.price = rounded_close_price(current_price * (1 - CLOSE_OVER_RATIO), price_precision, true);
  auto skip = [](const char* reason, int code) { return Json{{"skip", true}, {"code", code}, {"reason", reason}}; };
  if (!(sale.amount > 0)) {
    sale.skip = skip("amount_too_small", conf::api_code_config::MIN_AMOUNT_FILTER);
    sale.skip["amount"] = amount;
    sale.skip["final_amount"] = sale.amount;
  } else if (amount_min && sale.amount < *amount_min) {
    sale.skip = skip("below_amount_min", conf::api_code_config::MIN_AMOUNT_FILTER);
    sale.skip["final_amount"] = sale.amount;
    sale.skip["amount_min"] = *amount_min;
  } else if (const double price_value = *get_number(Json(sale.price), 0); cost_min && sale.amount * price_value < *cost_min) {
    sale.skip = skip("below_cost_min", conf::api_code_config::MIN_TRADE_FILTER);
    sale.skip["final_amount"] = sale.amount;
    sale.skip["final_price"] = price_value;
    sale.skip["cost_min"] = *cost_min;
  }
  return sale;
}

GlobalPositionDao::GlobalPositionDao(Channel conn_dao, std::string api_key_id,
                                     std::optional<std::string> request_origin, std::optional<std::string> userid,
                                     std::optional<std::string> market, lib::engine_context::EngineContextPtr context)
    : conn_dao(std::move(conn_dao)),
      api_key_id(std::move(api_key_id)),
      request_origin(std::move(request_origin)),
      userid(std::move(userid)),
      market(std::move(market)),
      context(std::move(context)) {}

std::string GlobalPositionDao::log_data() const { return "[全仓位DAO:" + class_name() + "]"; }

void GlobalPositionDao::send_log(const std::string& log_str, std::string_view log_type, bool is_send) const {
  const std::string line = log_data() + " " + log_str;
  if (log_type == "error") {
    lib::log_util::process_error(line);
    return;
  }
  lib::log_util::info(line, is_send, is_send);
}

std::string SpotHoldingsMonitor::coin_of(const std::string& symbol) {
  std::string coin = symbol.substr(0, symbol.find('-'));
  std::transform(coin.begin(), coin.end(), coin.begin(), [](unsigned char c) { return std::toupper(c); });
  for (std::size_t at = coin.find("USDT"); at != std::string::npos; at = coin.find("USDT")) coin.erase(at, 4);
  return coin;
}

asio::awaitable<std::optional<std::map<std::string, double>>> SpotHoldingsMonitor::coins_balance(
    std::map<std::string, double> coins) {
  std::map<std::string, double> held;
  if (coins.empty()) co_return held;
  try {
    const Json reply = co_await balance_reply(coins);
    const Json data =
        reply.is_object() && reply.contains("balance") && !reply["balance"].empty() ? reply["balance"] : reply;
    if (!data.is_object()) {
      send_log(" 获取余额失败: 回报格式有误 " + reply.dump(), "error");
      co_return std::nullopt;
    }
    for (const auto& entry : coins) {
      const std::string lower = lower_text(entry.first);
      const Json record = data.contains(lower) && !data[lower].is_null() ? data[lower] : data.value(entry.first, Json());
      if (record.is_null()) continue;
      const double amount = held_amount(record);
      if (amount > 0) held[entry.first] = amount;
    }
    co_return held;
  } catch (const std::exception& e) {
    send_log(" 获取余额失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> SpotHoldingsMonitor::current_price(std::string coin) {
  try {
    using ::exchange_v2::common::server_base::ServerBase;
    const std::optional<double> price = last_candle_close(co_await send_relay(ServerBase::kline_request(Json(db_key(coin)), nullptr)));
    if (price && *price > 0) co_return price;
  } catch (const std::exception& e) {
    send_log(" " + coin + " 获取价格失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> SpotHoldingsMonitor::holdings_pnl(std::map<std::string, double> costs,
                                                                         std::map<std::string, double> held) {
  double total = 0;
  for (const auto& entry : held) {
    const std::optional<double> price = co_await current_price(entry.first);
    // A holding without a price cannot be left out: the total would be wrong.
    if (!price) {
      send_log(" " + entry.first + " 无法获取当前价格，浮动盈亏不可用", "error");
      co_return std::nullopt;
    }
    total += (*price - costs.at(entry.first)) * entry.second;
  }
  co_return total;
}

asio::awaitable<std::optional<double>> SpotHoldingsMonitor::get_total_unrealised_pnl_usdt() {
  const std::optional<std::map<std::string, double>> costs = co_await server_avg_prices();
  if (!costs) co_return std::nullopt;
  std::optional<std::map<std::string, double>> held = co_await coins_balance(*costs);
  if (!held) co_return std::nullopt;
  co_return co_await holdings_pnl(*costs, std::move(*held));
}

asio::awaitable<std::optional<Json>> SpotHoldingsMonitor::get_all_positions_detail() {
  const std::optional<std::map<std::string, double>> costs = co_await server_avg_prices();
  if (!costs) co_return std::nullopt;
  const std::optional<std::map<std::string, double>> held = co_await coins_balance(*costs);
  if (!held) co_return std::nullopt;
  Json sides = empty_sides();
  for (const auto& entry : *held) {
    sides[std::string(LONG)][entry.first] = contract_entry(entry.first, entry.second, entry.second,
                                                           costs->at(entry.first), 1, std::string(LONG), trade_mode());
  }
  cache_position_details = sides;
  co_return Json{{"details", std::move(sides)}};
}

asio::awaitable<bool> SpotHoldingsMonitor::update_positions() {
  const std::optional<Json> listing = co_await get_all_positions_detail();
  co_return listing.has_value();
}

asio::awaitable<Json> SpotHoldingsMonitor::over_price_close_position(std::string symbol, std::string, double amount,
                                                                     std::string) {
  const std::string coin = coin_of(symbol);
  try {
    const std::optional<double> price = co_await current_price(coin);
    if (!price) {
      send_log(" 无法获取 " + coin + " 当前价格，平仓失败", "error");
      co_return Json(nullptr);
    }
    Json pair_conf = nullptr;
    try {
      const ::dao::coin::PairConfig conf = co_await ::dao::coin::Coin::get_conf_by_identifier(context, conn_dao, db_key(coin));
      if (conf) pair_conf = *conf;
    } catch (const std::exception&) {
      // The defaults serve.
    }
    SpotSale sale = spot_sale(amount, *price, pair_conf);
    if (!sale.skip.is_null()) {
      send_log(" " + coin + " 数量或金额过小，跳过平仓: " + sale.skip.dump());
      co_return sale.skip;
    }
    send_log(" " + coin + " 超价千一卖出平仓: 现价=" + lib::value_text::str(Json(*price)) + ", 下单价=" + sale.price +
             ", 数量=" + plain_text(sale.amount));
    co_return co_await send_sale(coin, std::move(sale), *price);
  } catch (const std::exception& e) {
    send_log(" 现货平仓 " + symbol + " 失败: " + lib::exception_util::get_msg(e), "error");
    co_return close_error_record(e);
  }
}

}  // namespace dao_v2::common::global_position_dao
