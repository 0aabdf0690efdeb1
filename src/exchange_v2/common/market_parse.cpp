#include "exchange_v2/common/market_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "exchange_v2/common/market_parse_read.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace exchange_v2::common::market_parse {

using model::market_data::BookSnapshot;
using model::market_data::Level;
using model::market_data::TickerSnapshot;
using model::market_data::raw_number;

Reader::Reader() : state_(std::make_unique<State>()) {}
Reader::~Reader() = default;

namespace {
thread_local HandOn* lent = nullptr;
}  // namespace

HandOn::HandOn(std::string_view frame, ondemand::document& document) noexcept
    : frame_(frame), document_(document), previous_(lent) {
  lent = this;
}

HandOn::~HandOn() { lent = previous_; }

HandOn* HandOn::current() noexcept { return lent; }

ondemand::document& iterate(Reader& reader, std::string_view payload) {
  Reader::State& r = reader.state();
  const std::size_t size = payload.size();
  if (r.buffer.size() < size + simdjson::SIMDJSON_PADDING) r.buffer.resize(size + simdjson::SIMDJSON_PADDING);
  std::copy(payload.begin(), payload.end(), r.buffer.begin());
  r.document = r.parser.iterate(r.buffer.data(), size, r.buffer.size());
  return r.document;
}

namespace {
// The payload's object in the lent document: the frame itself, or the value
// of the top-level member that starts where the payload starts (the socket
// hands a member on whole). Null when the payload is neither.
std::optional<ondemand::object> lent_object(std::string_view payload) {
  HandOn* hand_on = HandOn::current();
  if (!hand_on) return std::nullopt;
  const std::string_view frame = hand_on->frame();
  const char* const begin = payload.data();
  // Compared as addresses: a payload from elsewhere is no member of the frame.
  const auto at = reinterpret_cast<std::uintptr_t>(begin);
  const auto frame_at = reinterpret_cast<std::uintptr_t>(frame.data());
  if (payload.empty() || at < frame_at || at - frame_at >= frame.size() || payload.size() > frame.size() - (at - frame_at)) {
    return std::nullopt;
  }
  ondemand::document& doc = hand_on->document();
  doc.rewind();
  ondemand::object top;
  if (doc.get_object().get(top) != simdjson::SUCCESS) return std::nullopt;
  if (begin == frame.data() && payload.size() == frame.size()) return top;
  for (auto field : top) {
    ondemand::value value;
    if (field.value().get(value) != simdjson::SUCCESS) return std::nullopt;
    if (value.raw_json_token().data() != begin) continue;
    ondemand::object member;
    if (value.get_object().get(member) != simdjson::SUCCESS) return std::nullopt;
    return member;
  }
  return std::nullopt;
}
}  // namespace

ondemand::object payload_object(Reader& reader, std::string_view payload) {
  if (std::optional<ondemand::object> lent_one = lent_object(payload)) return *lent_one;
  return object_of(iterate(reader, payload));
}

std::string_view trimmed(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  return raw;
}

std::optional<std::string_view> unless_null(std::string_view raw) {
  raw = trimmed(raw);
  if (raw == "null") return std::nullopt;
  return raw;
}

namespace {
// A text of digits alone, as some exchanges write times: read without decoding.
std::optional<std::int64_t> quoted_whole(std::string_view raw) {
  if (raw.size() > 2 && raw.front() == '"' && raw.back() == '"' && raw[1] != '+' && raw[1] != '-') {
    return whole_number(raw.substr(1, raw.size() - 2));
  }
  return std::nullopt;
}
}  // namespace

std::optional<double> number_of(std::string_view raw) {
  raw = trimmed(raw);
  std::string_view body = raw;
  if (body.size() >= 2 && body.front() == '"' && body.back() == '"') body = body.substr(1, body.size() - 2);
  double value = 0;
  const char* end = body.data() + body.size();
  const auto [stop, ec] = std::from_chars(body.data(), end, value);
  if (ec == std::errc() && stop == end && !body.empty()) return value;
  return raw_number(raw);
}

