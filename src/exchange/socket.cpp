#include "exchange/socket.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <simdjson.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace exchange::socket {

namespace ondemand = simdjson::ondemand;
using conf::loop_config::LoopConfig;
using lib::time_util::steady_whole_seconds;
using lib::Json;

// ---- frame decoding -----------------------------------------------------

namespace {

std::string_view trim_right(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  return raw;
}

// The value's JSON text inside the frame buffer.
std::string_view raw_of(ondemand::value value) {
  switch (value.type().value()) {
    case ondemand::json_type::array:
      return value.get_array().value().raw_json().value();
    case ondemand::json_type::object:
      return value.get_object().value().raw_json().value();
    default:
      return trim_right(value.raw_json_token());
  }
}

bool is_null_raw(std::string_view raw) { return raw.empty() || raw == "null"; }

bool usable_price(std::optional<double> price) { return price && std::isfinite(*price) && *price > 0; }

// A malformed record: the pair is left out of the frame and logged.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exact powers of ten: a mantissa below 2^53 divided by one of them is the
// correctly rounded value of the decimal, as a full parse would give it.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The usual level text, [-]digits[.digits] as a JSON number or inside plain
// quotes, read in one sweep; false for anything else (exponents, escapes,
// long mantissas), which the full parse then handles.
bool quick_decimal(std::string_view token, double& out) {
  std::size_t at = 0;
  const std::size_t size = token.size();
  const bool quoted = size > 0 && token[0] == '"';
  if (quoted) ++at;
  bool negative = false;
  if (at < size && token[at] == '-') {
    negative = true;
    ++at;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  const std::size_t int_start = at;
  while (at < size && is_digit(token[at])) {
    mantissa = mantissa * 10 + static_cast<unsigned>(token[at] - '0');
    if (mantissa != 0) ++digits;
    ++at;
  }
  if (at == int_start) return false;
  if (at < size && token[at] == '.') {
    ++at;
    const std::size_t fraction_start = at;
    while (at < size && is_digit(token[at])) {
      mantissa = mantissa * 10 + static_cast<unsigned>(token[at] - '0');
      if (mantissa != 0) ++digits;
      ++fraction;
      ++at;
    }
    if (at == fraction_start) return false;
  }
  if (digits > 15 || fraction > 22) return false;
  if (quoted) {
    if (at >= size || token[at] != '"') return false;
  } else if (at < size) {
    const char next = token[at];
    if (next != ',' && next != ']' && next != '}' && next != ' ' && next != '\n' && next != '\r' && next != '\t') {
      return false;
    }
  }
  const double value = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[fraction];
  out = negative ? -value : value;
  return true;
}

double level_number(ondemand::value value) {
  double quick = 0;
  if (quick_decimal(value.raw_json_token(), quick)) return quick;
  switch (value.type().value()) {
    case ondemand::json_type::number:
      return value.get_double().value();
    case ondemand::json_type::string: {
      // The usual case, a plain JSON number in quotes, without a copy.
      double quick = 0;
      if (value.get_double_in_string().get(quick) == simdjson::SUCCESS) return quick;
      const std::optional<double> number = lib::number_util::detail::parse_float_text(value.get_string().value());
      if (!number) throw Malformed("level value is not a number");
      return *number;
    }
    default:
      throw Malformed("level value is neither a number nor a text");
  }
}

// Reads [[price, amount, ...], ...]; levels whose price is not a finite
// number above 0, or whose amount is not finite, are left out.
void read_levels(ondemand::value value, std::vector<model::market_data::Level>& levels) {
  ondemand::array list = value.get_array().value();
  for (ondemand::value item : list) {
    ondemand::array pair = item.get_array().value();
    double price = 0;
    double amount = 0;
    int count = 0;
    for (ondemand::value element : pair) {
      if (count == 0) {
        price = level_number(element);
      } else if (count == 1) {
        amount = level_number(element);
      } else {
        break;
      }
      ++count;
    }
    if (count < 2) throw Malformed("level with fewer than two values");
    if (!usable_price(price) || !std::isfinite(amount)) continue;
    levels.push_back({price, amount});
  }
}

}  // namespace

std::size_t inflate_into(std::string_view input, std::string& out, std::size_t padding) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) throw std::runtime_error("zlib init failed");
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  std::size_t size = 0;
  if (out.size() < 4096 + padding) out.resize(4096 + padding);
  for (;;) {
    if (out.size() - padding - size == 0) {
      if (size >= MAX_INFLATED_SIZE) {
        // Full at the cap: only the end of the stream may follow.
        unsigned char extra = 0;
        stream.next_out = &extra;
        stream.avail_out = 1;
        if (inflate(&stream, Z_NO_FLUSH) == Z_STREAM_END && stream.avail_out == 1) return size;
        throw std::runtime_error("compressed frame inflates beyond " + std::to_string(MAX_INFLATED_SIZE) + " bytes");
      }
      out.resize(std::min(2 * (out.size() - padding), MAX_INFLATED_SIZE) + padding);
    }
    const std::size_t room = std::min(out.size() - padding, MAX_INFLATED_SIZE) - size;
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + size);
    stream.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    size += room - stream.avail_out;
    if (rc == Z_STREAM_END) return size;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && stream.avail_out != 0) {
      throw std::runtime_error("compressed frame is truncated");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw std::runtime_error(std::string("compressed frame does not inflate: ") + (stream.msg ? stream.msg : "error"));
    }
    if (stream.avail_out != 0 && stream.avail_in == 0) throw std::runtime_error("compressed frame is truncated");
  }
}

