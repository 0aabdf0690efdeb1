// Steps that the data-access objects of several exchanges take alike: the
// placement frame of an order hook, the order's own copy of the caller's
// extras, the bounded account set-up retry, the once-per-episode format log
// of a malformed reply, the free-margin and funding readers. Each exchange
// gives what differs (its parameters, its request, its texts); the steps are
// written here once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::shared_steps {

using lib::Json;

// The texts of the format logs and of the spent account set-up.
inline constexpr std::string_view BALANCE_FORMAT = "balanceFormat";
inline constexpr std::string_view BALANCE_FORMAT_TEXT = "资产格式有误 %s";
inline constexpr std::string_view POSITION_FORMAT_TEXT = "持仓数据格式有误 %s";
inline constexpr std::string_view GET_POSITION_MODE_RETRY_TEXT = "获取持仓模式配置失败，请重试";
inline constexpr std::string_view INIT_ACCOUNT_RETRY_TEXT = "账户配置初始化失败，请重试";
inline constexpr std::string_view POSITION_MODE_UNKNOWN_TEXT = "账户配置没有初始化";
inline constexpr std::string_view POSITION_MODE_FORMAT_TEXT = "持仓模式配置解析失败";
inline constexpr std::string_view INIT_ACCOUNT_CONF_FAIL_TEXT = "账户配置初始化失败";

// ---- set-up -----------------------------------------------------------------------
// A request client of type Client for `dao`'s pair and key, attached to it;
// `product`: the row of the client's product, for an exchange whose products are rows.
template <class Client, class... ProductRow>
std::shared_ptr<Client> attach_new_client(base::BaseDao& dao, const ProductRow&... product) {
  auto client = std::make_shared<Client>(product..., dao.conn_dao, Json(dao.identifier), dao.symbol, dao.api_key_id);
  dao.attach_exchange(client);
  return client;
}

// ---- client order ids -------------------------------------------------------------
// An id reads tag, strategy prefix, "s", the last `clock_digits` digits of
// the local millisecond clock and the process-wide running index. The stamp
// is taken before the prefix is awaited, so two ids of one millisecond differ.
struct ClientIdStamp {
  std::string clock;
  std::int64_t index = 0;
};
ClientIdStamp client_id_stamp(std::size_t clock_digits = 8);
std::string client_order_id(const std::string& tag, const std::string& strategy_type, const ClientIdStamp& stamp);

// ---- placement ------------------------------------------------------------------
// Whether the caller released a closing order from reduce-only (the intent's own rule).
using order_intent::released_from_reduce_only;
// The order's own copy of the caller's extra, a map with an "orders" map,
// where the host's bookkeeping learns the position mode ("isDual" "true" for
// "dual", "false" otherwise) when there is one; the caller's map stays as it was.
Json order_extra(const Json& extra, const std::optional<std::string>& mode);
// Awaits the client order id, tells it to the object's before_sending_order,
// hands it to `send` (which builds the parameters with it and sends them), and answers an Order holding only
// client_id, order_id (the reply's non-null "id") and code. A relay refusal
// is raised again with that Order attached; other errors pass through
// without one.
using SendOrder = std::function<asio::awaitable<Json>(std::optional<std::string> client_id)>;
asio::awaitable<std::optional<model::order_model::Order>> place_order(
    base::BaseDao& dao, asio::awaitable<std::optional<std::string>> client_id, SendOrder send);

// ---- account set-up ---------------------------------------------------------------
// One try: whether the account is now known and the status code of its
// request (null: none to report).
struct Attempt {
  bool learned = false;
  Json code = nullptr;
};
// Up to init_account_conf_retry_max_number calls of `attempt` while `dao`
// runs, `pause` after each one that leaves the account unknown (a close ends
// the pause, and the tries, at once). Raises `exhausted` (with the last code
// as its request code when `carry_code`, ERROR 304 when no try gave one)
// once the tries are spent; true otherwise, a closed object included. Give
// it a plain lambda that starts a member coroutine, and build both arguments
// in statements of their own before the await: GCC 12 mishandles coroutine
// lambdas and destroys a co_await operand's temporaries twice.
// `tries` none: the setting.
asio::awaitable<bool> retry_account_conf(base::BaseDao& dao, std::function<asio::awaitable<Attempt>()> attempt,
                                         exceptions::log_exception::LogException::Options exhausted,
                                         std::chrono::milliseconds pause, bool carry_code = true,
                                         std::optional<int> tries = std::nullopt);
