// A one-click funding hedge product that only the test build of the engine
// registers, so that end-to-end tests take the first-generation one-click
// engine through the "auto_one" runner in the real binary before any real
// product class exists. The shipped binary builds no such class.
//
// Its hooks trade one step: an opening sells the perpetual (the first leg,
// a taker) and buys the spot pair (the following leg, a taker) for one
// order's amount, sized to one coin amount; a closing buys the short back
// and sells the coins the spot leg holds (a fee paid in the coin comes out
// of them), and closes the whole step. Each leg's fill is booked into
// its figures, told as the engine's finish line and its fees booked from the
// fills; a fresh hedge keeps its fees fill by fill ("v2"). The balancing
// verdict is the two legs' open coins, equal within `auto_balance_ratio`.
// Nothing moves between accounts.
//
// It is registered under the runner's Binance and OKX spot-swap USDT class
// names and serves only the creations whose parameters carry
// engine_test_strategies::BEHAVIOUR_KEY with ONE_STEP; any other builds the
// engine's own class of that name (none yet: refused as unsupported).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/one_click/one_click_first_gen.h"
#include "lib/json.h"

namespace support::one_click_product {

namespace asio = boost::asio;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using dao_v2::strategy::common::one_click_hedge::Decision;
using exceptions::strategy_contract::StrategyMaster;
using lib::Json;

inline constexpr std::string_view ONE_STEP = "one_step";

class OneStepProduct : public dao_v2::strategy::common::one_click_first_gen::FirstGenOneClick {
 public:
  // `market` is the pairs' exchange ("binance" or "okex").
  OneStepProduct(Json params, std::weak_ptr<StrategyMaster> master, std::string_view market);

  // The engine's init; a fresh hedge (no figures of an earlier run) gets its
  // creation time, half the investment on each leg and the "v2" accounting.
  asio::awaitable<void> init(bool is_continue = false) override;

  asio::awaitable<void> _open_high(Decision decision) override;
  asio::awaitable<void> _close_high(Decision decision) override;
  asio::awaitable<void> _open_low(Decision decision) override;
  asio::awaitable<void> _close_low(Decision decision) override;

  asio::awaitable<std::optional<bool>> check_positions() override;
  // The legs' currency now, and its gain over the investment.
  std::pair<double, double> get_now_currency_and_net_income() const override;

 private:
  // The decision's step on its direction's legs.
  asio::awaitable<void> act(Decision decision, bool is_open);
  // One step of the direction: `seller` opens short (or buys back) and
  // `buyer` buys (or sells out), both legs at their decision prices.
  asio::awaitable<void> open_step(Decision decision, HedgeLeg& seller, HedgeLeg& buyer, double seller_price,
                                  double buyer_price);
  asio::awaitable<void> close_step(Decision decision, HedgeLeg& seller, HedgeLeg& buyer, double seller_price,
                                   double buyer_price);
  // The phase's "start", the legs, its "finish" (also after a failure, which
  // then goes on to the engine) and the status record.
  asio::awaitable<void> phase(std::function<asio::awaitable<void>()> legs);
  // A leg's fill of an opening or a closing booked into its figures, its
  // finish line and its fees.
  void book(HedgeLeg& leg, const Json& response, bool is_open);
  bool holds_position() const;
};

// Enters the product in the process's registry under the two class names,
// in front of the engine's own entries of those names.
void register_classes();

}  // namespace support::one_click_product
