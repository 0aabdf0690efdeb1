// Orders, client order ids and the fill cache of the portfolio-margin object.
#include <stdexcept>
#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/unified.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutine below
// that returns an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::binance::v1::unified {

namespace constant = conf::constant_config;
using base::BinanceV1BaseDao;
using order_intent::Kind;
using order_intent::PositionSide;

namespace {

constexpr std::string_view POSITION_MODE_UNUSABLE_TEXT = "持仓模式配置解析失败 %s";

bool released_from_reduce_only(const Json& extra) {
  if (!extra.is_object()) return false;
  auto it = extra.find("must_reduce_only");
  return it != extra.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

Json order_params(const OrderIntent& intent, const std::string& sub_api_type, const std::string& symbol,
                  const std::optional<std::string>& position_mode, const std::optional<std::string>& client_id) {
  const bool margin = sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE;
  Json params = Json::object();
  params["symbol"] = symbol;
  params["newOrderRespType"] = "RESULT";
  // One size per order: a margin market order given a quote value spends
  // that value; the futures sub-types take no quote value at all.
  if (margin && intent.kind == Kind::market && !intent.trade.is_null()) {
    params["quoteOrderQty"] = order_intent::wire_decimal(intent.trade);
  } else if (!intent.amount.is_null()) {
    params["quantity"] = order_intent::wire_decimal(intent.amount);
  }
  if (intent.kind != Kind::market && !intent.price.is_null()) params["price"] = order_intent::wire_decimal(intent.price);
  params["side"] = std::string(order_intent::side_text(intent.side));
  if (!margin && position_mode) {
    if (*position_mode == constant::POSITION_MODE_DUAL) {
      params["positionSide"] = intent.position_side == PositionSide::long_side ? "LONG" : "SHORT";
    } else {
      params["positionSide"] = "BOTH";
      if (intent.reduce_only && !released_from_reduce_only(intent.extra)) params["reduceOnly"] = "true";
    }
  }
  switch (intent.kind) {
    case Kind::maker:
      // Futures have no LIMIT_MAKER: their post-only order is a GTX limit.
      if (margin) {
        params["type"] = "LIMIT_MAKER";
      } else {
        params["type"] = "LIMIT";
        params["timeInForce"] = "GTX";
      }
      break;
    case Kind::limit:
      params["type"] = "LIMIT";
      params["timeInForce"] = "GTC";
      break;
    case Kind::market:
      params["type"] = "MARKET";
      break;
  }
  if (client_id) params["newClientOrderId"] = *client_id;
  return params;
}

asio::awaitable<std::optional<Order>> BinanceV1UnifiedDao::place_order_detail(OrderIntent intent) {
  if (!check_position_mode()) co_return std::nullopt;
  const bool margin = sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE;
  if (!margin && position_mode && *position_mode != constant::POSITION_MODE_DUAL &&
      *position_mode != constant::POSITION_MODE_BOTH) {
    const std::string mode = *position_mode;
    send_log({.log_key = std::string(conf::log_key::POSITION_MODE_FORMAT),
              .log_type = "error",
              .params = Json{{"name", name}, {"position_mode", mode}},
              .log_str = lib::pyformat(POSITION_MODE_UNUSABLE_TEXT, mode)});
    co_return std::nullopt;
  }
  // The intent's extra is its own copy: the relay's bookkeeping learns the
  // position mode without the caller's map changing.
  Json extra = intent.extra.is_object() ? intent.extra : Json::object();
  if (!extra.contains("orders") || !extra["orders"].is_object()) extra["orders"] = Json::object();
  if (!margin && position_mode) {
    extra["orders"]["isDual"] = *position_mode == constant::POSITION_MODE_DUAL ? "true" : "false";
  }
  BinanceV1BaseDao::SendOrder send = [this, intent = std::move(intent),
                                      extra = std::move(extra)](std::optional<std::string> client_id) {
    return client->create_order(order_params(intent, sub_api_type, symbol, position_mode, client_id), extra);
  };
  auto placing = BinanceV1BaseDao::place_order(get_broker_id(), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<bool> BinanceV1UnifiedDao::init_broker_id() {
  const bool read = co_await BinanceV1BaseDao::init_broker_id(client);
  co_return read;
}

asio::awaitable<std::optional<std::string>> BinanceV1UnifiedDao::get_broker_id() {
  const auto now = lib::time_util::steady_whole_seconds();
  if (BinanceV1BaseDao::broker_id_expire() < now) co_await init_broker_id();
  if (!BinanceV1BaseDao::future_broker_id()) co_return std::nullopt;
  const std::optional<std::string> tag = sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE
                                             ? BinanceV1BaseDao::spot_broker_id()
                                             : BinanceV1BaseDao::future_broker_id();
  if (!tag) co_return std::nullopt;
  const BinanceV1BaseDao::ClientIdStamp stamp = BinanceV1BaseDao::client_id_stamp();
  const std::string strategy_type =
      co_await get_client_id_strategy_type(std::string(constant::CLIENT_ID_TYPE_STR));
  co_return BinanceV1BaseDao::client_order_id(*tag, strategy_type, stamp);
}

asio::awaitable<void> BinanceV1UnifiedDao::_cache_order_trades() {
  Json reply = co_await client->cache_order_trade(CACHE_ORDER_TRADES_LIMIT, last_order_trade_data);
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill cache's reply is no map: " + lib::value_text::str(reply));
  }
  if (!order_intent::has_value(reply, "count")) co_return;
  const std::optional<std::int64_t> count = lib::number_util::get_int(reply["count"]);
  if (!count) throw std::invalid_argument("the fill cache's count is no number: " + lib::value_text::str(reply));
  if (*count < CACHE_ORDER_TRADES_LIMIT) cache_order_trades_time = lib::time_util::steady_whole_seconds();
  last_order_trade_data = std::move(reply);
}

}  // namespace dao_v2::exchange::binance::v1::unified