namespace {

struct TypeRow {
  std::string_view name;
  FrameDecoder::Type type;
  bool short_form;
};
constexpr TypeRow TYPE_ROWS[] = {
    {"pong", FrameDecoder::Type::pong, false},          {"ping", FrameDecoder::Type::ping, false},
    {"exrate", FrameDecoder::Type::exrate, false},      {"update:depth", FrameDecoder::Type::depth, false},
    {"update:ticker", FrameDecoder::Type::ticker, false}, {"update:trades", FrameDecoder::Type::trades, false},
    {"u:d", FrameDecoder::Type::depth, true},           {"u:t", FrameDecoder::Type::ticker, true},
    {"u:s", FrameDecoder::Type::trades, true},
};

std::string_view command_of(FrameDecoder::Type type) {
  switch (type) {
    case FrameDecoder::Type::depth:
      return SocketDao::DEPTH;
    case FrameDecoder::Type::ticker:
      return SocketDao::SINGLE;
    case FrameDecoder::Type::trades:
      return SocketDao::TRADES;
    default:
      return {};
  }
}

}  // namespace

struct FrameDecoder::Impl {
  std::span<const KeyPair> ticker_keys;
  std::span<const KeyPair> trade_keys;
  ondemand::parser parser;
  std::string buffer;
  Type type = Type::none;
  std::vector<Item> items;
  std::size_t item_count = 0;
  std::vector<BookSnapshot> books;
  std::vector<TickerSnapshot> tickers;
  std::vector<TradeList> trades;
  std::size_t record_count = 0;
  std::vector<std::string_view> short_values;

  template <class Record>
  Record& next_record(std::vector<Record>& pool) {
    if (record_count == pool.size()) pool.emplace_back();
    Record& record = pool[record_count];
    record.clear();
    return record;
  }

  // Fills the next book; false when the record fails the shape test.
  bool read_book(ondemand::value value, bool short_form) {
    BookSnapshot& book = next_record(books);
    ondemand::object record = value.get_object().value();
    bool has_bids = false;
    bool has_asks = false;
    std::string_view time_raw;
    std::string_view t_raw;
    std::string_view d1_raw;
    const std::string_view asks_key = short_form ? "d2" : "asks";
    const std::string_view bids_key = short_form ? "d3" : "bids";
    for (ondemand::field field : record) {
      const std::string_view key = field.unescaped_key().value();
      ondemand::value item = field.value();
      if (key == bids_key || key == asks_key) {
        const bool is_bids = key == bids_key;
        if ((is_bids ? has_bids : has_asks)) continue;
        if (item.is_null().value()) continue;
        read_levels(item, is_bids ? book.bids : book.asks);
        (is_bids ? has_bids : has_asks) = true;
      } else if (key == "time") {
        if (time_raw.empty()) time_raw = raw_of(item);
      } else if (short_form && key == "t") {
        if (t_raw.empty()) t_raw = raw_of(item);
      } else if (short_form && key == "d1") {
        if (d1_raw.empty()) d1_raw = raw_of(item);
      } else if (!short_form && key == "ts") {
        if (!book.ts.present()) book.ts.assign(raw_of(item));
      } else if (!short_form && key == "source") {
        if (!book.source.present()) book.source.assign(raw_of(item));
      }
    }
    if (!has_bids || !has_asks) return false;
    if (short_form && is_null_raw(time_raw)) time_raw = !is_null_raw(t_raw) ? t_raw : d1_raw;
    if (!time_raw.empty()) book.time.assign(time_raw);
    return true;
  }

