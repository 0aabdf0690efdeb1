// The market-data half of the Gate clients: the pair's book, tickers and
// trades on the process's one GateSpotWs (spot) or on the GateSwapWs of the
// contract's settlement currency (perpetuals), each result decoded once
// (common/market_streams.h hands it to every subscriber of its key).
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/base_websocket.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "exchange_v2/gate/v1/gate_v1_spot_websocket.h"
#include "exchange_v2/gate/v1/gate_v1_swap_websocket.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace exchange_v2::gate::v1::gate_v1_base {

namespace {

namespace spot_ws = gate_v1_spot_websocket;
namespace swap_ws = gate_v1_swap_websocket;
using common::market_streams::Stream;
using common::market_streams::Update;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

const gate_v1_base_websocket::Stream& stream_of(const gate_v1_base_websocket::Channels& channels, Stream stream) {
  switch (stream) {
    case Stream::book:
      return channels.book;
    case Stream::ticker:
      return channels.ticker;
    case Stream::trade:
      break;
  }
  return channels.trade;
}

}  // namespace

bool GateBase::has_market_streams() const { return product_ == &GateV1Spot || product_ == &GateV1Swap; }

void GateBase::init_socket() {
  SocketDao::init_socket();
  if (!sub_market || !has_market_streams()) return;
  // On every call: after a close the client joins again, maybe a new instance.
  if (product_ == &GateV1Spot) {
    market_socket = ::exchange::base_websocket::get_socket<spot_ws::GateSpotWs>(sockets(), Json::object(), this);
  } else {
    market_socket = swap_ws::join(sockets(), settle, this);
  }
}

void GateBase::close() {
  SocketDao::close();
  if (product_ == &GateV1Spot) {
    leave_socket(spot_ws::GateSpotWs::socket_name);
  } else if (product_ == &GateV1Swap && engine_context()) {
    swap_ws::leave(sockets(), settle, this);
  }
}

common::market_streams::StreamName GateBase::market_stream(Stream stream) const {
  if (!symbol) throw std::invalid_argument("a market stream needs the client's pair");
  const bool spot = product_ == &GateV1Spot;
  const gate_v1_base_websocket::Stream& named =
      stream_of(spot ? spot_ws::SPOT_CHANNELS : swap_ws::FUTURES_CHANNELS, stream);
  std::vector<std::string> payload{*symbol};
  if (stream == Stream::book) {
    // Five levels: every 100 ms on spot; on futures "0", the contract book's interval.
    payload.emplace_back("5");
    payload.emplace_back(spot ? "100ms" : "0");
  }
  return {gate_v1_base_websocket::command_text(named.channel, payload),
          gate_v1_base_websocket::command_key(*symbol, named.suffix)};
}

Json GateBase::market_entry_extra() const {
  Json extra = Json::object();
  extra["trading_pair"] = symbol ? Json(*symbol) : Json(nullptr);
  return extra;
}

bool GateBase::parse_market(const Update& update, BookSnapshot& out) {
  const std::string_view named = common::market_hooks::symbol_json(market_reader.symbol_json, symbol);
  gate_v1_market_parse::parse_book(market_reader, update.payload, update.now, named, out, bad_levels_);
  if (bad_levels_ > 0) {
    lib::log_util::process_error(lib::pyformat("%s book of %s: %s malformed levels dropped", update.key,
                                               common::market_hooks::identifier_of(*this), std::to_string(bad_levels_)));
  }
  return true;
}

bool GateBase::parse_market(const Update& update, TickerSnapshot& out) {
  return gate_v1_market_parse::parse_ticker(market_reader, update.payload, update.now, out);
}

bool GateBase::parse_market(const Update& update, TradeList& out) {
  gate_v1_market_parse::parse_trades(market_reader, update.payload, update.now, out, dropped_trades_);
  common::market_hooks::log_dropped(*this, update.key, "trade", dropped_trades_);
  return !out.empty();
}

}  // namespace exchange_v2::gate::v1::gate_v1_base
