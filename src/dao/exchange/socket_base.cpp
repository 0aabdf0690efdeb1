#include "dao/exchange/socket_base.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao::exchange::socket_base {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

enum class Digits { whole, not_whole, too_big };

// A non-empty run of decimal digits, as an int64 of the given sign. Stops at
// the first other character (not_whole). Book times take this path on every
// update, so it is one pass without a search ahead.
Digits read_digits(std::string_view text, bool negative, std::int64_t& out) {
  if (text.empty()) return Digits::not_whole;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Digits::not_whole;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) {
      return Digits::too_big;
    }
  }
  constexpr std::uint64_t magnitude = static_cast<std::uint64_t>(INT64_MAX);
  if (value > magnitude + (negative ? 1 : 0)) return Digits::too_big;
  out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return Digits::whole;
}

// An optionally signed run of digits with blanks around it, as integer text
// converts.
std::optional<std::int64_t> int_text(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  if (read_digits(text, negative, value) != Digits::whole) return std::nullopt;
  return value;
}

// A JSON number that is no whole number: its value truncated toward zero.
std::optional<std::int64_t> truncated(std::string_view raw) {
  const std::optional<double> number = lib::number_util::detail::parse_float_text(raw);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  const double whole = std::trunc(*number);
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

// The integer conversion of a received value, read from its JSON text without
// building a JSON value: integers as they are, floats truncated toward zero,
// booleans 1 and 0, text only when it is an integer's text. None otherwise,
// absent and null included.
std::optional<std::int64_t> parse_int_raw(const RawValue& value) {
  const std::string_view raw = value.raw();
  if (raw.empty()) return std::nullopt;
  const char first = raw.front();
  if (first == '-' || (first >= '0' && first <= '9')) {
    const bool negative = first == '-';
    std::int64_t whole = 0;
    switch (read_digits(negative ? raw.substr(1) : raw, negative, whole)) {
      case Digits::whole:
        return whole;
      case Digits::not_whole:
        return truncated(raw);
      case Digits::too_big:
        return std::nullopt;
    }
  }
  if (first == '"') {
    if (raw.size() >= 2 && raw.back() == '"' && raw.find('\\') == std::string_view::npos) {
      return int_text(raw.substr(1, raw.size() - 2));
    }
    return lib::number_util::parse_int(lib::json_util::decode(raw));
  }
  if (raw == "true") return 1;
  if (raw == "false") return 0;
  return std::nullopt;
}

std::int64_t book_time(const BookSnapshot& data) {
  if (auto ts = parse_int_raw(data.ts)) return *ts;
  if (auto time = parse_int_raw(data.time)) return *time;
  return lib::time_util::local_milliseconds();
}

// Ascending by price, stable. A price that is not a number sorts after every
// other one, so the order stays a strict weak one whatever the feed sends.
bool price_before(const Level& a, const Level& b) {
  if (std::isnan(a.price)) return false;
  if (std::isnan(b.price)) return true;
  return a.price < b.price;
}

void sort_asks(std::vector<Level>& asks) {
  // The data server usually sends them in order already.
  if (std::is_sorted(asks.begin(), asks.end(), price_before)) return;
  if (asks.size() > 64) {
    std::stable_sort(asks.begin(), asks.end(), price_before);
    return;
  }
  // Insertion sort: stable and without the buffer stable_sort would allocate.
  for (std::size_t i = 1; i < asks.size(); ++i) {
    const Level moving = asks[i];
    std::size_t at = i;
    while (at > 0 && price_before(moving, asks[at - 1])) {
      asks[at] = asks[at - 1];
      --at;
    }
    asks[at] = moving;
  }
}

// The pair's entry, made on its first update; the object's own pair is
// looked up once and then kept.
template <class Entry>
Entry& entry_of(PairCache<Entry>& cache, KeptEntry<Entry>& kept, const std::string& own, const std::string& id) {
  if (Entry* entry = kept.get(cache, id)) return *entry;
  const auto found = cache.find(id);
  Entry* entry = found != cache.end() ? &found->second : &cache.try_emplace(id).first->second;
  if (id == own) kept.keep(cache, id, entry);
  return *entry;
}

void store_book(LatestRecord<CachedBook>& entry, const BookSnapshot& data, bool sorted_asks) {
  CachedBook& book = entry.next();
  book.bids.assign(data.bids.begin(), data.bids.end());
  book.asks.assign(data.asks.begin(), data.asks.end());
  if (sorted_asks) sort_asks(book.asks);
  book.time = book_time(data);
  book.source = data.source;
  entry.publish();
}

void store_ticker(std::shared_ptr<CachedTicker>& entry, const TickerSnapshot& data) {
  if (!entry) entry = std::make_shared<CachedTicker>();
  entry->merge(data);
}

void store_trades(LatestRecord<TradeList>& entry, const TradeList& data) {
  TradeList& list = entry.next();
  list.clear();
  for (const MarketTrade& trade : data) {
    MarketTrade& slot = list.add();
    slot.price = trade.price;
    for (const auto& [key, value] : trade.fields) slot.fields.add(key, value.raw());
  }
  entry.publish();
}

// The pair's entry or nullptr; once found, kept. The caches are the object's
// own, not const, whatever the reader.
template <class Entry>
const Entry* find_entry(const PairCache<Entry>& cache, KeptEntry<Entry>& kept, const std::string& id) {
  if (const Entry* entry = kept.get(cache, id)) return entry;
  const auto found = cache.find(id);
  if (found == cache.end()) return nullptr;
  kept.keep(cache, id, const_cast<Entry*>(&found->second));
  return &found->second;
}

lib::Json levels_json(const std::vector<Level>& levels) {
  lib::Json out = lib::Json::array();
  for (const Level& level : levels) out.push_back(lib::Json::array({level.price, level.amount}));
  return out;
}

std::optional<double> level_price(const std::vector<Level>& levels, int depth) {
  if (depth < 0 || levels.size() <= static_cast<std::size_t>(depth)) return std::nullopt;
  const double price = levels[static_cast<std::size_t>(depth)].price;
  if (!std::isfinite(price)) return std::nullopt;
  return price;
}

}  // namespace

