// The second-generation data-access object: one trading pair of one account
// and product. It keeps the pair's settings and cached records, the health of
// each kind of request, and turns every failure of a hook into a host log and
// a neutral result (the frame below), so that its callers receive plain
// values. The per-exchange classes stand on one product layer each and fill
// in the hooks.
//
// Hooks that the class in hand does not provide are refused with
// "不支持该操作" (10030) wherever their neutral answer would be taken for the
// exchange's own; the answers that mean "nothing to do here" stay neutral.
#pragma once

#include <array>
#include <cstdint>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "conf/api_code_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/init_base.h"
#include "dao_v2/exchange/market_cache.h"
#include "exceptions/common_exception.h"
#include "exchange/base.h"
#include "exchange_v2/common/request_table.h"
#include "lib/engine_context.h"
#include "lib/exception_util.h"
#include "lib/json.h"
#include "lib/periodic.h"
#include "lib/request_channel.h"
#include "lib/time_util.h"
#include "model/order_model.h"
#include "model/order_trade.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::base {

using exceptions::common_exception::CommonException;
using init_base::InitBaseDao;
using lib::Json;
using model::order_model::Order;
using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;

// The answer of every `_return_code` operation: SUCCESS (200) with the
// result, or the failure's code (the relay's, or ERROR 304) with the
// operation's neutral result.
template <class T>
struct ReturnCodeResult {
  Json code;
  T result;
};

// What _handle_common_exception made of a relay failure: the log type is
// "error" in every case, also when the host was sent "log".
struct FailLog {
  std::string log_type;
  std::string log_key;
  Json params;
};

// send_log's arguments by name.
struct LogArgs {
  std::string log_key;
  std::string trading_name = {};  // empty: the pair's name
  std::string log_type = "error";
  Json params = nullptr;
  std::optional<std::string> log_str = std::nullopt;  // the local line; none writes none
  std::optional<bool> is_send = true;                 // none counts as true
};

// The log keys and texts of one kind of guarded request.
struct HealthLogs {
  std::string_view success_key;
  std::string_view success_text;
  std::string_view fail_key;
  std::string_view fail_text;
  std::string_view error_key;
};

inline constexpr HealthLogs BALANCE_LOGS{"balanceSuccess", "获取资产恢复正常", "balanceFail", "获取资产失败",
                                         "balanceError"};
inline constexpr HealthLogs POSITION_LOGS{"positionSuccess", "获取持仓恢复正常", "positionFail", "获取持仓失败",
                                          "positionError"};
inline constexpr HealthLogs CREATE_ORDER_LOGS{"createOrderSuccess", "下单恢复正常", "createOrderFail", "下单失败",
                                              "createOrderError"};
inline constexpr HealthLogs ORDER_DETAILS_LOGS{"orderDetailsSuccess", "获取订单详情恢复正常", "orderDetailsFail",
                                               "获取订单详情失败", "orderDetailsError"};
inline constexpr HealthLogs CANCEL_ORDER_LOGS{"cancelOrderSuccess", "撤单恢复正常", "cancelOrderFail", "撤单失败",
                                              "cancelOrderError"};
inline constexpr HealthLogs TRANSFER_LOGS{"transferSuccess", "转账恢复正常", "transferFail", "转账失败",
                                          "transferError"};
// Shared by the current and the first-generation funding-ratio reads.
inline constexpr HealthLogs FUND_RATIO_LOGS{"getFundRatioSuccess", "获取资金费率恢复正常", "getFundRatioFail",
                                            "获取资金费率失败", "getFundRatioError"};
inline constexpr HealthLogs ADJUST_LEVERAGE_LOGS{"adjustLeverageSuccess", "杠杆调整恢复正常", "adjustLeverageFail",
                                                 "杠杆调整失败", "adjustLeverageError"};
inline constexpr HealthLogs ORDERS_LOGS{"ordersSuccess", "获取历史订单列表恢复正常", "ordersFail",
                                        "获取历史订单列表失败", "ordersError"};
inline constexpr HealthLogs OPEN_ORDERS_LOGS{"openOrdersSuccess", "获取挂单记录恢复正常", "openOrdersFail",
                                             "获取挂单记录失败", "openOrdersError"};
inline constexpr HealthLogs ACCOUNT_CONF_LOGS{"getAccountConfSuccess", "获取账户配置接口恢复", "getAccountConfFail",
                                              "获取账户配置失败", "getAccountConfError"};
inline constexpr HealthLogs API_RESTRICTIONS_LOGS{"getApiRestrictionsSuccess", "获取api权限接口恢复正常",
                                                  "getApiRestrictionsFail", "获取api权限失败",
                                                  "getApiRestrictionsError"};

inline constexpr std::string_view CANCEL_ORDER_ERROR_TEXT = "撤单出错\n%s";
// Error texts ("%s": the error's message) and keys that more than one
// generation of objects logs.
inline constexpr std::string_view CREATE_ORDER_ERROR_TEXT = "下单出错 %s";
inline constexpr std::string_view ORDER_DETAILS_ERROR_TEXT = "获取订单详情\n%s";
inline constexpr std::string_view ORDER_BY_CLIENT_ID_ERROR_TEXT = "获取订单详情出错\n%s";
inline constexpr std::string_view TRANSFER_ERROR_TEXT = "转账出错\n%s";
inline constexpr std::string_view FUND_RATIO_ERROR_TEXT = "获取资金费率失败, %s";
inline constexpr std::string_view ADJUST_LEVERAGE_ERROR_TEXT = "杠杆调整失败, %s";
inline constexpr std::string_view BALANCE_ERROR_TEXT = "获取资产出错 %s";
inline constexpr std::string_view POSITION_ERROR_TEXT = "获取持仓出错 %s";
inline constexpr std::string_view FUND_HISTORY_FAIL = "fundHistoryFail";
inline constexpr std::string_view FUND_HISTORY_ERROR = "fundHistoryError";
inline constexpr std::string_view GET_LEVERAGE_FAIL = "getLeverageFail";
inline constexpr std::string_view GET_LEVERAGE_FAIL_TEXT = "获取杠杆失败";
inline constexpr std::string_view GET_LEVERAGE_ERROR = "getLeverageError";
inline constexpr std::string_view GET_POSITION_MODE_FAIL = "getPositionModeFail";
inline constexpr std::string_view GET_POSITION_MODE_FAIL_TEXT = "获取持仓模式配置失败";
inline constexpr std::string_view GET_POSITION_MODE_ERROR = "getPositionModeError";
inline constexpr std::string_view GET_POSITION_MODE_ERROR_TEXT = "获取持仓模式配置失败, %s";
inline constexpr HealthLogs GET_MARGIN_MODE_LOGS{"getMarginModeSuccess", "获取保证金模式恢复正常", "getMarginModeFail",
                                                 "获取保证金模式失败", "getMarginModeError"};
