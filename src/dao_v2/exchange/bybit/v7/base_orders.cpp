// The v5 order body of an intent and the placement of one order.
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/bybit/v7/base.h"
#include "dao_v2/exchange/shared_steps.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bybit::v7::base {

namespace constant = conf::constant_config;
using order_intent::Kind;
using order_intent::PositionSide;
using order_intent::Side;

Json order_params(const OrderIntent& intent, const std::string& symbol, const std::string& position_mode,
                  const std::optional<std::string>& client_id) {
  Json params = Json::object();
  params["symbol"] = symbol;
  if (!intent.amount.is_null()) params["qty"] = order_intent::wire_decimal(intent.amount);
  if (!intent.price.is_null()) params["price"] = order_intent::wire_decimal(intent.price);
  params["side"] = intent.side == Side::buy ? "Buy" : "Sell";
  if (position_mode == constant::POSITION_MODE_DUAL) {
    // Hedge mode keeps the sides apart: the index names the side an order works on.
    params["positionIdx"] = intent.position_side == PositionSide::long_side ? 1 : 2;
  } else {
    params["positionIdx"] = 0;
    if (intent.reduce_only && !shared_steps::released_from_reduce_only(intent.extra)) params["reduceOnly"] = true;
  }
  switch (intent.kind) {
    case Kind::maker:
      params["orderType"] = "Limit";
      params["timeInForce"] = "PostOnly";
      break;
    case Kind::limit:
      params["orderType"] = "Limit";
      params["timeInForce"] = "GTC";
      break;
    case Kind::market:
      params["orderType"] = "Market";
      params["timeInForce"] = "IOC";
      break;
  }
  if (client_id) params["orderLinkId"] = *client_id;
  return params;
}

namespace {

::dao_v2::exchange::base::LogArgs position_mode_unknown_log(const BybitV7Dao& dao) {
  return {.log_key = std::string(conf::log_key::INIT_ACCOUNT_CONF_FAIL),
          .log_type = "error",
          .params = Json{{"name", dao.name}},
          .log_str = std::string(POSITION_MODE_UNKNOWN_TEXT)};
}

}  // namespace

asio::awaitable<std::optional<Order>> BybitV7BaseDao::create_order_detail(BybitV7Dao& dao, OrderIntent intent) {
  const bool known = dao.position_mode == constant::POSITION_MODE_BOTH ||
                     dao.position_mode == constant::POSITION_MODE_DUAL;
  // An order before the account set-up learnt the mode would go with the
  // wrong position index: it waits, and says so once.
  shared_steps::report_once(dao, dao.position_mode_reported, !known, position_mode_unknown_log(dao));
  if (!known) co_return std::nullopt;
  const std::string mode = *dao.position_mode;
  Json extra = shared_steps::order_extra(intent.extra, mode);
  std::shared_ptr<BybitV7Client> client = dao.request_client();
  shared_steps::SendOrder send = [client, intent = std::move(intent), symbol = dao.symbol, mode,
                                  extra = std::move(extra)](std::optional<std::string> client_id) {
    return client->create_order(order_params(intent, symbol, mode, client_id), extra);
  };
  auto id = get_broker_id(dao);
  auto placing = shared_steps::place_order(std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

}  // namespace dao_v2::exchange::bybit::v7::base
