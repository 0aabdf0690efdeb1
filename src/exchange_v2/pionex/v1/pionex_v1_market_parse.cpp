#include "exchange_v2/pionex/v1/pionex_v1_market_parse.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "exchange_v2/common/market_parse_read.h"

namespace exchange_v2::pionex::v1::pionex_v1_market_parse {

namespace {

using namespace common::market_parse;

constexpr std::string_view BIDS = "bids";
constexpr std::string_view ASKS = "asks";
constexpr TradeLayout TRADE{"price", "", "size", "side", "timestamp"};

bool make_trade(const TradeFields& fields, double now, model::market_data::TradeList& out) {
  if (!fields.price || !fields.size || !std::isfinite(*fields.price) || *fields.price <= 0 ||
      !std::isfinite(*fields.size)) {
    return false;
  }
  const bool ask = fields.side == std::optional<std::string_view>("sell") ||
                   fields.side == std::optional<std::string_view>("SELL");
  const std::int64_t date = fields.time ? *fields.time / 1000 : static_cast<std::int64_t>(now);
  add_trade(out, *fields.price, *fields.size, date, ask);
  return true;
}

}  // namespace

// One pass over the frame: the levels are read where they stand in "data",
// never cut out and parsed again.
void parse_book(Readers& readers, std::string_view frame, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out) {
  guarded([&] {
    out.clear();
    ondemand::object object = payload_object(readers.frame, frame);
    bool has_data = false;
    bool has_bids = false;
    bool has_asks = false;
    std::optional<std::string_view> time;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      if (same(name, "data")) {
        ondemand::value value = field.value();
        if (value.is_null()) continue;
        ondemand::object data;
        if (value.get_object().get(data) != simdjson::SUCCESS) throw ParseError("the data is no JSON object");
        has_data = true;
        for (auto side : data) {
          const std::string_view key = side.unescaped_key();
          if (same(key, BIDS)) {
            out.bids.clear();
            read_levels(side.value(), out.bids, BIDS);
            has_bids = true;
          } else if (same(key, ASKS)) {
            out.asks.clear();
            read_levels(side.value(), out.asks, ASKS);
            has_asks = true;
          }
        }
      } else if (same(name, "timestamp")) {
        time = unless_null(field.value().raw_json_token());
      }
    }
    if (!has_data) throw ParseError("no data");
    if (!has_bids) throw ParseError("no bids");
    if (!has_asks) throw ParseError("no asks");
    std::int64_t ts = clock_ms(now);
    if (time) {
      const std::optional<std::int64_t> given = strict_int(*time);
      if (!given) throw ParseError("timestamp is no integer");
      ts = *given;
    }
    set_int(out.ts, ts);
    if (!symbol_json.empty()) out.symbol.assign(symbol_json);
  });
}

// One pass over the frame too: the trades are read where they stand in "data".
void parse_trades(Readers& readers, std::string_view frame, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped) {
  out.clear();
  dropped.clear();
  guarded([&] {
    ondemand::object object = payload_object(readers.frame, frame);
    for (auto field : object) {
      if (!same(field.unescaped_key(), "data")) continue;
      ondemand::value value = field.value();
      // The last "data" that is not null is the frame's.
      if (value.is_null()) continue;
      read_trades(value, TRADE, now, &make_trade, out, dropped);
    }
  });
  if (!dropped.empty()) out.clear();
}

}  // namespace exchange_v2::pionex::v1::pionex_v1_market_parse
