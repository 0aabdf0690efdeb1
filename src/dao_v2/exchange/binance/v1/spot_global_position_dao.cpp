#include "dao_v2/exchange/binance/v1/spot_global_position_dao.h"

#include <cmath>
#include <utility>

#include "conf/api_code_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/global_position_dao.h"
#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::binance::v1::spot_global_position_dao {

namespace gp = ::dao_v2::common::global_position_dao;
using lib::number_util::get_number;

namespace {

std::string upper_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The coin of a holding's key: "btc-usdt", "BTCUSDT" and "BTC" all give BTC.
std::string coin_of(const std::string& symbol) {
  std::string coin = upper_text(symbol.substr(0, symbol.find('-')));
  for (std::size_t at = coin.find("USDT"); at != std::string::npos; at = coin.find("USDT")) coin.erase(at, 4);
  return coin;
}

double rounded_down(double value, int places) {
  const lib::decimal_util::Value exact{lib::Decimal::from_double(value)};
  return lib::decimal_util::digits_down(exact, places).decimal().to_double();
}

Json skip_record(const char* reason, int code) { return Json{{"skip", true}, {"code", code}, {"reason", reason}}; }

}  // namespace

std::string BinanceSpotGlobalPositionDao::db_key(const std::string& coin) { return gp::lower_text(coin) + "usdt:binance"; }

asio::awaitable<bool> BinanceSpotGlobalPositionDao::init() {
  try {
    if (!conn_dao) throw std::invalid_argument("没有请求通道");
    const std::string identifier = symbol && !symbol->empty() ? *symbol : DEFAULT_IDENTIFIER;
    const std::string fixed_symbol = upper_text(identifier.substr(0, identifier.find(':')));
    exchange = std::make_shared<Spot>(conn_dao, Json(identifier), fixed_symbol, api_key_id);
    exchange->set_engine_context(context);
    if (request_origin && !request_origin->empty()) exchange->request_origin = request_origin;
    co_return true;
  } catch (const std::exception& e) {
    send_log(" 初始化失败: " + lib::exception_util::get_msg(e) + ", api_key_id=" + api_key_id, "error");
  }
  co_return false;
}

