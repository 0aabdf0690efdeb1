// The market-data half of the OKX clients: the pair's "books5", "tickers"
// and "trades" channels on the process's one PublicWs, each payload decoded
// once (common/market_streams.h hands it to every subscriber of its key).
#include <stdexcept>
#include <string_view>

#include "exchange/base_websocket.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "exchange_v2/okex/v1/public_websocket.h"

namespace exchange_v2::okex::v1::okex_v1_base {

namespace {

using common::market_streams::Stream;
using common::market_streams::Update;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;
using public_websocket::PublicWs;

static_assert(PublicWs::socket_name == OKEX_SPOT.socket);

std::string_view channel_of(Stream stream) {
  switch (stream) {
    case Stream::book:
      return "books5";
    case Stream::ticker:
      return "tickers";
    case Stream::trade:
      break;
  }
  return "trades";
}

}  // namespace

void OkexBase::init_socket() {
  SocketDao::init_socket();
  // On every call: after a close the client joins again, maybe a new instance.
  if (sub_market) market_socket = ::exchange::base_websocket::get_socket<PublicWs>(sockets(), lib::Json::object(), this);
}

void OkexBase::close() {
  SocketDao::close();
  leave_socket(product().socket);
}

common::market_streams::StreamName OkexBase::market_stream(Stream stream) const {
  if (!symbol) throw std::invalid_argument("a market channel needs the client's instrument");
  const std::string_view channel = channel_of(stream);
  return {public_websocket::command_text(channel, *symbol), public_websocket::command_key(channel, *symbol)};
}

Json OkexBase::market_entry_extra() const {
  Json extra = Json::object();
  extra["trading_pair"] = symbol ? Json(*symbol) : Json(nullptr);
  return extra;
}

bool OkexBase::parse_market(const Update& update, BookSnapshot& out) {
  const std::string_view named = common::market_hooks::symbol_json(market_reader.symbol_json, symbol);
  okex_v1_market_parse::parse_book(market_reader, update.payload, update.now, named, out);
  return true;
}

bool OkexBase::parse_market(const Update& update, TickerSnapshot& out) {
  return okex_v1_market_parse::parse_ticker(market_reader, update.payload, update.now, out);
}

bool OkexBase::parse_market(const Update& update, TradeList& out) {
  okex_v1_market_parse::parse_trades(market_reader, update.payload, update.now, out, dropped_trades_);
  common::market_hooks::log_dropped(*this, update.key, "trade", dropped_trades_);
  return !out.empty();
}

}  // namespace exchange_v2::okex::v1::okex_v1_base
