// Dollar-cost averaging on a USD(T)-margined contract counted in its coin:
// the DCA body with the futures policy. A round holds one position, long or
// short (`sideType`); "v2" amounts are margin, so an order's value is the
// amount times `leverage`; opening fees wait in `total_fee` and each close
// books its share; the closes use the verbs that may also open (the
// exchange's reduce-only flag is not sent), so a close in one-way mode is
// capped at the position the exchange shows, read fresh, and in two-way mode
// at the side's free position.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/dca/market_policy.h"
#include "lib/json.h"

namespace dao_v2::strategy::dca::usd_future_dca {

using dca_body::DcaBody;
using dca_body::StrategyMaster;
using lib::Json;
using market_policy::Placement;

// What the exchange shows of the round's side: the position mode, and the
// side's free position (two-way) or whole position (one-way, read fresh).
struct Closable {
  bool two_way = false;
  std::optional<double> position;
};

class FuturesPolicy : public market_policy::MarketPolicy {
 public:
  // The position's leverage; above 0 once the parameters are read.
  double leverage = 1;
  // Fees of the open position in the quote currency, signed (a fee paid is negative).
  double total_fee = 0;

  void read_params(DcaBody& dca) override;
  void put_status(const DcaBody& dca, Json& record) const override;
  double order_value(const DcaBody& dca, double amount) const override;
  double loss_distance(const DcaBody& dca, double loss_ratio) const override;
  asio::awaitable<bool> first_order_waits(DcaBody& dca, double amount) override;
  asio::awaitable<std::optional<Placement>> place_first(DcaBody& dca, const Json& order_price,
                                                        double open_trade) override;
  Json first_order_record(const DcaBody& dca, double open_trade, double order_price) const override;
  std::string first_order_line(const DcaBody& dca, double amount, double open_trade) const override;
  std::string first_order_failure_line() const override;
  asio::awaitable<void> check_funds(DcaBody& dca) override;
  std::string open_unit(const DcaBody& dca) const override;
  void put_leg(const DcaBody& dca, Json& entry, const dca_body::profit_support::RoundLeg& leg,
               dca_body::profit_support::LegKind kind) const override;
  market_policy::OpenFee book_open_fee(DcaBody& dca, const Json& fill) override;
  double book_close_fee(DcaBody& dca, const Json& fill, double share, bool closes_all) override;
  asio::awaitable<std::optional<double>> close_cap(DcaBody& dca, double price, bool refresh) override;
  asio::awaitable<Placement> place_close(DcaBody& dca, bool at_market, const Json& price, double sheet) override;
  asio::awaitable<std::optional<double>> exit_cap(DcaBody& dca, double plan, double average) override;
  void check_reset(const DcaBody& dca, const Json& params) const override;

  // What the exchange lets a close of the round's side take now.
  asio::awaitable<Closable> closable(DcaBody& dca);
};

class UsdFutureDCA : public DcaBody {
 public:
  UsdFutureDCA(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
  FuturesPolicy& futures() const { return static_cast<FuturesPolicy&>(*market); }
};

}  // namespace dao_v2::strategy::dca::usd_future_dca