inline constexpr std::string_view GET_MARGIN_MODE_ERROR_TEXT = "获取保证金模式失败, %s";
inline constexpr HealthLogs ADJUST_MARGIN_TYPE_LOGS{"adjustMarginTypeSuccess", "保证金模式调整恢复正常",
                                                    "adjustMarginTypeFail", "保证金模式调整失败",
                                                    "adjustMarginTypeError"};
inline constexpr std::string_view ADJUST_MARGIN_TYPE_ERROR_TEXT = "保证金模式调整失败, %s";
inline constexpr std::string_view POSITION_CLOSE_FAIL_TEXT = "市价全平失败";
inline constexpr std::string_view POSITION_CLOSE_ERROR_TEXT = "市价全平失败, %s";
// Appended to the operation's text when the host could not reach the exchange.
inline constexpr std::string_view NETWORK_ERROR_SUFFIX = "，网络错误";

// A failure older than this (seconds) no longer makes an object unhealthy.
inline constexpr std::int64_t API_STATE_WINDOW = 600;

class BaseDao;

// When an operation stamps error_time.
enum class ErrorTime {
  while_flag_down,  // on every way out that leaves its flag false
  on_failure,       // on every failure (operations without a flag)
  never,
};

// The parameters of one guarded operation (see BaseDao::guard). The texts
// are views: they must outlive the operation, as the constants above do.
struct Frame {
  bool BaseDao::*flag = nullptr;  // the health flag it keeps; none for operations without one
  std::string_view success_key{};
  std::string_view success_text{};
  std::string_view fail_key{};   // default key and text handed to _handle_common_exception
  std::string_view fail_text{};
  std::string_view error_key{};
  std::string_view error_text{};  // "%s" takes the error's message
  // Whether each log also goes to the host.
  std::optional<bool> recovery_is_send = true;
  std::optional<bool> fail_is_send = true;
  std::optional<bool> error_is_send = true;
  // Failure log params: `fail_params` as given when not null; otherwise
  // {"msg": the relay message} plus the entries of `fail_params_extra`.
  Json fail_params = nullptr;
  Json fail_params_extra = nullptr;
  // Entries sent after {"error": message} in the error log.
  Json error_params_extra = nullptr;
  ErrorTime error_time = ErrorTime::while_flag_down;
  // A relay code that leaves the flag as it was and sends the failure log
  // with `is_send_when_kept` (an order that no longer exists).
  std::optional<int> keep_flag_code = std::nullopt;
  std::optional<bool> is_send_when_kept = std::nullopt;
  // A relay code whose failure log goes under another key (fail and continue).
  std::optional<int> other_fail_code = std::nullopt;
  std::string_view other_fail_key{};
  // Set: the failure log's is_send is decided by the failure itself (a
  // placement whose caller retries the relay's retry code on its own).
  std::function<std::optional<bool>(const CommonException&)> fail_is_send_of;
  // A result that `accept` turns down leaves the flag as it was (a refresh
  // that reports a malformed entry of its own).
  bool rejected_keeps_flag = false;
};

// The frame of an operation that keeps `flag` with the logs of its kind,
// every log following `is_send`.
Frame flag_frame(bool BaseDao::*flag, const HealthLogs& logs, std::string_view error_text,
                 std::optional<bool> is_send);
// The frame of an operation without a health flag: failure and error logs
// follow `is_send`.
Frame plain_frame(std::string_view fail_key, std::string_view fail_text, std::string_view error_key,
                  std::string_view error_text, std::optional<bool> is_send, ErrorTime error_time);

enum class OutcomeKind {
  success,
  rejected,       // the hook answered, but with a result the operation counts as failure
  relay_failure,  // CommonException
  error,          // anything else
};

// How a guarded hook ended.
template <class T>
struct Outcome {
  OutcomeKind kind = OutcomeKind::error;
  std::optional<T> value;  // the hook's result (also when rejected)
  Json code = nullptr;     // SUCCESS, the relay failure's code, or ERROR
  std::optional<CommonException> relay_error;
  std::optional<FailLog> fail_log;  // what the failure log carried (relay failure or error)
  std::exception_ptr error;         // the error, for a caller that passes it on

  bool ok() const { return kind == OutcomeKind::success; }
  T value_or(T neutral) const { return ok() ? *value : std::move(neutral); }
  ReturnCodeResult<T> return_code(T neutral) const { return {code, value_or(std::move(neutral))}; }
};