std::optional<std::int64_t> whole_number(std::string_view raw) {
  std::int64_t value = 0;
  const char* end = raw.data() + raw.size();
  const auto [stop, ec] = std::from_chars(raw.data(), end, value);
  if (ec == std::errc() && stop == end && !raw.empty()) return value;
  return std::nullopt;
}

std::optional<std::int64_t> strict_int(std::string_view raw) {
  raw = trimmed(raw);
  if (const std::optional<std::int64_t> quick = whole_number(raw)) return quick;
  if (const std::optional<std::int64_t> quoted = quoted_whole(raw)) return quoted;
  std::int64_t value = 0;
  const lib::Json decoded = lib::json_util::decode(raw);
  if (decoded.is_boolean()) return decoded.get<bool>() ? 1 : 0;
  if (decoded.is_number_float()) {
    const double number = decoded.get<double>();
    if (std::isfinite(number) && std::fabs(number) < 9.2e18) return static_cast<std::int64_t>(number);
    return std::nullopt;
  }
  if (decoded.is_number_integer()) return lib::number_util::get_int(decoded);
  if (decoded.is_string()) {
    const std::string text(trimmed(decoded.get<std::string>()));
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    std::string_view digits(text.data() + start, text.size() - start);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char* digits_end = digits.data() + digits.size();
    const auto [at, error] = std::from_chars(digits.data(), digits_end, value);
    if (error == std::errc() && at == digits_end && !digits.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> loose_int(std::string_view raw) {
  raw = trimmed(raw);
  if (const std::optional<std::int64_t> quick = whole_number(raw)) return quick;
  if (const std::optional<std::int64_t> quoted = quoted_whole(raw)) return quoted;
  if (raw == "null") return std::nullopt;
  return lib::number_util::get_int(lib::json_util::decode(raw));
}

namespace {
// A level's number: simdjson's own reading of a decimal text or a number
// (a failed reading leaves the value unread), else number_of's.
bool level_number(ondemand::value element, double& number) {
  ondemand::json_type type;
  if (element.type().get(type) == simdjson::SUCCESS) {
    if (type == ondemand::json_type::string) {
      if (element.get_double_in_string().get(number) == simdjson::SUCCESS) return true;
    } else if (type == ondemand::json_type::number) {
      if (element.get_double().get(number) == simdjson::SUCCESS) return true;
    }
  }
  const std::optional<double> read = number_of(element.raw_json_token());
  if (read) number = *read;
  return read.has_value();
}
}  // namespace

namespace {
// One level into price and amount: a [price, amount, ...] list, or with the
// layout's keys an object of them. The ParseError's text names its fault.
void read_level(ondemand::value item, std::string_view name, const BookLayout& layout, double& price,
                double& amount) {
  bool numbers = true;
  int found = 0;
  ondemand::object named;
  if (!layout.level_price.empty() && item.get_object().get(named) == simdjson::SUCCESS) {
    for (auto field : named) {
      const std::string_view key = field.unescaped_key();
      if (same(key, layout.level_price)) {
        numbers = level_number(field.value(), price) && numbers;
        ++found;
      } else if (same(key, layout.level_amount)) {
        numbers = level_number(field.value(), amount) && numbers;
        ++found;
      }
    }
    if (found < 2) throw ParseError(std::string(name) + " holds a level without its price and amount");
    if (!numbers) throw ParseError(std::string(name) + " holds a level that is not two numbers");
    return;
  }
  ondemand::array pair;
  if (item.get_array().get(pair) != simdjson::SUCCESS) throw ParseError(std::string(name) + " holds a level that is no list");
  for (ondemand::value element : pair) {
    if (found == 0) {
      numbers = level_number(element, price) && numbers;
    } else if (found == 1) {
      numbers = level_number(element, amount) && numbers;
    }
    ++found;
  }
  if (found < 2) throw ParseError(std::string(name) + " holds a level of fewer than two values");
  if (!numbers) throw ParseError(std::string(name) + " holds a level that is not two numbers");
}
}  // namespace

void read_levels(ondemand::value value, std::vector<Level>& out, std::string_view name, const BookLayout& layout,
                 std::size_t* bad) {
  ondemand::array levels;
  if (value.get_array().get(levels) != simdjson::SUCCESS) throw ParseError(std::string(name) + " is no list");
  for (ondemand::value item : levels) {
    double price = 0;
    double amount = 0;
    if (layout.lone_bad_levels) {
      try {
        read_level(item, name, layout, price, amount);
      } catch (const ParseError&) {
        if (bad) ++*bad;
        continue;
      }
    } else {
      read_level(item, name, layout, price, amount);
    }
    // A price that no order can have ("0", "-1", "NaN", "1e999") is no level.
    if (!std::isfinite(price) || price <= 0 || !std::isfinite(amount)) continue;
    out.push_back(Level{price, amount});
  }
}

std::string_view raw_value_text(ondemand::value value) {
  switch (value.type()) {
    case ondemand::json_type::object: {
      ondemand::object object = value.get_object();
      return trimmed(object.raw_json());
    }
    case ondemand::json_type::array: {
      ondemand::array array = value.get_array();
      return trimmed(array.raw_json());
    }
    default:
      return trimmed(value.raw_json_token());
  }
}

void set_int(model::market_data::RawValue& target, std::int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
  target.assign(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::string int_text(std::int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), value);
  return std::string(digits, static_cast<std::size_t>(end - digits));
}

ondemand::object object_of(ondemand::document& doc) {
  ondemand::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) throw ParseError("the payload is no JSON object");
  return object;
}

void parse_book(Reader& reader, std::string_view payload, const BookLayout& layout, double now,
                std::string_view symbol_json, BookSnapshot& out, std::size_t* bad_levels) {
  guarded([&] {
    out.clear();
    if (bad_levels) *bad_levels = 0;
    ondemand::object object = payload_object(reader, payload);
    bool has_bids = false;
    bool has_asks = false;
    std::optional<std::string_view> time;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      if (same(name, layout.bids)) {
        out.bids.clear();
        read_levels(field.value(), out.bids, layout.bids, layout, bad_levels);
        has_bids = true;
      } else if (same(name, layout.asks)) {
        out.asks.clear();
        read_levels(field.value(), out.asks, layout.asks, layout, bad_levels);
        has_asks = true;
      } else if (same(name, layout.time)) {
        time = field.value().raw_json_token();
        if (layout.null_time_is_clock) time = unless_null(*time);
      }
    }
    if (!has_bids) throw ParseError(std::string("no ") + std::string(layout.bids));
    if (!has_asks) throw ParseError(std::string("no ") + std::string(layout.asks));
    std::int64_t ts = clock_ms(now);
    if (time) {
      const std::optional<std::int64_t> given = strict_int(*time);
      if (!given) throw ParseError(std::string(layout.time) + " is no integer");
      ts = *given;
    }
    set_int(out.ts, ts);
    if (!symbol_json.empty()) out.symbol.assign(symbol_json);
  });
}

bool parse_ticker(Reader& reader, std::string_view payload, const TickerLayout& layout, double now,
                  TickerSnapshot& out) {
  return guarded([&] {
    out.clear();
    ondemand::object object = payload_object(reader, payload);
    std::optional<double> last;
    std::optional<std::string_view> time;
    for (auto field : object) {
      const std::string_view name = field.unescaped_key();
      if (same(name, layout.last)) {
        last = number_of(field.value().raw_json_token());
      } else if (same(name, layout.time)) {
        time = unless_null(field.value().raw_json_token());
      }
    }
    if (!last || !std::isfinite(*last) || *last <= 0) return false;
    std::int64_t ts = clock_ms(now);
    if (time) {
      const std::optional<std::int64_t> given = strict_int(*time);
      if (!given) throw ParseError(std::string(layout.time) + " is no integer");
      ts = *given;
    }
    out.last = *last;
    out.fields.add("ts", int_text(ts));
    out.fields.add("last", lib::value_text::double_repr(*last));
    return true;
  });
}

void add_trade(model::market_data::TradeList& out, double price, double amount, std::int64_t date, bool ask) {
  model::market_data::MarketTrade& trade = out.add();
  trade.price = price;
  trade.fields.add("date", int_text(date));
  trade.fields.add("price", lib::value_text::double_repr(price));
  trade.fields.add("amount", lib::value_text::double_repr(amount));
  trade.fields.add("trade_type", ask ? "\"ask\"" : "\"bid\"");
}

}  // namespace exchange_v2::common::market_parse

