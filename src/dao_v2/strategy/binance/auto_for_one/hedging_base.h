// The engine of the second-generation one-click funding hedge on Binance:
// the one-click body (common/one_click_hedge) in its second-generation
// configuration: a total investment of at most 50000, 3 s books of the
// market feed, strict spreads, the live reset's count rule, no balancing
// stamp, and a failed hook that latches the order lock for good (a stop
// still ends the run). Its legs are the second-generation order objects;
// the swap leg's margin mode is read and switched through the Binance USD-M
// data access. Its net income is the funding income.
//
// No runner builds it; the product on it (hedging_positive_spot_swap_usdt)
// gives the account set-up and the start sequence.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_base {

namespace asio = boost::asio;
using common::hedging_base::HedgeLeg;
using common::hedging_base::Operation;
using common::one_click_hedge::CANCEL_CLOSE_STOP_ERROR_LOG;
using common::one_click_hedge::Decision;
using common::one_click_hedge::HIGH_RATIO_LOG;
using common::one_click_hedge::LegFigures;
using common::one_click_hedge::LOW_RATIO_LOG;
using common::one_click_hedge::PROCESS_ERROR_LOG;
using common::one_click_hedge::refuse_with;
using common::one_click_hedge::STATE_ERROR_LOG;
using exceptions::strategy_contract::StrategyMaster;
using lib::Json;

// The money steps' readings and moves over the legs' second-generation data
// access, which reads no liquidation or mark price of a short. A move is
// asked of the spot end's object, the other end given.
class SecondGenAccounts : public common::one_click_accounts::DaoAccounts<dao_v2::exchange::base::BaseDao> {
 public:
  asio::awaitable<bool> transfer(HedgeLeg& from, HedgeLeg& to, const std::string& asset_key, double amount,
                                 Json* fail_data) override;
  // The swap leg's position mode, read by its order object.
  asio::awaitable<bool> account_ok(HedgeLeg& swap, Json* stop_params) override;

 protected:
  dao_v2::exchange::base::BaseDao& dao(HedgeLeg& leg) override;
};

class HedgingBase : public common::one_click_hedge::OneClickHedge {
 public:
  HedgingBase(Json params, std::weak_ptr<StrategyMaster> master);

  // The swap leg's margin mode and its switch to cross margin, on the
  // Binance USD-M data access (none and false on any other).
  asio::awaitable<Json> leg_margin_mode(HedgeLeg& leg) override;
  asio::awaitable<Json> leg_to_crossed(HedgeLeg& leg, Json* fail_data) override;

  std::pair<double, double> get_now_currency_and_net_income() const override { return {now_currency, total_income}; }
};

}  // namespace dao_v2::strategy::binance::auto_for_one::hedging_base