// What the default hooks ask of the request client. attach_exchange() finds
// each operation by name on the client's own type; a client without it, or
// whose product table has no row for it, leaves the entry empty, and the hook
// then refuses.
struct ClientOperations {
  std::function<asio::awaitable<void>(Json order_id)> cancel_order;
  // The relay's replies, handed on unchanged.
  std::function<asio::awaitable<Json>(Json order_id, bool is_filter, Json extra)> get_order;
  std::function<asio::awaitable<Json>(std::string client_id, bool is_filter)> get_order_by_client_id;
  std::function<asio::awaitable<Json>(bool is_filter)> get_open_orders;
  std::function<asio::awaitable<Json>()> get_orders;
  std::function<asio::awaitable<Json>()> get_trade_fee;
  // The fills of one order (its id as text) or, with none, every recent fill of the pair.
  std::function<asio::awaitable<Json>(std::optional<std::string> order_id)> get_order_trade;
};

namespace detail {
// Runs `call` on the client, holding both in the coroutine's frame for the
// length of the call.
template <class Client, class Call, class Result = std::invoke_result_t<Call&, Client&>>
Result with_client(std::shared_ptr<Client> client, Call call) {
  co_return co_await call(*client);
}
// The client's answer to a cancel is of no use to the hook.
template <class Client>
asio::awaitable<void> client_cancel_order(std::shared_ptr<Client> client, Json order_id) {
  co_await client->cancel_order(std::move(order_id));
}
// A client that names its operations in a table offers only those it has a row for.
template <class Client>
bool offers(const Client& client, ::exchange_v2::common::request_table::Op operation) {
  if constexpr (requires { client.offers(operation); }) {
    return client.offers(operation);
  } else {
    return true;
  }
}
}  // namespace detail

// Pair-record readers shared by the product layers. They raise
// std::invalid_argument for a missing key or a value of the wrong kind.
std::string conf_text(const Json& conf, std::string_view key);
std::int64_t conf_int(const Json& conf, std::string_view key);
// Null or missing gives none; text as it is.
std::optional<std::string> conf_optional_text(const Json& conf, std::string_view key);
// ASCII letters lowered; asset codes are ASCII.
std::string lower_text(std::string text);
std::string upper_text(std::string text);

// -- order verbs types --
// A placement with its message: "" on success, the refusal's message, or the
// text of an unexpected error (order none).
struct OrderWithMessage {
  std::optional<Order> order;
  std::string message;
};
// What a placement answers: the order (none when the hook gave none or a
// refusal carried none), or the order with its message when the caller
// asked for it (return_message).
using PlacementResult = std::variant<std::optional<Order>, OrderWithMessage>;
// The order of either form.
const std::optional<Order>& placed_order(const PlacementResult& result);
// -- end of order verbs types --

// -- fills, balances, positions types --
using model::order_trade::OrderTradeModel;
// -- end of fills, balances, positions types --

class BaseDao : public InitBaseDao, public lib::time_util::ServerTimeHolder {
 public:
  // Performs no request; a usable object needs init() afterwards.
  BaseDao(Channel conn_dao, std::string identifier, std::string symbol, std::optional<std::string> api_key_id);
  ~BaseDao() override;

  // ---- fields, in the order the constructor sets them ---------------------
  // (identifier and the request client `exchange` are SocketBase's.) The time
  // stamps (the *_time fields, error_time, the leverage entries' "time") are
  // `lib::time_util::steady_whole_seconds()`: each only measures an age, and 0
  // means never stamped.
  std::string name;
  std::string symbol;
  std::optional<std::string> api_key_id;
  Channel conn_dao;  // none: no host log is sent
  std::int64_t balance_update_time = 0;
  std::int64_t balance_interval = 10;
  std::int64_t position_update_time = 0;
  std::int64_t position_interval = 10;
  Json cache_balance_data = Json::object();   // BalanceRecord per lower-case asset key
  Json cache_position_data = Json::object();  // {"long": ..., "short": ...}
  Json total_balance_data = Json::object();
  Json cache_leverage_data = Json::object();  // {"leverage", "time"} per side
  std::int64_t leverage_interval = 30;
  std::optional<std::string> coin_key;
  std::optional<std::string> currency_key;
  std::optional<std::string> balance_key;
  std::int64_t price_precision = 8;
  std::int64_t amount_precision = 8;
  std::int64_t assets_precision = 8;
  bool run_state = true;
  // Told the client id of each order request just before it goes out, and
  // awaited: a strategy that must find the order again after a restart keeps
  // the id first. Empty: nothing to tell.
  std::function<asio::awaitable<void>(std::string client_id)> before_sending_order;
  std::optional<std::string> api_type;
  std::string api_version = "v1";
  std::optional<std::string> trade_type = std::string("spot");
  bool cache_order_trades_state = false;
  std::int64_t cache_order_trades_time = 0;
  Json cache_position_mode_data = nullptr;
  std::int64_t cache_position_mode_time = 0;
  std::int64_t cache_position_mode_interval = 5;
  std::string request_origin;
  std::optional<std::int64_t> error_time;  // steady seconds of the last failure
  bool balance_state = true;
  bool position_state = true;
  bool create_order_state = true;
  bool get_order_state = true;
  bool delete_order_state = true;
  bool transfer_state = true;
  bool fund_ratio_state = true;
  bool fund_ratio_state_old = true;
  bool adjust_leverage_state = true;
  bool orders_state = true;
  bool open_orders_state = true;
  bool get_account_conf_state = true;
  bool get_api_restrictions_state = true;
  std::int64_t kline_update_interval = 20;

  // ---- set-up ------------------------------------------------------------
  // The engine context its shared caches live in (pair configurations,
  // candles, fees). The factory sets it right after construction, before any
  // hook runs, so no exchange's constructor carries it; an object built by
  // hand gets one from its builder. Raises std::logic_error while none is set.
  const lib::engine_context::EngineContextPtr& engine_context() const;
  void set_engine_context(lib::engine_context::EngineContextPtr context) { engine_context_ = std::move(context); }

  // Sets name, coin_key, currency_key and the two precisions from the pair
  // record; raises std::invalid_argument for a record without one of them.
  virtual bool parse_conf(const Json& conf);

