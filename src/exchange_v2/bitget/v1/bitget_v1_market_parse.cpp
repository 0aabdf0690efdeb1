#include "exchange_v2/bitget/v1/bitget_v1_market_parse.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "exchange_v2/common/market_parse_read.h"

namespace exchange_v2::bitget::v1::bitget_v1_market_parse {

namespace {

using namespace common::market_parse;

// The first item of a list's text, copied out of the reader's buffer so the
// common parsers can reuse it; none for an empty list.
std::optional<std::string> first_item(Reader& reader, std::string_view data) {
  return guarded([&]() -> std::optional<std::string> {
    ondemand::document& doc = iterate(reader, data);
    ondemand::array list;
    if (doc.get_array().get(list) != simdjson::SUCCESS) throw ParseError("the data is no list");
    for (ondemand::value item : list) return std::string(raw_value_text(item));
    return std::nullopt;
  });
}

}  // namespace

void parse_book(Reader& reader, std::string_view data, double now, std::string_view symbol_json,
                model::market_data::BookSnapshot& out) {
  const std::optional<std::string> item = first_item(reader, data);
  if (!item) throw ParseError("a book without an item");
  common::market_parse::parse_book(reader, *item, BOOK, now, symbol_json, out);
}

bool parse_ticker(Reader& reader, std::string_view data, double now, model::market_data::TickerSnapshot& out) {
  const std::optional<std::string> item = first_item(reader, data);
  if (!item) return false;
  return common::market_parse::parse_ticker(reader, *item, TICKER, now, out);
}

void parse_trades(Reader& reader, std::string_view data, double now, model::market_data::TradeList& out,
                  std::vector<std::string>& dropped) {
  // The list is reused from push to push: a push's trades are its own.
  out.clear();
  dropped.clear();
  guarded([&] {
    ondemand::document& doc = iterate(reader, data);
    ondemand::array list;
    if (doc.get_array().get(list) != simdjson::SUCCESS) throw ParseError("the trades are no list");
    for (ondemand::value item : list) {
      ondemand::array fields;
      std::vector<std::string_view> raw;
      std::string text;
      if (item.get_array().get(fields) == simdjson::SUCCESS) {
        for (ondemand::value field : fields) raw.push_back(raw_value_text(field));
        text = "[";
        for (std::size_t at = 0; at < raw.size(); ++at) {
          if (at > 0) text += ", ";
          text += raw[at];
        }
        text += "]";
      } else {
        text = std::string(raw_value_text(item));
      }
      std::optional<double> price;
      std::optional<double> size;
      if (raw.size() >= 4) {
        price = number_of(raw[1]);
        size = number_of(raw[2]);
      }
      if (!price || !size || !std::isfinite(*price) || *price <= 0 || !std::isfinite(*size)) {
        dropped.push_back(std::move(text));
        continue;
      }
      const std::optional<std::int64_t> time = loose_int(raw[0]);
      const std::string_view side = trimmed(raw[3]);
      const bool ask = side == "\"sell\"" || side == "\"SELL\"";
      add_trade(out, *price, *size, time ? *time / 1000 : static_cast<std::int64_t>(now), ask);
    }
  });
}

}  // namespace exchange_v2::bitget::v1::bitget_v1_market_parse
