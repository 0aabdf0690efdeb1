// What every OKX data-access object of one engine shares: the partner codes
// that orders carry, the client order ids made from them, the placement
// frame, and the API-key-wide caches of account configuration, balances and
// positions, so that all pairs and products on one key cost the host one
// request per kind of data instead of one each; and the maximum-size queries
// each object keeps for a few seconds. The state lives in a slot of the
// engine context (OkexShared, base_caches.h), guarded by mutexes never held
// across a wait, since strategies on different loops share it.
//
// Every OKX object also carries an OkexObject: the account level, its own
// short-lived copies and the trade mode of its size queries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/log_exception.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::okex::v1::base {

using lib::Json;
using OkexBase = exchange_v2::okex::v1::okex_v1_base::OkexBase;
using Dao = ::dao_v2::exchange::base::BaseDao;

// The texts the OKX objects send, each written once.
inline constexpr std::string_view BALANCE_FORMAT = "balanceFormat";
inline constexpr std::string_view BALANCE_FORMAT_TEXT = "资产格式有误 %s";
inline constexpr std::string_view POSITION_FORMAT_TEXT = "持仓数据格式有误 %s";
inline constexpr std::string_view MAX_SIZE_FORMAT_TEXT = "最大买卖数量解析失败, %s";
inline constexpr std::string_view GET_MAX_SIZE_FAIL_TEXT = "获取最大买卖数量失败, %s";
inline constexpr std::string_view INIT_ACCOUNT_RETRY_TEXT = "账户配置初始化失败，请重试";
inline constexpr std::string_view POSITION_CURRENCY_IS_EMPTY_TEXT = "需要指定保证金币种";

// A record an object keeps for `interval` seconds: `time` is the steady
// second until which `data` is served (0: never stored).
struct TimedCopy {
  Json data = nullptr;
  std::int64_t time = 0;
  std::int64_t interval = 5;
};

// The part of an OKX data-access object that the shared operations read and
// write, beside its BaseDao: every OKX class derives from it too.
class OkexObject {
 public:
  virtual ~OkexObject() = default;

  // The OKX account level (acctLv) of the API key as text, "2" until the
  // account configuration has been read.
  std::string account_type = "2";
  // This object's copy of the key's account configuration reply.
  TimedCopy account_conf;
  // The last size records: {"max_buy", "max_sell"} as numbers.
  TimedCopy cache_max_size;
  TimedCopy cache_max_free_size;

  // "tdMode" of this object's size queries.
  virtual std::string size_td_mode() const = 0;
  // "ccy" of this object's size queries (upper case); none sends none.
  virtual std::optional<std::string> size_ccy() const { return std::nullopt; }
};

class OkexV1BaseDao {
 public:
  // ---- partner codes -------------------------------------------------------
  // Which code an object's orders carry.
  enum class Product { spot, future, swap, option };
  // Seconds a code read from the host stays in force.
  static constexpr std::int64_t broker_id_interval = 300;
  // Seconds before a refresh that failed, or brought no code, is tried again.
  static constexpr std::int64_t broker_id_retry = 30;
  // The code in force in `context` for `product`: the host's last one, else
  // the process setting (okex_broker_id); none when that setting is empty.
  static std::optional<std::string> broker_id(const lib::engine_context::EngineContextPtr& context, Product product);
  // Steady seconds after which the codes are asked for again; 0 before the first try.
  static std::int64_t broker_id_expire(const lib::engine_context::EngineContextPtr& context);
  // Reads the host's broker information through `exchange` into `context`'s
  // codes: each product's own member, else "brokerid". True when the host
  // answered with a map. Never raises but for cancellation. A try that
  // writes no code is tried again broker_id_retry seconds later.
  static asio::awaitable<bool> init_broker_id(lib::engine_context::EngineContextPtr context,
                                              std::shared_ptr<OkexBase> exchange);

  // ---- client order ids ------------------------------------------------------
  // OKX takes client order ids of 1 to CLIENT_ID_MAX letters and digits.
  static constexpr std::size_t CLIENT_ID_MAX = 32;
  // The clock and index of one id.
  using ClientIdStamp = shared_steps::ClientIdStamp;
  // Options keep the last 10 clock digits, the other products 8; the id's
  // cap may drop the leading ones again.
  static std::size_t clock_digits(Product product) { return product == Product::option ? 10 : 8; }
  static ClientIdStamp client_id_stamp(Product product = Product::spot) {
    return shared_steps::client_id_stamp(clock_digits(product));
  }
  // code, strategy prefix, "s", clock digits, index, with the leading clock
  // digits dropped as far as needed to stay within CLIENT_ID_MAX; none when
  // even without them the id would not fit.
  static std::optional<std::string> client_order_id(const std::string& code, const std::string& strategy_type,
                                                    const ClientIdStamp& stamp);
  // The next client order id of `dao` for `product`; none without a code.
  // The codes are refreshed first when they are due, by one caller at a time:
  // a caller that finds a refresh under way goes on with the codes held.
  static asio::awaitable<std::optional<std::string>> get_broker_id(Dao& dao, std::shared_ptr<OkexBase> exchange,
                                                                   Product product);

