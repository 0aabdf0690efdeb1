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
// Steps of the first-generation object (dao_v2::exchange::first_gen), each
// "fg_" and the object's operation; "is_send" given or the operation's own default:
//   {"op": "fg_get_dao", "as", "identifier", "api_key_id"}   the first-generation
//       factory's object. Result: {"class", "name", "coin_key", "currency_key"},
//       {"none": true}, or the error.
//   {"op": "fg_<verb>", "dao", "price", "amount", "is_retry", "is_send", "return_message", "as"}
//       one of the twelve maker_/taker_/market_ open/close _long/_short; the
//       order it gave is kept under "as" (else the verb). Result: the
//       placement's record {"order", "message"[, "log_type", "log_key",
//       "params"]} with "outcome" "placed", "refused" or "unknown".
//   {"op": "fg_get_order" | "fg_get_order_by_client_id" | "fg_cancel_order", "dao",
//    "order": name | "order_id", "is_send", "is_send_by_empty"}
//       the kept order's id (its client id for the second) or the given one.
//       Result: the order with "is_empty", or null.
//   {"op": "fg_get_order_trade", "dao", "order" | "order_id"}  the host's reply or null.
//   {"op": "fg_<accessor>", "dao", "is_update", "interval"}  a balance or
//       position accessor (get_coin_free_balance, get_free_balance,
//       get_long_total_position, ...). Result: its value.
//   {"op": "fg_get_position", "dao", "side", "is_update", "interval"}  the side's record.
//   {"op": "fg_update_balance" | "fg_update_position", "dao", "is_update"}
//       a refresh: {"result", "cache", "update_time"}.
//   {"op": "fg_poll", "dao", "read": accessor, "span_ms", "every_ms"}  the
//       accessor read every "every_ms" for "span_ms" of the engine's steady
//       time: {"calls", "refreshes" (the engine ms from the start of each read
//       that renewed the snapshot), "last"}.
//   {"op": "fg_get_max_free_size", "dao", "is_update", "is_send"}  the reply or null.
//   {"op": "fg_get_max_withdraw" | "fg_get_fund_history" | "fg_adjust_leverage",
//    "dao", "value", "is_send"}  with the coin, the start time or the leverage.
//   {"op": "fg_get_fund_ratio" | "fg_get_leverage" | "fg_get_margin_mode" |
//    "fg_adjust_margin_type_to_isolated" | "fg_adjust_position_type_to_single" |
//    "fg_adjust_position_type_to_double", "dao", "is_send"}   the reply, null or false.
//   {"op": "fg_get_trade_fee", "dao"}   {"op": "fg_get_position_mode", "dao", "is_send", "return_origin"}
//   {"op": "fg_adjust_margin_type_to_crossed", "dao", "is_send", "fail_data": map}
//       {"result", "fail_data"} (the record only when one was given).
//   {"op": "fg_transfer", "dao", "currency", "amount", "to" | "to_dao", "from" |
//    "from_dao", "fail_data": map, "is_send"}  ends by identifier or by
//       object name. {"result", "fail_data"}; a failure the object raised:
//       {"raised": {"code", "request_code", "message"}, "fail_data"}.
//   {"op": "fg_state", "dao"}  the sixteen health flags by name,
//       "check_api_state" and "error_time".
// Steps of the first-generation order leg (dao_v2::common::first_gen_leg), each
// "fgl_"; a leg's fields a step may set: is_equal_amount, is_cal_fee,
// is_primary, op_state, is_stopping (booleans), book_number, retry_max_number
// (integers), high_open_ratio, high_close_ratio, low_open_ratio,
// low_close_ratio (numbers, null for none):
//   {"op": "fgl_get_order_base", "identifier", "api_key_id", "as", fields..., "tries", "every_ms"}
//       the leg the factory builds, kept under "as" with the fields set; its
//       book is subscribed on the host's data server, and the step waits, at
//       most "tries" looks "every_ms" apart, until the book and the fee
//       ratios have come. Result: the leg's record {"class" (FirstGenSpotLeg,
//       FirstGenSwapLeg, FirstGenFutureLeg), "trade_type", "name", "symbol",
//       "coin_key", "currency_key", "balance_key", "price_precision",
//       "amount_precision", "price_lot", "api_version", "op_state", "fee"
//       {"open_maker", "open_taker", "close_maker", "close_taker"}, "bid",
//       "ask", "marks" (the error marks of its intents so far)}, or the
//       factory's refusal as the error.
//   {"op": "fgl_<intent>", "leg", "price", "amount", "trade", "cancel_ratio", "sheet", "background"}
//       one of the twelve maker_/taker_/market_ open/close _long/_short.
//       Result: the intent's summary; with "background" the intent runs on
//       while the next steps go on, and the result is {"started": name}.
//   {"op": "fgl_wait", "run", "timeout_ms"}  the summary of the background
//       run "run" once it has ended (within "timeout_ms" of the engine's time).
//   {"op": "fgl_set", "leg", fields...}  sets the fields; the leg's record.
//   {"op": "fgl_state", "leg"}  the leg's record.
// At the end of the script, legs whose intents still run are stopped and
// awaited, and every leg is closed.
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
