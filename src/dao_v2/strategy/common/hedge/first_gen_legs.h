// What every two-leg engine on first-generation order legs does with its
// legs, whichever engine drives them: building a leg (told its role and the
// engine's sizing), the funding reads through the legs' own data access, the
// engine's spread figures handed to the legs' own spread checks, and the
// adapters through which lib::function_until reads a leg's position mode and
// tells the leg's lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/function_until.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::first_gen_legs {

using hedging_base::HedgeLeg;
using hedging_base::HedgingBase;
using hedging_base::OrderPtr;
using lib::Json;

using FirstGenDaoPtr = std::shared_ptr<dao_v2::exchange::first_gen::FirstGenDao>;

// The leg's first-generation data access; none for a leg without one or with another kind.
FirstGenDaoPtr dao_of(const HedgeLeg& leg);

// The order leg of the pair `identifier` on `leg`'s account, built in the
// engine's context on its channel from `source`, with the engine as its
// master; it knows whether it is the engine's primary leg and whether the
// engine sizes both legs alike.
asio::awaitable<OrderPtr> make_leg(HedgingBase& hedge, const HedgeLeg& leg, std::string identifier,
                                   dao_v2::common::first_gen_leg::DaoSource source);

// The engine's funding reads with each leg that has a first-generation data
// access reading that object's own funding record; the others as they were.
std::vector<spread_engine::FundLeg> fund_reads(std::vector<spread_engine::FundLeg> legs);

// The engine's four spread figures onto each leg's own spread checks (a leg
// that is no first-generation leg keeps none); after a pass without both
// books (`complete` false) the legs' figures are cleared instead, so no leg
// re-checks an order against an older pass's.
void copy_ratios(HedgingBase& hedge, bool complete = true);

// A leg's position mode as lib::function_until reads it.
class LegModeReader : public lib::function_until::PositionModeReader {
 public:
  explicit LegModeReader(FirstGenDaoPtr dao) : dao_(std::move(dao)) {}

 protected:
  asio::awaitable<Json> get_position_mode_impl(bool is_send, bool return_origin) override;

 private:
  FirstGenDaoPtr dao_;
};

// The lines lib::function_until tells, sent through the leg's order object.
class LegLogSender : public lib::function_until::OrderLogSender {
 public:
  explicit LegLogSender(OrderPtr order) : order_(std::move(order)) {}

 protected:
  void send_log_impl(const std::optional<std::string>& log_key, const std::string& trading_name,
                     const std::string& log_type, const Json& params, const std::optional<std::string>& log_str,
                     const std::optional<std::string>& op, std::optional<bool> is_send) override;

 private:
  OrderPtr order_;
};

}  // namespace dao_v2::strategy::common::first_gen_legs
