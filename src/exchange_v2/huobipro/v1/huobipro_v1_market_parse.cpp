#include "exchange_v2/huobipro/v1/huobipro_v1_market_parse.h"

#include <cmath>
#include <optional>

#include "exchange_v2/common/market_parse_read.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_market_parse {

namespace {

using namespace common::market_parse;

constexpr TradeLayout TRADE{"price", "amount", "", "direction", "ts"};

bool make_trade(const TradeFields& fields, double now, model::market_data::TradeList& out) {
  if (!fields.price || !fields.amount || !std::isfinite(*fields.price) || *fields.price <= 0 ||
      !std::isfinite(*fields.amount)) {
    return false;
  }
  const bool ask = fields.side == std::optional<std::string_view>("sell") ||
                   fields.side == std::optional<std::string_view>("SELL");
  const std::int64_t date = fields.time ? *fields.time / 1000 : static_cast<std::int64_t>(now);
  add_trade(out, *fields.price, *fields.amount, date, ask);
  return true;
}

}  // namespace

bool parse_trades(Reader& reader, std::string_view payload, double now, model::market_data::TradeList& out,
                  std::string& data_text, std::vector<std::string>& dropped) {
  out.clear();
  dropped.clear();
  // The list is copied out of the tick first: the reader's buffer holds the tick.
  guarded([&] {
    ondemand::document& doc = iterate(reader, payload);
    ondemand::object object = object_of(doc);
    bool found = false;
    for (auto field : object) {
      if (!same(field.unescaped_key(), "data")) continue;
      ondemand::array list;
      if (field.value().get_array().get(list) != simdjson::SUCCESS) break;
      data_text.assign(trimmed(list.raw_json()));
      found = true;
    }
    if (!found) throw ParseError("a trade tick without its data list");
  });
  common::market_parse::parse_trades(reader, data_text, TRADE, false, now, &make_trade, out, dropped);
  if (dropped.empty()) return !out.empty();
  out.clear();
  return false;
}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_market_parse