  // Attaches the request client, hands it the object's engine context (it
  // joins its shared sockets there) and finds the operations the default
  // hooks use.
  template <class Client>
  void attach_exchange(std::shared_ptr<Client> client);
  std::shared_ptr<lib::time_util::ServerTimeSource> exchange_client() const override;

  // ---- health, logs, run state -------------------------------------------
  // Healthy while no failure happened, the last one is more than 600 s old,
  // or the seven flags that trading depends on are all up.
  bool check_api_state() const;
  // Runs again under a fresh stop token.
  void restart();
  // Clears run_state and ends every wait on the stop token at once.
  void close();
  // What the object's retry pauses sleep on (lib::periodic::sleep_for).
  lib::periodic::StopToken stop_token() const { return stop_source_.token(); }

  // Writes the local line (when given) and sends the host log record without waiting.
  void send_log(const LogArgs& args);
  // By position; the one-argument form is send_log({.log_key = key}).
  void send_log(std::string log_key, std::string trading_name, std::string log_type = "error",
                Json params = nullptr, std::optional<std::string> log_str = std::nullopt,
                std::optional<bool> is_send = true);
  // Turns a relay failure into its failure log.
  FailLog _handle_common_exception(const CommonException& e, std::optional<bool> is_send = true,
                                   std::string_view default_log_key = CREATE_ORDER_LOGS.fail_key,
                                   std::string_view default_log_str = CREATE_ORDER_LOGS.fail_text,
                                   Json params = nullptr);

  // ---- the frame ----------------------------------------------------------
  // Awaits the hook and keeps the frame's flag, logs and error_time: a result
  // that `accept` (when given) turns down lowers the flag without a log; a
  // success after a failure sends the recovery log once; a relay failure
  // becomes the failure log, any other error the error log. Cancellation of
  // the calling coroutine passes through untouched.
  template <class T>
  asio::awaitable<Outcome<T>> guard(Frame frame, asio::awaitable<T> hook,
                                    std::type_identity_t<bool (*)(const T&)> accept = nullptr);

  // ---- operations ----------------------------------------------------------
  // The hook's Order, or none after a logged failure. An order that no longer
  // exists (10002) keeps the flag and logs with is_send_by_empty.
  asio::awaitable<std::optional<Order>> cancel_order(Json order_id, std::optional<bool> is_send = true,
                                                     bool is_send_by_empty = false);
  asio::awaitable<ReturnCodeResult<std::optional<Order>>> cancel_order_return_code(
      Json order_id, std::optional<bool> is_send = true, bool is_send_by_empty = false);
  // The whole position at market; the hook's result or none. No flag.
  asio::awaitable<Json> position_close(std::optional<bool> is_send = true);
  // The cached record of an asset, no refresh; null when absent.
  Json get_balance_data(const std::optional<std::string>& balance_key) const;

  // ---- order verbs and the placement check (base_orders.cpp) --------------
  // Placement runs the order hook once through the frame of create_order_state.
  // A refusal never escapes: the caller gets the Order the hook attached to
  // it (or none) with the refusal's code. Any other error escapes after its
  // log unless return_message is true. With is_send left none a refusal of a
  // retried order with the retry code stays in the local log.
  asio::awaitable<PlacementResult> check_create_order(asio::awaitable<std::optional<Order>> run_method,
                                                      bool is_retry = false,
                                                      std::optional<bool> is_send = std::nullopt,
                                                      bool return_message = false);
  asio::awaitable<ReturnCodeResult<PlacementResult>> check_create_order_return_code(
      asio::awaitable<std::optional<Order>> run_method, bool is_retry = false,
      std::optional<bool> is_send = std::nullopt, bool return_message = false);

  // The twelve verbs hand their arguments to the hook of their name
  // (<verb>_detail) and answer what the placement check answers.
#define DAO_V2_LIMIT_ORDER_VERB(verb)                                                                          \
  asio::awaitable<PlacementResult> verb(Json price, Json amount, bool is_retry = false,                       \
                                        std::optional<bool> is_send = std::nullopt, bool return_message = false, \
                                        bool auto_repay = false, bool auto_borrow = false,                    \
                                        Json extra = Json::object());                                         \
  asio::awaitable<ReturnCodeResult<PlacementResult>> verb##_return_code(                                      \
      Json price, Json amount, bool is_retry = false, std::optional<bool> is_send = std::nullopt,             \
      bool return_message = false, bool auto_repay = false, bool auto_borrow = false, Json extra = Json::object());
#define DAO_V2_MARKET_ORDER_VERB(verb)                                                                         \
  asio::awaitable<PlacementResult> verb(Json price, Json amount = nullptr, Json trade = nullptr,              \
                                        bool is_retry = false, std::optional<bool> is_send = std::nullopt,    \
                                        bool return_message = false, bool auto_repay = false,                 \
                                        bool auto_borrow = false, Json extra = Json::object());               \
  asio::awaitable<ReturnCodeResult<PlacementResult>> verb##_return_code(                                      \
      Json price, Json amount = nullptr, Json trade = nullptr, bool is_retry = false,                         \
      std::optional<bool> is_send = std::nullopt, bool return_message = false, bool auto_repay = false,       \
      bool auto_borrow = false, Json extra = Json::object());
  DAO_V2_ORDER_VERBS(DAO_V2_LIMIT_ORDER_VERB, DAO_V2_MARKET_ORDER_VERB)
