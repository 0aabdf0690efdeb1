// Steps that the exchanges' data-access classes take alike: the frame of an
// order hook, the stamp of a client order id, the retried account set-up
// and the format log sent once per episode. Each exchange's base module
// wraps them with its own codes, texts and requests.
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
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::hook_parts {

using lib::Json;

// ---- set-up -----------------------------------------------------------------------
// A request client of type Client for `dao`'s pair and key, attached to it.
template <class Client>
std::shared_ptr<Client> attach_new_client(base::BaseDao& dao) {
  auto client = std::make_shared<Client>(dao.conn_dao, Json(dao.identifier), dao.symbol, dao.api_key_id);
  dao.attach_exchange(client);
  return client;
}

// ---- placement ---------------------------------------------------------------
// Sends one order with the client order id it was given (none: without one).
using SendOrder = std::function<asio::awaitable<Json>(std::optional<std::string> client_id)>;
// Awaits the client order id, hands it to `send`, and answers an Order
// holding only client_id, order_id (the reply's "id") and code. A relay
// refusal is raised again with that Order attached; other errors pass
// through without one.
asio::awaitable<std::optional<model::order_model::Order>> place_order(
    asio::awaitable<std::optional<std::string>> client_id, SendOrder send);

// ---- client order ids ----------------------------------------------------------
// The last `clock_digits` digits of the local millisecond clock and the
// process-wide running index, taken together so that two ids of one
// millisecond differ.
struct ClientIdStamp {
  std::string clock;
  std::int64_t index = 0;
};
ClientIdStamp client_id_stamp(std::size_t clock_digits = 8);

// ---- funding -----------------------------------------------------------------------
// {"fund_ratio", "fund_time"} of `symbol` as the host's funding reply has
// them ("fundRate", "fundTime" keyed by symbol); null without a map entry of
// the exact symbol.
Json fund_ratio_of(const Json& reply, const std::string& symbol);

// ---- account set-up ---------------------------------------------------------------
// One try: whether the account is now known, and the status code of its request.
struct Attempt {
  bool learned = false;
  Json code = nullptr;
};
// Up to init_account_conf_retry_max_number calls of `attempt` while `dao`
// runs, `pause` apart (a close ends the pause, and the tries, at once).
// Raises `exhausted` (with the last code as its request code when
// `carry_code`) once the tries are spent; true otherwise, a closed object
// included. Give it a plain lambda that starts a member coroutine, and build
// both arguments in statements of their own before the await: GCC 12
// mishandles coroutine lambdas and destroys a co_await operand's temporaries
// twice.
asio::awaitable<bool> retry_account_conf(base::BaseDao& dao, std::function<asio::awaitable<Attempt>()> attempt,
                                         exceptions::log_exception::LogException::Options exhausted,
                                         bool carry_code, std::chrono::milliseconds pause);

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

// ---- format logs ----------------------------------------------------------------
// The format log (`log_key`, `log_text` filled with the reply's text, params
// {"msg": that text}) of a malformed reply, sent once until a well-formed one
// ends the episode: `reported` keeps the episode. `is_send` false keeps it
// in the local log.
void report_format(base::BaseDao& dao, bool& reported, bool malformed, std::string_view log_key,
                   std::string_view log_text, const Json& reply, bool is_send = true);

}  // namespace dao_v2::exchange::hook_parts
