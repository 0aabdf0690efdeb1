// The per-pair order object of the second-generation strategies: one per
// trading pair and account, built by its factory for the pair's type and
// exchange. Through it a strategy sizes, prices, places, follows and cancels
// its orders and reads its balances; every exchange request goes through the
// pair's data-access object (`dao`). The layers below it keep the pair's
// configuration, the order verbs and the order tracking.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/handler_order.h"
#include "lib/decimal_util.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::common::order_base {

using lib::Json;
using lib::decimal_util::Value;
using model::order_model::Order;
using Channel = std::weak_ptr<lib::request_channel::RequestChannel>;
using Context = lib::engine_context::EngineContextPtr;

class OrderBase;
using OrderPtr = std::shared_ptr<OrderBase>;

// The fill of one finished order. Every value is the integer 0 when nothing was filled.
struct OrderFill {
  Json sheet = 0;   // filled size in exchange units
  Json amount = 0;  // filled base-coin quantity
  Json use = 0;     // quote-currency value of the fill
  Json fee = 0;
  Json rebate = 0;
  // The order finished but its record carried no fill: what it filled is
  // unknown (the figures above are not a fill of nothing).
  bool fill_unknown = false;

  // {"sheet", "amount", "use", "fee", "rebate"}, in this order.
  Json to_json() const;
  bool operator==(const OrderFill&) const = default;
};

// One finished order with a fill, as check_order_state collects it.
struct FilledOrder {
  Order order;
  Json price;  // the caller's order price
};

// What a price mode executes a whole size with; the price-mode package
// implements it. Its answer is the mode's summary map (success, price,
// sheet, amount, use, fee, rebate, other, one_error).
class PriceModeHandler {
 public:
  virtual ~PriceModeHandler() = default;
  virtual asio::awaitable<Json> handler_create_order(Json order_price, Json sheet, Json trade, Json amount,
                                                     bool is_bid, bool is_close, std::string print_str) = 0;
};
using PriceModeHandlerPtr = std::shared_ptr<PriceModeHandler>;

// The summary handler_orders gives for a price mode it has no handler for.
Json unsupported_price_mode();

// ---- placements resolved ------------------------------------------------------
// What a placement came to: placed (its exchange id), refused (nothing stands:
// no record came back, it carried no client id, the exchange holds no order of
// that client id, or the answer's code is a refusal the plan takes as final),
// or unknown (the lookups did not tell: the order may stand under
// `client_id`, and nothing is placed in its stead until it is known).
struct PlacementOutcome {
  enum class State { placed, refused, unknown };
  State state = State::refused;
  Json order_id = nullptr;
  // The placement's relay code and the failure text its answer carried.
  Json code = nullptr;
  std::string text;
  std::optional<std::string> client_id;
  // Not placed because the answer, a success, named no order (neither id):
  // the order may stand all the same.
  bool names_no_order = false;

  bool placed() const { return state == State::placed; }
  bool refused() const { return state == State::refused; }
  bool unknown() const { return state == State::unknown; }
};

// Where an answer without an exchange id is looked for, in this order. Each
// strategy asks first what it always asked; the rounds only follow where it
// would otherwise have looped or given up.
struct ResolvePlan {
  // 1. The search: by client id (`search_tries` repeats; none: until the
  // object stops, and a short one asked once more `search_second_look` seconds
  // later), among the open orders, then in the history.
  bool search = true;
  std::optional<std::int64_t> search_tries = 5;
  std::optional<double> search_second_look = 1;
  bool search_sends = false;
  bool search_filter = true;
  // 2. One question by client id (`confirm_tries` repeats) that tells an order
  // the exchange does not hold (refused) from a silence. `confirms` picks the
  // answers it is asked for by their code (empty: all); for the others the
  // answer's refusal stands.
  bool confirm = true;
  std::int64_t confirm_tries = 1;
  std::function<bool(const Json& code)> confirms;
  // 3. Still silent: rounds of the client id, the open orders and the history,
  // retry_sleep_time apart, at most retry_max_number; off: the silence is the outcome.
  bool rounds = false;