  // Copies a record's fields into `fields`: in long form every field as it
  // stands, in short form the first value of each short name under its long
  // name (nulls left out). Gives the number of the `price_key` field, in long
  // form its first one.
  std::optional<double> read_fields(ondemand::object& record, bool short_form, std::span<const KeyPair> keys,
                                    std::string_view price_key, model::market_data::FieldList& fields) {
    std::optional<double> price;
    if (!short_form) {
      bool seen_price = false;
      for (ondemand::field field : record) {
        const std::string_view key = field.unescaped_key().value();
        const std::string_view raw = raw_of(field.value());
        fields.add(key, raw);
        if (key == price_key && !seen_price) {
          seen_price = true;
          price = model::market_data::raw_number(raw);
        }
      }
      return price;
    }
    short_values.assign(keys.size(), std::string_view());
    for (ondemand::field field : record) {
      const std::string_view key = field.unescaped_key().value();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].first == key) {
          if (short_values[i].empty()) short_values[i] = raw_of(field.value());
          break;
        }
      }
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (is_null_raw(short_values[i])) continue;
      fields.add(keys[i].second, short_values[i]);
      if (keys[i].second == price_key) price = model::market_data::raw_number(short_values[i]);
    }
    return price;
  }

  bool read_ticker(ondemand::value value, bool short_form) {
    TickerSnapshot& ticker = next_record(tickers);
    ondemand::object record = value.get_object().value();
    const std::optional<double> last = read_fields(record, short_form, ticker_keys, "last", ticker.fields);
    if (!usable_price(last)) return false;
    ticker.last = *last;
    return true;
  }

  bool read_trades(ondemand::value value, bool short_form) {
    TradeList& list = next_record(trades);
    ondemand::array items_array = value.get_array().value();
    for (ondemand::value item : items_array) {
      if (item.type().value() != ondemand::json_type::object) continue;
      ondemand::object record = item.get_object().value();
      model::market_data::MarketTrade& trade = list.add();
      const std::optional<double> price = read_fields(record, short_form, trade_keys, "price", trade.fields);
      if (!usable_price(price)) {
        list.drop_last();
        continue;
      }
      trade.price = *price;
    }
    return !list.empty();
  }
  // The wanted pairs of an update's payload, each a record of its own.
  void read_payload(ondemand::value value, const TypeRow& row, std::string_view command, const Wanted& wanted) {
    ondemand::object payload = value.get_object().value();
    for (ondemand::field pair : payload) {
      const std::string_view identifier = pair.unescaped_key().value();
      const void* target = wanted.target(row.type, identifier);
      if (target == nullptr) continue;
      // The key's text lives in the parser's string buffer, which reading
      // the record reuses: keep it first.
      if (item_count == items.size()) items.emplace_back();
      items[item_count].identifier.assign(identifier);
      items[item_count].target = target;
      const std::size_t saved_records = record_count;
      bool kept = false;
      try {
        switch (row.type) {
          case Type::depth:
            kept = read_book(pair.value(), row.short_form);
            break;
          case Type::ticker:
            kept = read_ticker(pair.value(), row.short_form);
            break;
          default:
            kept = read_trades(pair.value(), row.short_form);
            break;
        }
      } catch (const std::exception& e) {
        lib::log_util::process_error(lib::pyformat("data_socket %s record of %s dropped: %s", command,
                                                   items[item_count].identifier, e.what()));
        kept = false;
      }
      if (kept) {
        items[item_count++].index = saved_records;
        record_count = saved_records + 1;
      } else {
        record_count = saved_records;
      }
    }
  }

  // The frame's own "source" and "ts", when it names a source, stand over the records'.
  void apply_frame_source(std::string_view frame_source, std::string_view frame_ts) {
    if (is_null_raw(frame_source)) return;
    for (std::size_t i = 0; i < record_count; ++i) {
      BookSnapshot& book = books[i];
      book.source.assign(frame_source);
      if (frame_ts.empty()) {
        book.ts.clear();
      } else {
        book.ts.assign(frame_ts);
      }
    }
  }
};

FrameDecoder::FrameDecoder(std::span<const KeyPair> ticker_keys, std::span<const KeyPair> trade_keys)
    : impl_(std::make_unique<Impl>()) {
  impl_->ticker_keys = ticker_keys;
  impl_->trade_keys = trade_keys;
}

FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::Wanted::any_of(Type type) const { return any(command_of(type)); }

const void* FrameDecoder::Wanted::target(Type type, std::string_view identifier) const {
  return wants(command_of(type), identifier) ? this : nullptr;
}


namespace {

// The update a plain frame names when it opens with its "type" as text, as
// the data server writes them; null when it does not open so. The first
// "type" settles a frame's type, so this is what the full read would find.
const TypeRow* leading_update(std::string_view msg) {
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < msg.size() && (msg[at] == ' ' || msg[at] == '\n' || msg[at] == '\r' || msg[at] == '\t')) ++at;
  };
  const auto take = [&](std::string_view text) {
    skip_blanks();
    if (msg.substr(at, text.size()) != text) return false;
    at += text.size();
    return true;
  };
  if (!take("{") || !take("\"type\"") || !take(":") || !take("\"")) return nullptr;
  const std::size_t close = msg.find('"', at);
  if (close == std::string_view::npos) return nullptr;
  const std::string_view name = msg.substr(at, close - at);
  at = close + 1;
  if (!take(",") && !take("}")) return nullptr;
  for (const TypeRow& row : TYPE_ROWS) {
    if (row.name == name && !command_of(row.type).empty()) return &row;
  }
  return nullptr;
}

}  // namespace

