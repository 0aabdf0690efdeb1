// The first-generation leg factory.
#include "dao_v2/common/first_gen_leg.h"

#include <exception>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/first_gen.h"
#include "exceptions/common_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::first_gen_leg {

using exceptions::common_exception::CommonException;

template class FirstGenLeg<spot_base::SpotBase>;
template class FirstGenLeg<swap_base::SwapBase>;
template class FirstGenLeg<future_base::FutureBase>;

namespace {

namespace fg = dao_v2::exchange::first_gen;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using model::order_model::Order;

using Verb = asio::awaitable<fg::Placement> (fg::FirstGenDao::*)(Json, Json, bool, std::optional<bool>, bool);
// By direction (buy open, buy close, sell open, sell close): maker, taker, market.
constexpr Verb FIRST_GEN_VERBS[4][3] = {
    {&fg::FirstGenDao::maker_open_long, &fg::FirstGenDao::taker_open_long, &fg::FirstGenDao::market_open_long},
    {&fg::FirstGenDao::maker_close_short, &fg::FirstGenDao::taker_close_short, &fg::FirstGenDao::market_close_short},
    {&fg::FirstGenDao::maker_open_short, &fg::FirstGenDao::taker_open_short, &fg::FirstGenDao::market_open_short},
    {&fg::FirstGenDao::maker_close_long, &fg::FirstGenDao::taker_close_long, &fg::FirstGenDao::market_close_long},
};

// A first-generation placement as the order objects read one: a refusal
// under its relay code (a channel that gave up on the answer raises one
// without an order: its network code keeps the placement in doubt), an
// answer that named no order under the code of a lost answer unless it kept
// the client id to look it up by.
ReturnCodeResult<PlacementResult> coded(fg::Placement placed) {
  Json code = conf::api_code_config::SUCCESS;
  if (placed.outcome == fg::PlacementOutcome::refused) {
    if (placed.order) {
      code = placed.order->code;
    } else {
      code = placed.code.is_null() ? Json(conf::api_code_config::ERROR) : placed.code;
    }
  } else if (placed.outcome == fg::PlacementOutcome::unknown && !(placed.order && placed.order->client_id)) {
    code = conf::constant_config::LOCAL_NET_ERROR_CODE;
  }
  return {std::move(code), OrderWithMessage{std::move(placed.order), std::move(placed.message)}};
}

asio::awaitable<ReturnCodeResult<PlacementResult>> place_on(std::weak_ptr<fg::FirstGenDao> held, Json price,
                                                            Json sheet, bool is_bid, bool is_close, bool is_maker,
                                                            std::string price_type) {
  const std::shared_ptr<fg::FirstGenDao> dao = held.lock();
  if (!dao) co_return ReturnCodeResult<PlacementResult>{conf::api_code_config::ERROR, std::optional<Order>()};
  const int kind = is_maker ? 0 : (price_type == "market" ? 2 : 1);
  const Verb verb = FIRST_GEN_VERBS[(is_bid ? 0 : 2) + (is_close ? 1 : 0)][kind];
  fg::Placement placed = co_await ((*dao).*verb)(std::move(price), std::move(sheet), false, std::nullopt, true);
  co_return coded(std::move(placed));
}

asio::awaitable<std::optional<Order>> read_on(std::weak_ptr<fg::FirstGenDao> held, Json id, bool by_client_id,
                                              bool is_send) {
  const std::shared_ptr<fg::FirstGenDao> dao = held.lock();
  if (!dao) co_return std::nullopt;
  if (by_client_id) co_return co_await dao->get_order_by_client_id(std::move(id), is_send);
  co_return co_await dao->get_order(std::move(id), is_send);
}

asio::awaitable<void> cancel_on(std::weak_ptr<fg::FirstGenDao> held, Json order_id, bool is_send) {
  const std::shared_ptr<fg::FirstGenDao> dao = held.lock();
  if (dao) co_await dao->cancel_order(std::move(order_id), is_send);
}

asio::awaitable<Json> free_sizes_on(std::weak_ptr<fg::FirstGenDao> held, bool is_update) {
  const std::shared_ptr<fg::FirstGenDao> dao = held.lock();
  if (!dao) co_return nullptr;
  co_return co_await dao->get_max_free_size(is_update);
}

asio::awaitable<Json> withdraw_on(std::weak_ptr<fg::FirstGenDao> held, std::string coin) {
  const std::shared_ptr<fg::FirstGenDao> dao = held.lock();
  if (!dao) co_return nullptr;
  co_return co_await dao->get_max_withdraw(Json(std::move(coin)));
}

asio::awaitable<Json> figure_on(std::weak_ptr<fg::FirstGenDao> held, leg_policy::Figure figure, bool is_update,
                                std::optional<std::int64_t> interval) {
  const std::shared_ptr<fg::FirstGenDao> dao = held.lock();
  if (!dao) co_return nullptr;
  std::optional<double> seconds;
  if (interval) seconds = static_cast<double>(*interval);
  co_return co_await leg_policy::read_figure(*dao, figure, is_update, seconds);
}

void bind_first_gen(leg_policy::LegPolicy& policy, const std::shared_ptr<fg::FirstGenDao>& dao) {
  const std::weak_ptr<fg::FirstGenDao> held = dao;
  policy.access.place = [held](Json price, Json sheet, bool is_bid, bool is_close, bool is_maker,
                               std::string price_type) {
    return place_on(held, std::move(price), std::move(sheet), is_bid, is_close, is_maker, std::move(price_type));
  };
  policy.access.read = [held](Json order_id, bool is_send) { return read_on(held, std::move(order_id), false, is_send); };
  policy.access.read_by_client_id = [held](std::string client_id, bool is_send) {
    return read_on(held, Json(std::move(client_id)), true, is_send);
  };
  policy.access.cancel = [held](Json order_id, bool is_send) { return cancel_on(held, std::move(order_id), is_send); };
  policy.access.figure = [held](leg_policy::Figure figure, bool is_update, std::optional<std::int64_t> interval) {
    return figure_on(held, figure, is_update, interval);
  };
  policy.max_free_size = [held](bool is_update) { return free_sizes_on(held, is_update); };
  policy.max_withdraw = [held](std::string coin) { return withdraw_on(held, std::move(coin)); };
}

asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> first_gen_dao(order_base::OrderBase& leg) {
  std::shared_ptr<fg::FirstGenDao> made =
      co_await fg::FirstGenDao::get_dao(leg.engine_context(), leg.conn_dao.lock(), leg.identifier, leg.api_key_id);
  if (made) bind_first_gen(leg_policy::of(leg), made);
  co_return made;
}

template <class Leg>
std::shared_ptr<Leg> make_leg(std::weak_ptr<void> master, order_base::Channel conn_dao, std::string identifier,
                              std::optional<std::string> api_key_id) {
  return std::make_shared<Leg>(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id));
}

