// The market-data caches of one data-access object: the latest book, ticker
// and trade list of its pair, fed by the request client's two feeds (the
// host's data server, always; the exchange's own public stream, on request),
// one cache per kind and feed. Readers take the exchange feed's entry whenever
// one exists, else the data server's. Every data-access object of both
// generations derives from this class.
//
// Ownership: the object must be held by std::shared_ptr before it subscribes.
// The client keeps its subscribers weakly (Subscriber::of), so the handlers
// are made from shared_from_this(); a derived class that needs a pointer of
// its own type uses shared_as<Derived>() instead of a second
// enable_shared_from_this base, which would be ambiguous. Subscribing from an
// object that no shared_ptr owns raises std::bad_weak_ptr to the caller.
//
// Threading: handlers and getters run on the loop that runs the strategies;
// an update is applied without suspending, so a reader never sees half of
// one and nothing is locked.
//
// Allocation: books and trade lists are replaced whole, so a reader that keeps
// a returned record keeps a consistent one. The record an update replaces is
// refilled in place by a later update once no reader holds it any more, so in
// the steady state an update costs no allocation; a ticker is merged into its
// one entry in place (keys and values reuse their storage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace dao::exchange::socket_base {

using model::market_data::BookSnapshot;
using model::market_data::Level;
using model::market_data::MarketTrade;
using model::market_data::RawValue;
using model::market_data::TickerSnapshot;
using model::market_data::TradeList;

// The book of a pair as the caches keep it.
struct CachedBook {
  // As received, best first as the feed orders them.
  std::vector<Level> bids;
  // Ascending by price on the data-server feed (levels of equal price keep
  // their order), as received on the exchange feed.
  std::vector<Level> asks;
  // Unix milliseconds: the update's "ts", else its "time", else the local
  // clock when the update arrived.
  std::int64_t time = 0;
  // The update's "source" as received; absent (null) on the exchange feed.
  RawValue source;

  // {"bids": [[p, a], ...], "asks": ..., "time": t, "source": s}
  lib::Json to_json() const;
};

// The ticker of a pair: every key received so far with its latest value, in
// the order the keys first arrived.
class CachedTicker {
 public:
  using Field = std::pair<std::string, RawValue>;

  // Copies every key of the update, overwriting keys already held.
  void merge(const TickerSnapshot& update);
  // Whether both hold the same keys in the same order with the same values:
  // from then on the same updates leave them alike.
  bool same_fields(const CachedTicker& other) const { return last_ == other.last_ && fields_ == other.fields_; }

  // The value of that key; nullptr when it never arrived.
  const RawValue* find(std::string_view key) const;
  // The ticker's time as received: "timestamp", else "ts", as a whole
  // number; 0 when neither reads as one.
  std::int64_t stamp() const;
  // "last" as a usable price: a finite number other than 0. Read once per
  // update, not per call.
  std::optional<double> last() const { return last_; }
  // Changes with every merge, so a reader that keeps what it read of this
  // entry knows whether it still holds.
  std::uint64_t revision() const { return revision_; }

  std::size_t size() const { return fields_.size(); }
  const Field* begin() const { return fields_.data(); }
  const Field* end() const { return fields_.data() + fields_.size(); }
  lib::Json to_json() const;

 private:
  static std::optional<double> usable_price(const RawValue& value);

  std::vector<Field> fields_;
  std::optional<double> last_;
  std::uint64_t revision_ = 0;
};

// The latest record of one pair and feed, replaced whole by each update. The
// record it replaces is kept as the next one to fill, and refilled once no
// reader holds it.
template <class Record>
class LatestRecord {
 public:
  // The current record; null before the first update.
  std::shared_ptr<const Record> get() const { return current_; }
  const Record* peek() const { return current_.get(); }
  explicit operator bool() const { return current_ != nullptr; }

