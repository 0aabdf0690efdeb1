// The order object's factory: from a strategy's parameters to a ready order
// object of the class that serves the pair's type and exchange.
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao/coin.h"
#include "dao_v2/common.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::common::order_base {

using exceptions::common_exception::CommonException;

namespace {

// The %s slot takes the name of the offending parameter, so param_error("identifier") yields the
// text "参数identifier有误".
constexpr std::string_view PARAM_ERROR_TEXT = "参数%s有误";

// One rule of the class table. The views point at string literals, so rows own nothing;
// choose_order_class copies the name into a std::string before handing it out.
struct ClassRow {
  std::string_view pair_type;
  std::string_view market;  // empty: any other market
  std::string_view class_name;
  // Decides whether build_order passes the settled key type to the constructor; for a class marked
  // false the argument stays empty.
  bool takes_key_type;
};

// Tested top to bottom: the pair type first, then the market.
constexpr std::array<ClassRow, 17> CLASS_TABLE{{
    {"spot", "gate", "GateSpotOrder", true},
    {"spot", "", "SpotBase", false},
    {"swap", "binance", "BinanceSwapOrder", true},
    {"swap", "okex", "OKExSwapOrder", false},
    {"swap", "bitget", "BitgetV2FutureOrder", false},
    {"swap", "pionex", "PionexSwapOrder", true},
    {"swap", "gate", "GateSwapOrder", true},
    {"swap", "", "SwapBase", false},
    {"future", "binance", "BinanceFutureOrder", true},
    {"future", "okex", "OKExFutureOrder", false},
    {"future", "bitget", "BitgetV2FutureOrder", false},
    {"future", "pionex", "PionexSwapOrder", true},
    {"future", "gate", "GateFutureOrder", true},
    {"future", "", "FutureBase", false},
    {"margin", "binance", "BinanceMarginOrder", true},
    {"margin", "okex", "OKExMarginOrder", false},
    {"margin", "", "MarginBase", false},
}};

// The order classes of the package by name; null for a name it lacks.
std::shared_ptr<OrderBase> construct_by_binding(const OrderClassChoice& choice, const OrderArgs& args) {
  // Used when the binding brings no construct function of its own. A null result is turned into an
  // error by build_order.
  return dao_v2::common::construct(choice.class_name, args);
}

// Only JSON strings count as text. Null, numbers and booleans come back empty instead of being
// converted, so callers treat a value of the wrong type like a missing one.
std::optional<std::string> text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// A missing key, an explicit null and a source that is not an object all give null, so callers
// need a single is_null test. The value is returned as a copy and does not depend on the lifetime
// of source.
Json entry(const Json& source, const char* key) {
  if (!source.is_object()) return nullptr;
  auto it = source.find(key);
  return it == source.end() ? Json(nullptr) : *it;
}

// Shared by the failures that leave no usable order: no class for the pair type, a constructor
// that returned null, and a set-up that ended in false.
CommonException init_order_dao_error() {
  return CommonException({.message = std::string(INIT_FAIL_TEXT),
                          .code = conf::log_code::INIT_ORDER_DAO_ERROR,
                          .log_key = std::string(conf::log_key::PROCESS_ERROR),
                          .params = Json{{"error", "Can't find order dao"}}});
}

// The key's account type as the binding, else the data-access layer, tells it.
asio::awaitable<std::optional<std::string>> account_type_of(const OrderFactoryBinding& binding, Context context,
                                                            std::optional<std::string> market,
                                                            std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                                            std::string identifier,
                                                            std::optional<std::string> api_key_id) {
  // This is a plain function that returns the awaitable, so the lookup runs when settle_args
  // awaits it. A check supplied by the binding takes precedence and is not given the context.
  if (binding.check_account_type) {
    return binding.check_account_type(std::move(market), std::move(channel), std::move(identifier),
                                      std::move(api_key_id));
  }
  return dao_v2::exchange::base::BaseDao::check_account_type(std::move(context), std::move(market), std::move(channel),
                                                             std::move(identifier), std::move(api_key_id));
}

// The object's init and, when it needs a key, its account configuration;
// false when init found no data-access class. Any error closes the object
// before it passes on.
asio::awaitable<bool> set_up(OrderPtr order, bool api_key_must) {
  // The exception is kept here so that the order is closed after the handler has ended and the
  // caller still receives the original error.
  std::exception_ptr error;
  try {
    // Set before init runs, so the flag is already in place for it.
    order->api_key_must = api_key_must;
    const bool is_success = co_await order->init();
    if (!is_success) co_return false;
    bool state = true;
    // Without a required key this step is skipped and state stays true. A false from the account
    // configuration is returned just like a false from init, and in both cases closing the order
    // is left to get_order_base.
    if (api_key_must) state = co_await order->init_account_conf(nullptr, std::nullopt, true);
    co_return state;
  } catch (...) {
    error = std::current_exception();
  }
  order->close();
  std::rethrow_exception(error);
}

}  // namespace