template <class Leg>
asio::awaitable<OrderPtr> start(std::shared_ptr<Leg> leg, lib::engine_context::EngineContextPtr context,
                                DaoSource dao_source) {
  std::exception_ptr error;
  bool ready = false;
  try {
    leg->set_engine_context(std::move(context));
    leg->dao_source = std::move(dao_source);
    ready = co_await leg->init();
  } catch (...) {
    error = std::current_exception();
  }
  // A leg that did not start ends what it started (its refreshes, its data-access object).
  if (error || !ready) leg->close();
  if (error) std::rethrow_exception(error);
  if (!ready) throw CommonException(std::string(order_base::INIT_FAIL_TEXT));
  co_return leg;
}

}  // namespace

DaoSource first_gen_dao_source() { return first_gen_dao; }

asio::awaitable<OrderPtr> get_order_base(lib::engine_context::EngineContextPtr context, std::weak_ptr<void> master,
                                         order_base::Channel conn_dao, std::string identifier,
                                         std::optional<std::string> api_key_id, DaoSource dao_source) {
  const dao::coin::PairConfig record =
      co_await dao::coin::Coin::get_conf_by_identifier(context, conn_dao.lock(), identifier);
  if (!record || !record->is_object()) {
    throw CommonException(lib::pyformat(order_base::CONF_NOT_FOUND_TEXT, identifier));
  }
  const Json type = record->value("type", Json(nullptr));
  if (type.is_null()) throw CommonException(lib::pyformat(order_base::CONF_ERROR_TEXT, identifier));
  if (type == "spot") {
    co_return co_await start(make_leg<FirstGenSpotLeg>(master, conn_dao, identifier, api_key_id), context,
                             std::move(dao_source));
  }
  if (type == "swap") {
    co_return co_await start(make_leg<FirstGenSwapLeg>(master, conn_dao, identifier, api_key_id), context,
                             std::move(dao_source));
  }
  if (type == "future") {
    co_return co_await start(make_leg<FirstGenFutureLeg>(master, conn_dao, identifier, api_key_id), context,
                             std::move(dao_source));
  }
  throw CommonException(std::string(order_base::INIT_FAIL_TEXT));
}

}  // namespace dao_v2::common::first_gen_leg
