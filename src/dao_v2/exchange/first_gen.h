// The data-access object of the first-generation strategies, as a product
// family on today's BaseDao: one object per pair and account, holding the
// first-generation market client (`market`, which builds every request
// descriptor), short-lived balance, position and maximum-free-size
// snapshots, and one health flag per kind of remote operation. Every remote
// operation is one row of the operation table (`row`): its market call, flag,
// logs, neutral result, whether check_api_state counts it and the departures
// of its kind; all rows run through BaseDao::guard and its frame.
//
// Where each name lives:
// - first_gen.cpp: the operation table, `remote`/`ask`, construction, init,
//   get_dao, check_api_state, restart, the price caps, SpotDao, SwapDao, FutureDao;
// - first_gen_orders.cpp: the twelve placements, get_order,
//   get_order_by_client_id, cancel_order, get_order_trade;
// - first_gen_account.cpp: the balance and position accessors, get_position,
//   the three products' update_balance and update_position, get_max_free_size;
// - first_gen_settings.cpp: transfer, get_max_withdraw, get_fund_ratio,
//   get_fund_history, get_trade_fee, the leverage, margin-type, margin-mode
//   and position-mode operations.
// send_log, _handle_common_exception and close are BaseDao's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "exchange/base.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::first_gen {

using base::Channel;
using lib::Json;
using model::order_model::Order;
using Market = ::exchange::base::BaseMarket;

class FirstGenDao;

// The kinds of remote operation, one health flag and one table row each.
enum class Kind : std::size_t {
  balance,
  position,
  create_order,
  delete_order,
  get_order,
  get_max_free_size,
  transfer,
  fund_ratio,
  adjust_leverage,
  get_leverage,
  get_margin_mode,
  get_max_withdraw,
  adjust_margin_type,
  adjust_position_type,
  get_position_type,
  fund_history,
};
inline constexpr std::size_t KIND_COUNT = 16;

// A row's market call: the object's pair and the operation's one value.
using MarketCall = asio::awaitable<Json> (*)(Market& market, std::string identifier, Json value);

enum class Neutral { absent, false_value };

struct Row {
  bool FirstGenDao::*flag;
  // None for the order rows and the refreshes, whose calls answer records
  // the operation reads itself.
  MarketCall call;
  base::HealthLogs logs;
  std::string_view error_text;  // "%s": the error's message
  Neutral neutral;
  bool counted;          // read by check_api_state
  base::ErrorTime stamp;  // while_flag_down, or never
  // Departures of the kind.
  std::optional<int> keep_flag_code;       // lookups: the order is gone, flag kept, logged by is_send_by_empty
  bool raises_server_net_error;            // transfers: the server network error reaches the caller
  std::string_view fail_data_error_type;   // what fail_data's "log_type" says after an error
};
const Row& row(Kind kind);

// How a placement ended. `unknown`: the host's answer named no order (no
// map, or no order id), so the order may or may not exist; the caller must
// look it up (by the kept client id, when there is one) rather than place
// again or take it for refused. It is no success: the flag stays as it was.
enum class PlacementOutcome { placed, refused, unknown };

struct Placement {
  PlacementOutcome outcome = PlacementOutcome::unknown;
  // placed: the order; refused: the order the refusal carried (its code and
  // client id), or none; unknown: what the answer gave (its client id), or none.
  std::optional<Order> order;
  // refused: the relay's code of the refusal (also when it carried no order); null otherwise.
  Json code = nullptr;
  // The refusal's message or the error's text; empty otherwise.
  std::string message;
  // log_type, log_key and params of a failure's log ("processError" and
  // "createOrderError" for an error).
  std::optional<base::FailLog> fail_log;
  // The record of a caller that asks for the message: {"order", "message"},
  // plus "log_type", "log_key", "params" after a failure.
  Json record() const;
};

// The per-call settings of a remote operation.
struct Call {
  std::optional<bool> is_send = true;
  bool is_send_by_empty = false;
  std::string_view error_text{};  // none: the row's
  // Set: the failure log's is_send follows the failure (placements).
  std::function<std::optional<bool>(const base::CommonException&)> fail_is_send_of{};
  Json* fail_data = nullptr;  // the caller's failure record (transfer, margin type)
  // A result the operation turns down leaves the flag as it was (a refresh's
  // malformed entry, a placement's answer without an order).
  bool rejected_keeps_flag = false;
};

