// What every venue dialect of the simulated exchange shares: reading a
// forwarded request and writing the relay's own order, fill and fee records,
// which are the host's whatever venue performed the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "support/sim_exchange.h"

namespace support::sim_wire {

using lib::Json;

// The member of a map, null for anything else or a missing key.
const Json& member_of(const Json& value, std::string_view key);
// The venue call's own parameters: the query's or the body's.
const Json& call_params(const Json& payload);
std::string text_of(const Json& value);
// A finite number, or none.
std::optional<double> number_of(const Json& value);
// The non-empty parts of a comma-separated list.
std::vector<std::string> split(const std::string& joined);
// ASCII letters lowered or raised (asset codes and symbols are ASCII).
std::string lower_text(std::string text);
std::string upper_text(std::string text);
// The map `group` ("orders", "forward") of the request's "send_data", null when absent.
const Json& hint_of(const Json& payload, std::string_view group);
// The simulated account of the request's API key.
std::string payload_account(const SimExchange& exchange, const Json& payload);
// Order ids travel as numbers or as their text; anything else is SimError 10002.
std::int64_t order_id_of(const Json& value);

// The relay's order record. Fees are costs, so negative; the fee type says
// where they went: 2 the base coin (a spot buy), 1 the quote currency. The
// average is per coin of `coins_per_unit` (a contract's sheet).
Json order_record(const SimOrder& order, double coins_per_unit = 1);
Json one_order(const SimOrder& order, double coins_per_unit = 1);
Json order_list(const std::vector<SimOrder>& orders, double coins_per_unit = 1);
// A fill as the relay lists it: here the fee type is 1 for the base coin, 2 for the quote currency.
Json fill_record(const SimFill& fill);
// The fills of a pair, as the fill query answers them: {"info": {identifier: [...]}}.
Json fill_reply(const std::string& identifier, const std::vector<SimFill>& fills);
// One pair's rates as the trade-fee query lists them, and the answer for one pair.
Json trade_fee_item(const SimPair& pair);
Json trade_fee_reply(const SimPair& pair);

SimRoute route(const char* url, const char* operation, Json (*handle)(SimExchange&, const Json&));

}  // namespace support::sim_wire
