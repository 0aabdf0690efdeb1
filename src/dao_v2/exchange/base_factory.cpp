// The factory of the second-generation data-access objects and its two
// services: which exchange class serves a pair, which kind of account a key
// belongs to, and the strategy-type code of the client order ids.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange.h"
#include "dao_v2/exchange/base.h"
#include "exchange_v2/common/server_base.h"
#include "lib/pyformat.h"

namespace dao_v2::exchange::base {

namespace {

namespace constant = conf::constant_config;

inline constexpr std::string_view CONF_NOT_FOUND_TEXT = "获取交易对%s配置失败";
inline constexpr std::string_view MARGIN_TRADE_TYPE = "margin";

// How the pair's contract quantities are counted.
enum class ContractUnit {
  not_contract,  // not a swap or future, or unit/coin/currency missing or unmatched
  base,          // in the base currency (coin == unit)
  quote,         // in the quote currency (currency == unit)
};

// What the rules read: the pair record's fields and the caller's arguments.
struct Request {
  std::optional<std::string> type;
  ContractUnit contract = ContractUnit::not_contract;
  Json bitget_api_type;  // translated; none stays none
  const std::optional<std::string>& trade_type;
  std::optional<bool> isolated;
  const std::optional<std::string>& margin_coin;
  const std::optional<std::string>& key_type;
};

// A text entry of the record; none when absent, null or not text, since
// every rule compares texts.
std::optional<std::string> text_entry(const Json& conf, std::string_view key) {
  auto it = conf.find(std::string(key));
  if (it == conf.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ContractUnit contract_unit(const Json& conf, const std::optional<std::string>& type) {
  if (type != "future" && type != "swap") return ContractUnit::not_contract;
  std::optional<std::string> unit = text_entry(conf, "unit");
  std::optional<std::string> coin = text_entry(conf, "coin");
  std::optional<std::string> currency = text_entry(conf, "currency");
  if (!unit || !coin || !currency) return ContractUnit::not_contract;
  const std::string unit_key = lower_text(*unit);
  // Base first: a pair whose coin and currency are equal counts in the base.
  if (lower_text(*coin) == unit_key) return ContractUnit::base;
  if (lower_text(*currency) == unit_key) return ContractUnit::quote;
  return ContractUnit::not_contract;
}

// Bitget's first-generation product codes in the names its current API takes.
Json bitget_product_type(const Json& conf) {
  auto it = conf.find("api_type");
  if (it == conf.end()) return nullptr;
  if (it->is_string()) {
    const std::string& code = it->get_ref<const std::string&>();
    if (code == "umcbl") return "USDT-FUTURES";
    if (code == "dmcbl") return "USDC-FUTURES";
    if (code == "cmcbl") return "COIN-FUTURES";
  }
  return *it;
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(std::optional<bool> value) { return value ? Json(*value) : Json(nullptr); }

// ---- conditions ----
bool is_margin(const Request& r) { return r.trade_type == MARGIN_TRADE_TYPE; }
bool is_unified(const Request& r) { return r.key_type == constant::API_KEY_TYPE_UNIFIED; }
bool margin_isolated(const Request& r) { return is_margin(r) && r.isolated == true; }
bool margin_unified(const Request& r) { return is_margin(r) && is_unified(r); }
bool is_spot(const Request& r) { return r.type == "spot"; }
bool is_swap(const Request& r) { return r.type == "swap"; }
bool is_future(const Request& r) { return r.type == "future"; }
bool is_option(const Request& r) { return r.type == "option"; }
bool in_base(const Request& r) { return r.contract == ContractUnit::base; }
bool in_quote(const Request& r) { return r.contract == ContractUnit::quote; }
bool in_base_unified(const Request& r) { return in_base(r) && is_unified(r); }
bool in_quote_unified(const Request& r) { return in_quote(r) && is_unified(r); }
bool in_quote_swap(const Request& r) { return in_quote(r) && is_swap(r); }
bool in_quote_future(const Request& r) { return in_quote(r) && is_future(r); }
bool bitget_product(const Request& r) { return !r.bitget_api_type.is_null(); }

// ---- constructor arguments beyond the first four ----
Json no_args(const Request&) { return Json::object(); }
Json isolated_arg(const Request& r) { return Json{{"isolated", optional_json(r.isolated)}}; }
Json unified_margin(const Request&) { return Json{{"api_type", std::string(constant::BINANCE_UNIFIED_MARGIN_TYPE)}}; }
Json unified_usdt(const Request&) { return Json{{"api_type", std::string(constant::BINANCE_UNIFIED_USDT_TYPE)}}; }
Json unified_coin(const Request&) { return Json{{"api_type", std::string(constant::BINANCE_UNIFIED_COIN_TYPE)}}; }
Json okex_margin_args(const Request& r) {
  Json args = isolated_arg(r);
  // The currency the margin orders carry; without one the class keeps its own.
  if (r.margin_coin) args["ccy"] = upper_text(*r.margin_coin);
  return args;
}
Json bitget_args(const Request& r) {
  return Json{{"margin_coin", optional_json(r.margin_coin)}, {"api_type", r.bitget_api_type}};
}
Json key_type_arg(const Request& r) { return Json{{"key_type", optional_json(r.key_type)}}; }

struct Rule {
  std::string_view market;
  bool (*when)(const Request&);
  std::string_view class_name;
  Json (*args)(const Request&);
};

// Within a market the first rule that holds wins, so the order is the decision.
// The margin rules do not look at the pair's type: a margin caller always gets
// a margin class.
constexpr Rule RULES[] = {
    {"binance", margin_isolated, "BinanceV1MarginDao", isolated_arg},
    {"binance", margin_unified, "BinanceV1UnifiedDao", unified_margin},
    {"binance", is_margin, "BinanceV1MarginDao", isolated_arg},
    {"binance", is_spot, "BinanceV1SpotDao", no_args},
    {"binance", in_base_unified, "BinanceV1UnifiedDao", unified_usdt},
    {"binance", in_base, "BinanceV1UsdDao", no_args},
    {"binance", in_quote_unified, "BinanceV1UnifiedDao", unified_coin},
    {"binance", in_quote, "BinanceV1CoinDao", no_args},
    {"okex", is_margin, "OKExV1MarginDao", okex_margin_args},
    {"okex", is_spot, "OKExV1SpotDao", no_args},
    {"okex", is_swap, "OKExV1SwapDao", isolated_arg},
    {"okex", is_future, "OKExV1FutureDao", isolated_arg},
    {"okex", is_option, "OKExV1OptionDao", isolated_arg},
    {"bybit", in_base, "BybitV7UsdDao", no_args},
    {"bybit", in_quote, "BybitV7CoinDao", no_args},
    {"huobipro", is_spot, "HuobiproV1SpotDao", no_args},
    // A base-counted future is served by the swap class too.
    {"huobipro", in_base, "HuobiproV1UsdSwapDao", isolated_arg},
    {"huobipro", in_quote_swap, "HuobiproV1CoinSwapDao", isolated_arg},
    {"huobipro", in_quote_future, "HuobiproV1CoinFutureDao", isolated_arg},
    {"bitget", is_spot, "BitgetV2SpotDao", bitget_args},
    {"bitget", bitget_product, "BitgetV2FutureDao", bitget_args},
    {"gate", is_spot, "GateV1SpotDao", key_type_arg},
    {"gate", is_swap, "GateV1SwapDao", key_type_arg},
    {"gate", is_future, "GateV1FutureDao", key_type_arg},
    {"pionex", is_spot, "PionexV1SpotDao", no_args},
    {"pionex", is_swap, "PionexV1SwapDao", no_args},
};

std::shared_ptr<BaseDao> construct_by_binding(const BaseDao::DaoChoice& choice, Channel conn_dao,
                                              const std::string& identifier, const std::string& symbol,
                                              const std::optional<std::string>& api_key_id) {
  DaoArgs args{std::move(conn_dao), identifier, symbol, api_key_id, choice.extra};
  return ::dao_v2::exchange::construct(choice.class_name, args);
}

}  // namespace

std::optional<BaseDao::DaoChoice> BaseDao::choose_dao_class(const Json& conf,
                                                            const std::optional<std::string>& trade_type,
                                                            std::optional<bool> isolated,
                                                            const std::optional<std::string>& margin_coin,
                                                            const std::optional<std::string>& key_type) {
  if (!conf.is_object()) return std::nullopt;
  std::optional<std::string> market = text_entry(conf, "market");
  if (!market) return std::nullopt;
  std::optional<std::string> type = text_entry(conf, "type");
  const Request request{type,       contract_unit(conf, type), bitget_product_type(conf), trade_type, isolated,
                        margin_coin, key_type};
  for (const Rule& rule : RULES) {
    if (rule.market != *market || !rule.when(request)) continue;
    return DaoChoice{std::string(rule.class_name), rule.args(request)};
  }
  return std::nullopt;
}

asio::awaitable<std::shared_ptr<BaseDao>> BaseDao::get_dao(lib::engine_context::EngineContextPtr context,
                                                           Channel conn_dao, std::string identifier,
                                                           std::optional<std::string> api_key_id,
                                                           std::optional<std::string> request_origin,
                                                           std::optional<std::string> trade_type,
                                                           std::optional<bool> isolated,
                                                           std::optional<std::string> margin_coin,
                                                           std::optional<std::string> key_type,
                                                           DaoConstructor construct) {
  lib::engine_context::require(context, "the data-access factory");
  dao::coin::PairConfig conf = co_await dao::coin::Coin::get_conf_by_identifier(context, conn_dao, identifier);
  if (!conf || !conf->is_object()) {
    throw CommonException({.message = lib::pyformat(CONF_NOT_FOUND_TEXT, identifier),
                           .request_code = conf::api_code_config::TRADING_CONFIG_NOT_FOUND});
  }
  std::optional<std::string> market = text_entry(*conf, "market");
  std::optional<std::string> symbol = text_entry(*conf, "symbol");
  if (!market || !symbol) co_return nullptr;

  std::optional<DaoChoice> choice = choose_dao_class(*conf, trade_type, isolated, margin_coin, key_type);
  if (!choice) co_return nullptr;
  if (!construct) construct = construct_by_binding;
  std::shared_ptr<BaseDao> dao = construct(*choice, conn_dao, identifier, *symbol, api_key_id);
  if (!dao) co_return nullptr;
  dao->set_engine_context(std::move(context));
  // A false answer leaves an object that may still be used (and may lack its
  // request client); the caller decides what to make of it.
  co_await dao->init();

  if (request_origin) {
    dao->request_origin = *request_origin;
    // Only second-generation clients send an origin tag.
    auto client = std::dynamic_pointer_cast<exchange_v2::common::server_base::ServerBase>(dao->exchange);
    if (client) client->request_origin = *request_origin;
  }
  co_return dao;
}

asio::awaitable<std::optional<std::string>> BaseDao::check_account_type(lib::engine_context::EngineContextPtr context,
                                                                        std::optional<std::string> market,
                                                                        Channel conn_dao, std::string identifier,
                                                                        std::optional<std::string> api_key_id) {
  if (market != "binance") co_return std::nullopt;
  std::optional<std::string> account_type = co_await ::dao_v2::exchange::check_account_type(
      "BinanceV1BaseDao", std::move(context), std::move(conn_dao), std::move(identifier), std::move(api_key_id));
  co_return account_type;
}

asio::awaitable<std::string> BaseDao::get_client_id_strategy_type(std::string client_id_type) {
  co_return conf::process_config::strategy_type_prefix(conf::process_config::get(), request_origin, client_id_type);
}

}  // namespace dao_v2::exchange::base
