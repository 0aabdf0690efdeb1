// An exchange product's requests as data: one row per operation says how the
// operation's inputs become the relay descriptor the host signs and sends,
// and one pure builder turns a row and its inputs into that descriptor. A new
// exchange or product writes rows, never a builder.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace exchange_v2::common::request_table {

using lib::Json;

// Every operation a request client can send, each a row's name in some
// product's table: a misspelt operation fails to compile.
#define EXCHANGE_V2_OPERATIONS(X) \
  X(create_order) \
  X(get_order) \
  X(get_order_by_client_id) \
  X(get_open_orders) \
  X(get_orders) \
  X(get_order_trade) \
  X(cache_order_trade) \
  X(cancel_order) \
  X(cancel_order_by_client_id) \
  X(position_close) \
  X(get_account_conf) \
  X(get_account) \
  X(get_accounts) \
  X(get_asset_mode) \
  X(get_broker_info) \
  X(get_system_state) \
  X(get_api_restrictions) \
  X(get_balance) \
  X(transfer) \
  X(borrow) \
  X(max_borrow) \
  X(repay) \
  X(get_position) \
  X(get_all_positions) \
  X(get_position_and_balance) \
  X(get_position_mode) \
  X(adjust_margin_mode) \
  X(get_leverage) \
  X(adjust_leverage) \
  X(get_multi_margin) \
  X(get_trade_fee) \
  X(get_fund_ratio) \
  X(get_fund_history) \
  X(get_max_size) \
  X(get_max_free_size)

enum class Op {
#define EXCHANGE_V2_OPERATION_ENUM(name) name,
  EXCHANGE_V2_OPERATIONS(EXCHANGE_V2_OPERATION_ENUM)
#undef EXCHANGE_V2_OPERATION_ENUM
};

// The operation's name as the code writes it ("create_order").
std::string_view op_name(Op op);
// The operation of that name; none for a name no operation has.
std::optional<Op> op_named(std::string_view name);

// Where a field's value comes from.
enum class From {
  symbol,       // the client's symbol, null when it has none
  symbol_text,  // the symbol's standard text ("None" when it has none)
  identifier,   // the pair identifier, null when none
  input,        // the named input, null when not given
  constant,     // the field's own value
};

// When a field is written.
enum class When {
  always,  // even as null
  given,   // only when the value is not null
  asked,   // only when the value is true
  unset,   // only when the map written into holds no value other than null under the key
};

// Turns a value into the exchange's form; may raise std::invalid_argument.
using Transform = Json (*)(const Json&);

struct Field {
  std::string key = {};            // the exchange parameter or the hint; unused by a merge
  From from = From::input;
  std::string input = {};          // the input's name (From::input)
  Json value = nullptr;       // the constant (From::constant)
  std::string member = {};         // when set, the value is this member of a map, null otherwise
  When when = When::always;
  Transform transform = nullptr;
  bool merge = false;         // copies the entries of a map value instead of writing one key
  std::string group = {};          // in send_data: the map ("orders", "forward") the field goes in

  // Chained refinements, so that a table reads one field per call.
  Field of(std::string name) const;  // the member `name` of the value
  Field if_given() const;
  Field if_unset() const;  // fills the key only where nothing earlier wrote a value
  Field via(Transform t) const;
  Field in(std::string map) const;   // into that map of send_data
};

// The value as given, the symbol, its text, the identifier, a constant; the
// entries of a map input (or of its member); true only when the input is.
Field input(std::string key, std::string name);
Field symbol(std::string key);
Field symbol_text(std::string key);
Field identifier(std::string key);
Field constant(std::string key, Json value);
Field merge(std::string name, std::string member = {});
Field flag(std::string key, std::string name);
// The caller's own hints, as the host reads them: the entries of the input's
// "orders" map, then of its "forward" map, into those maps of send_data.
std::vector<Field> caller_hints(std::string name);
// The parts one after the other, for rows that share a run of fields.
std::vector<Field> join(std::initializer_list<std::vector<Field>> parts);

// Written in this order: operation, method, url, is_sign, request_method,
// request_url, payload_key, payload, send_data, timeout, payload_if_empty.
struct Row {
  Op operation = {};                // the client operation that sends it
  std::string method = {};          // the relay's "method"
  std::string url = {};             // the relay's path
  bool is_sign = true;
  std::string request_method = {};  // the HTTP method; empty: not named
  std::string request_url = {};     // the exchange path; empty: not named; "{name}" parts: see build
  std::string payload_key = {};     // "params" or "body"; empty: no payload
  std::vector<Field> payload = {};  // in key order; a payload is sent even when empty
  std::vector<Field> send_data = {};  // the host's hints; left out when nothing is written
  std::optional<double> timeout = std::nullopt;  // none: the channel's default
  bool payload_if_empty = true;     // false: a payload with no field written is left out
};

// A product's rows; an operation not found here is looked for in `next`
// (the exchange's account-level rows, say).
struct Table {
  std::vector<Row> rows;
  const Table* next = nullptr;

  // Null when neither this table nor the next holds the operation.
  const Row* find(Op operation) const;
};

// What a row is built from: the client's symbol and identifier (null when
// none) and the named inputs, the client's own state included.
struct Inputs {
  Json symbol = nullptr;
  Json identifier = nullptr;
  Json args = Json::object();
};

// The descriptor in the host's key order: method, url, sign_data {is_sign,
// request_method, request_url, the payload under its key}, then send_data.
// No I/O; it reads nothing but the row and the inputs. A "{name}" part of
// the row's request_url becomes the text of the input of that name
// ("{symbol}": the client's symbol), encoded as one path segment (a list: as
// that many segments), so no value can reach another path;
// std::invalid_argument when that input
// is null or not given, so no path with a hole is ever sent.
Json build(const Row& row, const Inputs& inputs);

// -- transforms every exchange may name --
// The value's standard text.
Json text(const Json& value);
// A text's ASCII letters raised (asset codes are ASCII); other values unchanged.
Json upper(const Json& value);
// The whole part of a number or a number's text; std::invalid_argument otherwise.
Json whole_number(const Json& value);
// A list of the one value.
Json one_item_list(const Json& value);
// The query "symbol=<text>", form-encoded, so no symbol can break the query.
Json symbol_query(const Json& value);

// A query value as a form encodes it: unreserved characters kept, a blank as
// "+", every other byte as %XX.
std::string form_value(std::string_view text);
// A value as one segment of a path: unreserved characters kept, every other byte as %XX.
std::string path_segment(std::string_view text);

}  // namespace exchange_v2::common::request_table