  // A record to fill for the next update: the spare one when nobody else
  // holds it (its storage reused), else a new one.
  Record& next() {
    if (!spare_ || spare_.use_count() != 1) spare_ = std::make_shared<Record>();
    return *spare_;
  }
  // The record handed out by next() becomes the current one.
  void publish() { current_.swap(spare_); }
  // The record another cache published for the same update becomes the
  // current one; the spare stays this cache's own. (The first cache of a
  // hand-over refills its spare once the others have moved on from it.)
  void share(std::shared_ptr<Record> record) { current_ = std::move(record); }
  // The current record for others to share.
  const std::shared_ptr<Record>& current() const { return current_; }

 private:
  std::shared_ptr<Record> current_;
  std::shared_ptr<Record> spare_;
};

// The entries of one kind and feed by pair identifier: a map that counts what
// it removes. Entries never move otherwise (the map is node-based), so an
// object may keep a pointer to the entry of its own pair beside the count it
// saw and skip the look-up on every update and read while the count holds.
template <class Entry>
class PairCache {
 public:
  using Map = std::unordered_map<std::string, Entry>;
  using key_type = std::string;
  using mapped_type = Entry;
  using value_type = typename Map::value_type;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  PairCache() = default;
  PairCache(const PairCache&) = delete;
  PairCache& operator=(const PairCache&) = delete;
  // Replacing the whole map counts as removing every entry.
  PairCache& operator=(Map entries) {
    map_ = std::move(entries);
    ++removals_;
    return *this;
  }

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  iterator find(const std::string& key) { return map_.find(key); }
  const_iterator find(const std::string& key) const { return map_.find(key); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  std::size_t count(const std::string& key) const { return map_.count(key); }
  Entry& at(const std::string& key) { return map_.at(key); }
  const Entry& at(const std::string& key) const { return map_.at(key); }
  Entry& operator[](const std::string& key) { return map_[key]; }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const std::string& key, Args&&... args) {
    return map_.try_emplace(key, std::forward<Args>(args)...);
  }
  std::size_t erase(const std::string& key) {
    ++removals_;
    return map_.erase(key);
  }
  iterator erase(const_iterator at) {
    ++removals_;
    return map_.erase(at);
  }
  void clear() {
    ++removals_;
    map_.clear();
  }

  // Grows with every removal, whatever it removed.
  std::uint64_t removals() const { return removals_; }

 private:
  Map map_;
  std::uint64_t removals_ = 0;
};

using BookCache = PairCache<LatestRecord<CachedBook>>;
using TickerCache = PairCache<std::shared_ptr<CachedTicker>>;
using TradesCache = PairCache<LatestRecord<TradeList>>;

// The entry of one pair in a PairCache, kept beside the cache: valid while
// the cache has removed nothing since and the pair is the one asked for.
template <class Entry>
struct KeptEntry {
  Entry* entry = nullptr;
  std::uint64_t removals = 0;
  std::string key;

  Entry* get(const PairCache<Entry>& cache, const std::string& id) const {
    if (entry == nullptr || removals != cache.removals() || key != id) return nullptr;
    return entry;
  }
  void keep(const PairCache<Entry>& cache, const std::string& id, Entry* found) {
    entry = found;
    removals = cache.removals();
    if (key != id) key = id;
  }
};

// At namespace scope, not inside the class: a member type of a base would
// hide template parameters of the same name in the deriving classes.
using RequestClient = ::exchange::socket_dao::SocketDao;
using ::exchange::socket_dao::BookHandler;
using ::exchange::socket_dao::TickerHandler;
using ::exchange::socket_dao::TradeHandler;

class SocketBase : public std::enable_shared_from_this<SocketBase> {
 public:
  // identifier: the pair identifier; the getters read under it. The empty
  // text stands for "no pair": every getter then answers none.
  explicit SocketBase(std::string identifier);
  SocketBase(const SocketBase&) = delete;
  SocketBase& operator=(const SocketBase&) = delete;
  virtual ~SocketBase();

  // The request client whose feeds fill the caches; set by the deriving
  // data-access class after construction. Subscribing without one raises.
  std::shared_ptr<RequestClient> exchange;
  std::string identifier;