// The first matching row wins, so a row with an empty market must stay below the named markets of
// its pair type, or it would hide them. Each pair type in the table has such a row, hence an empty
// result means that the pair type itself is unknown.
std::optional<OrderClassChoice> choose_order_class(const std::string& pair_type, const std::string& market) {
  for (const ClassRow& row : CLASS_TABLE) {
    if (row.pair_type != pair_type) continue;
    // For "spot" and "okex" the gate row is skipped here and the next row, with its empty market,
    // gives SpotBase without a key type.
    if (!row.market.empty() && row.market != market) continue;
    return OrderClassChoice{std::string(row.class_name), row.takes_key_type};
  }
  return std::nullopt;
}

// Accepts the flag as a boolean or as the exact words "true" and "false". Anything else, including
// the null of a missing key, passes through unchanged.
Json normalise_isolated(const Json& isolated) {
  if (isolated == "true" || isolated == true) return true;
  if (isolated == "false" || isolated == false) return false;
  return isolated;
}

// Never returns normally. get_order_by_params relies on this: its checks have no return after the
// call, and a null identifier would otherwise go on as the text "null".
void OrderBase::param_error(const std::string& now_key) {
  throw CommonException({.message = lib::pyformat(PARAM_ERROR_TEXT, now_key),
                         .code = conf::log_code::PARAMS_ERROR,
                         .log_key = std::string(conf::log_key::PARAMS_ERROR),
                         .params = Json{{"param", now_key}}});
}

asio::awaitable<OrderPtr> OrderBase::get_order_by_params(Context context, std::weak_ptr<void> master,
                                                         Channel conn_dao, Json params, std::string request_origin,
                                                         bool api_key_must,
                                                         OrderFactoryBinding binding) {
  const Json nested = entry(params, "trade_conf");
  // When trade_conf is an object, every field is read from it and nothing falls back to the outer
  // level: {"identifier": "a", "trade_conf": {}} fails for want of an identifier. The reference
  // stays valid because both candidates live in the coroutine frame.
  const Json& source = nested.is_object() ? nested : params;
  const Json identifier = entry(source, "identifier");
  if (identifier.is_null()) param_error("identifier");
  const Json api_key_id = entry(source, "api_key_id");
  if (api_key_id.is_null() && api_key_must) param_error("api_key_id");
  // Identifiers and key ids that are not strings are serialised, so the number 12 becomes "12".
  // The key type read from account_type is provisional, since settle_args may replace it.
  FactoryArgs args{
      .identifier = identifier.is_string() ? identifier.get<std::string>() : identifier.dump(),
      .api_key_id = api_key_id.is_null() ? std::nullopt
                                         : std::optional<std::string>(api_key_id.is_string()
                                                                          ? api_key_id.get<std::string>()
                                                                          : api_key_id.dump()),
      .request_origin = std::move(request_origin),
      .trade_type = entry(source, "trade_type"),
      .isolated = normalise_isolated(entry(source, "isolated")),
      .margin_coin = text_of(entry(source, "margin_coin")),
      .key_type = text_of(entry(source, "account_type")),
      .api_key_must = api_key_must,
  };
  OrderPtr order = co_await get_order_base(std::move(context), std::move(master), std::move(conn_dao), std::move(args),
                                           std::move(binding));
  co_return order;
}

// Passing false for api_key_must lets api_key_id be absent and makes set_up skip the account
// configuration. The identifier is still required, and the pair configuration and account type are
// still looked up.
asio::awaitable<OrderPtr> OrderBase::get_empty_order_by_param(Context context, std::weak_ptr<void> master,
                                                              Channel conn_dao, Json params, std::string request_origin,
                                                              OrderFactoryBinding binding) {
  OrderPtr order = co_await get_order_by_params(std::move(context), std::move(master), std::move(conn_dao),
                                                std::move(params),
                                                std::move(request_origin), false, std::move(binding));
  co_return order;
}