class FirstGenDao : public base::BaseDao {
 public:
  // Performs no request; get_dao awaits init() afterwards.
  FirstGenDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id);
  ~FirstGenDao() override;

  // The object of the pair's product ("spot", "swap", "future"), initialised;
  // none without a configuration or for another type. Built into `context`.
  static asio::awaitable<std::shared_ptr<FirstGenDao>> get_dao(lib::engine_context::EngineContextPtr context,
                                                               Channel conn_dao, std::string identifier,
                                                               std::optional<std::string> api_key_id);
  // Loads coin_key, currency_key and name, asking again (after INIT_RETRY_PAUSE)
  // while the configuration cannot be had and run_state holds; false once
  // closed without one.
  asio::awaitable<bool> init() override;
  static constexpr std::chrono::milliseconds INIT_RETRY_PAUSE{1000};

  // ---- fields (the rest are BaseDao's: balance_update_time, balance_interval,
  // position_update_time, position_interval, cache_balance_data,
  // cache_position_data, coin_key, currency_key, run_state, error_time,
  // balance_state, position_state, create_order_state, delete_order_state,
  // get_order_state, transfer_state, fund_ratio_state, adjust_leverage_state)
  std::shared_ptr<Market> market;
  std::int64_t max_free_size_update_time = 0;  // steady seconds; 0: never
  std::int64_t max_free_size_update_interval = 3;
  Json cache_max_free_size = nullptr;
  bool get_max_free_size_state = true;
  bool get_leverage_state = true;
  bool get_margin_mode_state = true;
  bool get_max_withdraw_state = true;
  bool adjust_margin_type_state = true;
  bool adjust_position_type_state = true;
  bool get_position_type_state = true;
  bool fund_history_state = true;
  Json bid_highest = nullptr;
  Json ask_lowest = nullptr;

  // ---- health and run state (first_gen.cpp) -------------------------------
  // True without a failure or 600 s after the latest; otherwise the counted flags.
  bool check_api_state() const;
  void restart() { run_state = true; }
  Json get_bid_highest() const { return bid_highest; }
  Json get_ask_lowest() const { return ask_lowest; }

  // ---- the one remote-call wrapper ---------------------------------------------
  // Runs `call` under the row's frame; fills the caller's failure record and
  // raises the server network error where the row says so.
  template <class T>
  asio::awaitable<base::Outcome<T>> remote(const Row& row, Call call, asio::awaitable<T> market_call,
                                           std::type_identity_t<bool (*)(const T&)> accept = nullptr);
  // A row with a market call, asked with `value`: how it ended, or its reply
  // (the row's neutral result after a failure).
  asio::awaitable<base::Outcome<Json>> ask_outcome(Kind kind, Json value, Call call);
  asio::awaitable<Json> ask(Kind kind, Json value, Call call);
  // A market call outside the table: its reply, or none after any failure,
  // with no log, flag or stamp.
  asio::awaitable<Json> unlogged(MarketCall call, Json value);

  // ---- balances and positions (first_gen_account.cpp) ------------------------
  // Each refreshes the snapshot when forced, never refreshed, or older than
  // the interval (the call's, else the object's), then reads one entry or
  // one member of it; none after a failed refresh or without the entry.
#define FIRST_GEN_BALANCE_ACCESSOR(accessor) \
  asio::awaitable<Json> accessor(bool is_update = false, std::optional<double> balance_interval = std::nullopt);
  FIRST_GEN_BALANCE_ACCESSOR(get_coin_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_currency_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_coin_free_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_currency_free_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_coin_total_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_currency_unrealised_pnl)
  FIRST_GEN_BALANCE_ACCESSOR(get_coin_unrealised_pnl)
  FIRST_GEN_BALANCE_ACCESSOR(get_currency_total_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_free_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_total_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_balance_unrealised_pnl)
  FIRST_GEN_BALANCE_ACCESSOR(get_balance_max_withdraw)
  FIRST_GEN_BALANCE_ACCESSOR(get_crossed_leverage_from_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_crossed_margin_from_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_wallet_balance)
  FIRST_GEN_BALANCE_ACCESSOR(get_cross_wallet_balance)
#undef FIRST_GEN_BALANCE_ACCESSOR
  // The side record ("long"/"short") after the same refresh rule.
  asio::awaitable<Json> get_position(bool is_update = false, std::optional<double> position_interval = std::nullopt,
                                     std::optional<std::string> side = std::nullopt);
