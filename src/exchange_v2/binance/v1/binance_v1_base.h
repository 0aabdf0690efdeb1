// The base of every Binance request client: the market tag, the pair's
// Binance symbol, whether the client's own public stream is wanted, and the
// account-level operations every Binance product shares (account
// configuration, broker information, universal transfer, API restrictions).
// Each operation builds one descriptor for the host, which signs and performs
// the Binance call, and hands the host's answer back unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/server_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_base {

using lib::Json;

inline constexpr const char* MARKET = "binance";

// One signed (or unsigned) Binance call as a descriptor in the host's key
// order: method, url, sign_data {is_sign, request_method, request_url, and
// `payload` under `payload_key` ("params" or "body") when it is not null}.
// A null request_method or request_url is left out.
Json descriptor(std::string_view method, std::string_view url, bool is_sign, const Json& request_method = nullptr,
                const Json& request_url = nullptr, std::string_view payload_key = "params",
                Json payload = nullptr);

// Copies the entries of `source` over `target` when `source` is a map; other
// values add nothing.
void merge_entries(Json& target, const Json& source);
// The member `key` of `extra` when `extra` is a map holding one, else null.
const Json& member(const Json& extra, std::string_view key);
// ASCII letters raised; asset codes are ASCII.
std::string upper_text(std::string text);
// A query value as a form encodes it: unreserved characters kept, a blank as
// "+", every other byte as %XX, so no symbol can break the query text.
std::string form_value(std::string_view text);

class BinanceBase : public common::server_base::ServerBase {
 public:
  // symbol: the pair's symbol as Binance writes it; none for an account-level client.
  BinanceBase(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
              std::optional<std::string> api_key_id);

  // -- descriptors (no I/O) --
  static Json account_conf_request();
  static Json broker_info_request();
  // body: asset (upper case), amount as given, type, then fromSymbol and
  // toSymbol only when given (an empty text counts as given).
  static Json transfer_request(const std::string& currency, const Json& amount, const Json& transfer_type,
                               const std::optional<std::string>& from_symbol = std::nullopt,
                               const std::optional<std::string>& to_symbol = std::nullopt);
  static Json api_restrictions_request();

  // -- operations: each answers the host's reply unchanged; failures pass on --
  // Tells a classic account ("classic") from a portfolio-margin one ("pm_1", "pm_2") in accountType.
  virtual asio::awaitable<Json> get_account_conf();
  // spotBrokerid, futuresBrokerid and brokerid, kept by the host.
  asio::awaitable<Json> get_broker_info();
  asio::awaitable<Json> transfer(std::string currency, Json amount, Json transfer_type,
                                 std::optional<std::string> from_symbol = std::nullopt,
                                 std::optional<std::string> to_symbol = std::nullopt);
  asio::awaitable<Json> get_api_restrictions();

  // -- what the product clients' order requests share --
  // The host's bookkeeping of a placement: dbkey (the pair identifier), then
  // the entries of extra's "orders" when that is a map.
  Json placement_orders(const Json& extra) const;
  // The hints of a one-order lookup: `forward`'s own entries, order_id as
  // text, extra's "forward" entries, then filter true when asked, so the
  // asked filter wins.
  static Json lookup_forward(Json forward, const Json& order_id, bool is_filter, const Json& extra);
  // A lookup asked to filter tells the host so in send_data; otherwise it adds none.
  static void add_filter_hint(Json& request, bool is_filter);
  // A fill page starts at the previous answer's endTradeId itself, when it has one.
  static void add_from_id(Json& params, const Json& last_data);

  // The client's symbol as a request parameter: null when it has none.
  Json symbol_value() const;
  // The client's symbol in its standard text ("None" when it has none).
  std::string symbol_text() const;

  std::optional<std::string> symbol;
  // Whether the client's own exchange stream is wanted: set by the first
  // market-data subscribe and never reset.
  bool sub_market = false;
};

}  // namespace exchange_v2::binance::v1::binance_v1_base
