#include "dao_v2/strategy/maker_market/maker_market.h"

#include <utility>

#include "dao_v2/strategy/common/multi_leg/multi_leg.h"

namespace dao_v2::strategy::maker_market::maker_market {

MakerMarket::MakerMarket(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)),
      MakerPair(common::maker_pair::MakerPolicy{}) {
  process_type_name = "makerMarket";
}

asio::awaitable<void> MakerMarket::build_leg(MakerLeg& leg) {
  Json record = Json::object();
  if (get_params(leg.name).is_object()) record = get_params(leg.name);
  std::weak_ptr<void> owner = weak_from_this();
  leg.order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
      engine_context, owner, channel(), std::move(record), request_origin, true, order_factory);
  leg.dao = leg.order->dao;
}

asio::awaitable<void> MakerMarket::init_conf() {
  co_await read_legs();
  primary_order = primary.order;
  primary_dao = primary.dao;
  secondary_order = secondary.order;
  secondary_dao = secondary.dao;
}

asio::awaitable<void> MakerMarket::sub_websocket_primary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), primary.order, primary.dao, true,
                                               "订阅主交易对WebSocket数据失败: ");
}
asio::awaitable<void> MakerMarket::sub_websocket_secondary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), secondary.order, secondary.dao, true,
                                               "订阅次交易对WebSocket数据失败: ");
}
asio::awaitable<void> MakerMarket::unsub_websocket_primary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), primary.order, primary.dao, false,
                                               "取消订阅主交易对WebSocket数据失败: ");
}
asio::awaitable<void> MakerMarket::unsub_websocket_secondary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), secondary.order, secondary.dao, false,
                                               "取消订阅次交易对WebSocket数据失败: ");
}

asio::awaitable<dao_v2::common::order_base::PlacementOutcome> MakerMarket::place(MakerLeg& leg, Json price,
                                                                                 Json sheet,
                                                                                 std::string price_type) {
  dao_v2::common::order_base::ResolvePlan plan = dao_v2::common::order_base::ResolvePlan::until_stopped();
  plan.rounds = true;
  const bool is_bid = leg.is_bid();
  const bool is_close = leg.is_close();
  if (price_type == "market") {
    co_return co_await leg.order->place_market(std::move(price), std::move(sheet), is_bid, is_close,
                                               std::move(plan));
  }
  const bool is_maker = price_type == "maker";
  co_return co_await leg.order->place_resting(std::move(price), std::move(sheet), is_maker, is_bid, is_close,
                                              std::move(plan));
}

common::maker_pair::PlacementFailure MakerMarket::placement_failure(bool, const std::string& text) const {
  return {"createOrderError", "error", Json{{"error", text}}};
}

asio::awaitable<void> MakerMarket::_check_ratio() {
  co_await run_pair();
  if (core.run_state) stop_process_by_finish();
}

}  // namespace dao_v2::strategy::maker_market::maker_market