  // The question alone: an earlier placement's client id asked again.
  static ResolvePlan recheck();
  // The order object's own placements: the search until the object stops, its failures told to the host.
  static ResolvePlan until_stopped();
};

// The code says a repeat of the placement may succeed (busy, or timed out).
bool may_retry(const Json& code);
// The code says the request timed out: the order may stand on the exchange.
bool timed_out(const Json& code);

// ---- factory ------------------------------------------------------------------
// The class that serves a pair type ("spot", "swap", "future", "margin") on a
// market, and whether its constructor takes the key type; none for any other type.
struct OrderClassChoice {
  std::string class_name;
  bool takes_key_type = false;
};
std::optional<OrderClassChoice> choose_order_class(const std::string& pair_type, const std::string& market);

// What every order class is constructed with.
struct OrderArgs {
  std::weak_ptr<void> master;
  Channel conn_dao;
  std::string identifier;
  std::optional<std::string> api_key_id;
  std::string request_origin;
  Json isolated = nullptr;
  std::optional<std::string> margin_coin;
  std::optional<std::string> key_type;  // only for the classes that take it
};

// The factory's inputs once picked out of a strategy's parameters.
struct FactoryArgs {
  std::string identifier;
  std::optional<std::string> api_key_id;
  std::string request_origin;
  Json trade_type = nullptr;
  Json isolated = nullptr;
  std::optional<std::string> margin_coin;
  std::optional<std::string> key_type;
  bool api_key_must = true;
};

// "true" and true give true, "false" and false give false; anything else passes unchanged.
Json normalise_isolated(const Json& isolated);

// How the factory builds a class and learns the key's account type; empty
// members use the package's classes and the data-access layer.
struct OrderFactoryBinding {
  std::function<OrderPtr(const OrderClassChoice& choice, const OrderArgs& args)> construct;
  std::function<asio::awaitable<std::optional<std::string>>(
      std::optional<std::string> market, std::shared_ptr<lib::request_channel::RequestChannel> conn_dao,
      std::string identifier, std::optional<std::string> api_key_id)>
      check_account_type;
};
// ---- end of factory -----------------------------------------------------------

// The host line of a placement ("%s": the caller's caption, the price, the size).
inline constexpr std::string_view CREATE_ORDER_TEXT = "%s 下单, 价格 %s, 数量 %s";
// The factories' refusals: no pair record ("%s": the identifier), a record
// without a usable type, an object that could not start.
inline constexpr std::string_view CONF_NOT_FOUND_TEXT = "获取交易对%s配置失败";
inline constexpr std::string_view CONF_ERROR_TEXT = "交易对%s配置有误";
inline constexpr std::string_view INIT_FAIL_TEXT = "初始化失败";

// Seconds between two fee-ratio refreshes.
inline constexpr double FEE_RATIO_REFRESH_WAIT = 3600;

class OrderBase : public handler_order::HandlerOrder {
 public:
  // Not yet initialised; the factory builds and initialises it.
  OrderBase(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
            std::optional<std::string> api_key_id = std::nullopt, std::string request_origin = {},
            Json isolated = nullptr, std::optional<std::string> margin_coin = std::nullopt);

  // ---- fields, in the order the constructor sets them ----------------------
  // Isolated margin wanted by the strategy: true, false, or null when it does not say.
  Json isolated = nullptr;
  // None for an object that only reads market data.
  std::optional<std::string> api_key_id;
  // Whether the object needs an API key; the factory sets it right after construction.
  bool api_key_must = true;
  // The key's account type ("normal", "unified"), kept by the classes that take it.
  std::optional<std::string> key_type;
  // What the futures balance checks multiply the free balance by.
  double leverage = 1;
  std::string request_origin;
  std::optional<std::string> margin_coin;
  // Price factors of an order that takes liquidity, and of one at market price.
  double bid_taker_slip = 1.0005;
  double ask_taker_slip = 0.9995;
  double bid_market_slip = 1.005;
  double ask_market_slip = 0.995;
  // The price-mode handlers, one of each mode, built by the constructor.
  PriceModeHandlerPtr market_order_handler;
  PriceModeHandlerPtr maker_order_handler;
  PriceModeHandlerPtr queue_order_handler;
  PriceModeHandlerPtr over_order_handler;
  // The fee refresh runs only while it is true.
  bool fee_ratio_update_state = true;
  // Whether the log record of a new order names its operation ("open", "close").
  bool op_state = false;
  // The owning strategy's account type for its exchange account, asked when
  // it is needed (the owner may change it while it runs); set by the owner
  // after the factory has built the object. Unset: none.
  std::function<Json()> master_account_type;
  // Steady seconds of the last automatic leverage change (0: none), and the least gap between two.
  std::int64_t last_adjust_leverage_time = 0;
  std::int64_t adjust_leverage_interval = 60;

