#include "strategy/three_strategy.h"

#include <algorithm>
#include <stdexcept>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao/coin.h"
#include "dao_v2/strategy/binance.h"
#include "dao_v2/strategy/first_gen/hedging_futures_coin.h"
#include "dao_v2/strategy/first_gen/hedging_futures_usdt.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_usdt.h"
#include "dao_v2/strategy/first_gen/hedging_usdt_coin.h"
#include "dao_v2/strategy/okex.h"
#include "exceptions/common_exception.h"
#include "lib/value_text.h"
#include "strategy/arb_strategy.h"
#include "strategy/empt_strategy_v1.h"

namespace strategy::three_strategy {

namespace {

using empt_strategy_v1::lowered_text;
using empt_strategy_v1::value_of;
using exceptions::common_exception::CommonException;

bool is_usd(const std::string& currency) {
  return std::find(allow_currency_list.begin(), allow_currency_list.end(), currency) != allow_currency_list.end();
}

std::string market_of(const Json& record) {
  const Json market = value_of(record, "market");
  return market.is_null() ? "" : lib::value_text::str(market);
}

// ---- which leg is the spot leg

enum class Legs { primary_spot, secondary_spot, two_contracts, none };
struct LegRule {
  std::string_view id;
  bool (*when)(const std::string& primary_type, const std::string& secondary_type);
  Legs legs;
};
// Types lower-cased; a spot primary wins over a spot secondary; the last row matches anything.
constexpr std::array<LegRule, 4> LEG_RULES{{
    {"spot primary", [](const std::string& p, const std::string&) { return p == "spot"; }, Legs::primary_spot},
    {"spot secondary", [](const std::string&, const std::string& s) { return s == "spot"; }, Legs::secondary_spot},
    {"two contracts",
     [](const std::string& p, const std::string& s) {
       return empt_strategy_v1::is_contract(p) && empt_strategy_v1::is_contract(s);
     },
     Legs::two_contracts},
    {"no spot, not two contracts", [](const std::string&, const std::string&) { return true; }, Legs::none},
}};

// ---- a spot leg against a contract

struct SpotContractFacts {
  bool swap;  // else a delivery future
  bool positive;
  bool margin;
  bool base_match;
  bool unit_is_coin;
  bool unit_is_currency;
  bool currencies_equal;
  bool both_usd;
  bool same_market;
  std::string spot_market;
};
struct SpotContractRule {
  std::string_view id;
  bool (*when)(const SpotContractFacts&);
  std::string_view class_name;
  bool spot_currency_argument;
};
// First matching row wins, and each row relies on the earlier ones having
// failed: past the quote tests a USDT-margined contract's quotes are equal or
// both dollars, and past the reverse quote test a reverse swap's are equal.
constexpr std::array<SpotContractRule, 16> SPOT_CONTRACT_RULES{{
    {"base types differ", [](const SpotContractFacts& f) { return !f.base_match; }, "", false},
    {"usdt swap, quotes differ",
     [](const SpotContractFacts& f) { return f.swap && f.unit_is_coin && !f.currencies_equal && !f.both_usd; }, "",
     false},
    {"positive usdt swap", [](const SpotContractFacts& f) { return f.swap && f.unit_is_coin && f.positive; },
     HEDGING_POSITIVE_SPOT_SWAP_USDT, false},
    {"reverse usdt swap, quotes differ",
     [](const SpotContractFacts& f) { return f.swap && f.unit_is_coin && !f.currencies_equal; }, "", false},
    {"reverse margin swap on binance",
     [](const SpotContractFacts& f) {
       return f.swap && f.unit_is_coin && f.margin && f.same_market && f.spot_market == "binance";
     },
     BINANCE_REVERSE_MARGIN_SWAP_USDT, true},
    {"reverse margin swap on okex",
     [](const SpotContractFacts& f) {
       return f.swap && f.unit_is_coin && f.margin && f.same_market && f.spot_market == "okex";
     },
     OKEX_REVERSE_MARGIN_SWAP_USDT, true},
    {"reverse margin swap elsewhere", [](const SpotContractFacts& f) { return f.swap && f.unit_is_coin && f.margin; },
     "", false},
    {"reverse usdt swap", [](const SpotContractFacts& f) { return f.swap && f.unit_is_coin; },
     HEDGING_REVERSE_SPOT_SWAP_USDT, false},
    {"positive coin swap", [](const SpotContractFacts& f) { return f.swap && f.unit_is_currency && f.positive; },
     HEDGING_POSITIVE_SPOT_SWAP_COIN, false},
    {"reverse coin swap", [](const SpotContractFacts& f) { return f.swap && f.unit_is_currency; },
     HEDGING_REVERSE_SPOT_SWAP_COIN, false},
    {"usdt future, quotes differ",
     [](const SpotContractFacts& f) { return !f.swap && f.unit_is_coin && !f.currencies_equal && !f.both_usd; }, "",
     false},
    {"positive usdt future", [](const SpotContractFacts& f) { return !f.swap && f.unit_is_coin && f.positive; },
     HEDGING_POSITIVE_SPOT_FUTURE_USDT, false},
    {"reverse usdt future", [](const SpotContractFacts& f) { return !f.swap && f.unit_is_coin; },
     HEDGING_REVERSE_SPOT_FUTURE_USDT, false},
    {"positive coin future", [](const SpotContractFacts& f) { return !f.swap && f.unit_is_currency && f.positive; },
     HEDGING_POSITIVE_SPOT_FUTURE_COIN, false},
    {"reverse coin future", [](const SpotContractFacts& f) { return !f.swap && f.unit_is_currency; },
     HEDGING_REVERSE_SPOT_FUTURE_COIN, false},
    {"contract in neither", [](const SpotContractFacts&) { return true; }, "", false},
}};

// ---- two contracts

struct ContractFacts {
  bool primary_in_currency;
  bool primary_in_coin;
  bool secondary_in_currency;
  bool secondary_in_coin;
};
struct ContractRule {
  std::string_view id;
  bool (*when)(const ContractFacts&);
  std::string_view class_name;
};
// Only for equal base types; first matching row wins.
constexpr std::array<ContractRule, 4> CONTRACT_RULES{{
    {"two coin-margined", [](const ContractFacts& f) { return f.primary_in_currency && f.secondary_in_currency; },
     HEDGING_FUTURES_COIN},
    {"two usdt-margined", [](const ContractFacts& f) { return f.primary_in_coin && f.secondary_in_coin; },
     HEDGING_FUTURES_USDT},
    {"usdt then coin", [](const ContractFacts& f) { return f.primary_in_coin && f.secondary_in_currency; },
     HEDGING_USDT_COIN},
    {"coin then usdt", [](const ContractFacts& f) { return f.primary_in_currency && f.secondary_in_coin; },
     HEDGING_USDT_COIN},
}};

[[noreturn]] void sides_not_opposite() {
  throw CommonException({.message = std::string(arb_strategy::THE_SAME_ORDER_SIDE_MSG),
                         .code = conf::log_code::THE_SAME_ORDER_SIDE,
                         .log_key = std::string(conf::log_key::THE_SAME_ORDER_SIDE)});
}

ThreeChoice spot_against_contract(const Json& spot_leg, const Json& spot_conf, const Json& contract_conf,
                                  const std::string& contract_type, bool spot_is_primary, const Json& primary_side,
                                  const Json& secondary_side) {
  const bool margin = value_of(spot_leg, "trade_type") == "margin";
  bool positive = false;
  if (primary_side == "ask" && secondary_side == "bid") {
    positive = !spot_is_primary;
  } else if (primary_side == "bid" && secondary_side == "ask") {
    positive = spot_is_primary;
  } else {
    sides_not_opposite();
  }
  const std::string spot_currency = lowered_text(spot_conf, "currency");
  const Json spot_base = value_of(spot_conf, "base_coin_type");
  const std::string spot_market = market_of(spot_conf);
  const bool swap = contract_type == "swap";
  if (!swap && contract_type != "future") return ThreeChoice{"no contract", ""};

  const std::string currency = lowered_text(contract_conf, "currency");
  const std::string unit = lowered_text(contract_conf, "unit");
  const std::string coin = lowered_text(contract_conf, "coin");
  const Json contract_base = value_of(contract_conf, "base_coin_type");
  const std::string contract_market = swap ? market_of(contract_conf) : "";
  const SpotContractFacts facts{
      .swap = swap,
      .positive = positive,
      .margin = margin,
      .base_match = !spot_base.is_null() && spot_base == contract_base,
      .unit_is_coin = unit == coin,
      .unit_is_currency = unit == currency,
      .currencies_equal = spot_currency == currency,
      .both_usd = is_usd(spot_currency) && is_usd(currency),
      .same_market = swap && contract_market == spot_market,
      .spot_market = spot_market,
  };
  for (const SpotContractRule& rule : SPOT_CONTRACT_RULES) {
    if (!rule.when(facts)) continue;
    ThreeChoice choice{std::string(rule.id), std::string(rule.class_name)};
    if (rule.spot_currency_argument) choice.options["spot_currency"] = spot_currency;
    return choice;
  }
  return ThreeChoice{"contract in neither", ""};
}

ThreeChoice contract_against_contract(const Json& primary_conf, const Json& secondary_conf) {
  const std::string p_currency = lowered_text(primary_conf, "currency");
  const std::string p_coin = lowered_text(primary_conf, "coin");
  const std::string p_unit = lowered_text(primary_conf, "unit");
  const std::string s_currency = lowered_text(secondary_conf, "currency");
  const std::string s_coin = lowered_text(secondary_conf, "coin");
  const std::string s_unit = lowered_text(secondary_conf, "unit");
  const Json p_base = value_of(primary_conf, "base_coin_type");
  const Json s_base = value_of(secondary_conf, "base_coin_type");
  if (p_base.is_null() || p_base != s_base) return ThreeChoice{"contract base types differ", ""};
  const ContractFacts facts{
      .primary_in_currency = p_unit == p_currency,
      .primary_in_coin = p_unit == p_coin,
      .secondary_in_currency = s_unit == s_currency,
      .secondary_in_coin = s_unit == s_coin,
  };
  for (const ContractRule& rule : CONTRACT_RULES) {
    if (rule.when(facts)) return ThreeChoice{std::string(rule.id), std::string(rule.class_name)};
  }
  return ThreeChoice{"contracts in neither", ""};
}

// A margin hedge built with the runner's spot currency.
template <class Kind>
void add_margin_hedge(impl_registry::ImplRegistry& registry, std::string_view name) {
  registry.add_class<Kind>(std::string(name), [](const impl_registry::ConstructionArgs& args) {
    const Json spot_currency = args.options.is_object() ? args.options.value("spot_currency", Json()) : Json();
    return std::make_shared<Kind>(args.params, args.strategy_master(), spot_currency);
  });
}

// A hedge of the pair template under `name`, built from the runner's
// parameters and master and the class's own `args`.
template <class Kind, class... Args>
void add_pair_hedge(impl_registry::ImplRegistry& registry, std::string_view name, Args... args) {
  registry.add_class<Kind>(std::string(name), [args...](const impl_registry::ConstructionArgs& made) {
    return std::make_shared<Kind>(made.params, made.strategy_master(), args...);
  });
}

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  add_margin_hedge<dao_v2::strategy::binance::HedgingReverseMarginSwapUsdt>(registry, BINANCE_REVERSE_MARGIN_SWAP_USDT);
  add_margin_hedge<dao_v2::strategy::okex::HedgingReverseMarginSwapUsdt>(registry, OKEX_REVERSE_MARGIN_SWAP_USDT);
  namespace positive_usdt = dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt;
  namespace reverse_coin = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin;
  namespace positive_coin = dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin;
  namespace reverse_usdt = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt;
  // The twins on a delivery contract are the same classes.
  add_pair_hedge<positive_usdt::HedgingPositiveSpotSwapUsdt>(registry, HEDGING_POSITIVE_SPOT_SWAP_USDT,
                                                              positive_usdt::SWAP_SET_UP_ERROR);
  add_pair_hedge<positive_usdt::HedgingPositiveSpotSwapUsdt>(registry, HEDGING_POSITIVE_SPOT_FUTURE_USDT,
                                                              positive_usdt::FUTURE_SET_UP_ERROR);
  add_pair_hedge<reverse_coin::HedgingReverseSpotSwapCoin>(registry, HEDGING_REVERSE_SPOT_SWAP_COIN);
  add_pair_hedge<reverse_coin::HedgingReverseSpotSwapCoin>(registry, HEDGING_REVERSE_SPOT_FUTURE_COIN);
  add_pair_hedge<positive_coin::HedgingPositiveSpotSwapCoin>(registry, HEDGING_POSITIVE_SPOT_SWAP_COIN);
  add_pair_hedge<positive_coin::HedgingPositiveSpotSwapCoin>(registry, HEDGING_POSITIVE_SPOT_FUTURE_COIN);
  add_pair_hedge<reverse_usdt::HedgingReverseSpotSwapUsdt>(registry, HEDGING_REVERSE_SPOT_SWAP_USDT);
  add_pair_hedge<reverse_usdt::HedgingReverseSpotSwapUsdt>(registry, HEDGING_REVERSE_SPOT_FUTURE_USDT);
  // The hedges of two contracts, on perpetuals or delivery contracts alike.
  namespace futures_usdt = dao_v2::strategy::first_gen::hedging_futures_usdt;
  namespace futures_coin = dao_v2::strategy::first_gen::hedging_futures_coin;
  namespace usdt_coin = dao_v2::strategy::first_gen::hedging_usdt_coin;
  add_pair_hedge<futures_usdt::HedgingFuturesUsdt>(registry, HEDGING_FUTURES_USDT);
  add_pair_hedge<futures_coin::HedgingFuturesCoin>(registry, HEDGING_FUTURES_COIN);
  add_pair_hedge<usdt_coin::HedgingUsdtCoin>(registry, HEDGING_USDT_COIN);
}

ThreeChoice choose_class(const Json& params, const Json& primary_conf, const Json& secondary_conf) {
  const Json primary = value_of(params, "primary");
  const Json secondary = value_of(params, "secondary");
  const Json primary_side = value_of(primary, "side");
  const Json secondary_side = value_of(secondary, "side");
  const std::string primary_type = lowered_text(primary_conf, "type");
  const std::string secondary_type = lowered_text(secondary_conf, "type");
  const LegRule* rule = nullptr;
  for (const LegRule& candidate : LEG_RULES) {
    if (candidate.when(primary_type, secondary_type)) {
      rule = &candidate;
      break;
    }
  }
  switch (rule->legs) {
    case Legs::primary_spot:
      return spot_against_contract(primary, primary_conf, secondary_conf, secondary_type, true, primary_side,
                                   secondary_side);
    case Legs::secondary_spot:
      return spot_against_contract(secondary, secondary_conf, primary_conf, primary_type, false, primary_side,
                                   secondary_side);
    case Legs::two_contracts:
      return contract_against_contract(primary_conf, secondary_conf);
    case Legs::none:
      break;
  }
  return ThreeChoice{std::string(rule->id), ""};
}

ThreeStrategy::ThreeStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                             Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : StrategyBase(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                   master_) {}

asio::awaitable<std::pair<bool, std::string>> ThreeStrategy::init(bool is_continue) {
  auto self = shared_from_this();
  const Json primary = value_of(params, "primary");
  const Json secondary = value_of(params, "secondary");
  if (primary.is_null()) param_error("primary");
  if (secondary.is_null()) param_error("secondary");
  for (const char* leg : {"primary", "secondary"}) {
    if (!value_of(params, leg).is_object()) throw std::invalid_argument(std::string("leg is no map: ") + leg);
  }
  const Json primary_identifier = value_of(primary, "identifier");
  if (primary_identifier.is_null()) param_error("primary.identifier");
  const Json secondary_identifier = value_of(secondary, "identifier");
  if (secondary_identifier.is_null()) param_error("secondary.identifier");
  if (value_of(primary, "side").is_null()) param_error("primary.side");
  if (value_of(secondary, "side").is_null()) param_error("secondary.side");

  auto channel = conn_dao;
  const dao::coin::PairConfig primary_record =
      co_await dao::coin::Coin::get_conf_by_identifier(engine_context(), channel,
                                                       lib::value_text::str(primary_identifier));
  if (!primary_record || !primary_record->is_object()) {
    throw empt_strategy_v1::trading_conf_error(primary_identifier, conf::process_status_constant::ERROR);
  }
  const dao::coin::PairConfig secondary_record =
      co_await dao::coin::Coin::get_conf_by_identifier(engine_context(), channel,
                                                       lib::value_text::str(secondary_identifier));
  if (!secondary_record || !secondary_record->is_object()) {
    throw empt_strategy_v1::trading_conf_error(secondary_identifier, conf::process_status_constant::ERROR);
  }
  const ThreeChoice choice = choose_class(params, *primary_record, *secondary_record);
  if (choice.class_name.empty()) throw empt_strategy_v1::strategy_not_support();
  co_await impl_registry::build_for(*implementations, self, choice.class_name, choice.options,
                                    impl_registry::IdArgument::none, is_continue);
  co_return std::pair<bool, std::string>{true, ""};
}

asio::awaitable<void> ThreeStrategy::reset_strategy_conf(Json params_) {
  co_await empt_strategy_v1::forward_reset(shared_from_this(), std::move(params_));
}

}  // namespace strategy::three_strategy