namespace {

// The arguments settled by the pair's configuration (its type, unless margin
// trading is asked for) and by the key's account type, with the pair's market.
asio::awaitable<std::pair<FactoryArgs, std::string>> settle_args(
    FactoryArgs args, Context context, std::shared_ptr<lib::request_channel::RequestChannel> channel,
    const OrderFactoryBinding& binding) {
  // Context and channel are passed as copies because the account type lookup below needs them
  // again.
  dao::coin::PairConfig conf =
      co_await dao::coin::Coin::get_conf_by_identifier(context, channel, args.identifier);
  if (!conf || !conf->is_object()) {
    throw CommonException({.message = lib::pyformat(CONF_NOT_FOUND_TEXT, args.identifier),
                           .request_code = conf::api_code_config::TRADING_CONFIG_NOT_FOUND});
  }
  // Margin trading runs on spot pairs; any other wish gives way to the pair's own type.
  if (args.trade_type != "margin") {
    // A request for "swap" on a pair configured as "spot" therefore ends as "spot", while "margin"
    // is kept without reading the configured type.
    const Json type = entry(*conf, "type");
    if (type.is_null()) throw CommonException(lib::pyformat(CONF_ERROR_TEXT, args.identifier));
    args.trade_type = type;
  }
  const Json market = entry(*conf, "market");
  if (market.is_null()) throw CommonException(lib::pyformat(CONF_ERROR_TEXT, args.identifier));
  // A market that is not a string reaches the account type lookup as empty and is returned as "",
  // which matches only the table rows for any other market.
  const std::optional<std::string> market_text = text_of(market);
  std::optional<std::string> new_key_type =
      co_await account_type_of(binding, context, market_text, channel, args.identifier, args.api_key_id);
  // The looked-up type overrides the caller's account_type; an empty answer leaves the caller's
  // value in place.
  if (new_key_type) args.key_type = new_key_type;
  co_return std::pair<FactoryArgs, std::string>{std::move(args), market_text.value_or(std::string())};
}

// A new object of the class that serves the pair; 9901 for a pair type without one.
OrderPtr build_order(const OrderFactoryBinding& binding, Context context, std::weak_ptr<void> master,
                     Channel conn_dao, const FactoryArgs& args, const std::string& market) {
  // A trade type that is not a string leaves choice empty and ends in the same error as an unknown
  // pair type.
  const std::optional<std::string> pair_type = text_of(args.trade_type);
  std::optional<OrderClassChoice> choice;
  if (pair_type) choice = choose_order_class(*pair_type, market);
  if (!choice) throw init_order_dao_error();
  OrderArgs order_args{.master = std::move(master),
                       .conn_dao = std::move(conn_dao),
                       .identifier = args.identifier,
                       .api_key_id = args.api_key_id,
                       .request_origin = args.request_origin,
                       .isolated = args.isolated,
                       .margin_coin = args.margin_coin,
                       .key_type = std::nullopt};
  // GateSpotOrder, for example, receives the key type, while SpotBase is built with none.
  if (choice->takes_key_type) order_args.key_type = args.key_type;
  OrderPtr order = binding.construct ? binding.construct(*choice, order_args) : construct_by_binding(*choice, order_args);
  if (!order) throw init_order_dao_error();
  // The context must be attached here, because set_up calls init on the object next.
  order->set_engine_context(std::move(context));
  return order;
}

}  // namespace

asio::awaitable<OrderPtr> OrderBase::get_order_base(Context context, std::weak_ptr<void> master, Channel conn_dao,
                                                    FactoryArgs args, OrderFactoryBinding binding) {
  lib::engine_context::require(context, "the order factory");
  // Settling comes first because the class depends on the final trade type and market. The context
  // is copied since build_order still needs it, and the locked channel is held for the length of
  // the lookups while the order gets conn_dao itself.
  std::pair<FactoryArgs, std::string> settled =
      co_await settle_args(std::move(args), context, conn_dao.lock(), binding);
  OrderPtr order = build_order(binding, std::move(context), std::move(master), conn_dao, settled.first, settled.second);
  const bool ready = co_await set_up(order, settled.first.api_key_must);
  // set_up closes the order when it throws but not when it returns false, so the false case has to
  // be closed below.
  if (ready) co_return order;
  // init found no data-access class for the pair.
  order->close();
  throw init_order_dao_error();
}

}  // namespace dao_v2::common::order_base