// The spent tries of a position-mode set-up: "getPositionModeRetry".
exceptions::log_exception::LogException::Options position_mode_retry();
// The log of a request held back while the account's position mode is not
// read yet: "initAccountConfFail" with the pair's name.
base::LogArgs position_mode_unknown_log(const base::BaseDao& dao);

// ---- balance records ---------------------------------------------------------------
// The balance records of a pair's two assets, keyed by their lower-case
// codes, from an asset map keyed by the exchange's codes in any case. Each
// of the pair's entries must be a map holding "total" and "free" (made into
// a record by `record_of`); entries of other assets are not read. An asset
// without an entry gets `zero`. None for a null map or a malformed entry of
// the pair.
using RecordOf = std::function<Json(const Json& entry)>;
std::optional<Json> pair_balance_records(const Json* assets, const std::string& coin, const std::string& currency,
                                         const RecordOf& record_of, const Json& zero);

// ---- logs once per episode --------------------------------------------------------
// Sends `log` when `failing` starts an episode; `reported` keeps the episode,
// which the next call that is not failing ends.
void report_once(base::BaseDao& dao, bool& reported, bool failing, const base::LogArgs& log);
// The format log (`log_key`, `log_text` filled with the reply's text) of a
// malformed reply, sent once until a well-formed one ends the episode:
// `reported` keeps the episode. `is_send` false keeps it in the local log.
void report_format(base::BaseDao& dao, bool& reported, bool malformed, std::string_view log_key,
                   std::string_view log_text, const Json& reply, bool is_send = true);

// ---- readers ----------------------------------------------------------------------
// The free margin: the account totals' "free" when `account_wide`, else the
// margin asset's; null without a balance key, after a failed refresh, or
// without the record.
asio::awaitable<Json> margin_free_balance(base::BaseDao& dao, bool account_wide, bool is_update,
                                          std::optional<std::int64_t> balance_interval);
// {"fund_ratio", "fund_time"} of `symbol` as a funding reply has them
// ("fundRate", "fundTime", null when absent); null without a map entry of
// the exact symbol.
Json fund_ratio_of(const Json& reply, const std::string& symbol);
// A balance or position entry a refresh can read: a map with a non-null
// "total" and "free".
bool readable_entry(const Json& entry);
// What a walk over a reply's entries found: whether the caller's own
// entries were all readable (the walk stops at the first that is not), and
// whether another's was not.
struct EntryWalk {
  bool own_readable = true;
  bool others_malformed = false;
};
// Walks the entries of a list (or the values of a map, with their keys),
// handing each of the caller's own (`own`) readable one to `take`; another's
// entry is judged only to be noted.
EntryWalk walk_entries(const Json& entries, const std::function<bool(const std::string& key, const Json& entry)>& own,
                       const std::function<void(const std::string& key, const Json& entry)>& take);
// The balance records of a reply's margin asset (`dao.balance_key`, any
// letter case), as cache_balance_data takes them: {"total", "free"} as
// figures, total 0 and free null without an entry. None for a reply without
// a "balance" map or with a malformed entry of the asset ("balanceFormat",
// once per episode in `format_reported`); another asset's malformed entry
// goes to the local log only, once per episode in `other_reported`.
std::optional<Json> margin_asset_balance(base::BaseDao& dao, const Json& reply, bool& format_reported,
                                         bool& other_reported);
// A position record {"long", "short"} of the sides a refresh found, `filler`
// standing for a side it did not.
Json position_record(Json sides, const Json& filler);
// A figure of a reply entry through get_number; `fallback` when absent,
// null or unreadable.
double figure(const Json& entry, const char* key, double fallback = 0);

}  // namespace dao_v2::exchange::shared_steps
