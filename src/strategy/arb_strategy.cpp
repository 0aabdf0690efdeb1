#include "strategy/arb_strategy.h"

#include <algorithm>
#include <stdexcept>

#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/arbitrage/futures_coin.h"
#include "dao_v2/strategy/arbitrage/futures_usdt.h"
#include "dao_v2/strategy/arbitrage/futures_usdt_coin.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"
#include "dao_v2/strategy/arbitrage/reverse_spot_future_coin.h"
#include "dao_v2/strategy/arbitrage/reverse_spot_future_usdt.h"
#include "dao_v2/strategy/arbitrage/spot_spot_hedge.h"
#include "dao_v2/strategy/arbitrage/statistical_spot.h"
#include "exceptions/common_exception.h"
#include "lib/value_text.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"

namespace strategy::arb_strategy {

namespace {

using empt_strategy_v1::is_contract;
using empt_strategy_v1::lowered_text;
using empt_strategy_v1::value_of;
using exceptions::common_exception::CommonException;

bool is_dollar(const std::string& currency) {
  return std::find(support_currency.begin(), support_currency.end(), currency) != support_currency.end();
}

// The first-named record's base-coin type is set and equals the other's.
bool base_types_match(const Json& first, const Json& other) { return !first.is_null() && first == other; }

// ---- both legs spot

struct SpotSpotFacts {
  bool same_coin;
  bool currency_ok;  // the same quote, or both quotes dollar
};
struct SpotSpotRule {
  std::string_view id;
  bool (*when)(const SpotSpotFacts&);
  std::string_view class_name;
};
constexpr std::array<SpotSpotRule, 3> SPOT_SPOT_RULES{{
    {"A1", [](const SpotSpotFacts& f) { return f.same_coin && f.currency_ok; }, SPOT_SPOT_HEDGE},
    {"A2", [](const SpotSpotFacts& f) { return !f.same_coin && f.currency_ok; }, STATISTICAL_SPOT},
    {"A3", [](const SpotSpotFacts&) { return true; }, ""},
}};

// ---- one spot leg X, one contract leg F

struct SpotContractFacts {
  bool base_match;        // X's base-coin type set and equal to F's
  bool unit_is_coin;      // F counted in coins
  bool unit_is_currency;  // F counted in its quote currency
  bool currency_ok;       // F's quote equals X's, or both dollar
  bool spot_dollar;
  bool both_dollar;
};
struct SpotContractRule {
  std::string_view id;
  bool (*when)(const SpotContractFacts&);
  std::string_view positive;  // the spot leg buys
  std::string_view reverse;   // the spot leg sells
};
constexpr std::array<SpotContractRule, 5> SPOT_CONTRACT_RULES{{
    {"B1", [](const SpotContractFacts& f) { return f.base_match && f.unit_is_coin && f.currency_ok; },
     POSITIVE_SPOT_FUTURE_USDT, REVERSE_SPOT_FUTURE_USDT},
    {"B2", [](const SpotContractFacts& f) { return f.base_match && f.unit_is_currency && f.spot_dollar; },
     POSITIVE_SPOT_FUTURE_COIN, REVERSE_SPOT_FUTURE_COIN},
    {"B3", [](const SpotContractFacts& f) { return f.base_match; }, "", ""},
    {"B4", [](const SpotContractFacts& f) { return !f.base_match && f.both_dollar && f.unit_is_coin; },
     POSITIVE_SPOT_FUTURE_USDT, REVERSE_SPOT_FUTURE_USDT},
    {"B5", [](const SpotContractFacts&) { return true; }, "", ""},
}};

// ---- both legs contracts

struct ContractFacts {
  bool base_match;  // P's base-coin type set and equal to S's
  bool primary_in_coin;
  bool primary_in_currency;
  bool secondary_in_coin;
  bool secondary_in_currency;
  bool same_currency;  // exactly: no dollar leniency between two contracts
};
struct ContractRule {
  std::string_view id;
  bool (*when)(const ContractFacts&);
  std::string_view class_name;
  std::optional<bool> is_equal_amount;  // absent: the class's own default
};
constexpr std::array<ContractRule, 6> CONTRACT_RULES{{
    {"D1", [](const ContractFacts& f) { return f.base_match && f.primary_in_currency && f.secondary_in_currency; },
     FUTURES_COIN, std::nullopt},
    {"D2", [](const ContractFacts& f) { return f.base_match && f.primary_in_coin && f.secondary_in_coin; },
     FUTURES_USDT, std::nullopt},
    {"D3", [](const ContractFacts& f) { return f.base_match && f.primary_in_coin && f.secondary_in_currency; },
     FUTURES_USDT_COIN, false},
    {"D4", [](const ContractFacts& f) { return f.base_match && f.primary_in_currency && f.secondary_in_coin; },
     FUTURES_USDT_COIN, false},
    {"D5",
     [](const ContractFacts& f) {
       return !f.base_match && f.same_currency && f.primary_in_coin && f.secondary_in_coin;
     },
     FUTURES_USDT, false},
    {"D6", [](const ContractFacts&) { return true; }, "", std::nullopt},
}};

template <class Rules, class Facts>
const auto& first_match(const Rules& rules, const Facts& facts) {
  for (const auto& rule : rules) {
    if (rule.when(facts)) return rule;
  }
  return rules.back();
}

ArbChoice choose_spot_spot(const Json& primary, const Json& secondary) {
  const std::string p_coin = lowered_text(primary, "coin");
  const std::string p_currency = lowered_text(primary, "currency");
  const std::string s_coin = lowered_text(secondary, "coin");
  const std::string s_currency = lowered_text(secondary, "currency");
  const SpotSpotFacts facts{
      .same_coin = p_coin == s_coin,
      .currency_ok = p_currency == s_currency || (is_dollar(p_currency) && is_dollar(s_currency)),
  };
  const SpotSpotRule& rule = first_match(SPOT_SPOT_RULES, facts);
  return ArbChoice{std::string(rule.id), std::string(rule.class_name), std::nullopt};
}

ArbChoice choose_spot_contract(const Json& spot, const Json& contract, bool has_contract, bool is_positive) {
  const std::string x_currency = lowered_text(spot, "currency");
  lowered_text(spot, "coin");  // read though no rule compares the coins
  const Json x_base = value_of(spot, "base_coin_type");
  if (!has_contract) return ArbChoice{"none", "", std::nullopt};
  const std::string f_currency = lowered_text(contract, "currency");
  const std::string f_unit = lowered_text(contract, "unit");
  const std::string f_coin = lowered_text(contract, "coin");
  const Json f_base = value_of(contract, "base_coin_type");
  const SpotContractFacts facts{
      .base_match = base_types_match(x_base, f_base),
      .unit_is_coin = f_unit == f_coin,
      .unit_is_currency = f_unit == f_currency,
      .currency_ok = f_currency == x_currency || (is_dollar(f_currency) && is_dollar(x_currency)),
      .spot_dollar = is_dollar(x_currency),
      .both_dollar = is_dollar(f_currency) && is_dollar(x_currency),
  };
  const SpotContractRule& rule = first_match(SPOT_CONTRACT_RULES, facts);
  return ArbChoice{std::string(rule.id), std::string(is_positive ? rule.positive : rule.reverse), std::nullopt};
}

ArbChoice choose_contract_contract(const Json& primary, const Json& secondary) {
  const std::string p_currency = lowered_text(primary, "currency");
  const std::string p_coin = lowered_text(primary, "coin");
  const std::string p_unit = lowered_text(primary, "unit");
  const std::string s_currency = lowered_text(secondary, "currency");
  const std::string s_coin = lowered_text(secondary, "coin");
  const std::string s_unit = lowered_text(secondary, "unit");
  const Json p_base = value_of(primary, "base_coin_type");
  const Json s_base = value_of(secondary, "base_coin_type");
  const ContractFacts facts{
      .base_match = base_types_match(p_base, s_base),
      .primary_in_coin = p_unit == p_coin,
      .primary_in_currency = p_unit == p_currency,
      .secondary_in_coin = s_unit == s_coin,
      .secondary_in_currency = s_unit == s_currency,
      .same_currency = p_currency == s_currency,
  };
  const ContractRule& rule = first_match(CONTRACT_RULES, facts);
  return ArbChoice{std::string(rule.id), std::string(rule.class_name), rule.is_equal_amount};
}

// A leg's side: exactly "bid" or "ask".
bool valid_side(const Json& side) {
  return side == std::string(conf::constant_config::SIDE_BID) || side == std::string(conf::constant_config::SIDE_ASK);
}

// A leg given but not as a map cannot be read: not a parameter error.
const Json& leg_map(const Json& leg, const char* name) {
  if (!leg.is_object()) throw std::invalid_argument(std::string("leg is no map: ") + name);
  return leg;
}

using dao_v2::strategy::arbitrage::arbitrage_base::ArbitrageBase;

// An arbitrage as its runner drives it, with the host's manual position command.
class ArbitrageLink : public base_strategy_link::StrategyContractLink, public impl_registry::OptionalOperations {
 public:
  explicit ArbitrageLink(std::shared_ptr<ArbitrageBase> made) : StrategyContractLink(made), arbitrage(std::move(made)) {}
  asio::awaitable<void> close_position(Json params_) override {
    const auto held = arbitrage;
    co_await held->close_position(std::move(params_));
  }
  const std::shared_ptr<ArbitrageBase> arbitrage;
};

}  // namespace

void add_arbitrage_kind(impl_registry::ImplRegistry& registry, std::string class_name, ArbKindConstructor construct) {
  registry.add(
      std::move(class_name),
      [construct = std::move(construct)](const impl_registry::ConstructionArgs& args) -> impl_registry::ImplementationPtr {
        Json strategy_id = args.strategy_id ? *args.strategy_id : Json(nullptr);
        std::shared_ptr<ArbitrageBase> made = construct(args.params, args.strategy_master(), std::move(strategy_id));
        if (!made) return nullptr;
        const Json equal_amount = args.options.is_object() ? args.options.value("is_equal_amount", Json()) : Json();
        if (equal_amount.is_boolean()) made->is_equal_amount = equal_amount.get<bool>();
        return std::make_shared<ArbitrageLink>(std::move(made));
      },
      [](strategy_base::StrategyContract& object, strategy_base::ChannelPtr channel) {
        static_cast<ArbitrageLink&>(object).strategy->conn_dao = channel;
      });
}

void register_classes(impl_registry::ImplRegistry& registry) {
  namespace arbitrage = dao_v2::strategy::arbitrage;
  add_arbitrage_kind<arbitrage::positive_spot_future_usdt::PositiveSpotFutureUsdt>(
      registry, std::string(POSITIVE_SPOT_FUTURE_USDT));
  add_arbitrage_kind<arbitrage::positive_spot_future_coin::PositiveSpotFutureCoin>(
      registry, std::string(POSITIVE_SPOT_FUTURE_COIN));
  add_arbitrage_kind<arbitrage::reverse_spot_future_usdt::ReverseSpotFutureUsdt>(
      registry, std::string(REVERSE_SPOT_FUTURE_USDT));
  add_arbitrage_kind<arbitrage::reverse_spot_future_coin::ReverseSpotFutureCoin>(
      registry, std::string(REVERSE_SPOT_FUTURE_COIN));
  add_arbitrage_kind<arbitrage::futures_usdt::FuturesUsdt>(registry, std::string(FUTURES_USDT));
  add_arbitrage_kind<arbitrage::futures_coin::FuturesCoin>(registry, std::string(FUTURES_COIN));
  add_arbitrage_kind<arbitrage::futures_usdt_coin::FuturesUsdtCoin>(registry, std::string(FUTURES_USDT_COIN));
  add_arbitrage_kind<arbitrage::spot_spot_hedge::SpotSpotHedge>(registry, std::string(SPOT_SPOT_HEDGE));
  add_arbitrage_kind<arbitrage::statistical_spot::StatisticalSpot>(registry, std::string(STATISTICAL_SPOT));
}

ArbChoice choose_class(const Json& primary, const Json& secondary, std::string_view primary_side) {
  const std::string p_type = lowered_text(primary, "type");
  const std::string s_type = lowered_text(secondary, "type");
  if (p_type == "spot" && s_type == "spot") return choose_spot_spot(primary, secondary);
  // The positive classes serve a spot leg that buys.
  if (p_type == "spot") {
    const bool is_positive = primary_side == conf::constant_config::SIDE_BID;
    return choose_spot_contract(primary, secondary, is_contract(s_type), is_positive);
  }
  if (s_type == "spot") {
    const bool is_positive = primary_side == conf::constant_config::SIDE_ASK;
    return choose_spot_contract(secondary, primary, is_contract(p_type), is_positive);
  }
  if (is_contract(p_type) && is_contract(s_type)) return choose_contract_contract(primary, secondary);
  return ArbChoice{"none", "", std::nullopt};
}

ArbStrategy::ArbStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                         Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> ArbStrategy::prepare(bool) {
  const Json primary_conf = value_of(params, "primary");
  const Json secondary_conf = value_of(params, "secondary");
  if (primary_conf.is_null()) param_error("primary");
  if (secondary_conf.is_null()) param_error("secondary");
  const Json primary_identifier = value_of(leg_map(primary_conf, "primary"), "identifier");
  if (primary_identifier.is_null()) param_error("primary.identifier");
  const Json secondary_identifier = value_of(leg_map(secondary_conf, "secondary"), "identifier");
  if (secondary_identifier.is_null()) param_error("secondary.identifier");
  const Json primary_side = value_of(primary_conf, "side");
  if (!valid_side(primary_side)) param_error("primary.side");
  const Json secondary_side = value_of(secondary_conf, "side");
  if (!valid_side(secondary_side)) param_error("secondary.side");
  if (primary_side == secondary_side) {
    throw CommonException({.message = std::string(THE_SAME_ORDER_SIDE_MSG),
                           .code = conf::log_code::THE_SAME_ORDER_SIDE,
                           .log_key = std::string(conf::log_key::THE_SAME_ORDER_SIDE)});
  }

  const Json primary_record = co_await pair_config(lib::value_text::str(primary_identifier));
  if (primary_record.is_null()) throw empt_strategy_v1::trading_conf_error(primary_identifier);
  const Json secondary_record = co_await pair_config(lib::value_text::str(secondary_identifier));
  if (secondary_record.is_null()) throw empt_strategy_v1::trading_conf_error(secondary_identifier);

  const ArbChoice choice = choose_class(primary_record, secondary_record, primary_side.get_ref<const std::string&>());
  if (choice.class_name.empty()) throw empt_strategy_v1::strategy_not_support();
  Json options = Json::object();
  if (choice.is_equal_amount) options["is_equal_amount"] = *choice.is_equal_amount;
  co_await build_implementation(choice.class_name, std::move(options));
}

asio::awaitable<void> ArbStrategy::handler_other(Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  if (value_of(params_, "method") != std::string(CLOSE_POSITION_METHOD)) throw impl_registry::not_support_method();
  auto implementation = strategy;
  co_await impl_registry::optional_operations(*implementation).close_position(std::move(params_));
}

}  // namespace strategy::arb_strategy