#undef DAO_V2_LIMIT_ORDER_VERB
#undef DAO_V2_MARKET_ORDER_VERB
  // ---- end of order verbs ---------------------------------------------------

  // ---- order lookup and order lists (base_lookup.cpp) -----------------------
  // Lookups never raise for a failed request: the order or list, or none
  // after a logged failure (a reply without a usable record counts as
  // success and gives none too). The lookups of one order share
  // get_order_state; there an order the exchange does not know (10002) keeps
  // the flag and logs with is_send_by_empty. is_filter and extra are the
  // request client's affair and travel to it unchanged.
  asio::awaitable<std::optional<Order>> get_order(Json order_id, std::optional<bool> is_send = true,
                                                  bool is_send_by_empty = false, bool is_filter = false,
                                                  Json extra = nullptr);
  asio::awaitable<ReturnCodeResult<std::optional<Order>>> get_order_return_code(
      Json order_id, std::optional<bool> is_send = true, bool is_send_by_empty = false, bool is_filter = false,
      Json extra = nullptr);
  // `order_id` holds the client order id.
  asio::awaitable<std::optional<Order>> get_order_by_client_id(std::string order_id,
                                                               std::optional<bool> is_send = true,
                                                               bool is_send_by_empty = false, bool is_filter = false);
  asio::awaitable<std::optional<std::vector<Order>>> get_open_orders(std::optional<bool> is_send = true,
                                                                     bool is_filter = false);
  // The pair's order history, as far as the exchange's request reaches.
  asio::awaitable<std::optional<std::vector<Order>>> get_orders(std::optional<bool> is_send = true);

  // One relay order record as a fresh Order: every field it reads is set,
  // so no default of Order survives a missing key. Numbers that are not
  // finite are none. Raises std::invalid_argument for a record that is no map.
  static Order parse_order(const Json& record);

  // The lookup hooks: the request client's reply parsed; none for a reply
  // without a usable record. An order the exchange does not know (10002)
  // becomes an empty "canceled" Order carrying the asked id; every other
  // failure is raised. One bad record fails a whole list.
  virtual asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool is_filter = false,
                                                                 Json extra = nullptr);
  virtual asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id,
                                                                              bool is_filter = false);
  virtual asio::awaitable<std::optional<std::vector<Order>>> get_open_orders_details(bool is_filter = false);
  virtual asio::awaitable<std::optional<std::vector<Order>>> get_orders_details();
  // The request client's order requests (its get_order,
  // get_order_by_client_id, get_open_orders and get_orders), answering the
  // host's reply as it stands ({"order": record} or {"orders": [records]});
  // refused when the client offers no such request.
  virtual asio::awaitable<Json> request_order_(Json order_id, bool is_filter, Json extra);
  virtual asio::awaitable<Json> request_order_by_client_id_(std::string client_id, bool is_filter);
  virtual asio::awaitable<Json> request_open_orders_(bool is_filter);
  virtual asio::awaitable<Json> request_orders_();
  // ---- end of order lookup --------------------------------------------------

  // ---- fills, balances, positions (base_account.cpp) ------------------------
  // The fills of one order (123 and "123" alike; none: every recent fill of
  // the pair) in the relay's order. A trade id is booked once, since paged
  // replies repeat the fill they resume from. Every error reaches the caller.
  asio::awaitable<std::vector<OrderTradeModel>> get_order_trade(Json order_id = nullptr);
  // Has the class refresh the relay's fill store: one refresh at a time, none
  // within CACHE_ORDER_TRADES_WAIT of cache_order_trades_time. A failure stays
  // in the local log; the caller never sees it.
  asio::awaitable<void> cache_order_trades();
  static constexpr std::int64_t CACHE_ORDER_TRADES_WAIT = 30;
  // The fill fetch: the base reads the relay's normalized fill records.
  virtual asio::awaitable<std::vector<OrderTradeModel>> _get_order_trade(Json order_id = nullptr);
  // The relay's fill reply for the order id text (none: the pair's recent
  // fills), through the request client; refused for a client without it.
  virtual asio::awaitable<Json> request_order_trade_(std::optional<std::string> order_id);

  // Balances, kept balance_interval seconds (a per-call interval overrides it,
  // 0 included). True when the cache may be read: fresh, or refreshed now.
  // The hook gets the caller's is_update, so a refresh due only to age may be
  // served by a cache below it.
  asio::awaitable<bool> check_update_balance(bool is_update = false,
                                             std::optional<std::int64_t> balance_interval = std::nullopt);
  // The value under `key` in the record of coin_key / currency_key /
  // balance_key; none without the asset key, after a failed refresh, without
  // the record or the key, and for a number that is not finite.
  asio::awaitable<Json> _get_coin_balance_by_key(std::string key, bool is_update,
                                                 std::optional<std::int64_t> balance_interval);
  asio::awaitable<Json> _get_currency_balance_by_key(std::string key, bool is_update,
                                                     std::optional<std::int64_t> balance_interval);
  asio::awaitable<Json> _get_balance_by_key(std::string key, bool is_update,
                                            std::optional<std::int64_t> balance_interval);
#define DAO_V2_BALANCE_ACCESSOR(accessor) \
  asio::awaitable<Json> accessor(bool is_update = false, std::optional<std::int64_t> balance_interval = std::nullopt);
  // The two whole records, then one value each.
  DAO_V2_BALANCE_ACCESSOR(get_coin_balance)
  DAO_V2_BALANCE_ACCESSOR(get_currency_balance)
  DAO_V2_BALANCE_ACCESSOR(get_coin_free_balance)
  DAO_V2_BALANCE_ACCESSOR(get_currency_free_balance)
  DAO_V2_BALANCE_ACCESSOR(get_coin_total_balance)
  DAO_V2_BALANCE_ACCESSOR(get_currency_total_balance)
  DAO_V2_BALANCE_ACCESSOR(get_coin_unrealised_pnl)
  DAO_V2_BALANCE_ACCESSOR(get_currency_unrealised_pnl)
  // The contract margin asset (balance_key).
  DAO_V2_BALANCE_ACCESSOR(get_total_balance)
  DAO_V2_BALANCE_ACCESSOR(get_free_balance)
  DAO_V2_BALANCE_ACCESSOR(get_balance_unrealised_pnl)
  DAO_V2_BALANCE_ACCESSOR(get_crossed_leverage_from_balance)
  DAO_V2_BALANCE_ACCESSOR(get_crossed_margin_from_balance)
  DAO_V2_BALANCE_ACCESSOR(get_wallet_balance)
  DAO_V2_BALANCE_ACCESSOR(get_cross_free_balance)
  DAO_V2_BALANCE_ACCESSOR(get_isolated_free_balance)
