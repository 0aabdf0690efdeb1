// The Bitget v1 request client of one pair and one API key, for each v1
// product (spot, futures): every operation is a row of the product's table
// under the relay paths "/bitget/v6/" and "/bitget/future/v6/", naming
// Bitget's legacy v1 REST calls (/api/spot/v1, /api/mix/v1, /api/user/v1)
// that the host signs and performs. Only the v1 data-access objects, which
// the factory never chooses, would build it. A futures client carries its
// margin coin and product type.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/bitget/v1/bitget_v1_market_parse.h"
#include "exchange_v2/bitget/v2/bitget_v2_base.h"
#include "exchange_v2/common/market_streams.h"
#include "exchange_v2/common/product.h"
#include "lib/json.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace exchange_v2::bitget::v1::bitget_v1_base {

using lib::Json;
namespace rt = common::request_table;
using common::product::Product;

inline constexpr int CACHE_ORDER_TRADE_LIMIT = 500;
// The order history asked: from a day back to a minute ahead of the exchange's clock.
inline constexpr std::int64_t ORDERS_LOOK_BACK_MS = 86400000;
inline constexpr std::int64_t ORDERS_LOOK_AHEAD_MS = 60000;

const rt::Table& spot_table();
const rt::Table& future_table();

inline constexpr Product BitgetV1Spot{.class_name = "BitgetV1Spot", .trade_type = "spot", .table = &spot_table};
inline constexpr Product BitgetV1Future{.class_name = "BitgetV1Future", .trade_type = "future",
                                        .table = &future_table};

// "fixed" for the system's isolated margin, "crossed" for anything else.
Json v1_margin_mode_text(const Json& margin_type);

// The instrument id of a v1 symbol on the public stream: futures up to the
// first "_" ("BTCUSDT_UMCBL" is "BTCUSDT"), spot without any "_SPBL".
std::string stream_instrument(const std::string& symbol, bool spot);

// The v1 twin of the v2 BitgetBase, on the same client fields, with the
// pair's public market data: book ("books5"), ticker and trades on the
// process's one FutureWs (futures) or SpotWs (spot), each push decoded once
// and handed to every subscriber of its key (common/market_streams.h).
class BitgetBase
    : public common::market_streams::MarketStreams<BitgetBase, v2::bitget_v2_base::BitgetProductClient> {
 public:
  using MarketStreams::MarketStreams;


  // A day of order history around the exchange's clock.
  asio::awaitable<Json> get_orders();
  // A page of the pair's fills into the host's store; the last page is taken and not sent.
  asio::awaitable<Json> cache_order_trade(Json limit = CACHE_ORDER_TRADE_LIMIT, Json last_data = nullptr) {
    return TableClient::cache_order_trade(std::move(limit), std::move(last_data));
  }

  // Whether the public stream is wanted: set by the first market subscribe.
  bool sub_market = false;

  // ---- public market data ----
  // Joins the product's socket once a subscribe has asked for the
  // exchange's data; close leaves it (the subscriber sets stay).
  void init_socket() override;
  void close() override;
  // {"instType": "mc" or "sp", "channel", "instId"} and its key "<instType>:<channel>:<instId>".
  // Throws std::invalid_argument for a client without a pair.
  common::market_streams::StreamName market_stream(common::market_streams::Stream stream) const;
  // {"trading_pair": the whole symbol}.
  Json market_entry_extra() const;
  // A malformed trade goes alone, logged; the rest is delivered.
  bool parse_market(const common::market_streams::Update& update, model::market_data::BookSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TickerSnapshot& out);
  bool parse_market(const common::market_streams::Update& update, model::market_data::TradeList& out);
  // What the client decodes its market payloads with; they all come on the socket's loop.
  bitget_v1_market_parse::Reader market_reader;

 private:
  bool spot() const;
  std::vector<std::string> dropped_trades_;  // of the last trades payload, reused
};

}  // namespace exchange_v2::bitget::v1::bitget_v1_base
