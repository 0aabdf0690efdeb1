// The second-generation configuration of the one-click body on Binance.
#include "dao_v2/strategy/binance/auto_for_one/hedging_base.h"

#include <stdexcept>
#include <utility>

#include "dao_v2/exchange/binance/v1/usd.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_base {

asio::awaitable<bool> SecondGenAccounts::transfer(HedgeLeg& from, HedgeLeg& to, const std::string& asset_key,
                                                  double amount, Json* fail_data) {
  if (!from.is_swap()) {
    const bool moved = co_await dao(from).transfer(asset_key, Json(amount), to.dao, nullptr, fail_data);
    co_return moved;
  }
  const bool moved = co_await dao(to).transfer(asset_key, Json(amount), nullptr, from.dao, fail_data);
  co_return moved;
}

asio::awaitable<bool> SecondGenAccounts::account_ok(HedgeLeg& swap, Json* stop_params) {
  if (!swap.order) throw std::runtime_error("the swap leg has no order object");
  const bool known = co_await swap.order->init_account_conf(stop_params);
  co_return known;
}

dao_v2::exchange::base::BaseDao& SecondGenAccounts::dao(HedgeLeg& leg) {
  if (!leg.dao) throw std::runtime_error("the " + leg.role + " leg has no data access");
  return *leg.dao;
}

HedgingBase::HedgingBase(Json params_, std::weak_ptr<StrategyMaster> master_)
    : common::one_click_hedge::OneClickHedge(std::move(params_), std::move(master_),
                                             common::one_click_hedge::SECOND_GEN_BINANCE) {
  accounts = std::make_shared<SecondGenAccounts>();
}

asio::awaitable<Json> HedgingBase::leg_margin_mode(HedgeLeg& leg) {
  auto* usd = dynamic_cast<dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao*>(leg.dao.get());
  if (!usd) co_return nullptr;
  Json answer = co_await usd->get_margin_mode();
  co_return answer;
}

asio::awaitable<Json> HedgingBase::leg_to_crossed(HedgeLeg& leg, Json* fail_data) {
  auto* usd = dynamic_cast<dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao*>(leg.dao.get());
  if (!usd) co_return false;
  Json switched = co_await usd->adjust_margin_type_to_crossed(true, fail_data);
  co_return switched;
}

}  // namespace dao_v2::strategy::binance::auto_for_one::hedging_base