namespace exchange_v2::common::market_parse {

namespace {
// One trade into the next slot of `out`; for a trade that cannot be one,
// nothing is added and its text is given back.
std::optional<std::string_view> read_trade(ondemand::value item, const TradeLayout& layout, double now, MakeTrade make,
                                           model::market_data::TradeList& out) {
  ondemand::object object;
  if (item.get_object().get(object) != simdjson::SUCCESS) return trimmed(item.raw_json_token());
  TradeFields fields;
  for (auto field : object) {
    const std::string_view name = field.unescaped_key();
    if (name.empty()) continue;
    if (same(name, layout.price)) {
      fields.price = number_of(field.value().raw_json_token());
    } else if (same(name, layout.amount)) {
      fields.amount = number_of(field.value().raw_json_token());
    } else if (same(name, layout.size)) {
      fields.size = number_of(field.value().raw_json_token());
    } else if (same(name, layout.side)) {
      std::string_view side;
      if (field.value().get_string().get(side) == simdjson::SUCCESS) fields.side = side;
    } else if (same(name, layout.time)) {
      fields.time = loose_int(field.value().raw_json_token());
    }
  }
  if (make(fields, now, out)) return std::nullopt;
  std::string_view text = "?";
  if (object.reset().error() == simdjson::SUCCESS && object.raw_json().get(text) != simdjson::SUCCESS) text = "?";
  return trimmed(text);
}

void read_each_trade(ondemand::array trades, const TradeLayout& layout, double now, MakeTrade make,
                     model::market_data::TradeList& out, std::vector<std::string>& dropped) {
  for (ondemand::value item : trades) {
    if (const std::optional<std::string_view> bad = read_trade(item, layout, now, make, out)) dropped.emplace_back(*bad);
  }
}
}  // namespace

void read_trades(ondemand::value trades, const TradeLayout& layout, double now, MakeTrade make,
                 model::market_data::TradeList& out, std::vector<std::string>& dropped) {
  out.clear();
  dropped.clear();
  ondemand::json_type type;
  if (trades.type().get(type) != simdjson::SUCCESS) throw ParseError("the trades cannot be read");
  ondemand::array list;
  if (trades.get_array().get(list) != simdjson::SUCCESS) throw ParseError("the trades are no list");
  read_each_trade(list, layout, now, make, out, dropped);
}

void parse_trades(Reader& reader, std::string_view payload, const TradeLayout& layout, bool lone_object, double now,
                  MakeTrade make, model::market_data::TradeList& out, std::vector<std::string>& dropped) {
  guarded([&] {
    out.clear();
    dropped.clear();
    ondemand::document& doc = iterate(reader, payload);
    ondemand::json_type type;
    if (doc.type().get(type) != simdjson::SUCCESS) throw ParseError("the trades cannot be read");
    if (lone_object && type == ondemand::json_type::object) {
      ondemand::value one = doc.get_value();
      if (const std::optional<std::string_view> bad = read_trade(one, layout, now, make, out)) dropped.emplace_back(*bad);
      return;
    }
    ondemand::array trades;
    if (doc.get_array().get(trades) != simdjson::SUCCESS) throw ParseError("the trades are no list");
    read_each_trade(trades, layout, now, make, out, dropped);
  });
}

}  // namespace exchange_v2::common::market_parse