  // ---- placement ------------------------------------------------------------
  // Sends one order with its client order id and the partner code (the
  // product's code read right after the id was made, so both carry the same).
  using SendOrder =
      std::function<asio::awaitable<Json>(std::optional<std::string> client_id, std::optional<std::string> tag)>;
  // The frame of every OKX order hook: the client order id, then `send`; an
  // Order holding only client_id, order_id (the reply's "id") and code. A
  // relay refusal is raised again with that Order attached; other errors
  // pass through without one.
  static asio::awaitable<std::optional<model::order_model::Order>> place_order(Dao& dao,
                                                                              std::shared_ptr<OkexBase> exchange,
                                                                              Product product, SendOrder send);
  // The sender of an order body through `exchange`: the body with clOrdId
  // and tag when there are, and `extra` for the host's bookkeeping.
  static SendOrder send_body(std::shared_ptr<OkexBase> exchange, Json body, Json extra);

  // ---- account configuration (base_account.cpp) -------------------------------
  // One reply per API key, kept account_info_expire seconds from its entry's
  // creation, swept at most every account_info_interval seconds, and each
  // object's own copy for its account_conf.interval seconds. Only a reply
  // whose "info" is a non-empty list with a map holding "acctLv" first is
  // kept, in either; the result is the reply as received (null included). A
  // level found in the first row is stored as text in `object.account_type`.
  // Request errors pass through.
  static constexpr std::int64_t account_info_interval = 10;
  static constexpr std::int64_t account_info_expire = 300;
  static asio::awaitable<Json> get_account_conf_details(Dao& dao, OkexObject& object);
  // The first configuration row of a reply: a map, or null when the reply's
  // "info" is no non-empty list.
  static Json first_conf_row(const Json& reply);
  // The text of a level (3 and "3" alike); none for null or a value that is
  // neither text nor number.
  static std::optional<std::string> level_text(const Json& level);

  // Up to init_account_conf_retry_max_number calls of `attempt` while `dao`
  // runs, one second apart (a close ends the pause, and the tries); `attempt`
  // answers whether a usable configuration arrived (learned) and its
  // request code.
  // Raises INIT_ACCOUNT_RETRY ("账户配置初始化失败，请重试", {"name"}, the last
  // code) once the tries are spent; true otherwise.
  using Attempt = shared_steps::Attempt;
  static asio::awaitable<bool> retry_account_conf(Dao& dao, std::function<asio::awaitable<Attempt>()> attempt);

  // ---- balances (base_account.cpp) --------------------------------------------
  // `coin` ("btc, USDT") adds the caller's currencies to what the key's
  // request asks for (upper case on the wire, first-asked order). The stored
  // reply is served while it is at most balance_interval seconds old, covers
  // the caller's currencies and no update is asked for; a currency not asked
  // for during balance_coin_expire seconds leaves the request (checked at
  // most every balance_coin_interval seconds). The result is the key's whole
  // reply; one that is no map gives null; one without a "balance" map is
  // handed on, not kept.
  static constexpr std::int64_t balance_interval = 30;
  static constexpr std::int64_t balance_coin_interval = 60;
  static constexpr std::int64_t balance_coin_expire = 300;
  static asio::awaitable<Json> get_balance_info(const Dao& dao, std::string coin, bool is_update = false);

  // ---- positions (base_account.cpp) -------------------------------------------
  // One entry per API key and product ("<key>_<api_type>"), merged over the
  // instruments its callers name (`symbol`: none, one id or a list of ids),
  // sent upper case in the host's "symbolFilter"; windows as the balances'
  // with position_expire, position_interval and position_symbol_expire. A
  // reply is kept when its "positions" is a list.
  static constexpr std::int64_t position_expire = 30;
  static constexpr std::int64_t position_interval = 60;
  static constexpr std::int64_t position_symbol_expire = 300;
  static asio::awaitable<Json> get_position_details(const Dao& dao, bool is_update = false, Json symbol = nullptr);

  // ---- maximum sizes (base_sizes.cpp) -------------------------------------------
  // {"max_buy", "max_sell"} of the object's instrument at `price` ("maxBuy",
  // "maxSell" of the reply row of its symbol), kept in `object.cache_max_size`;
  // the available sizes ("availBuy", "availSell") in `object.cache_max_free_size`.
  // None after a logged failure (maxSizeFormat, getMaxSizeFail,
  // getMaxSizeError); never raises but for cancellation.
  static asio::awaitable<Json> max_size_details(Dao& dao, OkexObject& object, Json price = nullptr,
                                                bool is_update = false);
  static asio::awaitable<Json> max_free_size_details(Dao& dao, OkexObject& object, bool is_update = false);

  // ---- format logs ----------------------------------------------------------
  // The format log (`log_key`, `log_text` filled with the reply's text,
  // params {"msg": that text}) of a malformed reply, sent once until a
  // well-formed one ends the episode: `reported` keeps the episode.
  static void report_format(Dao& dao, bool& reported, bool malformed, std::string_view log_key,
                            std::string_view log_text, const Json& reply);
};

}  // namespace dao_v2::exchange::okex::v1::base
