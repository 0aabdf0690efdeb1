// The first-generation leg factory.
#include "dao_v2/common/first_gen_leg.h"

#include <exception>
#include <utility>

#include "dao/coin.h"
#include "exceptions/common_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::common::first_gen_leg {

using exceptions::common_exception::CommonException;

template class FirstGenLeg<spot_base::SpotBase>;
template class FirstGenLeg<swap_base::SwapBase>;
template class FirstGenLeg<future_base::FutureBase>;

namespace {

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
