#include "dao_v2/exchange/okex/v1/global_position_dao.h"

#include <cmath>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::global_position_dao {

namespace gp = ::dao_v2::common::global_position_dao;
namespace okex_base = ::exchange_v2::okex::v1::okex_v1_base;
using base::OkexV1BaseDao;
using lib::number_util::get_number;

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : lib::value_text::str(value);
}

}  // namespace

asio::awaitable<OrderTag> order_tag(const GlobalPositionDao& dao, std::shared_ptr<Client> client,
                                    OkexV1BaseDao::Product product) {
  OrderTag made;
  try {
    if (OkexV1BaseDao::broker_id_expire(dao.context) < lib::time_util::steady_whole_seconds()) {
      co_await OkexV1BaseDao::init_broker_id(dao.context, std::move(client));
    }
    made.tag = OkexV1BaseDao::broker_id(dao.context, product);
    if (!made.tag) co_return made;
    const std::string prefix = conf::process_config::strategy_type_prefix(
        conf::process_config::get(), dao.request_origin.value_or(""), conf::constant_config::CLIENT_ID_TYPE_STR);
    made.client_id =
        OkexV1BaseDao::client_order_id(*made.tag, prefix, OkexV1BaseDao::client_id_stamp(product));
  } catch (const std::exception& e) {
    dao.send_log(" 生成client_id异常: " + lib::exception_util::get_msg(e), "error");
  }
  co_return made;
}

Json ticker_request(const std::string& inst_id) {
  Json request = Json::object();
  request["method"] = "getTicker";
  request["url"] = "/okex/v6/getTicker";
  request["sign_data"] = Json{{"is_sign", false},
                              {"request_method", "GET"},
                              {"request_url", "/api/v5/market/ticker"},
                              {"params", Json{{"instId", inst_id}}}};
  return request;
}

std::optional<double> ticker_last(const Json& reply) {
  if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_array() || reply["data"].empty()) {
    return std::nullopt;
  }
  const Json& first = reply["data"][0];
  if (!first.is_object()) return std::nullopt;
  const std::optional<double> last = get_number(first.value("last", Json(nullptr)), 0);
  if (!last || !(*last > 0)) return std::nullopt;
  return last;
}

asio::awaitable<bool> OkxGlobalPositionDao::init() {
  try {
    if (!conn_dao) throw std::invalid_argument("没有请求通道");
    exchange = std::make_shared<Client>(okex_base::OKEX_SWAP, conn_dao, Json(nullptr), std::nullopt, api_key_id);
    exchange->set_engine_context(context);
    if (request_origin && !request_origin->empty()) exchange->request_origin = request_origin;
    co_await read_position_mode();
    send_log(" 初始化成功，持仓模式: " + position_mode.value_or("None"));
    co_return true;
  } catch (const std::exception& e) {
    send_log(" 初始化失败: " + lib::exception_util::get_msg(e) + ", api_key_id=" + api_key_id +
                 ", request_origin=" + request_origin.value_or("None"),
             "error");
  }
  co_return false;
}

asio::awaitable<bool> OkxGlobalPositionDao::read_position_mode() {
  Json reply = nullptr;
  try {
    reply = co_await exchange->get_account_conf();
    const Json info = reply.is_object() ? reply.value("info", Json::array()) : Json::array();
    if (info.is_array() && !info.empty() && info[0].is_object() && info[0].contains("posMode")) {
      const std::string mode = gp::lower_text(text_of(info[0]["posMode"]));
      if (mode == NET_MODE || mode == LONG_SHORT_MODE) {
        position_mode = mode;
        send_log(" 成功解析持仓模式: " + mode);
      }
    }
  } catch (const std::exception& e) {
    send_log(" 获取账户配置失败: " + lib::exception_util::get_msg(e) + ", response_data=" + reply.dump(), "error");
  }
  co_return position_mode.has_value();
}

asio::awaitable<bool> OkxGlobalPositionDao::ready_to_close() {
  if (position_mode) co_return true;
  co_return co_await read_position_mode();
}

