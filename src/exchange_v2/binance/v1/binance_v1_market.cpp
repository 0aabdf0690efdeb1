#include "exchange_v2/binance/v1/binance_v1_market.h"

#include <cctype>
#include <exception>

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

std::string identifier_of(const SocketDao& client) { return client.identifier.value_or("None"); }

// The corrected clock through the client's own relay clock.
asio::awaitable<double> exchange_now(SocketDao& client) {
  auto source = std::dynamic_pointer_cast<lib::time_util::ServerTimeSource>(client.shared_from_this());
  co_return co_await lib::time_util::get_now_time_by_exchange(std::move(source));
}

void log_failure(const SocketDao& client, const std::string& key, std::string_view what, std::exception_ptr error) {
  lib::log_util::process_error(
      lib::pyformat("%s %s of %s failed: %s", key, what, identifier_of(client), lib::exception_util::get_msg(error)));
}

// The subscribers of the key as they stand when the update arrives.
template <class Record>
std::vector<Subscriber<Record>> snapshot(SocketDao& client, const std::string& key) {
  const auto found = client.market_ws_handler.find(key);
  if (found == client.market_ws_handler.end()) return {};
  return handlers_of<Record>(found->second);
}

template <class Record>
asio::awaitable<void> fan_out(SocketDao& client, const std::string& key, std::vector<Subscriber<Record>> handlers,
                              const Record& record) {
  const std::string identifier = identifier_of(client);
  for (const Subscriber<Record>& handler : handlers) {
    std::shared_ptr<void> held;
    if (handler.has_owner()) {
      held = handler.lock();
      if (!held) continue;
    }
    try {
      co_await handler.call(held.get(), identifier, record);
    } catch (...) {
      log_failure(client, key, "subscriber", std::current_exception());
    }
  }
}

// Reads the clock, decodes with `parse` (false: no record) and hands the
// record on; a payload that cannot be decoded is logged and reaches nobody.
template <class Record, class Parse>
asio::awaitable<void> deliver(SocketDao& client, const std::string& key, std::string_view payload, Parse parse) {
  std::vector<Subscriber<Record>> handlers = snapshot<Record>(client, key);
  if (handlers.empty()) co_return;
  const double now = co_await exchange_now(client);
  Record record;
  bool made = false;
  try {
    made = parse(payload, now, record);
  } catch (...) {
    log_failure(client, key, "update", std::current_exception());
  }
  if (made) co_await fan_out(client, key, std::move(handlers), record);
}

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

std::string symbol_json(const std::optional<std::string>& symbol) {
  if (!symbol) return "null";
  std::string text;
  if (!lib::json_util::append_string(text, *symbol)) return "null";
  return text;
}

asio::awaitable<void> deliver_book(SocketDao& client, const std::string& key, std::string_view payload,
                                   const binance_v1_market_parse::BookLayout& layout, std::string symbol_json) {
  co_await deliver<BookSnapshot>(client, key, payload, [&](std::string_view text, double now, BookSnapshot& out) {
    binance_v1_market_parse::parse_book(text, layout, now, symbol_json, out);
    return true;
  });
}

asio::awaitable<void> deliver_ticker(SocketDao& client, const std::string& key, std::string_view payload) {
  co_await deliver<TickerSnapshot>(client, key, payload, [](std::string_view text, double now, TickerSnapshot& out) {
    return binance_v1_market_parse::parse_ticker(text, now, out);
  });
}

asio::awaitable<void> deliver_trades(SocketDao& client, const std::string& key, std::string_view payload) {
  co_await deliver<TradeList>(client, key, payload, [](std::string_view text, double now, TradeList& out) {
    return binance_v1_market_parse::parse_trades(text, now, out) && !out.empty();
  });
}

}  // namespace exchange_v2::binance::v1::binance_v1_market
