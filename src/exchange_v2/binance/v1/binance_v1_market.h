// The market-data half that the Binance request clients share: the stream
// names and keys of a pair's book, ticker and trades, and the subscribe and
// fan-out hooks on common/market_hooks' registry and delivery. A subscriber
// that fails is logged and the others still receive the update.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/base_websocket.h"
#include "exchange/socket_dao.h"
#include "exchange_v2/binance/v1/binance_v1_base_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_market_parse.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/common/server_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_market {

using ::exchange::socket_dao::MarketHandlerEntry;
using ::exchange::socket_dao::SocketDao;
using ::exchange::socket_dao::Subscriber;
using binance_v1_base_websocket::StreamHandler;

enum class Family { book, ticker, trade };

// Which table of names: the spot streams, keyed by the stream name itself, or
// the futures streams, keyed by "depth:", "ticker:" or "trade:" and the symbol.
enum class Streams { spot, futures };

using common::market_hooks::StreamName;
// From the symbol in lower case; throws std::invalid_argument for a client without one.
StreamName stream_name(Family family, Streams streams, const std::optional<std::string>& symbol);

using common::market_hooks::callback_of;
using common::market_hooks::handlers_of;
using common::market_hooks::log_not_subscribed;
using common::market_hooks::subscribe;
using common::market_hooks::unsubscribe;

// A client's subscribe hook: the exchange's streams are wanted from now on,
// even without a handler (a later init_socket joins the socket); a handler
// joins the socket and subscribes the family's stream of the client's symbol
// with the client's callback `Method`.
template <auto Method, class Client, class Handler>
asio::awaitable<void> subscribe_hook(Client& client, Family family, Streams streams, Handler handler,
                                     lib::Json extra = lib::Json::object()) {
  client.sub_market = true;
  if (!handler) co_return;
  client.init_socket();
  co_await subscribe(client, stream_name(family, streams, client.symbol), std::move(handler),
                     callback_of<Method>(client), std::move(extra));
}

// A client's unsubscribe hook; nothing for a null handler or a client that
// never joined the socket.
template <auto Method, class Client, class Handler>
asio::awaitable<void> unsubscribe_hook(Client& client, Family family, Streams streams, Handler handler) {
  if (!handler || !client.market_socket) co_return;
  co_await unsubscribe(client, stream_name(family, streams, client.symbol), handler, callback_of<Method>(client));
}

// The fan-outs the socket's callbacks run: the update decoded once, with the
// exchange clock read once, then every subscriber of the key in turn, as they
// stood when it arrived. Nothing suspends unless a subscriber may suspend; a
// clock refresh the update finds due is started beside the stream and waited
// for by nobody. What is left is in the Handover,
// which keeps the client and the record alive (the caller keeps key and
// payload). `symbol`: the client's symbol, which the book record names as its
// JSON text ("null" when absent); null for a record without one. `reader`:
// the client's own (BinanceBase::market_reader).
using ::exchange::socket_dao::Handover;
using MarketClient = exchange_v2::common::server_base::ServerBase;
Handover deliver_book(MarketClient& client, binance_v1_market_parse::Reader& reader, const std::string& key,
                      std::string_view payload, const binance_v1_market_parse::BookLayout& layout,
                      const std::optional<std::string>* symbol);
Handover deliver_ticker(MarketClient& client, binance_v1_market_parse::Reader& reader, const std::string& key,
                        std::string_view payload);
Handover deliver_trades(MarketClient& client, binance_v1_market_parse::Reader& reader, const std::string& key,
                        std::string_view payload);

}  // namespace exchange_v2::binance::v1::binance_v1_market