  // ---- set-up ----------------------------------------------------------------
  // The pair's configuration loaded, its data-access object obtained and the
  // fee refresh started; false when no data-access class serves the pair.
  asio::awaitable<bool> init() override;
  // The data-access object's account configuration, `number` attempts 0.5 s
  // apart (none, 0 and 1: one). Only the last attempt reports: its
  // LogException goes to the host and, when `stop_params` points to a map,
  // into it. A failure raises 9902 with `throw_exception`, else gives false.
  virtual asio::awaitable<bool> init_account_conf(Json* stop_params = nullptr,
                                                  std::optional<std::int64_t> number = std::nullopt,
                                                  bool throw_exception = false);
  // Whether the object's market kind is among `support_list` (the trading
  // kinds of conf::constant_config).
  virtual asio::awaitable<bool> check_support_trading(std::vector<std::string> support_list);
  // Before the first opening order of a run: the account configuration, once.
  virtual asio::awaitable<bool> check_for_first_open(Json* stop_params = nullptr);
  // The key's trading permissions; the base asks nothing.
  virtual asio::awaitable<bool> check_api_restrictions();
  // Refreshes the fee ratios at once, then hourly, until the object closes.
  asio::awaitable<void> update_fee_ratio_thread();
  asio::awaitable<void> update_fee_ratio();