FrameDecoder::Type FrameDecoder::decode(std::string_view msg, bool gzip, const Wanted& wanted) {
  Impl& d = *impl_;
  d.type = Type::none;
  d.item_count = 0;
  d.record_count = 0;

  // An update nobody wants is not read any further (the data server may send
  // every kind to every connection). Compressed frames are judged alike once
  // inflated, so a frame reads the same whichever way it came.
  const auto unwanted = [&](std::string_view text) {
    const TypeRow* row = leading_update(text);
    if (!row || wanted.any_of(row->type)) return false;
    d.type = row->type;
    return true;
  };
  if (!gzip && unwanted(msg)) return d.type;

  std::size_t size = 0;
  if (gzip) {
    size = inflate_into(msg, d.buffer, simdjson::SIMDJSON_PADDING);
    if (unwanted(std::string_view(d.buffer.data(), size))) return d.type;
  } else {
    if (d.buffer.size() < msg.size() + simdjson::SIMDJSON_PADDING) d.buffer.resize(msg.size() + simdjson::SIMDJSON_PADDING);
    // An empty view may have no bytes at all behind it.
    if (!msg.empty()) std::memcpy(d.buffer.data(), msg.data(), msg.size());
    size = msg.size();
  }

  ondemand::document doc = d.parser.iterate(d.buffer.data(), size, d.buffer.size()).value();
  // One pass as a rule: the frame's type, then its payload, read as it comes
  // once "type" has settled what it is; "source" and "ts" are taken wherever
  // they stand. A payload ahead of its type is read in a second pass.
  enum class Seen { absent, null, text, other };
  const TypeRow* early_row = nullptr;  // settled by "type", with somebody wanting it
  bool early_read = false;
  Seen type_seen = Seen::absent;
  Seen vt_seen = Seen::absent;
  const TypeRow* type_row = nullptr;
  const TypeRow* vt_row = nullptr;
  std::string_view frame_source;
  std::string_view frame_ts;
  {
    ondemand::object root = doc.get_object().value();
    for (ondemand::field field : root) {
      const std::string_view key = field.unescaped_key().value();
      const bool is_type = key == "type";
      const bool is_vt = key == "vt";
      if ((is_type && type_seen == Seen::absent) || (is_vt && vt_seen == Seen::absent)) {
        ondemand::value value = field.value();
        Seen seen = Seen::other;
        const TypeRow* row = nullptr;
        if (value.is_null().value()) {
          seen = Seen::null;
        } else if (value.type().value() == ondemand::json_type::string) {
          seen = Seen::text;
          const std::string_view name = value.get_string().value();
          for (const TypeRow& candidate : TYPE_ROWS) {
            if (candidate.name == name) {
              row = &candidate;
              break;
            }
          }
        }
        (is_type ? type_seen : vt_seen) = seen;
        (is_type ? type_row : vt_row) = row;
        if (is_type && row && !command_of(row->type).empty() && wanted.any_of(row->type)) early_row = row;
      } else if (early_row && !early_read && key == (early_row->short_form ? "vd" : "data")) {
        early_read = true;
        d.read_payload(field.value(), *early_row, command_of(early_row->type), wanted);
      } else if (key == "source" && frame_source.empty()) {
        frame_source = raw_of(field.value());
      } else if (key == "ts" && frame_ts.empty()) {
        frame_ts = raw_of(field.value());
      }
    }
  }
  const bool from_type = type_seen == Seen::text || type_seen == Seen::other;
  const TypeRow* row = from_type ? type_row : vt_row;
  if (!row) return Type::none;
  d.type = row->type;
  const std::string_view command = command_of(row->type);
  if (command.empty() || !wanted.any_of(row->type)) return d.type;
  if (early_read) {
    if (row->type == Type::depth) d.apply_frame_source(frame_source, frame_ts);
    return d.type;
  }

  // Second pass: the wanted pairs of the payload.
  const std::string_view payload_key = row->short_form ? "vd" : "data";
  doc.rewind();
  ondemand::object root = doc.get_object().value();
  bool found = false;
  for (ondemand::field field : root) {
    if (field.unescaped_key().value() != payload_key) continue;
    found = true;
    d.read_payload(field.value(), *row, command, wanted);
    break;
  }
  if (!found) throw std::runtime_error("update frame without its \"" + std::string(payload_key) + "\" payload");
  if (row->type == Type::depth) d.apply_frame_source(frame_source, frame_ts);
  return d.type;
}

std::string_view FrameDecoder::command() const { return command_of(impl_->type); }

std::span<const FrameDecoder::Item> FrameDecoder::items() const {
  return std::span<const Item>(impl_->items.data(), impl_->item_count);
}
const BookSnapshot& FrameDecoder::book(const Item& item) const { return impl_->books[item.index]; }
const TickerSnapshot& FrameDecoder::ticker(const Item& item) const { return impl_->tickers[item.index]; }
const TradeList& FrameDecoder::trades(const Item& item) const { return impl_->trades[item.index]; }

// ---- the socket ---------------------------------------------------------

namespace {

// Pairs to their handlers for one update kind, looked up once per pair of
// every frame: an open-addressed table whose slot holds the key's hash, the
// key and the handlers. Pair identifiers are short, so the key is kept in the
// slot itself, and so is a pair's one usual handler: a look-up reads one slot
// and nothing else.
template <class Handlers>
class PairIndex {
 public:
  bool empty() const { return size_ == 0; }

  void clear() {
    slots_.clear();
    size_ = 0;
  }

  Handlers& operator[](std::string_view key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_of(key);
    Slot& slot = slots_[probe(key, hash)];
    if (!slot.used) {
      slot.used = true;
      slot.hash = hash;
      slot.set_key(key);
      ++size_;
    }
    return slot.handlers;
  }

  const Handlers* find(std::string_view key) const {
    if (size_ == 0) return nullptr;
    const Slot& slot = slots_[probe(key, hash_of(key))];
    return slot.used ? &slot.handlers : nullptr;
  }

  template <class Visit>
  void for_each(Visit visit) {
    for (Slot& slot : slots_) {
      if (slot.used) visit(slot.handlers);
    }
  }

 private:
  static constexpr std::size_t INLINE_KEY = 46;

  // The hash and the key fill the first cache line, the handlers the second.
  struct alignas(64) Slot {
    std::uint64_t hash = 0;
    bool used = false;
    std::uint8_t size = 0;  // of an inline key
    std::array<char, INLINE_KEY> inline_key{};
    std::unique_ptr<std::string> long_key;  // a key longer than the inline room
    Handlers handlers;