asio::awaitable<std::optional<std::map<std::string, double>>> BinanceSpotGlobalPositionDao::server_avg_prices() {
  try {
    Json request = Json::object();
    request["method"] = "spotPositionList";
    request["url"] = "/v3/spotPositionList";
    request["sign_data"] = Json{{"is_sign", false}};
    request["userid"] = userid ? Json(*userid) : Json(nullptr);
    request["send_data"] = Json{{"keys", Json::array({Json{{"market", market.value_or("binance")}, {"api_key", api_key_id}}})},
                                {"source", "pc"},
                                {"tradeType", "spot"}};
    const Json reply = co_await exchange->send_request(std::move(request));
    if (!reply.is_object() || !reply.contains("body") || !reply["body"].is_array()) {
      send_log(" 获取服务器均价失败: 回报格式有误 " + reply.dump(), "error");
      co_return std::nullopt;
    }
    std::map<std::string, double> prices;
    for (const Json& item : reply["body"]) {
      if (!item.is_object()) continue;
      const std::string coin = upper_text(item.value("coin", Json("")).is_string() ? item.value("coin", std::string()) : "");
      const Json price = item.value("price", Json("-"));
      if (coin.empty() || coin == "USDT" || price == "-" || price == "") continue;
      const double cost = *get_number(price, 0);
      if (cost > 0) prices[coin] = cost;
    }
    co_return prices;
  } catch (const std::exception& e) {
    send_log(" 获取服务器均价失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::map<std::string, double>>> BinanceSpotGlobalPositionDao::coins_balance(
    std::map<std::string, double> coins) {
  std::map<std::string, double> held;
  if (coins.empty()) co_return held;
  try {
    const Json reply = co_await exchange->get_balance();
    const Json data = reply.is_object() && reply.contains("balance") ? reply["balance"] : reply;
    if (!data.is_object()) {
      send_log(" 获取余额失败: 回报格式有误 " + reply.dump(), "error");
      co_return std::nullopt;
    }
    for (const auto& entry : coins) {
      const std::string lower = gp::lower_text(entry.first);
      const Json record = data.contains(lower) && !data[lower].is_null() ? data[lower] : data.value(entry.first, Json());
      if (record.is_null()) continue;
      double amount = 0;
      if (record.is_object()) {
        amount = *get_number(record.value("total", Json(nullptr)), 0);
        if (amount <= 0) {
          amount = *get_number(record.value("free", Json(nullptr)), 0) + *get_number(record.value("used", Json(nullptr)), 0);
        }
      } else {
        amount = *get_number(record, 0);
      }
      if (amount > 0) held[entry.first] = amount;
    }
    co_return held;
  } catch (const std::exception& e) {
    send_log(" 获取余额失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> BinanceSpotGlobalPositionDao::current_price(std::string coin) {
  try {
    Json request = Spot::kline_request(Json(db_key(coin)), nullptr);
    const Json reply = co_await exchange->send_request(std::move(request));
    const std::optional<double> price = gp::last_candle_close(reply);
    if (price && *price > 0) co_return price;
  } catch (const std::exception& e) {
    send_log(" " + coin + " 获取价格失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> BinanceSpotGlobalPositionDao::get_total_unrealised_pnl_usdt() {
  const std::optional<std::map<std::string, double>> costs = co_await server_avg_prices();
  if (!costs) co_return std::nullopt;
  const std::optional<std::map<std::string, double>> held = co_await coins_balance(*costs);
  if (!held) co_return std::nullopt;
  double total = 0;
  for (const auto& entry : *held) {
    const std::optional<double> price = co_await current_price(entry.first);
    // A holding without a price cannot be left out: the total would be wrong.
    if (!price) {
      send_log(" " + entry.first + " 无法获取当前价格，浮动盈亏不可用", "error");
      co_return std::nullopt;
    }
    total += (*price - costs->at(entry.first)) * entry.second;
  }
  co_return total;
}

asio::awaitable<std::optional<Json>> BinanceSpotGlobalPositionDao::get_all_positions_detail() {
  const std::optional<std::map<std::string, double>> costs = co_await server_avg_prices();
  if (!costs) co_return std::nullopt;
  const std::optional<std::map<std::string, double>> held = co_await coins_balance(*costs);
  if (!held) co_return std::nullopt;
  Json sides = gp::empty_sides();
  for (const auto& entry : *held) sides["long"][entry.first] = Json{{"total", entry.second}, {"marginType", "cash"}};
  cache_position_details = sides;
  co_return Json{{"details", std::move(sides)}};
}

asio::awaitable<bool> BinanceSpotGlobalPositionDao::update_positions() {
  // The close-out reads the listing back after its pass, so a refresh lists again.
  const std::optional<Json> listing = co_await get_all_positions_detail();
  co_return listing.has_value();
}

asio::awaitable<Json> BinanceSpotGlobalPositionDao::over_price_close_position(std::string symbol_, std::string side,
                                                                              double amount, std::string) {
  const std::string coin = coin_of(symbol_);
  Json params = Json::object();
  try {
    const std::optional<double> price = co_await current_price(coin);
    if (!price) {
      send_log(" 无法获取 " + coin + " 当前价格，平仓失败", "error");
      co_return Json(nullptr);
    }
    int price_precision = 6;
    int amount_precision = 8;
    std::optional<double> amount_min;
    std::optional<double> cost_min;
    try {
      const ::dao::coin::PairConfig conf = co_await ::dao::coin::Coin::get_conf_by_identifier(context, conn_dao, db_key(coin));
      if (conf && conf->is_object()) {
        if (auto pp = lib::number_util::get_int(conf->value("price_precision", Json(nullptr)))) price_precision = static_cast<int>(*pp);
        if (auto ap = lib::number_util::get_int(conf->value("amount_precision", Json(nullptr)))) amount_precision = static_cast<int>(*ap);
        amount_min = get_number(conf->value("amount_min", Json(nullptr)));
        cost_min = get_number(conf->value("cost_min", Json(nullptr)));
      }
    } catch (const std::exception&) {
      // The defaults serve.
    }
    const std::optional<double> over = gp::over_price(price, "long", gp::CLOSE_OVER_RATIO);
    const std::string final_price = gp::rounded_close_price(*over, price_precision, true);
    const double final_amount = rounded_down(amount, amount_precision);
    if (!(final_amount > 0)) {
      send_log(" " + coin + " 数量过小，跳过平仓: amount=" + gp::plain_text(amount));
      co_return skip_record("amount_too_small", conf::api_code_config::MIN_AMOUNT_FILTER);
    }
    if (amount_min && final_amount < *amount_min) {
      send_log(" " + coin + " 数量低于最小数量，跳过平仓: final_amount=" + gp::plain_text(final_amount));
      Json skip = skip_record("below_amount_min", conf::api_code_config::MIN_AMOUNT_FILTER);
      skip["final_amount"] = final_amount;
      skip["amount_min"] = *amount_min;
      co_return skip;
    }
    const double price_value = *get_number(Json(final_price), 0);
    if (cost_min && final_amount * price_value < *cost_min) {
      send_log(" " + coin + " 金额低于最小金额，跳过平仓: final_amount=" + gp::plain_text(final_amount));
      Json skip = skip_record("below_cost_min", conf::api_code_config::MIN_TRADE_FILTER);
      skip["final_amount"] = final_amount;
      skip["final_price"] = price_value;
      skip["cost_min"] = *cost_min;
      co_return skip;
    }
    params["symbol"] = coin + "USDT";
    params["side"] = "SELL";
    params["type"] = "LIMIT";
    params["quantity"] = gp::plain_text(final_amount);
    params["price"] = final_price;
    params["timeInForce"] = "IOC";
    const std::optional<std::string> client_id =
        co_await global_position_dao::broker_client_id(*this, exchange, true);
    if (client_id) params["newClientOrderId"] = *client_id;
    send_log(" " + coin + " 超价千一卖出平仓: 现价=" + lib::value_text::str(Json(*price)) + ", 下单价=" + final_price +
             ", 数量=" + params["quantity"].get<std::string>());
    Json extra = {{"orders", {{"dbkey", db_key(coin)}}}};
    co_return co_await exchange->create_order(params, std::move(extra));
  } catch (const std::exception& e) {
    send_log(" 现货平仓 " + symbol_ + " 失败: " + lib::exception_util::get_msg(e) + ", order_params=" + params.dump(),
             "error");
    co_return gp::close_error_record(e);
  }
}

}  // namespace dao_v2::exchange::binance::v1::spot_global_position_dao
