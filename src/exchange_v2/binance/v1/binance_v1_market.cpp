#include "exchange_v2/binance/v1/binance_v1_market.h"

#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace exchange_v2::binance::v1::binance_v1_market {

namespace {

using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const std::string NONE = "None";

// The client's identifier as the records go out with it, held by the client.
const std::string& identifier_of(const SocketDao& client) { return client.identifier ? *client.identifier : NONE; }

void log_failure(const SocketDao& client, const std::string& key, std::string_view what, std::exception_ptr error) {
  lib::log_util::process_error(
      lib::pyformat("%s %s of %s failed: %s", key, what, identifier_of(client), lib::exception_util::get_msg(error)));
}

template <class Record>
std::shared_ptr<Record>& record_of(MarketHandlerEntry& entry) {
  if constexpr (std::is_same_v<Record, BookSnapshot>) {
    return entry.book;
  } else if constexpr (std::is_same_v<Record, TickerSnapshot>) {
    return entry.ticker;
  } else {
    return entry.trades;
  }
}

// What the rest of a hand-out holds: the client (its identifier and log
// lines) and the record, which an unsubscribe may take from the entry.
template <class Record>
struct Held {
  std::shared_ptr<SocketDao> client;
  std::shared_ptr<Record> record;
};

// Decodes with `parse` (false: no record) into `record` and hands it on; a
// payload that cannot be decoded is logged and reaches nobody.
template <class Record, class Parse>
Handover deliver_at(MarketClient& client, const std::string& key, std::string_view payload, double now,
                    std::span<const Subscriber<Record>> handlers, const std::shared_ptr<Record>& record,
                    const Parse& parse) {
  bool made = false;
  try {
    made = parse(client, payload, now, *record);
  } catch (...) {
    log_failure(client, key, "update", std::current_exception());
  }
  if (!made) return Handover();
  auto failed = [&client, &key](std::exception_ptr error) { log_failure(client, key, "subscriber", error); };
  auto keep = [&client, &record] {
    return std::shared_ptr<void>(std::make_shared<Held<Record>>(Held<Record>{client.shared_from_this(), record}));
  };
  return ::exchange::socket_dao::hand_out<Record>(handlers, identifier_of(client), *record, failed, keep);
}

// The clock's refresh, claimed by this update, goes on beside the stream on
// the socket's loop: the update and the ones after it keep the offset as it
// stood and wait for no answer of the host's. Then what the hand-out left.
asio::awaitable<void> refresh_beside(std::shared_ptr<MarketClient> client, Handover rest) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<lib::time_util::ServerTimeSource> source = std::move(client);
  asio::co_spawn(executor, lib::time_util::refresh_claimed_by_exchange(std::move(source)), asio::detached);
  if (!rest.done()) co_await std::move(rest).rest();
}

template <class Record, class Parse>
Handover deliver(MarketClient& client, const std::string& key, std::string_view payload, Parse parse) {
  const auto found = client.market_ws_handler.find(key);
  if (found == client.market_ws_handler.end()) return Handover();
  MarketHandlerEntry& entry = found->second;
  const std::vector<Subscriber<Record>>& handlers = handlers_of<Record>(entry);
  if (handlers.empty()) return Handover();
  const lib::time_util::ExchangeNow now = lib::time_util::now_time_by_exchange_claiming(&client);
  // The record of the last update is reused unless a hand-out still awaited holds it.
  std::shared_ptr<Record>& record = record_of<Record>(entry);
  if (!record || record.use_count() > 1) record = std::make_shared<Record>();
  const std::span<const Subscriber<Record>> all(handlers);
  Handover rest = deliver_at<Record>(client, key, payload, now.time, all, record, parse);
  if (!now.refresh_claimed) return rest;
  std::shared_ptr<MarketClient> held = std::static_pointer_cast<MarketClient>(client.shared_from_this());
  return Handover(refresh_beside(std::move(held), std::move(rest)));
}

// The symbol's JSON text in the reader's buffer, reused from frame to frame.
std::string_view symbol_text(binance_v1_market_parse::Reader& reader, const std::optional<std::string>& symbol) {
  std::string& text = reader.symbol_json;
  text.clear();
  if (!symbol || !lib::json_util::append_string(text, *symbol)) text.assign("null");
  return text;
}

// The book of a payload; `symbol` (the client's own, or null for none) is
// named in the record as its JSON text.
struct ParseBook {
  binance_v1_market_parse::Reader* reader;
  const binance_v1_market_parse::BookLayout* layout;
  const std::optional<std::string>* symbol;
  bool operator()(const SocketDao&, std::string_view text, double now, BookSnapshot& out) const {
    const std::string_view named = symbol ? symbol_text(*reader, *symbol) : std::string_view();
    binance_v1_market_parse::parse_book(*reader, text, *layout, now, named, out);
    return true;
  }
};

}  // namespace

StreamName stream_name(Family family, Streams streams, const std::optional<std::string>& symbol) {
  if (!symbol) throw std::invalid_argument("a market stream needs the client's symbol");
  const std::string pair = lower(*symbol);
  StreamName name;
  switch (family) {
    case Family::book:
      name.command = pair + "@depth5@100ms";
      name.command_key = streams == Streams::spot ? name.command : "depth:" + pair;
      break;
    case Family::ticker:
      name.command = pair + (streams == Streams::spot ? "@ticker" : "@miniTicker");
      name.command_key = streams == Streams::spot ? name.command : "ticker:" + pair;
      break;
    case Family::trade:
      name.command = pair + "@trade";
      name.command_key = streams == Streams::spot ? name.command : "trade:" + pair;
      break;
  }
  return name;
}

void log_not_subscribed(const SocketDao& client, const std::string& key) {
  lib::log_util::process_error(
      lib::pyformat("%s unsubscribe of %s: handler not subscribed", key, identifier_of(client)));
}

Handover deliver_book(MarketClient& client, binance_v1_market_parse::Reader& reader, const std::string& key,
                      std::string_view payload, const binance_v1_market_parse::BookLayout& layout,
                      const std::optional<std::string>* symbol) {
  return deliver<BookSnapshot>(client, key, payload, ParseBook{&reader, &layout, symbol});
}

Handover deliver_ticker(MarketClient& client, binance_v1_market_parse::Reader& reader, const std::string& key,
                        std::string_view payload) {
  return deliver<TickerSnapshot>(client, key, payload,
                                 [&reader](const SocketDao&, std::string_view text, double now, TickerSnapshot& out) {
                                   return binance_v1_market_parse::parse_ticker(reader, text, now, out);
                                 });
}

Handover deliver_trades(MarketClient& client, binance_v1_market_parse::Reader& reader, const std::string& key,
                        std::string_view payload) {
  return deliver<TradeList>(client, key, payload,
                            [&reader](const SocketDao&, std::string_view text, double now, TradeList& out) {
                              return binance_v1_market_parse::parse_trades(reader, text, now, out) && !out.empty();
                            });
}

}  // namespace exchange_v2::binance::v1::binance_v1_market
