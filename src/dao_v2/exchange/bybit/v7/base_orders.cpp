// The placement of one v5 order.
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/bybit/v7/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exchange_v2/bybit/v7/bybit_v7_order_params.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bybit::v7::base {

namespace constant = conf::constant_config;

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
    Json params = exchange_v2::bybit::v7::bybit_v7_order_params::order_params(intent, symbol, mode, client_id);
    return client->create_order(std::move(params), extra);
  };
  auto id = get_broker_id(dao);
  auto placing = shared_steps::place_order(dao, std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

}  // namespace dao_v2::exchange::bybit::v7::base
