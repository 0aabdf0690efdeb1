#include "strategy/auto_one_strategy.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/process_status_constant.h"
#include "dao/coin.h"
#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_usdt.h"
#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/auto_for_one/okex/hedging_positive_spot_swap_usdt.h"
#include "exceptions/common_exception.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"
#include "strategy/arb_strategy.h"
#include "strategy/empt_strategy_v1.h"
#include "strategy/one_click_entry.h"

namespace strategy::auto_one_strategy {

namespace {

using conf::process_config::ProcessConfig;
using empt_strategy_v1::lowered_text;
using empt_strategy_v1::strategy_not_support;
using empt_strategy_v1::value_of;
using exceptions::common_exception::CommonException;

using LockTable = std::map<std::string, std::map<std::string, std::string>>;

// A key the host must send; its absence is no parameter error of the system's own.
const Json& required(const Json& map, const char* key) {
  if (!map.is_object()) throw std::invalid_argument(std::string("no map holding ") + key);
  const auto found = map.find(key);
  if (found == map.end()) throw std::invalid_argument(std::string("missing ") + key);
  return *found;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return text;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether the spot leg buys, from the two legs' sides; the pair that makes
// the spot leg buy comes first. Sides that are not opposite are refused.
bool spot_buys(const Json& params, std::string_view positive_primary, std::string_view positive_secondary) {
  const Json& primary_side = required(required(params, "primary"), "side");
  const Json& secondary_side = required(required(params, "secondary"), "side");
  const std::string first(positive_primary);
  const std::string second(positive_secondary);
  if (primary_side == first && secondary_side == second) return true;
  if (primary_side == second && secondary_side == first) return false;
  throw CommonException({.message = std::string(arb_strategy::THE_SAME_ORDER_SIDE_MSG),
                         .code = conf::log_code::THE_SAME_ORDER_SIDE,
                         .log_key = std::string(conf::log_key::THE_SAME_ORDER_SIDE)});
}

std::string hedge_class(bool positive, const std::optional<std::string>& market, std::string_view binance,
                        std::string_view okex) {
  if (!positive || !market) return "";
  if (*market == BINANCE_MARKET) return std::string(binance);
  if (*market == OKEX_MARKET) return std::string(okex);
  return "";
}

CommonException only_run_one(const std::string& coin_key) {
  const std::string coin = upper(coin_key);
  return CommonException({.message = lib::pyformat(ONLY_RUN_ONE_MSG, coin),
                          .code = conf::log_code::ONLY_RUN_ONE,
                          .log_key = std::string(conf::log_key::ONLY_RUN_ONE),
                          .params = Json{{"coin", coin}}});
}

LockTable* lock_table(ProcessConfig& config, const std::string& market) {
  if (market == BINANCE_MARKET) return &config.binance_auto_list;
  if (market == OKEX_MARKET) return &config.okex_auto_list;
  return nullptr;
}

void fill(Json& info, const char* key, Json value) {
  if (value_of(info, key).is_null()) info[key] = std::move(value);
}

// A product class of the one-click hedges under its runner's name.
template <class Product>
void add_hedge(impl_registry::ImplRegistry& registry, std::string_view name) {
  using Hedge = one_click_entry::AutoHedgeOf<Product>;
  registry.add_class<Hedge>(std::string(name), [](const impl_registry::ConstructionArgs& args) {
    return std::make_shared<Hedge>(args.params, args.strategy_master());
  });
}

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  namespace binance = dao_v2::strategy::auto_for_one::binance;
  add_hedge<binance::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt>(registry, BINANCE_SPOT_SWAP_USDT);
  add_hedge<binance::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin>(registry, BINANCE_SPOT_SWAP_COIN);
  namespace okex = dao_v2::strategy::auto_for_one::okex;
  add_hedge<okex::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt>(registry, OKEX_SPOT_SWAP_USDT);
  add_hedge<okex::hedging_positive_spot_swap_coin::HedgingPositiveSpotSwapCoin>(registry, OKEX_SPOT_SWAP_COIN);
}

AutoOneChoice choose_class(const Json& params, const Json& primary_conf, const Json& secondary_conf) {
  AutoOneChoice choice;
  const Json market = value_of(primary_conf, "market");
  if (market != value_of(secondary_conf, "market")) return choice;

  const std::string primary_type = lowered_text(primary_conf, "type");
  const std::string secondary_type = lowered_text(secondary_conf, "type");
  const Json* spot = nullptr;
  const Json* swap = nullptr;
  bool positive = true;
  if (primary_type == "spot") {
    positive = spot_buys(params, conf::constant_config::SIDE_BID, conf::constant_config::SIDE_ASK);
    spot = &primary_conf;
    if (secondary_type == "swap") swap = &secondary_conf;
  } else if (secondary_type == "spot") {
    positive = spot_buys(params, conf::constant_config::SIDE_ASK, conf::constant_config::SIDE_BID);
    spot = &secondary_conf;
    if (primary_type == "swap") swap = &primary_conf;
  }
  if (!spot || !swap) return choice;

  const std::string spot_currency = lowered_text(*spot, "currency");
  const Json spot_base = value_of(*spot, "base_coin_type");
  const std::string swap_currency = lowered_text(*swap, "currency");
  const std::string swap_unit = lowered_text(*swap, "unit");
  const std::string swap_coin = lowered_text(*swap, "coin");
  const Json swap_base = value_of(*swap, "base_coin_type");
  if (spot_base.is_null() || spot_base != swap_base) return choice;
  choice.coin_key = swap_coin;
  if (!market.is_null()) choice.market = lib::value_text::str(market);

  // A swap counted in its coin is USDT-margined; only when it is not is the
  // coin-margined group asked.
  if (swap_unit == swap_coin && swap_currency == spot_currency) {
    choice.class_name = hedge_class(positive, choice.market, BINANCE_SPOT_SWAP_USDT, OKEX_SPOT_SWAP_USDT);
    return choice;
  }
  if (swap_unit != swap_currency) return choice;
  const bool quote_ok = choice.market == BINANCE_MARKET  ? listed(BINANCE_COIN_MARGIN_CURRENCIES, spot_currency)
                        : choice.market == OKEX_MARKET ? listed(OKEX_COIN_MARGIN_CURRENCIES, spot_currency)
                                                       : false;
  if (quote_ok) choice.class_name = hedge_class(positive, choice.market, BINANCE_SPOT_SWAP_COIN, OKEX_SPOT_SWAP_COIN);
  return choice;
}

AutoOneStrategy::AutoOneStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                                 Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : StrategyBase(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                   master_) {}

std::string AutoOneStrategy::id_text() const { return lib::value_text::str(strategy_id); }

AutoHedge& AutoOneStrategy::hedge() const {
  auto* object = dynamic_cast<AutoHedge*>(strategy.get());
  if (!object) throw impl_registry::not_support_method();
  return *object;
}

// ---- choosing and building the hedge

asio::awaitable<std::pair<bool, std::string>> AutoOneStrategy::init(bool) {
  auto self = std::static_pointer_cast<AutoOneStrategy>(shared_from_this());
  const Json& primary = required(params, "primary");
  const Json& secondary = required(params, "secondary");
  const Json primary_identifier = required(primary, "identifier");
  const Json api_key_id = required(primary, "api_key_id");
  api_key = api_key_id.is_null() ? std::string() : lib::value_text::str(api_key_id);
  const Json secondary_identifier = required(secondary, "identifier");

  Json confs[2];
  const Json* identifiers[2] = {&primary_identifier, &secondary_identifier};
  for (int leg = 0; leg < 2; ++leg) {
    const Json& identifier = *identifiers[leg];
    dao::coin::PairConfig record;
    if (!identifier.is_null()) {
      auto channel = conn_dao;
      record = co_await dao::coin::Coin::get_conf_by_identifier(engine_context(), std::move(channel),
                                                                  lib::value_text::str(identifier));
    }
    if (!record || !record->is_object()) {
      throw empt_strategy_v1::trading_conf_error(identifier, conf::process_status_constant::ERROR);
    }
    confs[leg] = *record;
  }

  const AutoOneChoice choice = choose_class(params, confs[0], confs[1]);
  if (choice.coin_key) {
    market = choice.market;
    coin_key = choice.coin_key;
  }
  if (choice.class_name.empty()) throw strategy_not_support();

  const impl_registry::ConstructionArgs args{.params = params, .master = self, .strategy_id = std::nullopt};
  auto object = implementations->construct(choice.class_name, args);
  // Commands and the funding report need the hedge's side of the object.
  if (!dynamic_cast<AutoHedge*>(object.get())) throw impl_registry::not_support_method();
  strategy = object;
  implementations->bind_channel(choice.class_name, *object, self);
  co_await object->init(false);
  co_return std::pair<bool, std::string>{true, ""};
}

// ---- the lock and the funding report's list
//
// The registries are touched only on the server loop; neither operation
// awaits, so the check and the set of a lock are one step for every other
// coroutine.

asio::awaitable<bool> AutoOneStrategy::lock_strategy() {
  auto& config = conf::process_config::get();
  if (!market || !coin_key) throw strategy_not_support();
  LockTable* table = lock_table(config, *market);
  if (!table) throw strategy_not_support();
  std::shared_ptr<funding_hedge::FundingHedge> entry;
  if (strategy) entry = std::shared_ptr<funding_hedge::FundingHedge>(strategy, &hedge());
  const std::string key = api_key.value_or("");
  auto& coins = (*table)[key];
  // A refused runner leaves the holder's report entry and channel as they are.
  if (coins.count(*coin_key) != 0) throw only_run_one(*coin_key);
  coins[*coin_key] = "on";
  config.auto_lock_owner[{*market, key, *coin_key}] = id_text();
  if (entry) config.auto_quant_list[id_text()] = std::move(entry);
  config.auto_quant_dao = std::shared_ptr<lib::request_channel::RequestChannel>(conn_dao);
  co_return true;
}

asio::awaitable<void> AutoOneStrategy::unlock_strategy() {
  auto& config = conf::process_config::get();
  const std::string id = id_text();
  const auto entry = config.auto_quant_list.find(id);
  auto* own = dynamic_cast<AutoHedge*>(strategy.get());
  if (entry != config.auto_quant_list.end() && own &&
      entry->second.get() == static_cast<funding_hedge::FundingHedge*>(own)) {
    config.auto_quant_list.erase(entry);
  }
  if (!market || !coin_key) co_return;
  LockTable* table = lock_table(config, *market);
  if (!table) co_return;
  const std::string key = api_key.value_or("");
  const auto coins = table->find(key);
  if (coins == table->end()) co_return;
  const auto owner = config.auto_lock_owner.find({*market, key, *coin_key});
  if (owner == config.auto_lock_owner.end() || owner->second != id) co_return;
  coins->second.erase(*coin_key);
  config.auto_lock_owner.erase(owner);
}

// ---- reports

asio::awaitable<bool> AutoOneStrategy::connect_send_upload_impl(Json info, std::string info_type) {
  auto self = shared_from_this();
  if (info.is_object()) {
    info["method"] = info_type;
    if (!strategy_id.is_null()) {
      fill(info, "strategy_id", strategy_id);
      fill(info, "strategy_type", strategy_type);
      fill(info, "api_key_id", api_key ? Json(*api_key) : Json(nullptr));
      if (market) fill(info, "market", *market);
    }
  }
  auto channel = conn_dao;
  co_return co_await channel->send_data_and_not_response(std::move(info), "data");
}

// ---- commands passed to the hedge

asio::awaitable<void> AutoOneStrategy::close_exit(Json params_, bool is_send) {
  auto self = shared_from_this();
  co_await send_receive_close_exit(params_, is_send);
  if (!co_await check_strategy()) co_return;
  auto implementation = strategy;
  AutoHedge& target = hedge();
  // The queued start runs only once this command yields, so the close-only
  // flag is set before the hedge's run begins.
  if (!implementation->run_state()) co_await start(params_);
  co_await target.close_and_exit(std::move(params_));
}

asio::awaitable<void> AutoOneStrategy::cancel_close_exit(Json params_, bool is_send) {
  auto self = shared_from_this();
  co_await send_receive_cancel_close_exit(params_, is_send);
  if (!co_await check_strategy()) co_return;
  auto implementation = strategy;
  co_await hedge().cancel_close_exit(std::move(params_));
}

asio::awaitable<void> AutoOneStrategy::quick_close(Json params_, bool is_send) {
  auto self = shared_from_this();
  co_await send_receive_quick_close(params_, is_send);
  if (!co_await check_strategy()) co_return;
  auto implementation = strategy;
  co_await hedge().quick_close(std::move(params_));
}

asio::awaitable<void> AutoOneStrategy::add_assets(Json params_, bool is_send) {
  auto self = shared_from_this();
  co_await send_receive_add_asset(params_, is_send);
  if (!co_await check_strategy()) co_return;
  auto implementation = strategy;
  co_await hedge().add_assets(std::move(params_));
}

asio::awaitable<void> AutoOneStrategy::reset_strategy_conf(Json params_) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  auto implementation = strategy;
  co_await implementation->reset_conf(std::move(params_));
}

}  // namespace strategy::auto_one_strategy