#define FIRST_GEN_POSITION_ACCESSOR(accessor) \
  asio::awaitable<Json> accessor(bool is_update = false, std::optional<double> position_interval = std::nullopt);
  FIRST_GEN_POSITION_ACCESSOR(get_long_total_position)
  FIRST_GEN_POSITION_ACCESSOR(get_long_free_position)
  FIRST_GEN_POSITION_ACCESSOR(get_long_isolated)
  FIRST_GEN_POSITION_ACCESSOR(get_long_margin_ratio)
  FIRST_GEN_POSITION_ACCESSOR(get_long_last)
  FIRST_GEN_POSITION_ACCESSOR(get_long_liq_price)
  FIRST_GEN_POSITION_ACCESSOR(get_long_average_price)
  FIRST_GEN_POSITION_ACCESSOR(get_long_mark_price)
  FIRST_GEN_POSITION_ACCESSOR(get_long_unrealised_pnl)
  FIRST_GEN_POSITION_ACCESSOR(get_short_total_position)
  FIRST_GEN_POSITION_ACCESSOR(get_short_free_position)
  FIRST_GEN_POSITION_ACCESSOR(get_short_unrealised_pnl)
  FIRST_GEN_POSITION_ACCESSOR(get_short_isolated)
  FIRST_GEN_POSITION_ACCESSOR(get_short_margin_ratio)
  FIRST_GEN_POSITION_ACCESSOR(get_short_last)
  FIRST_GEN_POSITION_ACCESSOR(get_short_average_price)
  FIRST_GEN_POSITION_ACCESSOR(get_short_liq_price)
  FIRST_GEN_POSITION_ACCESSOR(get_short_mark_price)
#undef FIRST_GEN_POSITION_ACCESSOR
  // The host's largest tradable sizes; a reply younger than
  // max_free_size_update_interval serves a call with is_update false.
  asio::awaitable<Json> get_max_free_size(bool is_update = true, std::optional<bool> is_send = std::nullopt);

  // ---- orders (first_gen_orders.cpp) ---------------------------------------------
  // One order each; they differ only in the side, op, post_only and price
  // type they send. A refusal never escapes; an error escapes after its log
  // unless return_message. With is_send none, a refusal of a retried order
  // with the retry code stays in the local log.
#define FIRST_GEN_ORDER_VERB(verb)                                                                     \
  asio::awaitable<Placement> verb(Json price, Json amount, bool is_retry = false,                      \
                                  std::optional<bool> is_send = std::nullopt, bool return_message = false);
  FIRST_GEN_ORDER_VERB(maker_open_long)
  FIRST_GEN_ORDER_VERB(taker_open_long)
  FIRST_GEN_ORDER_VERB(market_open_long)
  FIRST_GEN_ORDER_VERB(maker_close_long)
  FIRST_GEN_ORDER_VERB(taker_close_long)
  FIRST_GEN_ORDER_VERB(market_close_long)
  FIRST_GEN_ORDER_VERB(maker_open_short)
  FIRST_GEN_ORDER_VERB(taker_open_short)
  FIRST_GEN_ORDER_VERB(market_open_short)
  FIRST_GEN_ORDER_VERB(maker_close_short)
  FIRST_GEN_ORDER_VERB(taker_close_short)
  FIRST_GEN_ORDER_VERB(market_close_short)