  // ---- balances and checks -------------------------------------------------------
  // The data-access object's figures; none when they cannot be had.
  virtual asio::awaitable<Json> get_currency_free_balance(bool is_update = false,
                                                          std::optional<std::int64_t> balance_interval = std::nullopt,
                                                          bool auto_borrow = true);
  virtual asio::awaitable<Json> get_coin_free_balance(bool is_update = false,
                                                      std::optional<std::int64_t> balance_interval = std::nullopt,
                                                      bool auto_borrow = true);
  virtual asio::awaitable<Json> get_free_balance(bool is_update = false,
                                                 std::optional<std::int64_t> balance_interval = std::nullopt);
  // The free margin an opening of that side at `price` may use; the plain free balance here.
  virtual asio::awaitable<Json> free_margin(bool is_update, std::optional<std::int64_t> balance_interval, bool is_bid,
                                            Value price);
  // The margin figure, else the plain free balance.
  virtual asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                        std::optional<std::int64_t> balance_interval = std::nullopt);
  // Nothing when the account can carry the order; RetryException when no
  // balance could be read, LogException when the size cannot be computed or
  // the balance does not cover it.
  virtual asio::awaitable<void> check_open_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                        Value trade = nullptr, bool is_update_balance = false);
  virtual asio::awaitable<void> check_close_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                         Value trade = nullptr, bool is_update_balance = false);
  virtual asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                         Value trade = nullptr, bool is_update_balance = false);
  virtual asio::awaitable<void> check_close_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                          Value trade = nullptr, bool is_update_balance = false);
  // Whether the account is in hedge ("dual") or in one-way ("both") mode.
  virtual asio::awaitable<bool> check_position_mode_double();
  virtual asio::awaitable<bool> check_position_mode_single();
  // The largest order in sheets the free balance allows, rounded down; none without a balance.
  virtual asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false,
                                                    bool is_update = true, Json leverage = nullptr,
                                                    bool auto_leverage = false);

  // ---- placing and following one order ----------------------------------------
  // What one placement came to: the exchange id of the order, or, when the
  // answer carried only the client id and no lookup has found the order yet,
  // that client id (the order may stand); neither when nothing was placed.
  struct Placement {
    Json order_id = nullptr;
    std::optional<std::string> client_id;
  };
  // Places one order and resolves an answer without an exchange id by `plan`.
  // The first takes the placing call of a strategy's own verb, the second
  // places as create_order does (working price, host line, verb of the intent).
  asio::awaitable<PlacementOutcome> place_resolved(
      asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>> placing,
      ResolvePlan plan = {});
  asio::awaitable<PlacementOutcome> place_resolved(asio::awaitable<dao_v2::exchange::base::PlacementResult> placing,
                                                   ResolvePlan plan = {});
  asio::awaitable<PlacementOutcome> place_resolved(Json order_price, Json now_sheet, std::string price_type,
                                                   bool is_bid, bool is_close, ResolvePlan plan,
                                                   std::optional<std::string> print_str = std::string(),
                                                   bool auto_repay = false,
                                                   std::optional<bool> auto_borrow = std::nullopt);
  // One order resting at `order_price` as given (no slip, no host line):
  // post-only with `is_maker`, a plain limit otherwise, its refusal's code and
  // text kept on the outcome; resolved by `plan`. Refused without a data-access object.
  asio::awaitable<PlacementOutcome> place_resting(Json order_price, Json now_sheet, bool is_maker, bool is_bid,
                                                  bool is_close, ResolvePlan plan);
  // One market order of `now_sheet` through the data-access object's market
  // verb (no price limit, no slip; `order_price` only passed on), its
  // refusal's code and text kept on the outcome; resolved by `plan`.
  // Refused without a data-access object.
  asio::awaitable<PlacementOutcome> place_market(Json order_price, Json now_sheet, bool is_bid, bool is_close,
                                                 ResolvePlan plan);
  // One placement (each call of `placing` sends one) and a second one when the
  // first was refused with a code that allows it. A timed-out first one is
  // asked for by its client id first, and one whose fate the exchange does not
  // tell is not sent again (unknown), so a lost answer never becomes two orders.
  asio::awaitable<PlacementOutcome> place_retried(
      std::function<asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>>()>
          placing);
  // An answer already taken in (its code and text), resolved by `plan`.
  asio::awaitable<PlacementOutcome> resolve_answer(std::optional<Order> answer, Json code, std::string text,
                                                   ResolvePlan plan = {});
  // The client id of a placement whose outcome was unknown, resolved by `plan`.
  asio::awaitable<PlacementOutcome> resolve_client_id(std::string client_id, ResolvePlan plan, Json code = nullptr);
  // create_order's placement, telling an unknown outcome from a refusal.
  virtual asio::awaitable<Placement> place_order(Json order_price, Json now_sheet, std::string price_type, bool is_bid,
                                                 bool is_close, std::optional<std::string> print_str = std::string(),
                                                 bool auto_repay = false,
                                                 std::optional<bool> auto_borrow = std::nullopt);
  // Places one order and answers its exchange id, recovering it by client id
  // when the placing call gave none; none when nothing was placed.
  virtual asio::awaitable<Json> create_order(Json order_price, Json now_sheet, std::string price_type, bool is_bid,
                                             bool is_close, std::optional<std::string> print_str = std::string(),
                                             bool auto_repay = false, std::optional<bool> auto_borrow = std::nullopt);
  // Cancels (is_cancel) or reads the order: (whether a record came back, its
  // fill once it has finished). A finished order with a fill joins `order_list`.
  virtual asio::awaitable<std::pair<bool, std::optional<OrderFill>>> check_order_state(
      bool is_bid, Json order_id, Json order_price, bool is_cancel = false, std::string print_str = {},
      std::vector<FilledOrder>* order_list = nullptr);
  // True, with its log line, while the object is stopping.
  bool check_end();
  // The host line of a finished order: its fill and price (the average where there is one).
  void send_order_details(const Order& order);
  // Sets the leverage of `side` ("long", "short") to the pair's maximum, at
  // most once per adjust_leverage_interval.
  virtual asio::awaitable<void> handle_reduce_leverage(Json side);

  // ---- pricing, price modes, fills ---------------------------------------------
  // A working price from the opposite best price of the cached book;
  // `old_price` without one.
  virtual asio::awaitable<Json> get_price(Json old_price, bool is_bid, std::string price_type);
  virtual OrderFill cal_bid_order(const std::optional<Order>& order, Json price);
  virtual OrderFill cal_ask_order(const std::optional<Order>& order, Json price);
  // Executes the whole size in the price mode "queue", "market", "over" or
  // "maker" and answers the mode's summary.
  asio::awaitable<Json> handler_orders(std::string handler_type, Json order_price, Json sheet = nullptr,
                                       Json trade = nullptr, Json amount = nullptr, bool is_bid = true,
                                       bool is_close = false, std::string print_str = {});

  // ---- factory ----------------------------------------------------------------
  // A ready order object of the pair and account that `params` (or its
  // "trade_conf" map, when that is a map) names: built, initialised and, when
  // `api_key_must`, its account configured. An object that fails on the way
  // is closed before the error leaves. The object and its data-access object
  // live in the strategy's engine context (std::logic_error when it is null).
  static asio::awaitable<OrderPtr> get_order_by_params(Context context, std::weak_ptr<void> master, Channel conn_dao,
                                                       Json params, std::string request_origin,
                                                       bool api_key_must = true, OrderFactoryBinding binding = {});
  static asio::awaitable<OrderPtr> get_order_base(Context context, std::weak_ptr<void> master, Channel conn_dao,
                                                  FactoryArgs args, OrderFactoryBinding binding = {});
  // An object bound to no API key.
  static asio::awaitable<OrderPtr> get_empty_order_by_param(Context context, std::weak_ptr<void> master,
                                                            Channel conn_dao, Json params, std::string request_origin,
                                                            OrderFactoryBinding binding = {});
  // Raises the parameter error (10016) for `now_key`.
  [[noreturn]] static void param_error(const std::string& now_key);
  // ---- end of factory -----------------------------------------------------------

 protected:
  // The data-access object init attaches; none when no class serves the pair.
  virtual asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> obtain_dao();
  // Starts the fee refresh again after a close, when init had started it and none runs.
  void resume_fee_refresh();
  // The asset a contract's margin refusal names: the margin asset for a
  // long, the quote currency for a short.
  virtual std::optional<std::string> margin_label(bool long_side) const {
    return long_side ? balance_key : currency_name;
  }

 private:
  // Hands update_fee_ratio_thread to the loop unless one runs.
  void start_fee_refresh();
  bool fee_refresh_started_ = false;
  std::atomic<bool> fee_refresh_running_{false};
  // The working price of create_order, after its host line (when captioned).
  Json announce_order(const Json& order_price, const Json& now_sheet, const std::string& price_type, bool is_bid,
                      bool is_close, const std::optional<std::string>& print_str);
  // The rounds of a plan: placed, refused by the client-id lookup, or unknown.
  asio::awaitable<PlacementOutcome::State> resolve_rounds(const Json& client_id, Json& order_id);
  // The order as a cancel (is_cancel) or a read leaves it.
  asio::awaitable<std::optional<Order>> read_or_cancel(Json order_id, bool is_cancel);
  // check_order_state's answer for the record read, with its lines.
  std::pair<bool, std::optional<OrderFill>> order_state(const std::optional<Order>& order, bool is_bid,
                                                        const Json& order_price, std::vector<FilledOrder>* order_list);
  // The checks of the two assets; the subclass's reads and conversions apply.
  // A closing reads the balance it holds, never what it could borrow (auto_borrow false).
  asio::awaitable<void> check_currency_balance(Value price, Value sheet, Value amount, Value trade,
                                               bool is_update_balance, bool auto_borrow);
  asio::awaitable<void> check_coin_balance(Value price, Value sheet, Value amount, Value trade,
                                           bool is_update_balance, bool auto_borrow);
  // The common fill computation of both sides.
  OrderFill cal_order(const std::optional<Order>& order, Json price);
};

}  // namespace dao_v2::common::order_base