#undef DAO_V2_BALANCE_ACCESSOR

  // Positions, kept position_interval seconds in the same way; the hook is
  // always asked with is_update true.
  asio::awaitable<bool> check_update_position(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt);
  // A side's whole entry or one value of it; none after a failed refresh,
  // without the entry or the key, and for a number that is not finite.
#define DAO_V2_POSITION_ACCESSOR(accessor) \
  asio::awaitable<Json> accessor(bool is_update = false, std::optional<std::int64_t> position_interval = std::nullopt);
  DAO_V2_POSITION_ACCESSOR(get_long_position)
  DAO_V2_POSITION_ACCESSOR(get_short_position)
  DAO_V2_POSITION_ACCESSOR(get_long_total_position)
  DAO_V2_POSITION_ACCESSOR(get_short_total_position)
  DAO_V2_POSITION_ACCESSOR(get_long_free_position)
  DAO_V2_POSITION_ACCESSOR(get_short_free_position)
  DAO_V2_POSITION_ACCESSOR(get_long_isolated)
  DAO_V2_POSITION_ACCESSOR(get_short_isolated)
  DAO_V2_POSITION_ACCESSOR(get_long_margin_ratio)
  DAO_V2_POSITION_ACCESSOR(get_short_margin_ratio)
  DAO_V2_POSITION_ACCESSOR(get_long_liab)
  DAO_V2_POSITION_ACCESSOR(get_short_liab)