    void set_key(std::string_view key) {
      if (key.size() <= INLINE_KEY) {
        size = static_cast<std::uint8_t>(key.size());
        std::copy(key.begin(), key.end(), inline_key.begin());
        long_key.reset();
      } else {
        size = 0;
        long_key = std::make_unique<std::string>(key);
      }
    }
    std::string_view key() const {
      if (long_key) return *long_key;
      return std::string_view(inline_key.data(), size);
    }
  };

  static std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // The key's slot, or the free slot where it would go; the table is never
  // more than half full, so a free slot is always met.
  std::size_t probe(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (!slot.used || (slot.hash == hash && slot.key() == key)) return at;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.clear();
    slots_.resize(old.empty() ? 16 : old.size() * 2);
    for (Slot& one : old) {
      if (!one.used) continue;
      Slot& slot = slots_[probe(one.key(), one.hash)];
      slot = std::move(one);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace

namespace {

// The three update types as an index.
constexpr std::size_t UPDATE_KINDS = 3;
std::optional<std::size_t> kind_of(FrameDecoder::Type type) {
  switch (type) {
    case FrameDecoder::Type::depth:
      return 0;
    case FrameDecoder::Type::ticker:
      return 1;
    case FrameDecoder::Type::trades:
      return 2;
    default:
      return std::nullopt;
  }
}
std::optional<std::size_t> kind_of(std::string_view command) {
  if (command == SocketDao::DEPTH) return 0;
  if (command == SocketDao::SINGLE) return 1;
  if (command == SocketDao::TRADES) return 2;
  return std::nullopt;
}

}  // namespace

// A client of a pair as the decoding index holds it, with what its last
// ticker hand-over left: the shared record every subscriber it reached then
// ended holding. While its subscribers stay as they were, the only way their
// entries change is a hand-over to them, so they hold that record still, and
// an update merged into it has reached them already.
struct IndexedHandler {
  SocketHandler handler;
  mutable const void* settled_on = nullptr;
};

// The table turned around for decoding: update kind -> identifier -> handlers.
struct DataSocket::Dispatch final : FrameDecoder::Wanted {
  using Handlers = boost::container::small_vector<IndexedHandler, 1>;
  using ByIdentifier = PairIndex<Handlers>;
  std::array<ByIdentifier, UPDATE_KINDS> kinds;
  bool dirty = true;

  void refresh(const SubQueue& table) {
    if (!dirty) return;
    for (ByIdentifier& kind : kinds) kind.clear();
    for (const SubCommand& command : table) {
      const std::optional<std::size_t> kind = kind_of(command.command);
      if (!kind) continue;  // no frame ever carries it
      for (const SubEntry& entry : command.handlers) {
        for (const std::string& identifier : entry.params) {
          kinds[*kind][identifier].push_back(IndexedHandler{entry.handler});
        }
      }
    }
    dirty = false;
  }

  const Handlers* find(std::optional<std::size_t> kind, std::string_view identifier) const {
    if (!kind) return nullptr;
    return kinds[*kind].find(identifier);
  }

  bool any(std::string_view command) const override {
    const std::optional<std::size_t> kind = kind_of(command);
    return kind && !kinds[*kind].empty();
  }
  bool wants(std::string_view command, std::string_view identifier) const override {
    return find(kind_of(command), identifier) != nullptr;
  }
  bool any_of(FrameDecoder::Type type) const override {
    const std::optional<std::size_t> kind = kind_of(type);
    return kind && !kinds[*kind].empty();
  }
  // The pair's handlers, which the hand-over then takes from the item.
  const void* target(FrameDecoder::Type type, std::string_view identifier) const override {
    return find(kind_of(type), identifier);
  }
};

DataSocket::DataSocket(const lib::Json& params, const Timing& periods)
    : data_timing_(periods), index_(std::make_unique<Dispatch>()) {
  const std::int64_t now = steady_whole_seconds();
  last_update = now;
  run_state = true;
  url = LOCAL_URL;
  id = 0;
  last_send_rest = now;
  is_direct = false;
  can_use_proxy = false;
  sub_time = 0;
}

DataSocket::~DataSocket() = default;

void DataSocket::reset_conn_dao(std::shared_ptr<lib::request_channel::RequestChannel> channel) {
  if (channel) conn_dao = std::move(channel);
}

std::optional<std::string> DataSocket::get_url() {
  conf::process_config::ProcessConfig& config = conf::process_config::get();
  conn_index += 1;
  if (conn_index <= 3 || conn_index % 2 == 0) {
    is_direct = false;
    used_port = config.data_server_port.get();
    if (!used_port) return std::nullopt;
    return url + ":" + std::to_string(*used_port);
  }
  const std::int64_t now_index = (conn_index - 1) / 2;
  const std::vector<std::string> urls = config.server_socket_url.get();
  if (urls.empty()) return std::nullopt;
  is_direct = true;
  return urls[static_cast<std::size_t>(now_index) % urls.size()];
}

std::vector<std::string> DataSocket::get_params(std::string_view command) const {
  std::vector<std::string> out;
  // Every change of the table sends the whole list: with thousands of pairs
  // the duplicates are found through a set, not by searching the list.
  std::unordered_set<std::string_view> seen;
  for (const SubCommand& entry : sub_queue) {
    if (entry.command != command) continue;
    for (const SubEntry& handler : entry.handlers) {
      for (const std::string& identifier : handler.params) {
        if (seen.insert(identifier).second) out.push_back(identifier);
      }
    }
    break;
  }
  return out;
}

lib::Json DataSocket::subscription_message(const std::string& command, bool with_version) const {
  Json message = Json::object();
  message["type"] = command;
  message["level"] = "5";
  Json params = Json::array();
  for (std::string& identifier : get_params(command)) params.push_back(std::move(identifier));
  message["params"] = std::move(params);
  if (with_version) {
    const std::optional<std::string> version = conf::process_config::get().app_version.get();
    if (version) message["version"] = *version;
  }
  return message;
}

namespace {

std::string message_text(const Json& message) { return lib::json_util::encode(message, std::string("{}")); }

constexpr const char* SEND_SUBSCRIPTION_TEXT = "发送订阅数据 %s";

}  // namespace

void DataSocket::changed() { index_->dirty = true; }

asio::awaitable<bool> DataSocket::send_or_reconnect(lib::Json message) {
  const bool sent = co_await ws_send(std::move(message));
  if (!sent && ws_state == READY) {
    log_data("发送失败，重新连接");
    co_await ws_close();
  }
  co_return sent;
}

asio::awaitable<bool> DataSocket::send_subscription(const std::string& command, bool with_version) {
  Json message = subscription_message(command, with_version);
  log_data(lib::pyformat(SEND_SUBSCRIPTION_TEXT, message_text(message)));
  co_return co_await send_or_reconnect(std::move(message));
}

asio::awaitable<void> DataSocket::subscribe(std::string command, SocketHandler handler,
                                            std::vector<std::string> params) {
  if (!handler) co_return;
  auto command_entry = std::find_if(sub_queue.begin(), sub_queue.end(),
                                    [&](const SubCommand& entry) { return entry.command == command; });
  if (command_entry == sub_queue.end()) {
    sub_queue.push_back(SubCommand{command, {}});
    command_entry = std::prev(sub_queue.end());
  }
  auto& handlers = command_entry->handlers;
  auto handler_entry = std::find_if(handlers.begin(), handlers.end(),
                                    [&](const SubEntry& entry) { return entry.handler == handler; });
  if (handler_entry == handlers.end()) {
    handlers.push_back(SubEntry{handler, {}});
    handler_entry = std::prev(handlers.end());
  } else {
    // A client made anew at the same address takes over its entry.
    handler_entry->handler = handler;
  }
  bool is_change = false;
  for (std::string& identifier : params) {
    auto& set = handler_entry->params;
    if (std::find(set.begin(), set.end(), identifier) == set.end()) {
      set.push_back(std::move(identifier));
      is_change = true;
    }
  }
  changed();
  if (ws_state == READY && is_change) {
    co_await send_subscription(command, true);
  } else if (ws_state == IDLE) {
    ws_state = std::string(GOING_TO_CONNECT);
  }
}

asio::awaitable<void> DataSocket::unsubscribe(std::string command, SocketHandler handler,
                                              std::optional<std::vector<std::string>> params) {
  auto command_entry = std::find_if(sub_queue.begin(), sub_queue.end(),
                                    [&](const SubCommand& entry) { return entry.command == command; });
  if (command_entry != sub_queue.end()) {
    if (!handler) {
      sub_queue.erase(command_entry);
    } else {
      auto& handlers = command_entry->handlers;
      auto handler_entry = std::find_if(handlers.begin(), handlers.end(),
                                        [&](const SubEntry& entry) { return entry.handler == handler; });
      if (handler_entry != handlers.end()) {
        if (params && !params->empty()) {
          auto& set = handler_entry->params;
          for (const std::string& identifier : *params) {
            const auto found = std::find(set.begin(), set.end(), identifier);
            if (found != set.end()) set.erase(found);
          }
          if (set.empty()) handlers.erase(handler_entry);
        } else {
          handlers.erase(handler_entry);
        }
      }
    }
    changed();
  }
  if (sub_queue.empty() && ws_state != IDLE) ws_state = std::string(GOING_TO_DISCONNECT);
  if (ws_state == READY) {
    co_await send_subscription(command, false);
  }
}

asio::awaitable<void> DataSocket::send_table(bool periodic) {
  std::vector<std::string> commands;
  for (const SubCommand& entry : sub_queue) commands.push_back(entry.command);
  for (const std::string& command : commands) {
    Json message = subscription_message(command, true);
    const std::string text = message_text(message);
    // A table that does not reach the server must not be lost: reconnect.
    if (!co_await send_or_reconnect(std::move(message))) co_return;
    if (periodic) {
      quote_data(lib::pyformat("定时发送订阅数据 %s", text));
    } else {
      log_data(lib::pyformat(SEND_SUBSCRIPTION_TEXT, text));
    }
  }
}

asio::awaitable<void> DataSocket::send_commands(std::vector<std::string> commands) {
  for (const std::string& command : commands) {
    if (ws_state != READY) co_return;
    if (!co_await send_subscription(command, false)) co_return;
  }
}

void DataSocket::remove_owner(const SocketDao* owner) {
  std::vector<std::string> touched;
  for (SubCommand& command : sub_queue) {
    auto& handlers = command.handlers;
    const auto before = handlers.size();
    handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                  [&](const SubEntry& entry) { return entry.handler.key == owner; }),
                   handlers.end());
    if (handlers.size() != before) touched.push_back(command.command);
  }
  if (touched.empty()) return;
  changed();
  if (ws_state != READY) return;
  std::shared_ptr<DataSocket> self = std::static_pointer_cast<DataSocket>(weak_from_this().lock());
  if (!self) return;
  try {
    LoopConfig::run_coroutine_thread_safe(
        [](std::shared_ptr<DataSocket> socket, std::vector<std::string> commands) -> conf::loop_config::Coroutine {
          try {
            co_await socket->send_commands(std::move(commands));
          } catch (const std::exception& e) {
            lib::log_util::process_error(lib::exception_util::get_msg(e));
          }
        }(std::move(self), std::move(touched)),
        loop());
  } catch (const std::exception& e) {
    // The loop is gone (the process is ending): the server learns it at the next connect.
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
}

asio::awaitable<void> DataSocket::on_connect() {
  last_update = steady_whole_seconds();
  co_await lib::time_util::wait_for(data_timing_.connect_settle);
  sub_time = steady_whole_seconds();
  co_await send_table(false);
}

asio::awaitable<void> DataSocket::time_task() {
  conf::process_config::ProcessConfig& config = conf::process_config::get();
  const Timing& periods = data_timing_;
  const std::optional<int> port = config.data_server_port.get();
  if (port) {
    if (!used_port || *used_port != *port || (config.data_server_port_update && conn_index > 2)) {
      conn_index = 0;
      co_await ws_close();
      config.data_server_port_update = false;
      co_return;
    }
  }
  if (ws) {
    const std::int64_t now = steady_whole_seconds();
    const std::int64_t alive = last_sign_of_life();
    if (alive + periods.silence_limit < now) {
      co_await ws_close();
      co_return;
    }
    if (alive + periods.ping_after < now) {
      Json ping = Json::object();
      ping["type"] = "ping";
      if (!co_await send_or_reconnect(std::move(ping))) co_return;
    }
  }
  if (sub_time + periods.resubscribe_period < steady_whole_seconds() && !is_direct) {
    sub_time = steady_whole_seconds();
    co_await send_table(true);
  }
}

asio::awaitable<void> DataSocket::on_close() {
  const std::int64_t now = steady_whole_seconds();
  if (last_send_rest + data_timing_.port_request_period < now) {
    last_send_rest = now;
    if (conn_dao) {
      LoopConfig::run_coroutine_thread_safe(
          [](std::shared_ptr<lib::request_channel::RequestChannel> channel) -> conf::loop_config::Coroutine {
            try {
              Json request = Json::object();
              request["method"] = "update_data_port";
              co_await channel->send_request(std::move(request), "info", std::nullopt, false);
            } catch (const std::exception& e) {
              lib::log_util::process_error(lib::exception_util::get_msg(e));
            }
          }(conn_dao));
    }
  }
  co_return;
}

namespace {

// One update of the frame to one client; what it left to await.
socket_dao::Handover hand_to(SocketDao& client, FrameDecoder::Type type, const FrameDecoder& decoder,
                             const FrameDecoder::Item& item) {
  switch (type) {
    case FrameDecoder::Type::depth:
      return client.ws_handler_book(SocketDao::DEPTH, decoder.book(item));
    case FrameDecoder::Type::ticker:
      return client.ws_handler_ticker(SocketDao::SINGLE, decoder.ticker(item));
    default:
      return client.ws_handler_trade(SocketDao::TRADES, decoder.trades(item));
  }
}

// Opens a book or ticker update's sharing among its pair's caches for the
// length of the pair's hand-over; its end lets go of the shared record, so
// that a book's cache that stored it refills it in place at the next update.
class OpenSharing {
 public:
  OpenSharing(FrameDecoder::Type type, const FrameDecoder& decoder, const FrameDecoder::Item& item) {
    if (type == FrameDecoder::Type::depth) {
      sharing_ = &decoder.book(item).sharing;
    } else if (type == FrameDecoder::Type::ticker) {
      sharing_ = &decoder.ticker(item).sharing;
    }
    if (sharing_ != nullptr) sharing_->open = true;
  }
  ~OpenSharing() {
    if (sharing_ != nullptr) *sharing_ = model::market_data::UpdateSharing();
  }
  OpenSharing(const OpenSharing&) = delete;
  OpenSharing& operator=(const OpenSharing&) = delete;
  // The update's sharing; nullptr for trades.
  model::market_data::UpdateSharing* get() const { return sharing_; }

 private:
  model::market_data::UpdateSharing* sharing_ = nullptr;
};

// What a client's ticker hand-over leaves it: settled on the shared record
// when every subscriber it reached ended holding it; none when it left a rest
// or any subscriber did not. One that reached nobody (the update not taken,
// or no live subscriber) changed no entry and stays as it was.
void settle(const IndexedHandler& indexed, const socket_dao::Handover& handed,
            const model::market_data::UpdateSharing& sharing, std::size_t holders_before) {
  if (!handed.done()) {
    indexed.settled_on = nullptr;
    return;
  }
  if (handed.reached() == 0) return;
  const bool all_hold = sharing.stored && sharing.holders - holders_before == handed.reached();
  indexed.settled_on = all_hold ? sharing.stored.get() : nullptr;
}

HandlerMethod method_of(FrameDecoder::Type type) {
  switch (type) {
    case FrameDecoder::Type::depth:
      return HandlerMethod::book;
    case FrameDecoder::Type::ticker:
      return HandlerMethod::ticker;
    default:
      return HandlerMethod::trade;
  }
}

}  // namespace

// A client's lines are only asked for, so its address alone is enough, even
// of one that went away since the frame was decoded. Its subscribers are read
// from the client itself, so that one is held while it is read. Nothing is
// asked for a client settled on a shared ticker record: it is not reached.
void DataSocket::prefetch_clients(const FrameDecoder::Item& item, HandlerMethod method) {
  const auto& handlers = *static_cast<const Dispatch::Handlers*>(item.target);
  for (const IndexedHandler& indexed : handlers) {
    const SocketHandler& handler = indexed.handler;
    if (handler.method == method && indexed.settled_on == nullptr) {
      socket_dao::detail::prefetch_object(handler.key, sizeof(SocketDao));
    }
  }
}

void DataSocket::prefetch_subscribers(const FrameDecoder::Item& item, HandlerMethod method) {
  const auto& handlers = *static_cast<const Dispatch::Handlers*>(item.target);
  for (const IndexedHandler& indexed : handlers) {
    const SocketHandler& handler = indexed.handler;
    if (handler.method != method || indexed.settled_on != nullptr) continue;
    if (const std::shared_ptr<SocketDao> client = handler.owner.lock()) client->prefetch_subscribers(method);
  }
}

void DataSocket::unsettle(const SocketDao* client) {
  index_->kinds[*kind_of(FrameDecoder::Type::ticker)].for_each([client](Dispatch::Handlers& handlers) {
    for (IndexedHandler& indexed : handlers) {
      if (indexed.handler.key == client) indexed.settled_on = nullptr;
    }
  });
}

// Decoding, the pong and the hand-over to the clients all happen in this one
// frame: per update the only frames below it are those of clients whose
// subscribers suspend.
asio::awaitable<void> DataSocket::on_message(base_websocket::Frame frame) {
  mark_alive();
  if (busy_) {
    // Only when someone calls on_message beside the receive loop: keep the order.
    pending_.push_back(std::move(frame));
    co_return;
  }
  busy_ = true;
  struct Idle {
    bool& busy;
    ~Idle() { busy = false; }
  } idle{busy_};
  for (;;) {
    const FrameDecoder::Type type = decode_frame(frame);
    if (type == FrameDecoder::Type::ping) {
      Json pong = Json::object();
      pong["type"] = "pong";
      co_await send_or_reconnect(std::move(pong));
    } else if (type == FrameDecoder::Type::depth || type == FrameDecoder::Type::ticker ||
               type == FrameDecoder::Type::trades) {
      const HandlerMethod method = method_of(type);
      const std::span<const FrameDecoder::Item> items = decoder_.items();
      // Every client and subscriber of a frame is cold since the last frame:
      // the clients are asked for two pairs ahead and their subscribers, whose
      // addresses the client's lines hold, one pair ahead.
      for (std::size_t ahead = 0; ahead < 2 && ahead < items.size(); ++ahead) prefetch_clients(items[ahead], method);
      if (!items.empty()) prefetch_subscribers(items[0], method);
      for (std::size_t at = 0; at < items.size(); ++at) {
        const FrameDecoder::Item& item = items[at];
        if (at + 2 < items.size()) prefetch_clients(items[at + 2], method);
        if (at + 1 < items.size()) prefetch_subscribers(items[at + 1], method);
        // The pair's handlers as the table stood when the frame was decoded:
        // the index is not rebuilt before the next frame.
        const auto& handlers = *static_cast<const Dispatch::Handlers*>(item.target);
        // A book or ticker goes to every cache of its pair as one stored record.
        const OpenSharing sharing(type, decoder_, item);
        model::market_data::UpdateSharing* const ticker = type == FrameDecoder::Type::ticker ? sharing.get() : nullptr;
        for (const IndexedHandler& indexed : handlers) {
          const SocketHandler& handler = indexed.handler;
          if (handler.method != method) continue;
          // Its caches hold the record this update was merged into.
          if (ticker != nullptr && ticker->stored && indexed.settled_on == ticker->stored.get()) continue;
          std::shared_ptr<SocketDao> client = handler.owner.lock();
          if (!client) continue;
          const std::size_t holders = ticker != nullptr ? ticker->holders : 0;
          try {
            socket_dao::Handover handed = hand_to(*client, type, decoder_, item);
            if (ticker != nullptr) settle(indexed, handed, *ticker, holders);
            if (!handed.done()) co_await std::move(handed).rest();
          } catch (const std::exception& e) {
            indexed.settled_on = nullptr;
            lib::log_util::process_error(lib::exception_util::get_msg(e));
          }
        }
      }
    }
    if (pending_.empty()) break;
    frame = std::move(pending_.front());
    pending_.pop_front();
  }
}

FrameDecoder::Type DataSocket::decode_frame(const base_websocket::Frame& frame) {
  try {
    index_->refresh(sub_queue);
    return decoder_.decode(frame.data, is_direct, *index_);
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::exception_util::get_msg(e));
    return FrameDecoder::Type::none;
  }
}

}  // namespace exchange::socket
