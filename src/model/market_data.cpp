#include "model/market_data.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "lib/json_util.h"
#include "lib/number_util.h"

namespace model::market_data {

std::optional<double> raw_number(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  const char first = raw.front();
  if (first == '"') {
    std::string_view inner(raw);
    if (inner.size() >= 2 && inner.back() == '"' && inner.find('\\') == std::string_view::npos) {
      return lib::number_util::detail::parse_float_text(inner.substr(1, inner.size() - 2));
    }
    const lib::Json text = lib::json_util::decode(raw);
    if (!text.is_string()) return std::nullopt;
    return lib::number_util::detail::parse_float_text(text.get_ref<const std::string&>());
  }
  if (first == '-' || (first >= '0' && first <= '9')) {
    return lib::number_util::detail::parse_float_text(raw);
  }
  if (raw == "true") return 1.0;
  if (raw == "false") return 0.0;
  return std::nullopt;
}

std::optional<std::int64_t> RawValue::whole_number() const {
  if (is_null()) return std::nullopt;
  const std::string_view text = raw_;
  const bool leading_zero = text.size() > 1 && text[text[0] == '-' ? 1 : 0] == '0';
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!leading_zero && error == std::errc() && end == text.data() + text.size()) return value;
  return lib::number_util::get_int(to_json());
}

lib::Json RawValue::to_json() const {
  if (raw_.empty()) return nullptr;
  return lib::json_util::decode(raw_);
}

void FieldList::add(std::string_view key, std::string_view raw) {
  if (size_ == slots_.size()) slots_.emplace_back();
  Field& slot = slots_[size_++];
  // Feeds send the same keys in every update: a slot mostly has its key already.
  if (std::string_view(slot.first) != key) slot.first.assign(key);
  slot.second.assign(raw);
}

const RawValue* FieldList::find(std::string_view key) const {
  for (const Field& field : *this) {
    if (field.first == key) return &field.second;
  }
  return nullptr;
}

lib::Json FieldList::to_json() const {
  lib::Json out = lib::Json::object();
  for (const Field& field : *this) {
    if (!out.contains(field.first)) out[field.first] = field.second.to_json();
  }
  return out;
}

namespace {

lib::Json levels_json(const std::vector<Level>& levels) {
  lib::Json out = lib::Json::array();
  for (const Level& level : levels) out.push_back(lib::Json::array({level.price, level.amount}));
  return out;
}

}  // namespace

void BookSnapshot::clear() {
  bids.clear();
  asks.clear();
  time.clear();
  ts.clear();
  source.clear();
  symbol.clear();
  sharing = Sharing();
}

lib::Json BookSnapshot::to_json() const {
  lib::Json out = lib::Json::object();
  out["bids"] = levels_json(bids);
  out["asks"] = levels_json(asks);
  out["time"] = time.to_json();
  out["ts"] = ts.to_json();
  out["source"] = source.to_json();
  if (symbol.present()) out["symbol"] = symbol.to_json();
  return out;
}

void TickerSnapshot::clear() {
  last = 0;
  fields.clear();
  sharing = Sharing();
}

lib::Json TickerSnapshot::to_json() const { return fields.to_json(); }

void MarketTrade::clear() {
  price = 0;
  fields.clear();
}

lib::Json MarketTrade::to_json() const { return fields.to_json(); }

MarketTrade& TradeList::add() {
  if (size_ == slots_.size()) slots_.emplace_back();
  MarketTrade& slot = slots_[size_++];
  slot.clear();
  return slot;
}

void TradeList::drop_last() {
  if (size_ > 0) --size_;
}

lib::Json TradeList::to_json() const {
  lib::Json out = lib::Json::array();
  for (const MarketTrade& trade : *this) out.push_back(trade.to_json());
  return out;
}

}  // namespace model::market_data