#undef DAO_V2_POSITION_ACCESSOR
  // ---- end of fills, balances, positions -----------------------------------

  // ---- transfers, fees, funding, candles (base_market.cpp) ------------------
  // Moves `amount` of `currency` between two objects of one API key; this
  // object stands in for the end that is not given. false when neither end
  // is given or after a handled failure, which `fail_data` (when it points
  // to a map) then describes by "log_key", "log_type" and "params". A server
  // network error (10001) is raised again after its log: the caller must
  // not take an unknown outcome for a refusal.
  asio::awaitable<bool> transfer(std::string currency, Json amount, std::shared_ptr<InitBaseDao> to_dao = nullptr,
                                 std::shared_ptr<InitBaseDao> from_dao = nullptr, Json* fail_data = nullptr);

  // The pair's fee rates for this key, kept process-wide and fetched once
  // per window for every object of the key and pair; none when no fee is
  // known. Never raises and sends no log.
  asio::awaitable<std::optional<market_cache::TradeFeeRecord>> get_trade_fee();
  // The item of this symbol in the account's fee list, else the list's last
  // item without a symbol (the account's default); none for neither.
  virtual asio::awaitable<std::optional<market_cache::TradeFeeRecord>> get_trade_fee_detail();
  // The account's fee list ({"info": [items]}) from the request client's
  // get_trade_fee; refused when the client offers none.
  virtual asio::awaitable<Json> request_trade_fee_();

  // The funding record {"fund_ratio", "fund_time"} as the hook (or, for the
  // first-generation form, the request client) gives it; none after a
  // failure. A record whose numbers are not finite counts as an error.
  asio::awaitable<Json> get_fund_ratio(std::optional<bool> is_send = true);
  asio::awaitable<Json> get_fund_ratio_old(std::optional<bool> is_send = true);
  // The funding fee entries of this pair (type "fund") in the hook's order;
  // none after a failure or for a reply without a list. Logs stay local.
  asio::awaitable<Json> get_fund_history();

  // The relay's latest one-minute candles of the pair, shared by every
  // object of the identifier in the process; the stored candles (or none)
  // whenever no fresh ones can be had. Never raises; logs stay local.
  asio::awaitable<market_cache::SharedKlines> get_server_kline();
  // Exchange candles through the hook, unchanged; none after a failure.
  asio::awaitable<Json> get_kline(Json interval, Json start_time, Json end_time);
  // ---- end of transfers, fees, funding, candles ----------------------------

  // ---- leverage, account modes, borrowing (base_modes.cpp) ------------------
  // The leverage of `side` ("long"/"short"), kept leverage_interval seconds
  // per side; none when it cannot be had. `is_send` governs the failure log only.
  asio::awaitable<Json> get_leverage(std::string side, std::optional<bool> is_send = true,
                                     std::optional<bool> is_update = std::nullopt);
  // A get_leverage_detail for exchanges whose leverage travels with the
  // position: reads the position cache, refreshing it only when it is due,
  // since forcing it would cost requests the rate limits do not allow.
  asio::awaitable<Json> _get_leverage_detail_from_position(std::string side);
  // The hook's answer, or false after a failure or without a leverage.
  asio::awaitable<bool> adjust_leverage(Json leverage = nullptr, std::optional<bool> is_send = true,
                                        std::optional<std::string> side = std::nullopt);

  // The account's mode settings as the exchange reports them; only the
  // position mode is served from a cache (cache_position_mode_interval).
  asio::awaitable<ReturnCodeResult<Json>> init_position_mode_return_code(std::optional<bool> is_send = true);
  asio::awaitable<ReturnCodeResult<Json>> init_margin_mode_return_code(std::optional<bool> is_send = true);
  asio::awaitable<ReturnCodeResult<Json>> init_asset_mode_return_code(std::optional<bool> is_send = true);
  // "cross" or "isolated", handed on unchecked; false after a failure.
  asio::awaitable<bool> adjust_margin_mode(std::string margin_mode, std::optional<bool> is_send = true);
  // Both forms share get_account_conf_state.
  asio::awaitable<ReturnCodeResult<Json>> get_account_conf_return_code(std::optional<bool> is_send = true);
  asio::awaitable<Json> get_account_conf(std::optional<bool> is_send = true);
  // The API key's permissions; none after a failure.
  asio::awaitable<Json> get_api_restrictions(std::optional<bool> is_send = true);

  // Margin borrowing: the hook's answer unchanged, or none (amounts) / false
  // (borrow, repay) after a failure. A caller that carries on after a failure
  // says so with is_send_continue; borrow_limit then answers -1 when the
  // relay reports too little asset (10005).
  asio::awaitable<Json> max_borrow(std::string asset, bool is_update = false, std::optional<bool> is_send = true);
  asio::awaitable<Json> borrow_limit(std::string asset, bool is_update = false, std::optional<bool> is_send = true,
                                     bool is_send_continue = false);
  asio::awaitable<bool> borrow(std::string asset, Json amount, std::optional<bool> is_send = true,
                               bool is_send_continue = false);
  asio::awaitable<bool> repay(std::string asset, Json amount, std::optional<bool> is_send = true);
  // ---- end of leverage, account modes, borrowing ---------------------------

  // ---- factory and client-order-id codes (base_factory.cpp) -----------------
  // The exchange class that serves a pair, with the constructor arguments
  // that class takes beyond the four every class takes, by name. "ccy" (OKX
  // margin) is no constructor argument: the class's maker sets it on the new
  // object before init.
  struct DaoChoice {
    std::string class_name;
    Json extra = Json::object();
  };
  // The factory's decision: the first rule of the pair's market whose
  // condition holds; none when the record names no market or no rule holds.
  static std::optional<DaoChoice> choose_dao_class(const Json& conf, const std::optional<std::string>& trade_type,
                                                   std::optional<bool> isolated,
                                                   const std::optional<std::string>& margin_coin,
                                                   const std::optional<std::string>& key_type);
  // Builds the chosen class, not yet initialised.
  using DaoConstructor = std::function<std::shared_ptr<BaseDao>(
      const DaoChoice& choice, Channel conn_dao, const std::string& identifier, const std::string& symbol,
      const std::optional<std::string>& api_key_id)>;
  // The initialised object of the class that serves the pair, tagged with
  // request_origin (when given) on itself and on its request client; none
  // for a record without market or symbol or a combination no class serves.
  // Raises CommonException (request_code 30001) when the pair configuration
  // cannot be had; errors of the constructor and of init() pass through. The
  // object is built into `context` (std::logic_error when it is null).
  // `construct` builds through the package binding when empty.
  static asio::awaitable<std::shared_ptr<BaseDao>> get_dao(
      lib::engine_context::EngineContextPtr context, Channel conn_dao, std::string identifier,
      std::optional<std::string> api_key_id,
      std::optional<std::string> request_origin = std::nullopt, std::optional<std::string> trade_type = std::nullopt,
      std::optional<bool> isolated = std::nullopt, std::optional<std::string> margin_coin = std::nullopt,
      std::optional<std::string> key_type = std::nullopt, DaoConstructor construct = nullptr);
  // "normal" or "unified" for a Binance key, as its account says; none for
  // any other market, without a request.
  static asio::awaitable<std::optional<std::string>> check_account_type(lib::engine_context::EngineContextPtr context,
                                                                         std::optional<std::string> market,
                                                                         Channel conn_dao, std::string identifier,
                                                                         std::optional<std::string> api_key_id);
  // The strategy-type code that ends this object's client order ids, by its
  // request origin and the id type ("str" or "number"); "" when either has
  // no entry.
  asio::awaitable<std::string> get_client_id_strategy_type(std::string client_id_type);
  // ---- end of factory -------------------------------------------------------

  // ---- hooks ---------------------------------------------------------------
  // Asks the client to cancel and answers an Order holding only the id.
  virtual asio::awaitable<Order> cancel_order_detail(Json order_id);
  // The relay's one-minute candles since last_time, through the client's base.
  virtual asio::awaitable<Json> _get_server_kline_details(Json last_time = nullptr);
  virtual asio::awaitable<Json> get_fund_history_detail();
  virtual asio::awaitable<Json> init_asset_mode_return_code_details();

  // Refused until the class provides them.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  asio::awaitable<Json> max_borrow_details(std::string asset, bool is_update = false) override;
  asio::awaitable<Json> borrow_limit_details(std::string asset, bool is_update = false) override;
  asio::awaitable<bool> borrow_details(std::string asset, Json amount) override;
  asio::awaitable<bool> repay_details(std::string asset, Json amount) override;
  asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent) override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount, std::shared_ptr<InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<InitBaseDao> from_dao = nullptr) override;
  asio::awaitable<Json> get_fund_ratio_detail() override;
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  asio::awaitable<Json> init_margin_mode_return_code_details() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  asio::awaitable<Json> get_account_conf_details() override;
  asio::awaitable<Json> get_kline_details(Json interval, Json start_time, Json end_time) override;
  asio::awaitable<Json> get_api_restrictions_details() override;

 protected:
  // The first steps of every product layer's init: the inherited init, then
  // the pair record from the pair-configuration cache; none when either fails.
  asio::awaitable<dao::coin::PairConfig> load_pair_conf();

  ClientOperations client_operations_;

 private:
  lib::engine_context::EngineContextPtr engine_context_;

  void frame_recovered(const Frame& frame);
  void frame_rejected(const Frame& frame);
  FailLog frame_relay_failed(const Frame& frame, const CommonException& e);
  FailLog frame_failed(const Frame& frame, const std::exception_ptr& error);
  void frame_finished(const Frame& frame, bool failed);

  lib::periodic::StopSource stop_source_;
};

