// The maker-market order pair: two legs, each one order on its own pair and
// account. Both rest a limit order at once; when one leg fills, the other
// withdraws its resting order and completes what is missing at market. A leg
// prices from its fixed price or from its book moved by a number of price
// steps, and opens or closes on the buy or the sell side. The pair runs once
// and reports one outcome record carrying both legs' records.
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
#include "dao_v2/strategy/common/leg_order.h"
#include "lib/json.h"

namespace dao_v2::strategy::maker_market::maker_market {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::DaoPtr;
using base_strategy::OrderPtr;
using base_strategy::StrategyMaster;
using lib::Json;

inline constexpr const char* LEG_OPEN = "open";
inline constexpr const char* LEG_CLOSED = "closed";
inline constexpr const char* LEG_CANCEL = "cancel";

// One leg as the host gave it, with where it stands.
struct MakerLeg {
  MakerLeg() = default;
  explicit MakerLeg(std::string leg_name) : name(std::move(leg_name)) {}
  std::string name;  // "primary" or "secondary"
  Json identifier = nullptr;
  Json api_key_id = nullptr;
  std::string price_type = "limit";  // "limit" or "maker"
  // Price steps from the best book price; none: the fixed price alone.
  std::optional<double> price_number = 0;
  std::optional<double> price;
  // Best prices to use while the book has none on the side read.
  std::optional<double> bid_price;
  std::optional<double> ask_price;
  std::string side;  // "bid" or "ask"
  std::string op = "open";
  double amount = 0;
  // "open" while it works, "closed" once complete, "cancel" once it ended without.
  std::string state = LEG_OPEN;
  // The leg's record in the outcome.
  Json log = nullptr;
  OrderPtr order;
  DaoPtr dao;

  bool is_bid() const { return side == "bid"; }
  bool is_close() const { return op == "close"; }
};

class MakerMarket : public BaseStrategy {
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

  // The leg's order price from its book (or its fallback best price) moved by
  // `steps` price steps away from the other side; none without a price, a
  // price step or a precision.
  std::optional<double> book_price(const MakerLeg& leg, double steps) const;

  // Each leg's size at its price against its pair's limits, the primary's
  // first: the first refused (a size of 0 or less is refused as below the
  // minimum) gets the refusal as its record, the pair's failure is reported
  // and nothing is placed. False then.
  bool check_sizes(const std::optional<double>& primary_price, const std::optional<double>& secondary_price);
  // The pair's one outcome record on the primary leg: "makerOrderSuccess"
  // once both legs closed, else "makerOrderFail", with both legs' records.
  void send_outcome();

  // The pair's one run: both legs priced, their sizes checked, both worked
  // at once on the leg order loop, then the outcome; the run then ends.
  asio::awaitable<void> _check_ratio() override;
  // One leg to its end: one order resting at the leg's price (post-only for
  // "maker", a plain limit for "limit") for its whole size until it finishes,
  // the pair fails or the other leg closes; once the other leg closed, what
  // this one still misses at market. Its state and record tell how it ended.
  asio::awaitable<Json> work_leg(MakerLeg& leg, double price);
  // A leg that ended without completing: its record says why, its state is
  // "cancel", and the pair's cancel flag makes the other leg give way.
  void set_fail(MakerLeg& leg, const std::string& log_key, const Json& params, const std::string& log_type,
                double filled);
  // Whether what is left of the leg after `filled` is nothing, or below what
  // the pair takes as an order at `price`.
  bool is_complete(const MakerLeg& leg, double price, double filled) const;

  // Seconds between price attempts.
  double get_price_interval = 1;
  // A leg ended without completing: the other withdraws its resting order.
  bool is_cancel = false;

  MakerLeg primary{std::string("primary")};
  MakerLeg secondary{std::string("secondary")};

  // How init_conf builds the order objects; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

 private:
  // Reads one leg; its order object is built after its pair and key.
  asio::awaitable<void> read_leg(MakerLeg& leg);
  // The leg's end once its runs are over: failed (`failed` the run that did),
  // complete ("closed"), stopped (as it was), or ended with a part filled or
  // none, which fails the pair.
  void settle_leg(MakerLeg& leg, double price, double filled, const common::leg_order::LegResult* failed);
};

}  // namespace dao_v2::strategy::maker_market::maker_market
