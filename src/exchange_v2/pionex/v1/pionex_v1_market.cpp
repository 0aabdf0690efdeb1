// The market-data half of the Pionex clients: the pair's book and trades on
// the process's one AllWs, each frame decoded once
// (common/market_streams.h hands it to every subscriber of its key).
#include <stdexcept>
#include <string>

#include "exchange/base_websocket.h"
#include "exchange_v2/common/market_hooks.h"
#include "exchange_v2/pionex/v1/pionex_v1_base.h"
#include "exchange_v2/pionex/v1/pionex_v1_weboscket.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace exchange_v2::pionex::v1::pionex_v1_base {

namespace {

namespace ws = pionex_v1_weboscket;
using common::market_streams::Stream;
using common::market_streams::Update;
using model::market_data::BookSnapshot;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

constexpr int BOOK_LEVELS = 5;

}  // namespace

void PionexV1Base::init_socket() {
  SocketDao::init_socket();
  if (!sub_market) return;
  // No API key in the parameters: one socket for every account and both products.
  market_socket = ::exchange::base_websocket::get_socket<ws::AllWs>(sockets(), Json::object(), this);
}

void PionexV1Base::close() {
  SocketDao::close();
  leave_socket(ws::AllWs::socket_name);
}

asio::awaitable<void> PionexV1Base::market_subscribe_ticker(::exchange::socket_dao::TickerHandler handler) {
  if (!handler || ticker_refused_) co_return;
  ticker_refused_ = true;
  lib::log_util::process_error(lib::pyformat("%s of %s: Pionex has no ticker stream; nothing subscribed",
                                             std::string(product().class_name),
                                             common::market_hooks::identifier_of(*this)));
}

common::market_streams::StreamName PionexV1Base::market_stream(Stream stream) const {
  if (!symbol) throw std::invalid_argument("a market stream needs the client's pair");
  if (stream == Stream::book) {
    return {ws::command_text("DEPTH", *symbol, BOOK_LEVELS), ws::command_key("DEPTH", *symbol)};
  }
  if (stream == Stream::trade) return {ws::command_text("TRADE", *symbol), ws::command_key("TRADE", *symbol)};
  throw std::invalid_argument("Pionex has no ticker stream");
}

bool PionexV1Base::parse_market(const Update& update, BookSnapshot& out) {
  const std::string_view named = common::market_hooks::symbol_json(market_readers.data.symbol_json, symbol);
  pionex_v1_market_parse::parse_book(market_readers, update.payload, update.now, named, out);
  return true;
}

bool PionexV1Base::parse_market(const Update&, TickerSnapshot&) { return false; }

bool PionexV1Base::parse_market(const Update& update, TradeList& out) {
  pionex_v1_market_parse::parse_trades(market_readers, update.payload, update.now, out, dropped_trades_);
  common::market_hooks::log_dropped(*this, update.key, "trade", dropped_trades_);
  return !out.empty();
}

}  // namespace exchange_v2::pionex::v1::pionex_v1_base
