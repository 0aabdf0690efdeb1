// The market-data half of the Huobi spot client: the pair's book, ticker and
// trades on the process's one SpotWs, each tick decoded once
// (common/market_streams.h hands it to every subscriber of its topic).
#include <stdexcept>
#include <string>

#include "exchange/base_websocket.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/huobipro/v1/huobi_spot_websocket.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_spot {

namespace {

namespace spot_ws = huobi_spot_websocket;
using common::market_streams::Stream;
using common::market_streams::Update;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

}  // namespace

void HuobiproSpot::init_socket() {
  SocketDao::init_socket();
  if (!sub_market) return;
  // On every call: after a close the client joins again, maybe a new instance.
  market_socket = ::exchange::base_websocket::get_socket<spot_ws::SpotWs>(sockets(), Json::object(), this);
}

void HuobiproSpot::close() {
  SocketDao::close();
  leave_socket(spot_ws::SpotWs::socket_name);
}

common::market_streams::StreamName HuobiproSpot::market_stream(Stream stream) const {
  if (!symbol) throw std::invalid_argument("a market stream needs the client's pair");
  std::string topic;
  switch (stream) {
    case Stream::book:
      topic = spot_ws::book_topic(*symbol);
      break;
    case Stream::ticker:
      topic = spot_ws::ticker_topic(*symbol);
      break;
    case Stream::trade:
      topic = spot_ws::trade_topic(*symbol);
      break;
  }
  // The topic is both the command and the key its pushes come under.
  return {topic, topic};
}

bool HuobiproSpot::parse_market(const Update& update, BookSnapshot& out) {
  const std::string_view named = common::market_hooks::symbol_json(market_reader.symbol_json, symbol);
  common::market_parse::parse_book(market_reader, update.payload, huobipro_v1_market_parse::BOOK, update.now, named, out);
  return true;
}

bool HuobiproSpot::parse_market(const Update& update, TickerSnapshot& out) {
  return common::market_parse::parse_ticker(market_reader, update.payload, huobipro_v1_market_parse::TICKER, update.now, out);
}

bool HuobiproSpot::parse_market(const Update& update, TradeList& out) {
  const bool made = huobipro_v1_market_parse::parse_trades(market_reader, update.payload, update.now, out, trade_data_,
                                                           dropped_trades_);
  common::market_hooks::log_dropped(*this, update.key, "trade", dropped_trades_);
  return made;
}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_spot
