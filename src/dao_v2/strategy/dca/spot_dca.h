// Dollar-cost averaging on a spot pair: the DCA body with the spot market's
// policy. Rounds are long only: the first order buys for a quote value, the
// funds are the free quote and coin balances, opening fees in the quote
// currency count against the profit at once and those in the coin lower the
// holding, and a close sells at most what the account holds of the coin.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/dca/market_policy.h"
#include "lib/json.h"

namespace dao_v2::strategy::dca::spot_dca {

using dca_body::DcaBody;
using dca_body::StrategyMaster;
using lib::Json;
using market_policy::Placement;

class SpotPolicy : public market_policy::MarketPolicy {
 public:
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
};

class SpotDCA : public DcaBody {
 public:
  SpotDCA(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
};

}  // namespace dao_v2::strategy::dca::spot_dca
