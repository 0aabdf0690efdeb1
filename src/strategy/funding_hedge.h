// What the server's periodic funding report reads of a one-click funding
// hedge. The hedges live in the strategy package and register themselves in
// process_config.auto_quant_list; the server only reads them, so the
// interface sits here, below both.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace strategy::impl_registry {
class ImplRegistry;
}
namespace exceptions::strategy_contract {
class StrategyContract;
}

namespace strategy::funding_hedge {

namespace asio = boost::asio;
using lib::Json;

// Entries of process_config.auto_quant_list hold a std::shared_ptr<FundingHedge>
// (upcast before it is stored as shared_ptr<void>); auto_quant_dao holds a
// std::shared_ptr<lib::request_channel::RequestChannel> the same way.
class FundingHedge {
 public:
  virtual ~FundingHedge() = default;
  virtual bool run_state() const = 0;
  virtual std::int64_t now_hour_fund_time() const = 0;
  virtual Json now_hour_fund() const = 0;
  virtual std::int64_t success_request_fund_time() const = 0;
  virtual Json total_open_trade() const = 0;
  virtual asio::awaitable<Json> get_fund(Json fee) = 0;
  virtual asio::awaitable<Json> get_fund_year_income(Json fee) = 0;
  virtual asio::awaitable<Json> get_total_use() = 0;
  virtual asio::awaitable<Json> get_total_income() = 0;
  virtual asio::awaitable<std::pair<Json, Json>> get_now_currency_and_net_income() = 0;
};

// The funding hedges built on the second-generation engine, each registered
// under its module name (no runner chooses them by a strategy type).
void register_classes(impl_registry::ImplRegistry& registry);

// The funding report's view of a built strategy that is one of those hedges;
// empty for any other object. A runner that keeps such a hedge stores it in
// process_config.auto_quant_list as it does its own.
std::shared_ptr<FundingHedge> funding_entry(const std::shared_ptr<exceptions::strategy_contract::StrategyContract>& object);

}  // namespace strategy::funding_hedge
