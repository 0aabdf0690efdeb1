// What a market decides for the DCA body (dca_body.h): the side the rounds
// trade, what a planned amount is worth as an order, the funds a first order
// waits for and the balance check before a close, the verbs that open and
// close and how far a close may go, the fees a fill books, and the
// parameters and status fields of the market. The body asks its policy at
// each of these points and owns everything else of a round.
//
// A policy belongs to one strategy and may keep that market's own state (the
// futures leverage and open fees); its methods are handed the body.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/dca/dca_body_support.h"
#include "lib/json.h"

namespace dao_v2::strategy::dca::dca_body {
class DcaBody;
}

namespace dao_v2::strategy::dca::market_policy {

namespace asio = boost::asio;
using dca_body::DcaBody;
using lib::Json;
using Placement = dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>;

// The fee of an opening fill: what its record shows, and what of it counts
// against the profit at once (the rest waits for the close). `books_win`:
// the fill books into the round's profit at all (a futures round's profit
// starts with its first close).
struct OpenFee {
  double record = 0;
  double to_win = 0;
  bool books_win = true;
};

class MarketPolicy {
 public:
  virtual ~MarketPolicy() = default;

  // ---- parameters and status record ----
  // The market's own parameters, after the common ones; a bad one raises the parameter error.
  virtual void read_params(DcaBody& dca) = 0;
  // A live parameter change the market refuses raises the parameter error.
  virtual void check_reset(const DcaBody&, const Json&) const {}
  // What the market adds to the status record.
  virtual void put_status(const DcaBody& dca, Json& record) const = 0;

  // ---- sizing ----
  // The order value of a planned amount of the quote currency.
  virtual double order_value(const DcaBody& dca, double amount) const = 0;

  // The stop-loss distance from the average price for the parameter `loss_ratio`.
  virtual double loss_distance(const DcaBody& dca, double loss_ratio) const = 0;

  // ---- the first order ----
  // True while a first order of the planned `amount` must wait for funds.
  virtual asio::awaitable<bool> first_order_waits(DcaBody& dca, double amount) = 0;
  // The first order of the value `open_trade`; none when the free margin does not take it yet.
  virtual asio::awaitable<std::optional<Placement>> place_first(DcaBody& dca, const Json& order_price,
                                                                double open_trade) = 0;
  // The host's record of one attempt of the first order, "success" until told otherwise.
  virtual Json first_order_record(const DcaBody& dca, double open_trade, double order_price) const = 0;
  // The log line of the first order of the planned `amount` and the value
  // `open_trade`, and the line of its final failure (the tag and the failure text).
  virtual std::string first_order_line(const DcaBody& dca, double amount, double open_trade) const = 0;
  virtual std::string first_order_failure_line() const = 0;

  // ---- balance or margin check ----
  // Before a closing order is placed.
  virtual asio::awaitable<void> check_funds(DcaBody& dca) = 0;

  // ---- the round record ----
  // The unit a round record created by an opening fill names its win in,
  // and the unit of its opening fees.
  virtual std::string open_unit(const DcaBody& dca) const = 0;
  // Writes `leg` into `entry`, the round record's entry of its kind, in the
  // market's keys and their order.
  virtual void put_leg(const DcaBody& dca, Json& entry, const dca_body::profit_support::RoundLeg& leg,
                       dca_body::profit_support::LegKind kind) const = 0;

  // ---- fees ----
  virtual OpenFee book_open_fee(DcaBody& dca, const Json& fill) = 0;
  // The fees a closing fill of `share` of the position adds to its profit.
  virtual double book_close_fee(DcaBody& dca, const Json& fill, double share, bool closes_all) = 0;

  // ---- the closing verb and its cap ----
  // The most a close of the round may place now (`refresh`: the first try
  // asks for fresh figures); none: no close goes out on this try.
  virtual asio::awaitable<std::optional<double>> close_cap(DcaBody& dca, double price, bool refresh) = 0;
  // A close of `sheet`: at market (with its protection price) or a limit at `price`.
  virtual asio::awaitable<Placement> place_close(DcaBody& dca, bool at_market, const Json& price, double sheet) = 0;
  // What the close-out on stop may sell of `plan`; none: nothing.
  virtual asio::awaitable<std::optional<double>> exit_cap(DcaBody& dca, double plan, double average) = 0;
};

}  // namespace dao_v2::strategy::dca::market_policy
