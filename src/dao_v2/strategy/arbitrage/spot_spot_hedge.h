// The spread arbitrage of one coin between two spot markets: an opening
// round sells coins the selling leg holds on the dearer market and buys the
// same amount with the budget on the cheaper one; a closing round buys them
// back and sells what was bought. It is the positive USDT-margined class's
// round with a spot first leg (primary_is_spot): the same sizing, the buying
// leg catching up on the coins it lags, the same placement and bookings.
//
// Inside every member the first leg (primary_*) is the selling leg and the
// second (secondary_*) the buying leg, as the engine hands them over; only
// _init_currency sees the legs as configured.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::spot_spot_hedge {

using lib::Json;

inline constexpr std::string_view SPOT_ONLY_PARAM = "交易对类型必须为现货";

class SpotSpotHedge : public positive_spot_future_usdt::PositiveSpotFutureUsdt {
 public:
  // Both legs trade one coin amount.
  SpotSpotHedge(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr);

  // Both legs must be spot pairs (else the parameter error
  // "交易对类型必须为现货"); either may buy.
  void check_leg_roles() const override;
  // The whole budget goes to the leg that buys when opening ("bid"); the
  // selling leg sells coins it holds and gets "0".
  asio::awaitable<void> _init_currency() override;

 protected:
  bool primary_is_spot() const override { return true; }
  // The selling leg's book is cleared with the buying leg's at a cycle's end.
  bool clears_first_leg_book() const override { return true; }
  // The capital in use: what the buying leg has spent.
  void settle_used_trade(const Json& primary_conf, const Json& secondary_conf) override;
};

}  // namespace dao_v2::strategy::arbitrage::spot_spot_hedge
