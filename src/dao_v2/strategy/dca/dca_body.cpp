// Construction, the market's steps of the configuration and the status record.
#include "dao_v2/strategy/dca/dca_body.h"

#include <cmath>
#include <memory>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::dca::dca_body {

DcaBody::DcaBody(std::unique_ptr<market_policy::MarketPolicy> market_, Json params_,
                 std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseDca(std::move(params_), std::move(master_), std::move(strategy_id_)), market(std::move(market_)) {}

asio::awaitable<void> DcaBody::init_conf() {
  co_await BaseDca::init_conf();
  market->read_params(*this);
  const double investment = round_investment();
  init_currency = investment;
  init_total = investment;
  strategy_status = std::string(is_triggered == "1" ? conf::strategy_status_constant::RUNNING
                                                    : conf::strategy_status_constant::TRIGGER);
}

asio::awaitable<void> DcaBody::reset_conf(Json params_) {
  if (params_.is_object()) {
    try {
      market->check_reset(*this, params_);
    } catch (exceptions::common_exception::CommonException& error) {
      // The refusal reports the status the strategy keeps.
      error.strategy_status = strategy_status;
      throw;
    }
  }
  co_await BaseDca::reset_conf(std::move(params_));
}

double round_investment(double first_trade, double dca_trade, double dca_trade_mul, std::int64_t levels,
                        int precision) {
  double total = first_trade;
  for (std::int64_t i = 0; i < levels; ++i) {
    const double step =
        lib::number_util::plain_round(dca_trade * std::pow(dca_trade_mul, static_cast<double>(i)), precision);
    total = lib::number_util::plain_round(total + step, precision);
  }
  return total;
}

double DcaBody::round_investment() const {
  return dca_body::round_investment(first_trade.value_or(0), dca_trade.value_or(0), dca_trade_mul,
                                    dca_number.value_or(0), asset_precision);
}

asio::awaitable<Json> DcaBody::get_info() {
  Json record = co_await BaseDca::get_info();
  market->put_status(*this, record);
  co_return record;
}

}  // namespace dao_v2::strategy::dca::dca_body
