#include "dao_v2/exchange/binance/v1/global_position_dao.h"

#include <cmath>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::binance::v1::global_position_dao {

namespace gp = ::dao_v2::common::global_position_dao;
namespace constant = conf::constant_config;
using lib::number_util::get_number;

namespace {

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The base coin of a COIN-M symbol: what stands before the first "USD".
std::string base_coin_of(const std::string& symbol) { return symbol.substr(0, symbol.find("USD")); }

std::string text_of(const Json& item, const char* key, const char* absent) {
  if (!item.contains(key) || item[key].is_null()) return absent;
  return item[key].is_string() ? item[key].get<std::string>() : lib::value_text::str(item[key]);
}

}  // namespace

// ---- shared futures steps ----------------------------------------------------------

asio::awaitable<std::optional<double>> BinanceFuturesMonitor::symbol_current_price(std::string symbol) {
  const bool usd = ends_with(symbol, "USDT");
  const std::string api_type = usd ? "usdt" : gp::lower_text(base_coin_of(symbol));
  try {
    const std::optional<std::string> identifier = co_await ::dao::coin::Coin::get_identifier_by_symbol(
        context, conn_dao, Json(symbol), Json("binance"), Json("swap"), Json(api_type));
    if (!identifier) {
      send_log(" 无法获取" + symbol + "的identifier", "error");
      co_return std::nullopt;
    }
    std::shared_ptr<Client> client = usd ? usd_client() : coin_client();
    Json request = Client::kline_request(Json(*identifier), nullptr);
    const Json reply = co_await client->send_request(std::move(request));
    const std::optional<double> price = gp::last_candle_close(reply);
    if (price && *price > 0) co_return price;
    send_log(" 无法获取" + symbol + "的价格数据", "error");
  } catch (const std::exception& e) {
    send_log(" 获取" + symbol + "价格异常: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> BinanceFuturesMonitor::coin_usdt_price(std::string coin) {
  const std::string key = upper(coin);
  const double now = lib::time_util::steady_seconds();
  if (auto found = price_cache_.find(key); found != price_cache_.end() && now - found->second.time < gp::PRICE_CACHE_TTL) {
    co_return found->second.price;
  }
  try {
    const std::optional<std::string> identifier = co_await ::dao::coin::Coin::get_identifier_by_symbol(
        context, conn_dao, Json(key + "USDT"), Json("binance"), Json("swap"), Json("usdt"));
    if (!identifier) co_return std::nullopt;
    Json request = Client::kline_request(Json(*identifier), nullptr);
    const Json reply = co_await usd_client()->send_request(std::move(request));
    const std::optional<double> price = gp::last_candle_close(reply);
    if (!price) co_return std::nullopt;
    price_cache_[key] = CachedPrice{*price, now};
    co_return price;
  } catch (const std::exception& e) {
    send_log(" 获取" + coin + "USDT价格异常: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> BinanceFuturesMonitor::coin_profits_in_usdt(
    std::map<std::string, double> profits) {
  double total = 0;
  for (const auto& entry : profits) {
    const std::optional<double> price = co_await coin_usdt_price(entry.first);
    // A coin without a price cannot be left out: the total would be wrong.
    if (!price || !(*price > 0)) {
      send_log(" 无法获取" + entry.first + "的USDT价格，账户盈亏不可用", "error");
      co_return std::nullopt;
    }
    total += entry.second * *price;
  }
  co_return total;
}

asio::awaitable<std::optional<std::string>> broker_client_id(const GlobalPositionDao& dao,
                                                             std::shared_ptr<Client> client, bool spot) {
  using Base = ::dao_v2::exchange::binance::v1::base::BinanceV1BaseDao;
  try {
    if (Base::broker_id_expire(dao.context) < lib::time_util::steady_whole_seconds()) {
      co_await Base::init_broker_id(dao.context, std::move(client));
    }
    const std::optional<std::string> tag = spot ? Base::spot_broker_id(dao.context) : Base::future_broker_id(dao.context);
    if (!tag) co_return std::nullopt;
    const shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp();
    const std::string prefix = conf::process_config::strategy_type_prefix(
        conf::process_config::get(), dao.request_origin.value_or(""), constant::CLIENT_ID_TYPE_STR);
    co_return shared_steps::client_order_id(*tag, prefix, stamp);
  } catch (const std::exception& e) {
    dao.send_log(" 生成client_id异常: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<bool> BinanceFuturesMonitor::read_position_mode_through(std::shared_ptr<Client> client) {
  Json reply = nullptr;
  try {
    reply = co_await client->get_account_conf();
    if (reply.is_object() && reply.contains("dualSidePosition")) {
      const Json& dual = reply["dualSidePosition"];
      if (dual == true || dual == "true") position_mode = std::string(constant::POSITION_MODE_DUAL);
      if (dual == false || dual == "false") position_mode = std::string(constant::POSITION_MODE_BOTH);
    }
  } catch (const std::exception& e) {
    send_log(" 获取账户配置失败: " + lib::exception_util::get_msg(e) + ", response_data=" + reply.dump(), "error");
  }
  co_return position_mode.has_value();
}

asio::awaitable<bool> BinanceFuturesMonitor::ready_to_close() {
  if (position_mode) co_return true;
  co_return co_await read_position_mode();
}

void BinanceFuturesMonitor::file_position(Json& sides, const Json& item, bool with_free) {
  if (!item.is_object()) return;
  if (!item.contains("symbol") || item["symbol"].is_null()) return;
  const std::string symbol = text_of(item, "symbol", "");
  const std::string side = gp::lower_text(text_of(item, "side", "BOTH"));
  std::string margin_type = gp::lower_text(text_of(item, "marginType", "cross"));
  if (margin_type.empty()) margin_type = "cross";
  const double amount = *get_number(item.value("total", Json(nullptr)), 0);
  if (amount == 0) return;
  double free = std::fabs(amount);
  if (with_free && item.contains("free")) free = std::fabs(*get_number(item["free"], 0));
  std::string under;
  if (side == gp::LONG || side == gp::SHORT) {
    under = side;
  } else if (side == "both") {
    // A one-way position: its direction is the sign of its size.
    under = amount > 0 ? std::string(gp::LONG) : std::string(gp::SHORT);
  } else {
    return;
  }
  sides[under][symbol] = gp::contract_entry(symbol, std::fabs(amount), free,
                                            *get_number(item.value("averagePrice", Json(nullptr)), 0),
                                            *get_number(item.value("leverage", Json(nullptr)), 0), side, margin_type);
}

asio::awaitable<Json> BinanceFuturesMonitor::close_contract(const std::string& symbol, const std::string& side,
                                                           double amount, const std::string& margin_type,
                                                           bool coin_margined) {
  Json params = Json::object();
  try {
    if (!position_mode) {
      // Without the mode the order cannot be told to only reduce, nor which
      // side of a hedge it closes: sending it could open a position.
      send_log(" 持仓模式未知，不平仓 " + symbol, "error");
      const auto unknown =
          exceptions::common_exception::CommonException(std::string(shared_steps::POSITION_MODE_UNKNOWN_TEXT));
      co_return gp::close_error_record(unknown);
    }
    const std::optional<double> current = co_await symbol_current_price(symbol);
    if (!current) {
      send_log(" 无法获取" + symbol + "当前价格，平仓失败", "error");
      co_return Json(nullptr);
    }
    const bool closing_long = gp::is_long(side);
    const std::optional<double> over = gp::over_price(current, side, gp::CLOSE_OVER_RATIO);
    if (!over) {
      send_log(" 无法计算" + symbol + "超价，平仓失败", "error");
      co_return Json(nullptr);
    }
    int precision = coin_margined ? 2 : 6;
    try {
      const std::string api_type = coin_margined ? gp::lower_text(base_coin_of(symbol)) : "usdt";
      const std::optional<std::string> identifier = co_await ::dao::coin::Coin::get_identifier_by_symbol(
          context, conn_dao, Json(symbol), Json("binance"), Json("swap"), Json(api_type));
      if (identifier) {
        const ::dao::coin::PairConfig conf = co_await ::dao::coin::Coin::get_conf_by_identifier(context, conn_dao, *identifier);
        if (conf && conf->is_object()) {
          if (auto pp = lib::number_util::get_int(conf->value("price_precision", Json(nullptr)))) {
            precision = static_cast<int>(*pp);
          }
        }
      }
    } catch (const std::exception&) {
      // The default precision serves.
    }
    params["symbol"] = symbol;
    params["side"] = closing_long ? "SELL" : "BUY";
    params["type"] = "LIMIT";
    params["quantity"] = gp::plain_text(amount);
    params["price"] = gp::rounded_close_price(*over, precision, closing_long);
    params["timeInForce"] = "IOC";
    if (*position_mode == constant::POSITION_MODE_DUAL) {
      params["positionSide"] = closing_long ? "LONG" : "SHORT";
    } else {
      // One-way: a close of a position already gone must not open the other way.
      params["reduceOnly"] = "true";
    }
    std::shared_ptr<Client> client = coin_margined ? coin_client() : usd_client();
    const std::optional<std::string> client_id = co_await broker_client_id(*this, client, false);
    if (client_id) params["newClientOrderId"] = *client_id;
    send_log(" " + symbol + " " + side + "仓超价0.1%限价平仓: 当前价=" + lib::value_text::str(Json(*current)) +
             ", 下单价=" + params["price"].get<std::string>() + ", 数量=" + params["quantity"].get<std::string>());
    co_return co_await send_close(coin_margined, params);
  } catch (const std::exception& e) {
    send_log(std::string(coin_margined ? " 币本位超价平仓异常: " : " USDT本位超价平仓异常: ") +
                 lib::exception_util::get_msg(e) + ", symbol=" + symbol + ", side=" + side +
                 ", amount=" + gp::plain_text(amount) + ", margin_type=" + margin_type +
                 ", order_params=" + params.dump(),
             "error");
    co_return gp::close_error_record(e);
  }
}

// ---- the classic futures account --------------------------------------------------

asio::awaitable<bool> BinanceGlobalPositionDao::init() {
  try {
    if (!conn_dao) throw std::invalid_argument("没有请求通道");
    usd_exchange = std::make_shared<Usd>(conn_dao, Json(FIXED_IDENTIFIER), FIXED_SYMBOL, api_key_id);
    send_log(std::string(" 初始化币本位交易所，使用固定identifier: ") + FIXED_COIN_IDENTIFIER + ", symbol: " +
             FIXED_COIN_SYMBOL);
    coin_exchange = std::make_shared<Coin>(conn_dao, Json(FIXED_COIN_IDENTIFIER), FIXED_COIN_SYMBOL, api_key_id);
    usd_exchange->set_engine_context(context);
    coin_exchange->set_engine_context(context);
    if (request_origin && !request_origin->empty()) {
      usd_exchange->request_origin = request_origin;
      coin_exchange->request_origin = request_origin;
    }
    co_await read_position_mode();
    send_log(" 初始化成功，持仓模式: " + position_mode.value_or("None"));
    co_return true;
  } catch (const std::exception& e) {
    send_log(" 初始化失败: " + lib::exception_util::get_msg(e) + ", api_key_id=" + api_key_id, "error");
  }
  co_return false;
}

asio::awaitable<bool> BinanceGlobalPositionDao::read_position_mode() {
  co_return co_await read_position_mode_through(usd_exchange);
}

asio::awaitable<std::optional<double>> BinanceGlobalPositionDao::get_total_unrealised_pnl_usdt() {
  double total = 0;
  Json extra = {{"forward", {{"coin", "usdt"}, {"filterPosition", "1"}}}};
  try {
    const Json usd = co_await usd_exchange->get_balance(extra);
    const std::optional<double> profit =
        usd.is_object() && usd.contains("total") && usd["total"].is_object()
            ? get_number(usd["total"].value("unrealizedProfit", Json(nullptr)))
            : std::nullopt;
    if (!profit) {
      send_log(" 获取USDT本位未实现盈亏失败: 回报无盈亏, usdt_balance=" + usd.dump(), "error");
      co_return std::nullopt;
    }
    total += *profit;
  } catch (const std::exception& e) {
    send_log(" 获取USDT本位未实现盈亏失败: " + lib::exception_util::get_msg(e), "error");
    co_return std::nullopt;
  }
  std::map<std::string, double> coin_profits;
  try {
    const Json coin = co_await coin_exchange->get_balance();
    const Json balance = coin.is_object() ? coin.value("balance", Json(nullptr)) : Json(nullptr);
    if (balance.is_object()) {
      for (auto it = balance.begin(); it != balance.end(); ++it) {
        if (!it.value().is_object()) continue;
        const double profit = *get_number(it.value().value("unrealisedPnl", Json(nullptr)), 0);
        if (profit != 0) coin_profits[upper(it.key())] = profit;
      }
    }
  } catch (const std::exception& e) {
    send_log(" 获取币本位未实现盈亏失败: " + lib::exception_util::get_msg(e), "error");
    co_return std::nullopt;
  }
  const std::optional<double> coins = co_await coin_profits_in_usdt(std::move(coin_profits));
  if (!coins) co_return std::nullopt;
  co_return total + *coins;
}

asio::awaitable<std::optional<Json>> BinanceGlobalPositionDao::get_all_positions_detail() {
  Json sides = gp::empty_sides();
  const std::vector<std::pair<std::shared_ptr<Client>, const char*>> books = {
      {usd_exchange, FIXED_SYMBOL}, {coin_exchange, FIXED_COIN_SYMBOL}};
  for (const auto& book : books) {
    try {
      const Json reply = co_await book.first->get_all_positions(Json(book.second));
      if (!reply.is_object() || !reply.contains("positions") || !reply["positions"].is_array()) {
        send_log(std::string(" 获取持仓失败: 回报格式有误, symbol=") + book.second + ", positions=" + reply.dump(),
                 "error");
        co_return std::nullopt;
      }
      for (const Json& item : reply["positions"]) file_position(sides, item, false);
    } catch (const std::exception& e) {
      send_log(std::string(" 获取持仓失败: ") + lib::exception_util::get_msg(e) + ", symbol=" + book.second,
               "error");
      co_return std::nullopt;
    }
  }
  cache_position_details = sides;
  co_return Json{{"details", std::move(sides)}};
}

asio::awaitable<bool> BinanceGlobalPositionDao::update_positions() {
  const std::optional<Json> listing = co_await get_all_positions_detail();
  co_return listing.has_value();
}

asio::awaitable<Json> BinanceGlobalPositionDao::over_price_close_position(std::string symbol, std::string side,
                                                                          double amount, std::string margin_type) {
  co_return co_await close_contract(symbol, side, amount, margin_type, !ends_with(symbol, "USDT"));
}

asio::awaitable<Json> BinanceGlobalPositionDao::send_close(bool coin_margined, Json params) {
  if (coin_margined) co_return co_await coin_exchange->create_order(std::move(params));
  co_return co_await usd_exchange->create_order(std::move(params));
}

}  // namespace dao_v2::exchange::binance::v1::global_position_dao