lib::Json CachedBook::to_json() const {
  lib::Json out = lib::Json::object();
  out["bids"] = levels_json(bids);
  out["asks"] = levels_json(asks);
  out["time"] = time;
  out["source"] = source.to_json();
  return out;
}

void CachedTicker::merge(const TickerSnapshot& update) {
  ++revision_;
  // Feeds send their keys in the same order every time, so the key at the
  // same place is tried first and the merge is one pass in the usual case.
  std::size_t guess = 0;
  for (const auto& [key, value] : update.fields) {
    Field* slot = nullptr;
    if (guess < fields_.size() && fields_[guess].first == key) {
      slot = &fields_[guess];
    } else {
      for (Field& field : fields_) {
        if (field.first == key) {
          slot = &field;
          break;
        }
      }
    }
    if (slot == nullptr) {
      fields_.emplace_back(key, value);
      slot = &fields_.back();
    } else {
      slot->second.assign(value.raw());
    }
    guess = static_cast<std::size_t>(slot - fields_.data()) + 1;
    if (std::string_view(key) == std::string_view("last")) last_ = usable_price(value);
  }
}

const RawValue* CachedTicker::find(std::string_view key) const {
  for (const Field& field : fields_) {
    if (field.first == key) return &field.second;
  }
  return nullptr;
}

std::int64_t CachedTicker::stamp() const {
  if (const std::optional<std::int64_t> timestamp = model::market_data::whole_number(find("timestamp"))) {
    return *timestamp;
  }
  return model::market_data::whole_number(find("ts")).value_or(0);
}

std::optional<double> CachedTicker::usable_price(const RawValue& value) {
  const std::optional<double> number = value.number();
  if (!number || !std::isfinite(*number) || *number == 0) return std::nullopt;
  return number;
}

lib::Json CachedTicker::to_json() const {
  lib::Json out = lib::Json::object();
  for (const Field& field : fields_) out[field.first] = field.second.to_json();
  return out;
}

SocketBase::SocketBase(std::string identifier) : identifier(std::move(identifier)) {}

SocketBase::~SocketBase() = default;

std::shared_ptr<RequestClient> SocketBase::request_client() const {
  if (!exchange) throw std::logic_error(lib::pyformat("no request client to subscribe %s with", identifier));
  return exchange;
}

