// The second-generation configuration of the one-click body on Binance.
#include "dao_v2/strategy/binance/auto_for_one/hedging_base.h"

#include <utility>

#include "dao_v2/exchange/binance/v1/usd.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_base {

HedgingBase::HedgingBase(Json params_, std::weak_ptr<StrategyMaster> master_)
    : common::one_click_hedge::OneClickHedge(std::move(params_), std::move(master_),
                                             common::one_click_hedge::SECOND_GEN_BINANCE) {}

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
