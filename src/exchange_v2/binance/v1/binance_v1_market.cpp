#include "exchange_v2/binance/v1/binance_v1_market.h"

#include <cctype>
#include <optional>

namespace exchange_v2::binance::v1::binance_v1_market {

namespace {

using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

using common::market_hooks::deliver;

// The symbol's JSON text in the reader's buffer, reused from frame to frame.
std::string_view symbol_text(binance_v1_market_parse::Reader& reader, const std::optional<std::string>& symbol) {
  return common::market_hooks::symbol_json(reader.symbol_json, symbol);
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
