// Text and bytes, fixed-decimal printing of amounts, a free-port probe,
// connection addresses and candidates, and a small daily log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/decimal.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace lib::string_util {

// ---- text and bytes ----------------------------------------------------
// Text is UTF-8 in a std::string, and so are bytes: text needs no encoding
// step, and bytes become text only when they are valid UTF-8. `encoding` must
// name UTF-8 ("utf8", "utf-8", ...); any other name throws
// std::invalid_argument.

// Returns data unchanged (bytes and UTF-8 text alike).
std::string str_to_bytes(std::string_view data, std::string_view encoding = "utf8");
// Returns data unchanged when it is strict UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF); otherwise throws std::invalid_argument
// naming the first bad byte and its position.
std::string bytes_to_str(std::string_view data, std::string_view encoding = "utf8");
std::string bytes_to_str(std::span<const unsigned char> data, std::string_view encoding = "utf8");

// Longest text of outside origin that a log line carries whole.
inline constexpr std::size_t LOG_TEXT_LIMIT = 256;
// `text` when it has at most `limit` bytes; otherwise its first bytes up to
// `limit`, never splitting a UTF-8 sequence, followed by "...(N bytes)" with
// the full length, so a log line shows that it was cut.
std::string clip_text(std::string_view text, std::size_t limit = LOG_TEXT_LIMIT);

// ---- amounts -----------------------------------------------------------
namespace detail {
std::string format_data_decimal(const Decimal& amount, int precision);
std::string strip_fraction_zeros(std::string text);
}  // namespace detail

// `amount` (integer, double, numeric text or decimal) with exactly
// `precision` decimals. Precision 0 cuts the exact value towards zero
// ("-1.5" -> "-1", 1e20 -> "100000000000000000000"); a positive precision
// rounds the double, ties to even on its stored value (2.675 -> "2.67").
// Throws on an absent or non-numeric amount, a negative precision, and on
// not-a-number or infinity at precision 0.
std::string format_data(const Json& amount, int precision);
template <number_util::exact_decimal D>
std::string format_data(const D& amount, int precision) {
  return detail::format_data_decimal(amount, precision);
}

// format_data without trailing zeros and point at a positive precision
// ("100.00" -> "100", "0.00001000" -> "0.00001").
std::string format_data_v2(const Json& amount, int precision);
template <number_util::exact_decimal D>
std::string format_data_v2(const D& amount, int precision) {
  std::string text = detail::format_data_decimal(amount, precision);
  return precision > 0 ? detail::strip_fraction_zeros(std::move(text)) : text;
}

// ---- ports and addresses -----------------------------------------------

// A port the system reports free on the wildcard IPv4 address; another
// process may take it before the caller binds it. Throws std::system_error.
int find_free_port();

struct ParsedUri {
  std::optional<std::string> uri;
  Json headers;  // {"Host": host} when connecting to an address, else null
  std::optional<std::string> server_hostname;
};

// "protocol://target[:port]end_uri", target being ip when given, else host;
// with ip, the domain goes into the Host header and the TLS server name.
// Everything absent without a host; an absent end_uri adds nothing.
ParsedUri parse_uri(std::string_view protocol = "wss", const std::optional<std::string>& host = std::nullopt,
                    const Json& port = nullptr, const std::optional<std::string>& ip = std::nullopt,
                    const std::optional<std::string>& end_uri = std::nullopt);

// Extends the list `result` with connection candidates for `host_list`
// ({"host", "port", "direct"} entries) and the IP table `ip_list` (domain ->
// list of addresses): direct entries at the front, then each other entry's
// pinned-address candidate, and one candidate by name for the first entry
// that is not direct. Throws std::invalid_argument on an entry, table or
// address list of the wrong kind; candidates added before stay.
void parse_http_host(Json& result, const Json& host_list, const Json& ip_list);

// ---- time and the daily log --------------------------------------------

// The local time now, "%Y-%m-%d %H:%M:%S".
std::string now_time_str();

// Appends "<local time> <text of data>" to "<log path>/Korvalin_<date>.log";
// nothing without a log path, and every failure is swallowed.
void log(const Json& data);

// ---- local mode (absent from this system) ------------------------------

bool is_local();
void save_data(int port, std::int64_t pid, std::string_view public_key);

namespace detail {
// find_free_port on a given IPv4 address.
int find_free_port_on(const char* ipv4_address);
// Local time of `at` in a strftime format.
std::string local_time_str(std::chrono::system_clock::time_point at, const char* format);
// log as of the instant `at`.
void log_at(const Json& data, std::chrono::system_clock::time_point at);
}  // namespace detail

}  // namespace lib::string_util
