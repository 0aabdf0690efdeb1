// A data-access probe that the scripted strategy of the test build runs, so
// that end-to-end tests reach the data-access objects in the real binary
// through the real request channel, with the test host playing the relay.
//
// The script is a list of steps; each gives one result, in order:
//   {"op": "get_dao", "as": name, "identifier", "api_key_id", "trade_type",
//    "isolated", "margin_coin", "key_type", "request_origin", "binding": bool}
//       builds the object that serves the pair through the factory. With
//       "binding" the package's own classes are built; otherwise the factory's
//       choice is recorded and a probe object is built in its place. Result:
//       {"class", "extra", "name", "symbol"}, {"none": true}, or the error.
//   {"op": "buy", "dao", "price", "amount", "is_retry"}
//       a limit buy; the probe's hook asks the relay at PLACE_PATH.
//       Result: {"code", "message", "order"}.
//   {"op": "get_order", "dao", "order_id"}
//       the relay's order record from ORDER_PATH. Result: the order or null.
//   {"op": "kline", "dao"}   one-minute candles. Result: {"candles": [...]}.
//   {"op": "fee", "dao"}     the trade fee from FEE_PATH. Result: the record or null.
//   {"op": "fund_ratio_old", "dao"}  Result: the funding record or null.
//   {"op": "fund_ratio", "dao"}  the same through the object's own funding query.
//   {"op": "state", "dao"}   the health flags and check_api_state.
//   {"op": "report", "method", "info", "timeout"}   a status record of "method"
//       sent through the runner's channel and its answer awaited (no object
//       needed). Result: {"answer", "ms"}, or the error the channel raised.
// Steps for the simulated exchange (simex), with the package's own classes:
//   {"op": "place", "dao", "verb", "price", "amount", "trade", "is_retry", "auto_repay",
//    "auto_borrow", "as"}
//       one of the verbs maker_/taker_/market_ open/close _long/_short; the
//       placed order is kept under "as" (else the verb). Result: {"code", "message", "order"}.
//   {"op": "detail" | "by_client_id" | "fills" | "cancel", "dao", "order": name}
//       the order by its id or client id, its fills, or its cancel ({"code", "order"}).
//   {"op": "wait_finished", "dao", "order", "tries", "every_ms"}
//       asks for the order until it has ended; the last answer.
//   {"op": "open_orders", "dao"}   {"op": "balance", "dao"} ({"coin", "currency"} records, refreshed).
//   {"op": "futures_account", "dao"}  a contract object's refreshed caches:
//       {"position_read", "balance_read", "position", "balance", "margin_free"}
//       (null where the object reads no free margin of its own).
//   {"op": "position_close", "dao"}  the whole position closed at market: {"reply"}.
//   Margin borrowing, on "asset" (the pair's coin when not given):
//   {"op": "borrow" | "repay", "dao", "asset", "amount"}  {"result": bool}.
//   {"op": "max_borrow", "dao", "asset"}  asked afresh: {"max", "limit"}.
//   {"op": "margin_balance", "dao", "asset"}  the refreshed balance cache and
//       what is owed: {"balance_read", "balance", "repay", "borrowed"}.
//   {"op": "market", "dao", "tries", "every_ms", "is_market"}  subscribes the pair's ticker and book on the
//       host's data server (and, with "is_market", the exchange's own streams) and waits for
//       both: {"last", "bid", "ask"}.
//   {"op": "book", "dao", "since", "timeout", "tries", "every_ms"}  subscribes the pair's book
//       and waits for one whose "time" is "since" (ms) or later: the book as the object keeps
//       it {"bids", "asks", "time", "source"}, with "fresh" (whether it is younger than
//       "timeout" ms) when a timeout is given; null when none came.
// An error of a step is its result {"error": {"code", "request_code", "message"}}.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace support::engine_test_dao_probe {

inline constexpr std::string_view PLACE_PATH = "/probe/placeOrder";
inline constexpr std::string_view ORDER_PATH = "/probe/orderDetail";
inline constexpr std::string_view FEE_PATH = "/probe/tradeFee";

// Runs the steps in order on the channel (the strategy's runner), in the
// runner's engine context, and answers their results. The objects it builds
// are gone when it returns.
boost::asio::awaitable<lib::Json> run(lib::engine_context::EngineContextPtr engine,
                                      std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                      lib::Json script);

}  // namespace support::engine_test_dao_probe