// The thirteen health flags, in declaration order.
inline constexpr std::array<bool BaseDao::*, 13> HEALTH_FLAGS{
    &BaseDao::balance_state,          &BaseDao::position_state,     &BaseDao::create_order_state,
    &BaseDao::get_order_state,        &BaseDao::delete_order_state, &BaseDao::transfer_state,
    &BaseDao::fund_ratio_state,       &BaseDao::fund_ratio_state_old, &BaseDao::adjust_leverage_state,
    &BaseDao::orders_state,           &BaseDao::open_orders_state,  &BaseDao::get_account_conf_state,
    &BaseDao::get_api_restrictions_state};

// The flag of a class built on BaseDao, for its frames: a frame with such a
// flag runs only on an object of that class.
template <class Derived>
  requires std::derived_from<Derived, BaseDao>
bool BaseDao::*derived_flag(bool Derived::*flag) {
  return static_cast<bool BaseDao::*>(flag);
}

template <class Client>
void BaseDao::attach_exchange(std::shared_ptr<Client> client) {
  exchange = client;
  client_operations_ = {};
  if (!client) return;
  client->set_engine_context(engine_context_);
  if constexpr (requires(Client& c, Json id) { c.cancel_order(std::move(id)); }) {
    client_operations_.cancel_order = [client](Json order_id) {
      return detail::client_cancel_order(client, std::move(order_id));
    };
  }
  if constexpr (requires(Client& c, Json id, bool filter, Json extra) {
                  { c.get_order(std::move(id), filter, std::move(extra)) } -> std::same_as<asio::awaitable<Json>>;
                }) {
    client_operations_.get_order = [client](Json order_id, bool is_filter, Json extra) {
      auto call = [id = std::move(order_id), is_filter, extra = std::move(extra)](Client& c) mutable {
        return c.get_order(std::move(id), is_filter, std::move(extra));
      };
      return detail::with_client(client, std::move(call));
    };
  }
  if constexpr (requires(Client& c, std::string id, bool filter) {
                  { c.get_order_by_client_id(std::move(id), filter) } -> std::same_as<asio::awaitable<Json>>;
                }) {
    client_operations_.get_order_by_client_id = [client](std::string client_id, bool is_filter) {
      return detail::with_client(client, [id = std::move(client_id), is_filter](Client& c) mutable {
        return c.get_order_by_client_id(std::move(id), is_filter);
      });
    };
  }
  if constexpr (requires(Client& c, bool filter) {
                  { c.get_open_orders(filter) } -> std::same_as<asio::awaitable<Json>>;
                }) {
    client_operations_.get_open_orders = [client](bool is_filter) {
      return detail::with_client(client, [is_filter](Client& c) { return c.get_open_orders(is_filter); });
    };
  }
  if constexpr (requires(Client& c) {
                  { c.get_orders() } -> std::same_as<asio::awaitable<Json>>;
                }) {
    client_operations_.get_orders = [client]() {
      return detail::with_client(client, [](Client& c) { return c.get_orders(); });
    };
  }
  if constexpr (requires(Client& c) {
                  { c.get_trade_fee() } -> std::same_as<asio::awaitable<Json>>;
                }) {
    client_operations_.get_trade_fee = [client]() {
      return detail::with_client(client, [](Client& c) { return c.get_trade_fee(); });
    };
  }
  // The first-generation market class takes the pair before the order id; its
  // fill request is asked through its own type (request_order_trade_).
  if constexpr (!std::is_base_of_v<::exchange::base::BaseMarket, Client> &&
                requires(Client& c, std::optional<std::string> id) {
                  { c.get_order_trade(std::move(id)) } -> std::same_as<asio::awaitable<Json>>;
                }) {
    client_operations_.get_order_trade = [client](std::optional<std::string> order_id) {
      return detail::with_client(client, [id = std::move(order_id)](Client& c) mutable {
        return c.get_order_trade(std::move(id));
      });
    };
  }
  // A product whose table has no row for an operation refuses it as a client without the operation does.
  ClientOperations& ops = client_operations_;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::cancel_order)) ops.cancel_order = nullptr;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::get_order)) ops.get_order = nullptr;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::get_order_by_client_id)) ops.get_order_by_client_id = nullptr;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::get_open_orders)) ops.get_open_orders = nullptr;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::get_orders)) ops.get_orders = nullptr;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::get_trade_fee)) ops.get_trade_fee = nullptr;
  if (!detail::offers(*client, ::exchange_v2::common::request_table::Op::get_order_trade)) ops.get_order_trade = nullptr;
}

template <class T>
asio::awaitable<Outcome<T>> BaseDao::guard(Frame frame, asio::awaitable<T> hook,
                                           std::type_identity_t<bool (*)(const T&)> accept) {
  Outcome<T> outcome;
  try {
    T result = co_await std::move(hook);
    outcome.value.emplace(std::move(result));
    if (accept && !accept(*outcome.value)) {
      outcome.kind = OutcomeKind::rejected;
      outcome.code = conf::api_code_config::ERROR;
      frame_rejected(frame);
    } else {
      outcome.kind = OutcomeKind::success;
      outcome.code = conf::api_code_config::SUCCESS;
      frame_recovered(frame);
    }
  } catch (const CommonException& e) {
    outcome.kind = OutcomeKind::relay_failure;
    outcome.code = e.get_code();
    outcome.relay_error = e;
    outcome.fail_log = frame_relay_failed(frame, e);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    outcome.kind = OutcomeKind::error;
    outcome.code = conf::api_code_config::ERROR;
    outcome.error = std::current_exception();
    outcome.fail_log = frame_failed(frame, outcome.error);
  }
  frame_finished(frame, !outcome.ok());
  co_return outcome;
}

}  // namespace dao_v2::exchange::base
