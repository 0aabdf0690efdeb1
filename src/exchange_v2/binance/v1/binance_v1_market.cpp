// The Binance stream names, and what every Binance client gives the shared
// market-stream hooks: the names of its streams and the decoding of their updates.
#include "exchange_v2/binance/v1/binance_v1_market.h"

#include <cctype>
#include <optional>
#include <stdexcept>

#include "exchange_v2/binance/v1/binance_v1_base.h"

namespace exchange_v2::binance::v1 {

namespace binance_v1_market {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

StreamName stream_name(Stream stream, Streams streams, const std::optional<std::string>& symbol) {
  if (!symbol) throw std::invalid_argument("a market stream needs the client's symbol");
  const std::string pair = lower(*symbol);
  StreamName name;
  switch (stream) {
    case Stream::book:
      name.command = pair + "@depth5@100ms";
      name.command_key = streams == Streams::spot ? name.command : "depth:" + pair;
      break;
    case Stream::ticker:
      name.command = pair + (streams == Streams::spot ? "@ticker" : "@miniTicker");
      name.command_key = streams == Streams::spot ? name.command : "ticker:" + pair;
      break;
    case Stream::trade:
      name.command = pair + "@trade";
      name.command_key = streams == Streams::spot ? name.command : "trade:" + pair;
      break;
  }
  return name;
}

}  // namespace binance_v1_market

namespace binance_v1_base {

using common::market_streams::Update;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

binance_v1_market::StreamName BinanceBase::market_stream(binance_v1_market::Stream stream) const {
  return binance_v1_market::stream_name(stream, market_form().streams, symbol);
}

Json BinanceBase::market_entry_extra() const {
  Json extra = Json::object();
  extra["trading_pair"] = symbol_value();
  return extra;
}

bool BinanceBase::parse_market(const Update& update, BookSnapshot& out) {
  const MarketForm form = market_form();
  const std::string_view named =
      form.book_names_symbol ? common::market_hooks::symbol_json(market_reader.symbol_json, symbol) : std::string_view();
  binance_v1_market_parse::parse_book(market_reader, update.payload, *form.book, update.now, named, out);
  return true;
}

bool BinanceBase::parse_market(const Update& update, TickerSnapshot& out) {
  return binance_v1_market_parse::parse_ticker(market_reader, update.payload, update.now, out);
}

bool BinanceBase::parse_market(const Update& update, TradeList& out) {
  return binance_v1_market_parse::parse_trades(market_reader, update.payload, update.now, out) && !out.empty();
}

}  // namespace binance_v1_base

}  // namespace exchange_v2::binance::v1
