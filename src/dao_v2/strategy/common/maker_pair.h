// The maker order pair: two legs, each one order on its own pair and
// account. Both rest a limit order at once; when one leg fills, the other
// withdraws its resting order and completes what is missing with a market
// order. A leg prices from its fixed price or from its book moved by a
// number of price steps, and opens or closes on the buy or the sell side.
// The pair runs once and reports one outcome record carrying both legs'
// records.
//
// This is the body both faces of the pair share: the second generation's
// MakerMarket (maker_market/, on BaseStrategy) and the first generation's
// MakerOrder (first_gen/maker_order, a plain class carrying the strategy
// contract itself). A face gives the body its run core, its parameter
// look-up, its leg factory and its placements, and the few values of its
// policy (MakerPolicy); everything else is here:
//   - reading both legs in order, each refusal the parameter error of its
//     path, the legs built so far closed on any failure;
//   - the price wait on the core's retry, ended by the run flag (and by the
//     process-wide stop where the face heeds it); a stopped wait ends both
//     legs "cancel" before anything is placed;
//   - the size check of both legs against their pairs' limits;
//   - both legs worked at once on the leg order loop (one order resting at
//     the leg's price, never moved), the rest of a leg sent as one market
//     order at a time once the other leg closed; a stop cancels the resting
//     orders and books their fills;
//   - the failure marking and the one outcome record on the primary leg.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::runtime::core {
class Core;
}

namespace dao_v2::strategy::common::maker_pair {

using dao_v2::common::order_base::OrderPtr;
using dao_v2::common::order_base::PlacementOutcome;
using lib::Json;
using DaoPtr = std::shared_ptr<dao_v2::exchange::base::BaseDao>;

inline constexpr const char* LEG_OPEN = "open";
inline constexpr const char* LEG_CLOSED = "closed";
inline constexpr const char* LEG_CANCEL = "cancel";

// The local line of an error inside a leg's run.
inline constexpr const char* LEG_ERROR_LOG = "程序内部有误，%s";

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

// A leg's record after its placement failed: the log key, log type and params.
struct PlacementFailure {
  std::string log_key;
  std::string log_type;
  Json params;
};

// What tells the faces apart beside their hooks.
struct MakerPolicy {
  // Sizes of 0 or less and step counts below 0 are refused as the leg is
  // read (else the size check at the run's start refuses such a size).
  bool sizes_at_init = false;
  // A book older than this many milliseconds gives no price (the leg's
  // fallback applies); none: a book of any age.
  std::optional<std::int64_t> book_age_limit;
  // Placements of one order before the leg gives up (1: a refusal fails the leg).
  std::int64_t place_failure_limit = leg_order::PLACE_FAILURE_LIMIT;
  // The process-wide stop of all strategies ends the run.
  bool heeds_process_stop = false;
  // A parameter path through a value that is no map is the parameter error
  // of that path (else the face's general initialisation error).
  bool no_map_refused = true;
};

class MakerPair {
 public:
  explicit MakerPair(MakerPolicy policy) : maker_policy(policy) {}
  virtual ~MakerPair() = default;
  MakerPair(const MakerPair&) = delete;
  MakerPair& operator=(const MakerPair&) = delete;

  // Reads both legs, the primary's first, each leg's order object built
  // after its pair and key; the first bad value is the parameter error of
  // its path. Each leg's record is then its first: "orderStateCancel",
  // nothing filled. On any failure the order objects built so far are closed.
  asio::awaitable<void> read_legs();

  // The leg's order price from its book (or its fallback best price) moved by
  // `steps` price steps away from the other side, at the leg's own price
  // precision; none without a price, a price step or a precision.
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
  // at once on the core's task group, then the outcome. A leg's error is
  // raised once the outcome went out.
  asio::awaitable<void> run_pair();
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
  // The run is stopping: its flag is down (the process-wide stop, where the
  // face heeds it, takes it down).
  bool stopping();

  const MakerPolicy maker_policy;
  // Seconds between price attempts.
  double get_price_interval = 1;
  // A leg ended without completing: the other withdraws its resting order.
  bool is_cancel = false;

  MakerLeg primary{std::string("primary")};
  MakerLeg secondary{std::string("secondary")};

 protected:
  // ---- the face's hooks
  virtual runtime::core::Core& pair_core() = 0;
  // The parameter record the legs are read from.
  virtual const Json& pair_params() const = 0;
  // Builds the leg's order object (and its data-access object) from its pair and key.
  virtual asio::awaitable<void> build_leg(MakerLeg& leg) = 0;
  // Places one order of the leg: resting ("maker" post-only, "limit" a plain
  // limit) at `price` as given, or a market order ("market") of `sheet`.
  virtual asio::awaitable<PlacementOutcome> place(MakerLeg& leg, Json price, Json sheet,
                                                  std::string price_type) = 0;
  // The leg's record of a placement that failed: refused or raised, or
  // (`unknown`) one whose outcome stayed unknown; `text` says why.
  virtual PlacementFailure placement_failure(bool unknown, const std::string& text) const = 0;

 private:
  // Reads one leg; its order object is built after its pair and key.
  asio::awaitable<void> read_leg(MakerLeg& leg);
  // The value at a dotted path of the parameters (none when missing, the
  // parameter error of the path with `is_must`).
  const Json& param(const std::string& data_key, bool is_must) const;
  // The leg's end once its runs are over: failed (`failed` the run that did),
  // complete ("closed"), stopped (as it was), or ended with a part filled or
  // none, which fails the pair.
  void settle_leg(MakerLeg& leg, double price, double filled, const leg_order::LegResult* failed);
  // The leg order loop's rules for the leg's resting run, or (`market`) for
  // its completion at market; both place through the face.
  leg_order::LegRules leg_rules(MakerLeg& one, const MakerLeg& other, double price, bool market);
};

}  // namespace dao_v2::strategy::common::maker_pair