asio::awaitable<std::optional<std::string>> OkxGlobalPositionDao::identifier_of(const std::string& symbol_) {
  for (const char* name : {"okex", "okx"}) {
    const std::optional<std::string> identifier = co_await ::dao::coin::Coin::get_identifier_by_symbol(
        context, conn_dao, Json(symbol_), Json(name), Json("swap"), Json("usdt"));
    if (identifier) co_return identifier;
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> OkxGlobalPositionDao::symbol_current_price(std::string symbol_) {
  try {
    const std::optional<std::string> identifier = co_await identifier_of(symbol_);
    if (!identifier) {
      send_log(" 无法获取" + symbol_ + "的identifier", "error");
      co_return std::nullopt;
    }
    const Json reply = co_await exchange->send_request(Client::kline_request(Json(*identifier), nullptr));
    const std::optional<double> price = gp::last_candle_close(reply);
    if (price && *price > 0) co_return price;
    send_log(" 无法获取" + symbol_ + "的价格数据", "error");
  } catch (const std::exception& e) {
    send_log(" 获取" + symbol_ + "价格异常: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<double>> OkxGlobalPositionDao::coin_usdt_price(std::string coin) {
  const std::string key = upper(coin);
  const std::string inst_id = key + "-USDT-SWAP";
  const double now = lib::time_util::steady_seconds();
  if (auto found = price_cache_.find(key); found != price_cache_.end() && now - found->second.time < gp::PRICE_CACHE_TTL) {
    co_return found->second.price;
  }
  std::optional<double> price;
  try {
    const std::optional<std::string> identifier = co_await identifier_of(inst_id);
    if (identifier) {
      price = gp::last_candle_close(co_await exchange->send_request(Client::kline_request(Json(*identifier), nullptr)));
      if (price && !(*price > 0)) price.reset();
    }
    // The exchange's own ticker when the relay has no candle of the coin.
    if (!price) price = ticker_last(co_await exchange->send_request(ticker_request(inst_id)));
  } catch (const std::exception& e) {
    send_log(" 获取" + key + "价格异常: " + lib::exception_util::get_msg(e) + ", symbol=" + inst_id, "error");
    co_return std::nullopt;
  }
  if (!price) {
    send_log(" ticker接口也无法获取" + key + "价格", "error");
    co_return std::nullopt;
  }
  price_cache_[key] = CachedPrice{*price, now};
  co_return price;
}

asio::awaitable<std::optional<double>> OkxGlobalPositionDao::get_total_unrealised_pnl_usdt() {
  Json reply = nullptr;
  double total = 0;
  std::vector<std::pair<std::string, double>> coins;
  try {
    reply = co_await exchange->get_balance();
    if (!reply.is_object() || !reply.contains("balance") || !reply["balance"].is_object()) {
      send_log(" 获取未实现盈亏失败: 回报无余额, balance_data=" + reply.dump(), "error");
      co_return std::nullopt;
    }
    for (const auto& entry : reply["balance"].items()) {
      if (!entry.value().is_object()) continue;
      const double pnl = *get_number(entry.value().value("unrealisedPnl", Json(nullptr)), 0);
      if (pnl == 0) continue;
      if (gp::lower_text(entry.key()) == "usdt") {
        total += pnl;
      } else {
        coins.emplace_back(upper(entry.key()), pnl);
      }
    }
  } catch (const std::exception& e) {
    send_log(" 获取未实现盈亏失败: " + lib::exception_util::get_msg(e) + ", balance_data=" + reply.dump(), "error");
    co_return std::nullopt;
  }
  for (const auto& coin : coins) {
    const std::optional<double> price = co_await coin_usdt_price(coin.first);
    // A coin without a price cannot be left out: the total would be wrong.
    if (!price) {
      send_log(" " + coin.first + "价格无效，账户盈亏不可用", "error");
      co_return std::nullopt;
    }
    total += coin.second * *price;
  }
  co_return total;
}

asio::awaitable<std::optional<Json>> OkxGlobalPositionDao::get_all_positions_detail() {
  Json reply = nullptr;
  Json sides = gp::empty_sides();
  try {
    reply = co_await exchange->get_all_positions();
    if (!reply.is_object() || !reply.contains("positions") || !reply["positions"].is_array()) {
      send_log(" 获取持仓明细失败: 回报格式有误, position_data=" + reply.dump(), "error");
      co_return std::nullopt;
    }
    for (const Json& item : reply["positions"]) {
      if (!item.is_object() || !item.contains("symbol") || !item.contains("side") || !item.contains("marginType")) {
        continue;
      }
      const double total = *get_number(item.value("total", Json(nullptr)), 0);
      if (total == 0) continue;
      const std::string symbol_ = text_of(item["symbol"]);
      const std::string side = text_of(item["side"]);
      std::string under;
      if (side == "both") {
        // A net-mode position: its direction is the sign of its size.
        under = total > 0 ? gp::LONG : gp::SHORT;
      } else if (side == gp::LONG || side == gp::SHORT) {
        under = side;
      } else {
        continue;
      }
      Json entry = gp::contract_entry(symbol_, std::fabs(total),
                                      std::fabs(*get_number(item.value("free", Json(nullptr)), 0)),
                                      *get_number(item.value("averagePrice", Json(nullptr)), 0),
                                      *get_number(item.value("leverage", Json(nullptr)), 0), side,
                                      text_of(item["marginType"]));
      sides[under][symbol_] = std::move(entry);
    }
  } catch (const std::exception& e) {
    send_log(" 获取持仓明细失败: " + lib::exception_util::get_msg(e) + ", position_data=" + reply.dump(), "error");
    co_return std::nullopt;
  }
  cache_position_details = sides;
  co_return Json{{"details", std::move(sides)}};
}

asio::awaitable<bool> OkxGlobalPositionDao::update_positions() {
  const std::optional<Json> listing = co_await get_all_positions_detail();
  co_return listing.has_value();
}

asio::awaitable<Json> OkxGlobalPositionDao::over_price_close_position(std::string symbol_, std::string side,
                                                                      double amount, std::string margin_type) {
  Json params = Json::object();
  try {
    if (!position_mode) {
      // Without the mode the order can be told neither to only reduce nor
      // which side it closes: sending it could open a position.
      send_log(" 持仓模式未知，不平仓 " + symbol_, "error");
      const auto unknown =
          exceptions::common_exception::CommonException(std::string(shared_steps::POSITION_MODE_UNKNOWN_TEXT));
      co_return gp::close_error_record(unknown);
    }
    const std::optional<double> current = co_await symbol_current_price(symbol_);
    if (!current) {
      send_log(" 无法获取" + symbol_ + "当前价格，平仓失败", "error");
      co_return Json(nullptr);
    }
    const bool closing_long = gp::is_long(side);
    const std::optional<double> over = gp::over_price(current, side, gp::CLOSE_OVER_RATIO);
    int precision = 6;
    const std::optional<std::string> identifier = co_await identifier_of(symbol_);
    if (identifier) {
      try {
        const ::dao::coin::PairConfig conf = co_await ::dao::coin::Coin::get_conf_by_identifier(context, conn_dao, *identifier);
        if (conf && conf->is_object()) {
          if (auto pp = lib::number_util::get_int(conf->value("price_precision", Json(nullptr)))) {
            precision = static_cast<int>(*pp);
          }
        }
      } catch (const std::exception&) {
        // The default precision serves.
      }
    }
    // Whole contracts: a fraction is dropped, a part of one is one.
    double size = std::trunc(amount);
    if (size < 1 && amount > 0) size = 1;
    const bool net = *position_mode == NET_MODE;
    params["instId"] = symbol_;
    params["side"] = closing_long ? "sell" : "buy";
    params["ordType"] = "ioc";
    params["sz"] = gp::plain_text(size);
    params["px"] = gp::rounded_close_price(*over, precision, closing_long);
    params["tdMode"] = gp::lower_text(margin_type);
    params["posSide"] = net ? "net" : (closing_long ? "long" : "short");
    // Net mode: a close of a position already gone must not open the other way.
    if (net) params["reduceOnly"] = true;
    const OrderTag tag = co_await order_tag(*this, exchange, OkexV1BaseDao::Product::swap);
    if (tag.client_id) params["clOrdId"] = *tag.client_id;
    if (tag.tag) params["tag"] = *tag.tag;
    send_log(" " + symbol_ + " " + side + "仓超价0.1%限价平仓: 当前价=" + lib::value_text::str(Json(*current)) +
             ", 下单价=" + params["px"].get<std::string>() + ", 数量=" + gp::plain_text(amount));
    Json extra = {{"orders", {{"isDual", net ? "false" : "true"}}}};
    co_return co_await exchange->create_order(params, std::move(extra));
  } catch (const std::exception& e) {
    send_log(" 平仓 " + symbol_ + " " + side + " 失败: " + lib::exception_util::get_msg(e) +
                 ", amount=" + gp::plain_text(amount) + ", margin_type=" + margin_type + ", order_params=" + params.dump(),
             "error");
    co_return gp::close_error_record(e);
  }
}

}  // namespace dao_v2::exchange::okex::v1::global_position_dao
