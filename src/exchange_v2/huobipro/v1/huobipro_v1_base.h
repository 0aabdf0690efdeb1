// The Huobi request clients of one pair and one API key: spot, coin-margined
// dated futures, coin-margined swaps and USDT-margined swaps. Every operation
// is a row of its product's table, sent to the host, which signs and performs
// the Huobi REST request. A product is a row below; the classes of the
// products hold only their own state (the spot account id, the contract's
// coin, the USDT-swap account modes) that rows read as inputs.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/common/product.h"
#include "exchange_v2/common/product_client.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::huobipro::v1::huobipro_v1_base {

using lib::Json;
namespace rt = common::request_table;
using common::product::Product;

inline constexpr const char* MARKET = "huobipro";

// The account-wide operations (partner codes, transfers), on the spot relay
// path whichever product asks.
const rt::Table& account_table();

// The host's hints every Huobi row may carry: the asked filter, forwarded;
// the caller's own "orders" or "forward" map, into that map of send_data.
rt::Field filter_hint();
rt::Field caller_hint(const char* group);

// "contract_code=<symbol's text>", form-encoded: the funding query the host forwards.
Json contract_code_query(const Json& symbol);

class HuobiproBase : public common::product_client::ProductClient {
 public:
  HuobiproBase(const Product& product, Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
               std::optional<std::string> api_key_id);

  // Moves `amount` (passed as given) of `currency` (sent upper-cased) between
  // two Huobi accounts ("spot", "futures", "swap", "linear-swap"); the entries
  // of `extra_body` ({"margin-account": "USDT"}) are added last and win.
  asio::awaitable<Json> transfer(std::string currency, Json amount, std::string from_type, std::string to_type,
                                 Json extra_body = nullptr) {
    return send(Op::transfer, {{"currency", currency},
                               {"amount", amount},
                               {"from_type", from_type},
                               {"to_type", to_type},
                               {"extra_body", extra_body}});
  }

  // Whether the public stream is wanted: set by the first market subscribe.
  bool sub_market = false;
};

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_base