#undef FIRST_GEN_ORDER_VERB
  // The order, or none after a logged failure. An order the host does not
  // know comes back as the placeholder with is_empty true (state "canceled"):
  // not found, not cancelled; the caller asks again. A refusal with 10002
  // keeps the flag and is logged to the host only with is_send_by_empty.
  asio::awaitable<std::optional<Order>> get_order(Json order_id, std::optional<bool> is_send = true,
                                                  bool is_send_by_empty = false);
  // `order_id` holds the client order id.
  asio::awaitable<std::optional<Order>> get_order_by_client_id(Json order_id, std::optional<bool> is_send = true,
                                                               bool is_send_by_empty = false);
  // The order holding the answer's ids; none when it named none or after a failure.
  asio::awaitable<std::optional<Order>> cancel_order(Json order_id, std::optional<bool> is_send = true,
                                                     bool is_send_by_empty = false);
  // The host's fills reply unchanged; none after any failure, unlogged.
  asio::awaitable<Json> get_order_trade(Json order_id = nullptr);

  // ---- transfers, funding, settings (first_gen_settings.cpp) --------------------
  // Moves `amount` of `currency` between this pair and another (an end given
  // by identifier wins over one given by object). False, without a request,
  // when both ends are given or the two ends are one pair (none given);
  // false after a handled failure, which `fail_data` (a map) then describes;
  // the server network error (10001) is raised again after its log.
  asio::awaitable<bool> transfer(Json currency, Json amount, const FirstGenDao* to_dao = nullptr,
                                 std::optional<std::string> to_identifier = std::nullopt,
                                 const FirstGenDao* from_dao = nullptr,
                                 std::optional<std::string> from_identifier = std::nullopt, Json* fail_data = nullptr,
                                 std::optional<bool> is_send = true);
  asio::awaitable<Json> get_max_withdraw(Json coin, std::optional<bool> is_send = true);
  asio::awaitable<Json> get_fund_ratio(std::optional<bool> is_send = true);
  asio::awaitable<Json> get_fund_history(Json start_time = nullptr, std::optional<bool> is_send = true);
  asio::awaitable<Json> get_trade_fee();
  // The same ratios as the shared interface reads them (the order object's
  // fee refresh): none when the reply is no map.
  asio::awaitable<std::optional<market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // Replies unchanged; none (reads) or false (changes) after a failure.
  asio::awaitable<Json> get_leverage(std::optional<bool> is_send = true);
  // False without a request for a leverage of none.
  asio::awaitable<Json> adjust_leverage(Json leverage = nullptr, std::optional<bool> is_send = true);
  asio::awaitable<Json> adjust_margin_type_to_isolated(std::optional<bool> is_send = true);
  asio::awaitable<Json> adjust_margin_type_to_crossed(std::optional<bool> is_send = true, Json* fail_data = nullptr);
  asio::awaitable<Json> get_margin_mode(std::optional<bool> is_send = true);
  // True (the reply with return_origin); false after a failure, never dated.
  asio::awaitable<Json> get_position_mode(std::optional<bool> is_send = true, bool return_origin = false);
  asio::awaitable<Json> adjust_position_type_to_single(std::optional<bool> is_send = true);
  asio::awaitable<Json> adjust_position_type_to_double(std::optional<bool> is_send = true);

 protected:
  // Attaches the product's market client.
  void attach_market(std::shared_ptr<Market> client);
  // The refresh bodies the products choose from: the spot pair's coin and
  // currency records, the contract pair's record (futures add maxWithdraw),
  // the contract's two sides.
  asio::awaitable<bool> refresh_spot_balance();
  asio::awaitable<bool> refresh_contract_balance(bool with_max_withdraw);
  asio::awaitable<bool> refresh_position();

 private:
  asio::awaitable<Placement> place(Json side, Json op, bool post_only, Json price_type, Json price, Json amount,
                                   bool is_retry, std::optional<bool> is_send, bool return_message);
  asio::awaitable<Json> balance_entry(std::optional<std::string> key, const char* field, bool is_update,
                                      std::optional<double> interval);
  asio::awaitable<Json> position_entry(const char* side, const char* field, bool is_update,
                                       std::optional<double> interval);
  void fill_fail_data(const Row& row, base::OutcomeKind kind, const base::FailLog& log, Json* fail_data) const;
};

class SpotDao : public FirstGenDao {
 public:
  SpotDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id);
  asio::awaitable<bool> update_balance(bool is_update = false) override;
};

class SwapDao : public FirstGenDao {
 public:
  SwapDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id);
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  asio::awaitable<bool> update_position(bool is_update = false) override;
};

class FutureDao : public FirstGenDao {
 public:
  FutureDao(Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id);
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  asio::awaitable<bool> update_position(bool is_update = false) override;
};

template <class T>
asio::awaitable<base::Outcome<T>> FirstGenDao::remote(const Row& row, Call call, asio::awaitable<T> market_call,
                                                      std::type_identity_t<bool (*)(const T&)> accept) {
  base::Frame frame = base::flag_frame(base::derived_flag(row.flag), row.logs,
                                       call.error_text.empty() ? row.error_text : call.error_text, call.is_send);
  frame.error_time = row.stamp;
  frame.keep_flag_code = row.keep_flag_code;
  frame.is_send_when_kept = call.is_send_by_empty;
  frame.fail_is_send_of = std::move(call.fail_is_send_of);
  frame.rejected_keeps_flag = call.rejected_keeps_flag;
  base::Outcome<T> outcome = co_await guard(std::move(frame), std::move(market_call), accept);
  if (outcome.fail_log) fill_fail_data(row, outcome.kind, *outcome.fail_log, call.fail_data);
  if (row.raises_server_net_error && outcome.relay_error &&
      conf::constant_config::SEVER_NET_ERROR_CODE_ARRAY.contains(outcome.relay_error->get_code())) {
    throw *outcome.relay_error;
  }
  co_return outcome;
}

}  // namespace dao_v2::exchange::first_gen
