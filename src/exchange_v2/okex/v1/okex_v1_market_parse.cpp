#include "exchange_v2/okex/v1/okex_v1_market_parse.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "exchange_v2/common/market_parse_read.h"
#include "lib/value_text.h"

namespace exchange_v2::okex::v1::okex_v1_market_parse {

namespace {

using namespace common::market_parse;

// One trade into the next slot of `out`; for a trade that cannot be one,
// nothing is added and its text is given back.
std::optional<std::string_view> read_trade(ondemand::value item, double now, model::market_data::TradeList& out) {
  ondemand::object object;
  if (item.get_object().get(object) != simdjson::SUCCESS) return trimmed(item.raw_json_token());
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<bool> buy;
  std::optional<std::int64_t> time;
  for (auto field : object) {
    const std::string_view name = field.unescaped_key();
    if (same(name, "px")) {
      price = number_of(field.value().raw_json_token());
    } else if (same(name, "sz")) {
      amount = number_of(field.value().raw_json_token());
    } else if (same(name, "side")) {
      std::string_view side;
      if (field.value().get_string().get(side) == simdjson::SUCCESS) {
        if (side == "buy") buy = true;
        if (side == "sell") buy = false;
      }
    } else if (same(name, "ts")) {
      time = loose_int(field.value().raw_json_token());
    }
  }
  if (!price || !amount || !buy || !std::isfinite(*price) || *price <= 0 || !std::isfinite(*amount)) {
    std::string_view text = "?";
    if (object.reset().error() == simdjson::SUCCESS && object.raw_json().get(text) != simdjson::SUCCESS) text = "?";
    return text;
  }
  const std::int64_t date = time ? *time / 1000 : static_cast<std::int64_t>(now);
  add_trade(out, *price, *amount, date, !*buy);
  return std::nullopt;
}

}  // namespace

void parse_book(Reader& reader, std::string_view payload, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out) {
  common::market_parse::parse_book(reader, payload, BOOK, now, symbol_json, out);
}

bool parse_ticker(Reader& reader, std::string_view payload, double now, model::market_data::TickerSnapshot& out) {
  return common::market_parse::parse_ticker(reader, payload, TICKER, now, out);
}

void parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped) {
  guarded([&] {
    out.clear();
    dropped.clear();
    ondemand::document doc = iterate(reader, payload);
    ondemand::array trades;
    if (doc.get_array().get(trades) != simdjson::SUCCESS) throw ParseError("the trades are no list");
    for (ondemand::value item : trades) {
      if (const std::optional<std::string_view> bad = read_trade(item, now, out)) dropped.emplace_back(*bad);
    }
  });
}

}  // namespace exchange_v2::okex::v1::okex_v1_market_parse