asio::awaitable<void> SocketBase::cache_book(bool is_market) {
  // The client may be replaced while we wait; both calls go to the one we began with.
  const std::shared_ptr<RequestClient> to = request_client();
  const std::shared_ptr<SocketBase> self = shared_from_this();
  co_await to->subscribe_book(BookHandler::of<&SocketBase::_handler_book>(self));
  if (is_market) co_await to->market_subscribe_book(BookHandler::of<&SocketBase::_market_handler_book>(self));
}

asio::awaitable<void> SocketBase::uncache_book() {
  const std::shared_ptr<RequestClient> to = request_client();
  const std::shared_ptr<SocketBase> self = shared_from_this();
  co_await to->unsubscribe_book(BookHandler::of<&SocketBase::_handler_book>(self));
  co_await to->market_unsubscribe_book(BookHandler::of<&SocketBase::_market_handler_book>(self));
}

asio::awaitable<void> SocketBase::cache_ticker(bool is_market) {
  const std::shared_ptr<RequestClient> to = request_client();
  const std::shared_ptr<SocketBase> self = shared_from_this();
  co_await to->subscribe_ticker(TickerHandler::of<&SocketBase::_handler_ticker>(self));
  if (is_market) co_await to->market_subscribe_ticker(TickerHandler::of<&SocketBase::_market_handler_ticker>(self));
}

asio::awaitable<void> SocketBase::uncache_ticker() {
  const std::shared_ptr<RequestClient> to = request_client();
  const std::shared_ptr<SocketBase> self = shared_from_this();
  co_await to->unsubscribe_ticker(TickerHandler::of<&SocketBase::_handler_ticker>(self));
  co_await to->market_unsubscribe_ticker(TickerHandler::of<&SocketBase::_market_handler_ticker>(self));
  // A record shared with other caches of the pair would go on changing with
  // their updates: this cache keeps it as it stands now.
  for (auto& [id, entry] : cache_ticker_data) {
    if (entry && entry.use_count() > 1) entry = std::make_shared<CachedTicker>(*entry);
  }
}

asio::awaitable<void> SocketBase::cache_trades(TradeHandler handler, bool is_market) {
  const std::shared_ptr<RequestClient> to = request_client();
  const std::shared_ptr<SocketBase> self = shared_from_this();
  const bool own = static_cast<bool>(handler);
  const TradeHandler feed = own ? handler : TradeHandler::of<&SocketBase::_handler_trades>(self);
  co_await to->subscribe_trade(feed);
  if (is_market) {
    const TradeHandler market = own ? handler : TradeHandler::of<&SocketBase::_market_handler_trades>(self);
    co_await to->market_subscribe_trade(market);
  }
}

asio::awaitable<void> SocketBase::uncache_trades(TradeHandler handler) {
  const std::shared_ptr<RequestClient> to = request_client();
  const std::shared_ptr<SocketBase> self = shared_from_this();
  const bool own = static_cast<bool>(handler);
  const TradeHandler feed = own ? handler : TradeHandler::of<&SocketBase::_handler_trades>(self);
  co_await to->unsubscribe_trade(feed);
  const TradeHandler market = own ? handler : TradeHandler::of<&SocketBase::_market_handler_trades>(self);
  co_await to->market_unsubscribe_trade(market);
}

// Each update is applied in one step.
void SocketBase::_handler_book(const std::string& id, const BookSnapshot& data) {
  LatestRecord<CachedBook>& entry = entry_of(cache_book_data, kept_.book, identifier, id);
  BookSnapshot::Sharing& sharing = data.sharing;
  if (sharing.open && sharing.stored) {
    // Another cache of the pair stored this very update: the same record serves here.
    entry.share(std::static_pointer_cast<CachedBook>(sharing.stored));
    return;
  }
  store_book(entry, data, true);
  if (sharing.open) sharing.stored = entry.current();
}

void SocketBase::_market_handler_book(const std::string& id, const BookSnapshot& data) {
  store_book(entry_of(cache_market_book_data, kept_.market_book, identifier, id), data, false);
}

