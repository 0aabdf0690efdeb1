// Construction, the order lock, readiness, the configuration from the host's
// parameters, the status record and the live reset.
#include "dao_v2/strategy/triangle_arbitrage/base_tri_arb.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in init_conf; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb {

namespace {

using common::multi_leg::entry_of;
using common::multi_leg::figure_text;
using common::multi_leg::is_price_type;
using common::multi_leg::leg_figure;
using lib::number_util::get_number;

}  // namespace

double leg_number(const Json& leg, const char* key) { return get_number(entry_of(leg, key), 0).value_or(0); }

std::shared_ptr<BaseTriArb> self_of(BaseTriArb& strategy) {
  return std::static_pointer_cast<BaseTriArb>(strategy.shared_from_this());
}

BaseTriArb::BaseTriArb(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : SpreadEngine(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  request_origin = conf::process_config::ProcessConfig::tri_arb_request_origin;
  process_type_name = std::string(PROCESS_TYPE_NAME);
}

std::array<TriLeg, 3> BaseTriArb::legs() {
  return {TriLeg{"primary", primary_config, primary_side, primary_order, primary_dao, primary_identifier,
                 primary_symbol},
          TriLeg{"secondary", secondary_config, secondary_side, secondary_order, secondary_dao, secondary_identifier,
                 secondary_symbol},
          TriLeg{"tertiary", tertiary_config, tertiary_side, tertiary_order, tertiary_dao, tertiary_identifier,
                 tertiary_symbol}};
}

// ---- readiness ----

void BaseTriArb::close_all_order() {
  BaseStrategy::close_all_order();
  if (tertiary_order) tertiary_order->close();
}

bool BaseTriArb::check_state() {
  for (const TriLeg& leg : legs()) {
    api_state = leg.dao->check_api_state();
    if (!api_state) return false;
  }
  return core.run_state;
}

asio::awaitable<bool> BaseTriArb::check_open_state() { co_return check_state(); }

bool BaseTriArb::all_legs_hold() const {
  for (const Json* config : {&primary_config, &secondary_config, &tertiary_config}) {
    if (!(leg_number(*config, "amount") > 0)) return false;
  }
  return true;
}

// ---- configuration ----

asio::awaitable<void> BaseTriArb::init_conf() {
  const auto self = self_of(*this);
  std::exception_ptr failure;
  try {
    if (!params.is_object()) throw std::invalid_argument("triangle parameters are no map");
    auto three = legs();
    for (TriLeg& leg : three) {
      leg.config = entry_of(params, leg.name);
      if (!leg.config.is_object()) throw std::invalid_argument(std::string(leg.name) + " leg is no map");
    }
    for (TriLeg& leg : three) {
      const Json& side = entry_of(leg.config, "side");
      if (side != "bid" && side != "ask") param_error(std::string(leg.name) + ".side");
      leg.side = side.get<std::string>();
    }
    for (TriLeg& leg : three) {
      if (!is_price_type(entry_of(leg.config, "priceType"))) param_error(std::string(leg.name) + ".priceType");
    }

    common::multi_leg::take_run_figures(*this, params);

    std::array<double, 3> leverage{};
    for (std::size_t i = 0; i < three.size(); ++i) {
      auto [value, text] = leg_figure(entry_of(three[i].config, "leverage"), 1);
      if (!(value > 0)) param_error(std::string(three[i].name) + ".leverage");
      three[i].config["leverage"] = std::move(text);
      leverage[i] = value;
    }
    for (const char* key : {"trade", "price", "amount", "sheet"}) {
      for (TriLeg& leg : three) {
        auto [value, text] = leg_figure(entry_of(leg.config, key), 0);
        if (value < 0) param_error(std::string(leg.name) + "." + key);
        leg.config[key] = std::move(text);
      }
    }
    for (TriLeg& leg : three) leg.config["fee"] = leg_figure(entry_of(leg.config, "fee"), 0).second;

    // One leg after the other; the key may be left to the account's default.
    // A leg that names its key has that account's configuration (a contract's
    // position mode) read as it is built: without it no contract order goes out.
    std::weak_ptr<void> owner = weak_from_this();
    for (std::size_t i = 0; i < three.size(); ++i) {
      const bool names_key = !entry_of(three[i].config, "api_key_id").is_null();
      three[i].order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
          engine_context, owner, channel(), three[i].config, request_origin, names_key, order_factory);
      three[i].dao = three[i].order->dao;
      three[i].order->leverage = leverage[i];
    }
    for (TriLeg& leg : three) leg.identifier = leg.order->identifier;
    for (TriLeg& leg : three) {
      const Json& check = entry_of(leg.config, "checkSymbol");
      leg.symbol = check.is_null() ? leg.order->symbol : check;
    }
    for (TriLeg& leg : three) {
      const double over = get_number(entry_of(leg.config, "over"), 0).value_or(0);
      if (over > 0 && over < 0.001) {
        leg.order->bid_taker_slip = lib::number_util::plain_round(1 + over, 6);
        leg.order->ask_taker_slip = lib::number_util::plain_round(1 - over, 6);
      }
    }
    for (TriLeg& leg : three) {
      leg.config["sheetIsCont"] = leg.order->is_cont;
      leg.config["sheetUnit"] = leg.order->pos_unit ? Json(*leg.order->pos_unit) : Json(nullptr);
    }
    conf_loaded = true;
    co_await _init_currency();
    co_await init_strategy_status();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  for (const TriLeg& leg : legs()) {
    if (leg.order) leg.order->close();
  }
  std::rethrow_exception(failure);
}

asio::awaitable<void> BaseTriArb::_init_currency() { co_return; }

asio::awaitable<void> BaseTriArb::init_strategy_status() {
  strategy_status = std::string(conf::strategy_status_constant::RUNNING);
  co_return;
}

namespace {

using InfoRow = runtime::rows::Row<BaseTriArb>;
using T = BaseTriArb;
constexpr InfoRow LEG_ROWS[] = {
    {"primary", runtime::rows::value<T, &T::primary_config>},
    {"secondary", runtime::rows::value<T, &T::secondary_config>},
    {"tertiary", runtime::rows::value<T, &T::tertiary_config>},
};
constexpr InfoRow STATUS_ROWS[] = {
    {"strategyStatus", runtime::rows::value<T, &T::strategy_status>},
};
constexpr auto INFO_ROWS = runtime::rows::join(LEG_ROWS, common::multi_leg::SPREAD_ROWS<T>, STATUS_ROWS);

}  // namespace

asio::awaitable<Json> BaseTriArb::get_info() {
  for (const TriLeg& leg : legs()) {
    if (!leg.symbol.is_null() && leg.config.is_object()) leg.config["checkSymbol"] = leg.symbol;
  }
  co_return runtime::rows::record_of(*this, INFO_ROWS);
}

// ---- the live reset ----

asio::awaitable<void> BaseTriArb::reset_conf(Json params_) {
  const auto self = self_of(*this);
  if (!params_.is_object()) co_return;
  // A value the reset carries is checked; what it leaves out stays as it is,
  // so a start count between 0 and 1 does not refuse every later reset.
  const double now_open_ratio = get_number(entry_of(params_, "openRatio")).value_or(open_ratio);
  const double now_close_ratio = get_number(entry_of(params_, "closeRatio")).value_or(close_ratio);
  const std::optional<double> given_number = get_number(entry_of(params_, "number"));
  if (given_number && *given_number < 1) param_error("number");
  const std::optional<double> given_total = get_number(entry_of(params_, "totalTrade"));
  if (given_total && !(*given_total > 0)) param_error("totalTrade");
  const std::optional<double> given_one = get_number(entry_of(params_, "oneTrade"));
  if (given_one && !(*given_one > 0)) param_error("oneTrade");

  auto three = legs();
  std::array<Json, 3> price_types;
  for (std::size_t i = 0; i < three.size(); ++i) {
    const Json& given = entry_of(entry_of(params_, three[i].name), "priceType");
    price_types[i] = given.is_null() ? entry_of(three[i].config, "priceType") : given;
    if (!is_price_type(price_types[i])) param_error(std::string(three[i].name) + ".priceType");
  }

  open_ratio = now_open_ratio;
  close_ratio = now_close_ratio;
  if (given_number) number = *given_number;
  if (given_total) total_trade = *given_total;
  if (given_one) one_trade = *given_one;
  for (std::size_t i = 0; i < three.size(); ++i) {
    if (three[i].config.is_object()) three[i].config["priceType"] = price_types[i];
  }
  co_await _init_currency();
}

}  // namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb
