// The maker-market order pair of the second generation: the maker pair
// (common/maker_pair) on BaseStrategy, its legs the second generation's
// order objects. Both rest a limit order at once; when one leg fills, the
// other withdraws its resting order and completes what is missing with a
// market order. The pair runs once and reports one outcome record carrying
// both legs' records; the runner's pause or stop ends it, cancelling the
// resting orders.
//
// A failed start-up closes the order objects it built; a size of 0 or below
// the pair's limits is refused before anything is placed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/maker_pair.h"
#include "lib/json.h"

namespace dao_v2::strategy::maker_market::maker_market {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using common::maker_pair::LEG_CANCEL;
using common::maker_pair::LEG_CLOSED;
using common::maker_pair::LEG_OPEN;
using common::maker_pair::MakerLeg;
using lib::Json;

class MakerMarket : public BaseStrategy, public common::maker_pair::MakerPair {
 public:
  MakerMarket(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // Reads both legs and builds their order objects, the primary's first; the
  // first bad value is the parameter error of its path. On any failure the
  // order objects built so far are closed.
  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> init_strategy_status() override { co_return; }
  // Both legs' books, which price the legs, for the length of the run.
  asio::awaitable<void> sub_websocket_primary_order_data() override;
  asio::awaitable<void> sub_websocket_secondary_order_data() override;
  asio::awaitable<void> unsub_websocket_primary_order_data() override;
  asio::awaitable<void> unsub_websocket_secondary_order_data() override;

  // The pair's one run (MakerPair::run_pair); the run then ends.
  asio::awaitable<void> _check_ratio() override;

  // How init_conf builds the order objects; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

 protected:
  runtime::core::Core& pair_core() override { return core; }
  const Json& pair_params() const override { return params; }
  // The order object of the leg's record, built in the strategy's context.
  asio::awaitable<void> build_leg(MakerLeg& leg) override;
  // The order object's resting verb, or its data-access object's market verb.
  asio::awaitable<dao_v2::common::order_base::PlacementOutcome> place(MakerLeg& leg, Json price, Json sheet,
                                                                      std::string price_type) override;
  // "createOrderError" with the failure's text, whatever failed.
  common::maker_pair::PlacementFailure placement_failure(bool unknown, const std::string& text) const override;
};

}  // namespace dao_v2::strategy::maker_market::maker_market