  BookCache cache_book_data;           // data-server feed
  BookCache cache_market_book_data;    // exchange feed
  TickerCache cache_ticker_data;       // data-server feed
  TickerCache cache_market_ticker_data;  // exchange feed
  TradesCache cache_trades_data;       // data-server feed
  TradesCache cache_market_trades_data;  // exchange feed

  // Subscriptions: the data-server feed first; the exchange feed only after
  // that succeeded (and, when subscribing, only with is_market). An error of
  // the client reaches the caller unchanged.
  asio::awaitable<void> cache_book(bool is_market = false);
  asio::awaitable<void> uncache_book();
  asio::awaitable<void> cache_ticker(bool is_market = false);
  asio::awaitable<void> uncache_ticker();
  // With a handler, the caller's handler receives the updates itself and the
  // trades caches stay empty; pass the same handler to uncache_trades.
  asio::awaitable<void> cache_trades(TradeHandler handler = {}, bool is_market = false);
  asio::awaitable<void> uncache_trades(TradeHandler handler = {});

  // Readers; none for missing data. They return the stored record, no copy.
  // timeout: milliseconds of age beyond which the book counts as missing;
  // none for no limit. Once the exchange feed has a book, only that one counts.
  // The age is the wall clock against the book's time, which is the exchange's.
  std::shared_ptr<const CachedBook> get_book_price(std::optional<std::int64_t> timeout = std::nullopt) const;
  // The price of level `depth` (0 the best); none for a missing level, a
  // negative depth or a price that is not finite.
  std::optional<double> get_bid_price(std::optional<std::int64_t> timeout = std::nullopt, int depth = 0) const;
  std::optional<double> get_ask_price(std::optional<std::int64_t> timeout = std::nullopt, int depth = 0) const;
  // None unless "last" reads as a finite number other than 0.
  std::shared_ptr<const CachedTicker> get_ticker() const;
  // The same entry, not shared: valid until the next update or unsubscription.
  const CachedTicker* peek_ticker() const;
  std::shared_ptr<const TradeList> get_trades() const;

  // The handlers the subscriptions register, (pair identifier, update). The
  // decoders hand on no book without both sides, so every book is stored.
  // They never suspend, so they are plain functions: the fan-outs call them
  // directly, without a coroutine frame.
  void _handler_book(const std::string& id, const BookSnapshot& data);
  void _market_handler_book(const std::string& id, const BookSnapshot& data);
  void _handler_ticker(const std::string& id, const TickerSnapshot& data);
  void _market_handler_ticker(const std::string& id, const TickerSnapshot& data);
  void _handler_trades(const std::string& id, const TradeList& data);
  void _market_handler_trades(const std::string& id, const TradeList& data);

  // This object as the derived type it is; for the deriving classes, which
  // share this class's enable_shared_from_this.
  template <class Derived>
  std::shared_ptr<Derived> shared_as() {
    return std::static_pointer_cast<Derived>(shared_from_this());
  }
  template <class Derived>
  std::shared_ptr<const Derived> shared_as() const {
    return std::static_pointer_cast<const Derived>(shared_from_this());
  }

 private:
  // The entries of this object's own pair, one per cache, found once: every
  // update of the pair and every read goes to them.
  struct KeptEntries {
    KeptEntry<LatestRecord<CachedBook>> book;
    KeptEntry<LatestRecord<CachedBook>> market_book;
    KeptEntry<std::shared_ptr<CachedTicker>> ticker;
    KeptEntry<std::shared_ptr<CachedTicker>> market_ticker;
    KeptEntry<LatestRecord<TradeList>> trades;
    KeptEntry<LatestRecord<TradeList>> market_trades;
  };
  mutable KeptEntries kept_;

  std::shared_ptr<RequestClient> request_client() const;
  // The entry the ticker readers answer from, or nullptr.
  const std::shared_ptr<CachedTicker>* ticker_entry() const;
  // The entry the book readers answer from, or nullptr.
  const LatestRecord<CachedBook>* current_book(std::optional<std::int64_t> timeout) const;
};

}  // namespace dao::exchange::socket_base