// A ticker is merged, not replaced, so a cache shares the record the first
// cache of the pair made of an update only once its own merge of it came out
// alike; from then on each update is merged once for all that share it. A
// cache that ends holding the shared record counts itself among its holders.
void SocketBase::_handler_ticker(const std::string& id, const TickerSnapshot& data) {
  std::shared_ptr<CachedTicker>& entry = entry_of(cache_ticker_data, kept_.ticker, identifier, id);
  TickerSnapshot::Sharing& sharing = data.sharing;
  if (!sharing.open) {
    store_ticker(entry, data);
    return;
  }
  // Shared already: the first cache merged this update into it.
  if (sharing.stored && sharing.stored.get() == entry.get()) {
    ++sharing.holders;
    return;
  }
  store_ticker(entry, data);
  if (!sharing.stored) {
    sharing.stored = entry;
    ++sharing.holders;
    return;
  }
  std::shared_ptr<CachedTicker> stored = std::static_pointer_cast<CachedTicker>(sharing.stored);
  if (!entry->same_fields(*stored)) return;
  entry = std::move(stored);
  ++sharing.holders;
}

void SocketBase::_market_handler_ticker(const std::string& id, const TickerSnapshot& data) {
  store_ticker(entry_of(cache_market_ticker_data, kept_.market_ticker, identifier, id), data);
}

void SocketBase::_handler_trades(const std::string& id, const TradeList& data) {
  store_trades(entry_of(cache_trades_data, kept_.trades, identifier, id), data);
}

void SocketBase::_market_handler_trades(const std::string& id, const TradeList& data) {
  store_trades(entry_of(cache_market_trades_data, kept_.market_trades, identifier, id), data);
}

const LatestRecord<CachedBook>* SocketBase::current_book(std::optional<std::int64_t> timeout) const {
  if (identifier.empty()) return nullptr;
  const LatestRecord<CachedBook>* entry = find_entry(cache_market_book_data, kept_.market_book, identifier);
  if (entry == nullptr || !*entry) entry = find_entry(cache_book_data, kept_.book, identifier);
  if (entry == nullptr || !*entry) return nullptr;
  if (!timeout) return entry;
  // now > time + timeout, without overflowing on extreme values.
  const __int128 now = lib::time_util::local_milliseconds();
  if (now > static_cast<__int128>(entry->peek()->time) + *timeout) return nullptr;
  return entry;
}

std::shared_ptr<const CachedBook> SocketBase::get_book_price(std::optional<std::int64_t> timeout) const {
  const LatestRecord<CachedBook>* entry = current_book(timeout);
  return entry == nullptr ? nullptr : entry->get();
}

std::optional<double> SocketBase::get_bid_price(std::optional<std::int64_t> timeout, int depth) const {
  const LatestRecord<CachedBook>* entry = current_book(timeout);
  if (entry == nullptr) return std::nullopt;
  return level_price(entry->peek()->bids, depth);
}

std::optional<double> SocketBase::get_ask_price(std::optional<std::int64_t> timeout, int depth) const {
  const LatestRecord<CachedBook>* entry = current_book(timeout);
  if (entry == nullptr) return std::nullopt;
  return level_price(entry->peek()->asks, depth);
}

const std::shared_ptr<CachedTicker>* SocketBase::ticker_entry() const {
  if (identifier.empty()) return nullptr;
  const std::shared_ptr<CachedTicker>* entry = find_entry(cache_market_ticker_data, kept_.market_ticker, identifier);
  if (entry == nullptr || !*entry) entry = find_entry(cache_ticker_data, kept_.ticker, identifier);
  if (entry == nullptr || !*entry || !(*entry)->last()) return nullptr;
  return entry;
}

std::shared_ptr<const CachedTicker> SocketBase::get_ticker() const {
  const std::shared_ptr<CachedTicker>* entry = ticker_entry();
  if (entry == nullptr) return nullptr;
  return *entry;
}

const CachedTicker* SocketBase::peek_ticker() const {
  const std::shared_ptr<CachedTicker>* entry = ticker_entry();
  if (entry == nullptr) return nullptr;
  return entry->get();
}

std::shared_ptr<const TradeList> SocketBase::get_trades() const {
  if (identifier.empty()) return nullptr;
  const LatestRecord<TradeList>* entry = find_entry(cache_market_trades_data, kept_.market_trades, identifier);
  if (entry == nullptr || !*entry) entry = find_entry(cache_trades_data, kept_.trades, identifier);
  if (entry == nullptr || !*entry) return nullptr;
  return entry->get();
}

}  // namespace dao::exchange::socket_base
