// The market-data half of the Bitget v1 clients: the pair's book, ticker
// and trades on the process's one FutureWs (futures) or SpotWs (spot), each
// push decoded once (common/market_streams.h hands it to every subscriber of
// its key).
#include <stdexcept>
#include <string>

#include "exchange/base_websocket.h"
#include "exchange_v2/bitget/v1/bitget_v1_base.h"
#include "exchange_v2/bitget/v1/bitget_v1_websocket.h"
#include "exchange_v2/common/market_hooks.h"

namespace exchange_v2::bitget::v1::bitget_v1_base {

namespace {

namespace ws = bitget_v1_websocket;
using common::market_streams::Stream;
using common::market_streams::Update;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

const char* channel_of(Stream stream) {
  switch (stream) {
    case Stream::book:
      return "books5";
    case Stream::ticker:
      return "ticker";
    case Stream::trade:
      break;
  }
  return "trade";
}

}  // namespace

std::string stream_instrument(const std::string& symbol, bool spot) {
  if (!spot) return symbol.substr(0, symbol.find('_'));
  static const std::string SUFFIX = "_SPBL";
  std::string id = symbol;
  for (std::size_t at = id.find(SUFFIX); at != std::string::npos; at = id.find(SUFFIX, at)) id.erase(at, SUFFIX.size());
  return id;
}

bool BitgetBase::spot() const { return &product() == &BitgetV1Spot; }

void BitgetBase::init_socket() {
  SocketDao::init_socket();
  if (!sub_market) return;
  // On every call: after a close the client joins again, maybe a new instance.
  if (spot()) {
    market_socket = ::exchange::base_websocket::get_socket<ws::SpotWs>(sockets(), Json::object(), this);
  } else {
    market_socket = ::exchange::base_websocket::get_socket<ws::FutureWs>(sockets(), Json::object(), this);
  }
}

void BitgetBase::close() {
  SocketDao::close();
  leave_socket(spot() ? ws::SpotWs::socket_name : ws::FutureWs::socket_name);
}

common::market_streams::StreamName BitgetBase::market_stream(Stream stream) const {
  if (!symbol) throw std::invalid_argument("a market stream needs the client's pair");
  const char* inst_type = spot() ? "sp" : "mc";
  const std::string inst_id = stream_instrument(*symbol, spot());
  return {ws::command_text(inst_type, channel_of(stream), inst_id), ws::command_key(inst_type, channel_of(stream), inst_id)};
}

Json BitgetBase::market_entry_extra() const {
  Json extra = Json::object();
  extra["trading_pair"] = symbol ? Json(*symbol) : Json(nullptr);
  return extra;
}

bool BitgetBase::parse_market(const Update& update, BookSnapshot& out) {
  const std::string_view named = common::market_hooks::symbol_json(market_reader.symbol_json, symbol);
  bitget_v1_market_parse::parse_book(market_reader, update.payload, update.now, named, out);
  return true;
}

bool BitgetBase::parse_market(const Update& update, TickerSnapshot& out) {
  return bitget_v1_market_parse::parse_ticker(market_reader, update.payload, update.now, out);
}

bool BitgetBase::parse_market(const Update& update, TradeList& out) {
  bitget_v1_market_parse::parse_trades(market_reader, update.payload, update.now, out, dropped_trades_);
  common::market_hooks::log_dropped(*this, update.key, "trade", dropped_trades_);
  return !out.empty();
}

}  // namespace exchange_v2::bitget::v1::bitget_v1_base
