#include "dao/exchange/socket_base.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "exchange/socket.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/engine_context.h"
#include "support/loop_runner.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

using dao::exchange::socket_base::CachedBook;
using dao::exchange::socket_base::CachedTicker;
using dao::exchange::socket_base::SocketBase;
using exchange::socket_dao::BookHandler;
using exchange::socket_dao::BookSnapshot;
using exchange::socket_dao::SocketDao;
using exchange::socket_dao::TickerHandler;
using exchange::socket_dao::TickerSnapshot;
using exchange::socket_dao::TradeHandler;
using exchange::socket_dao::TradeList;
using lib::Json;
using model::market_data::Level;

constexpr const char* PAIR = "btcspotusdt:binance";

std::string encode(const Json& value) { return lib::json_util::encode(value, std::string("<unwritable>")); }

// A book record as the decoders fill it; `ts`, `time` and `source` are JSON
// texts, "" for a key the update did not have.
BookSnapshot book(std::vector<Level> bids, std::vector<Level> asks, std::string ts = "", std::string time = "",
                  std::string source = "") {
  BookSnapshot made;
  made.bids = std::move(bids);
  made.asks = std::move(asks);
  made.ts.assign(ts);
  made.time.assign(time);
  made.source.assign(source);
  return made;
}

TickerSnapshot ticker(std::vector<std::pair<std::string, std::string>> fields) {
  TickerSnapshot made;
  for (const auto& [key, raw] : fields) {
    made.fields.add(key, raw);
    if (key == "last") made.last = model::market_data::raw_number(raw).value_or(0);
  }
  return made;
}

TradeList trades(std::vector<double> prices) {
  TradeList made;
  for (double price : prices) {
    auto& trade = made.add();
    trade.price = price;
    trade.fields.add("price", encode(Json(price)));
  }
  return made;
}

// A client with an exchange stream of its own: its exchange-feed subscribers
// sit in plain lists and receive whatever the test pushes. The data-server
// route is the real one.
class StreamClient : public SocketDao {
 public:
  StreamClient() : SocketDao(nullptr, PAIR) {}

  // Counts the data-server tickers the socket hands to this client.
  exchange::socket_dao::Handover ws_handler_ticker(const std::string& command, const TickerSnapshot& data) override {
    ++ticker_hand_overs;
    return SocketDao::ws_handler_ticker(command, data);
  }
  int ticker_hand_overs = 0;

  asio::awaitable<void> subscribe_book(BookHandler handler) override {
    if (fail_data_subscribe) throw std::runtime_error("data socket down");
    co_await SocketDao::subscribe_book(std::move(handler));
  }
  asio::awaitable<void> market_subscribe_book(BookHandler handler) override {
    add(books, handler);
    co_return;
  }
  asio::awaitable<void> market_unsubscribe_book(BookHandler handler) override {
    std::erase(books, handler);
    co_return;
  }
  asio::awaitable<void> market_subscribe_ticker(TickerHandler handler) override {
    add(tickers, handler);
    co_return;
  }
  asio::awaitable<void> market_unsubscribe_ticker(TickerHandler handler) override {
    std::erase(tickers, handler);
    co_return;
  }
  asio::awaitable<void> market_subscribe_trade(TradeHandler handler) override {
    add(trade_lists, handler);
    co_return;
  }
  asio::awaitable<void> market_unsubscribe_trade(TradeHandler handler) override {
    std::erase(trade_lists, handler);
    co_return;
  }

  // Like every client, one failing subscriber keeps the update from no other.
  template <class Record>
  asio::awaitable<void> push(const std::vector<exchange::socket_dao::Subscriber<Record>>& to, Record record) {
    for (auto handler : to) {
      try {
        co_await handler(*identifier, record);
      } catch (const std::exception&) {
        ++failures;
      }
    }
  }

  std::vector<BookHandler> books;
  std::vector<TickerHandler> tickers;
  std::vector<TradeHandler> trade_lists;
  bool fail_data_subscribe = false;
  int failures = 0;

 private:
  template <class H>
  static void add(std::vector<H>& to, const H& handler) {
    if (std::find(to.begin(), to.end(), handler) == to.end()) to.push_back(handler);
  }
};

// A strategy's own trades handler.
struct Strategy {
  asio::awaitable<void> on_trades(const std::string& identifier, const TradeList& list) {
    received.push_back(identifier + " " + encode(list.to_json()));
    if (fail) throw std::runtime_error("strategy handler failed");
    co_return;
  }
  TradeHandler handler(const std::shared_ptr<Strategy>& self) { return TradeHandler::of<&Strategy::on_trades>(self); }

  std::vector<std::string> received;
  bool fail = false;
};

class SocketBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    lib::log_util::reset_for_tests();
    conf::process_config::get().log_path.set(temp_.path().string());
    // The clock stands still; book times are set relative to it.
    now_ = lib::time_util::local_milliseconds();
    dao_ = std::make_shared<SocketBase>(PAIR);
    client_ = support::in_engine(std::make_shared<StreamClient>(), engine_);
    dao_->exchange = client_;
  }
  void TearDown() override {
    // The context goes with the last client, and with it the sockets they joined.
    dao_.reset();
    client_.reset();
    engine_.reset();
    clock_.run(loop_, clock_.advance(std::chrono::milliseconds(1)));
    lib::time_util::reset_for_tests();
    lib::log_util::flush_for(std::chrono::seconds(5));
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop_, std::move(coroutine));
  }

  // Updates through the client's real data-server fan-out.
  void data_book(const BookSnapshot& record) { run(client_->ws_handler_book(SocketDao::DEPTH, record).rest()); }
  void data_ticker(const TickerSnapshot& record) { run(client_->ws_handler_ticker(SocketDao::SINGLE, record).rest()); }
  void data_trades(const TradeList& record) { run(client_->ws_handler_trade(SocketDao::TRADES, record).rest()); }
  // Updates through the exchange stream.
  void market_book(const BookSnapshot& record) { run(client_->push(client_->books, record)); }
  void market_ticker(const TickerSnapshot& record) { run(client_->push(client_->tickers, record)); }
  void market_trades(const TradeList& record) { run(client_->push(client_->trade_lists, record)); }

  std::string ms(std::int64_t value) { return std::to_string(value); }

  // A cache of the same pair on a client of its own, which joins the same market-data socket.
  std::shared_ptr<SocketBase> cache_of_another_client() {
    auto other = std::make_shared<SocketBase>(PAIR);
    other->exchange = support::in_engine(std::make_shared<StreamClient>(), engine_);
    return other;
  }

  support::TempDir temp_;
  std::shared_ptr<asio::io_context> loop_ = std::make_shared<asio::io_context>();
  support::ManualClock clock_{1700000000.5};
  support::EngineContextPtr engine_ = support::fresh_engine();
  std::int64_t now_ = 0;
  std::shared_ptr<SocketBase> dao_;
  std::shared_ptr<StreamClient> client_;
};

TEST_F(SocketBaseTest, DataServerBooksAreStoredWithSortedAsksAndReadWithoutTheExchangeFeed) {
  run(dao_->cache_book());
  EXPECT_TRUE(client_->books.empty());
  EXPECT_EQ(dao_->get_book_price(), nullptr);

  // Equal prices keep their order; a price that is no number goes last.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  data_book(book({{99, 1}, {99.5, 2}}, {{101, 1}, {100.5, 2}, {102, 3}, {100.5, 4}, {nan, 5}, {100, 6}}, ms(now_), "",
                 "\"binance\""));
  auto stored = dao_->get_book_price();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->bids, (std::vector<Level>{{99, 1}, {99.5, 2}}));
  ASSERT_EQ(stored->asks.size(), 6u);
  EXPECT_EQ(std::vector<Level>(stored->asks.begin(), stored->asks.begin() + 5),
            (std::vector<Level>{{100, 6}, {100.5, 2}, {100.5, 4}, {101, 1}, {102, 3}}));
  EXPECT_TRUE(std::isnan(stored->asks[5].price));
  EXPECT_EQ(stored->time, now_);
  EXPECT_EQ(stored->source.raw(), "\"binance\"");
  EXPECT_EQ(dao_->cache_book_data.size(), 1u);
  EXPECT_TRUE(dao_->cache_market_book_data.empty());

  // A long book takes the other sorting path, with the same result.
  std::vector<Level> asks;
  for (int i = 0; i < 100; ++i) asks.push_back({static_cast<double>(200 - i / 2), static_cast<double>(i)});
  data_book(book({}, asks, ms(now_)));
  stored = dao_->get_book_price();
  ASSERT_EQ(stored->asks.size(), 100u);
  for (std::size_t i = 1; i < stored->asks.size(); ++i) {
    const Level& a = stored->asks[i - 1];
    const Level& b = stored->asks[i];
    EXPECT_TRUE(a.price < b.price || (a.price == b.price && a.amount < b.amount)) << i;
  }
  EXPECT_EQ(stored->source.raw(), "");
}

TEST_F(SocketBaseTest, AClientWithoutAnExchangeStreamFillsOnlyTheDataServerCaches) {
  auto plain = support::in_engine(std::make_shared<SocketDao>(nullptr, PAIR), engine_);
  dao_->exchange = plain;
  run(dao_->cache_book(true));
  run(dao_->cache_ticker(true));
  run(plain->ws_handler_book(SocketDao::DEPTH, book({{99, 1}}, {{101, 1}}, ms(now_))).rest());
  run(plain->ws_handler_ticker(SocketDao::SINGLE, ticker({{"last", "100"}})).rest());
  EXPECT_EQ(dao_->get_ask_price(0), 101);
  EXPECT_EQ(dao_->get_ticker()->last(), 100);
  EXPECT_TRUE(dao_->cache_market_book_data.empty());
  EXPECT_TRUE(dao_->cache_market_ticker_data.empty());
  run(dao_->uncache_book());
  run(dao_->uncache_ticker());
  EXPECT_FALSE(plain->ws_handler.depth);
}

TEST_F(SocketBaseTest, TheExchangeFeedsBookWinsEvenWhenStale) {
  run(dao_->cache_book(true));
  ASSERT_EQ(client_->books.size(), 1u);
  data_book(book({{99, 1}}, {{101, 1}}, ms(now_)));
  EXPECT_EQ(dao_->get_bid_price(), 99);

  // The exchange feed stores its asks as received.
  market_book(book({{98, 1}, {97, 1}}, {{103, 1}, {102, 2}}, ms(now_ - 500)));
  auto stored = dao_->get_book_price();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->asks, (std::vector<Level>{{103, 1}, {102, 2}}));
  EXPECT_EQ(dao_->get_bid_price(), 98);
  EXPECT_EQ(dao_->get_ask_price(1000, 1), 102);
  // Too old for the caller: none, although the data server's book is fresh.
  EXPECT_EQ(dao_->get_book_price(499), nullptr);
  EXPECT_EQ(dao_->get_bid_price(499), std::nullopt);
  EXPECT_EQ(dao_->get_ask_price(499), std::nullopt);
  EXPECT_EQ(dao_->get_book_price(0), nullptr);
  EXPECT_EQ(dao_->cache_book_data.at(PAIR).peek()->bids[0].price, 99);
}

TEST_F(SocketBaseTest, BookTimeComesFromTsThenTimeThenTheClock) {
  struct Case {
    std::string ts, time;
    std::int64_t expected;
  } cases[] = {
      {"900", "800", 900},
      {"\"abc\"", "800", 800},
      {"\"900\"", "", 900},
      {"", "\" 800 \"", 800},
      {"null", "800", 800},
      {"0", "800", 0},
      {"12.7", "", 12},
      {"-3.9", "", -3},
      {"\"12.5\"", "7", 7},  // text converts only when it is a whole number
      {"1e3", "", 1000},
      {"true", "", 1},
      {"{}", "[1]", now_},
      {"99999999999999999999", "5", 5},  // beyond 64 bits
      {"", "", now_},
  };
  for (const Case& c : cases) {
    dao_->_handler_book(PAIR, book({{1, 1}}, {{2, 1}}, c.ts, c.time));
    EXPECT_EQ(dao_->get_book_price()->time, c.expected) << "ts " << c.ts << " time " << c.time;
  }
}

TEST_F(SocketBaseTest, ABookIsFreshUpToItsTimeoutInclusive) {
  struct Case {
    std::int64_t age;
    std::optional<std::int64_t> timeout;
    bool fresh;
  } cases[] = {
      {1000, 1000, true},  {1001, 1000, false}, {0, 0, true},
      {1, 0, false},       {-5, 0, true},       {100000000, std::nullopt, true},
      {0, -1, false},      {5, std::numeric_limits<std::int64_t>::max(), true},
  };
  for (const Case& c : cases) {
    dao_->_handler_book(PAIR, book({{1, 1}}, {{2, 1}}, ms(now_ - c.age)));
    EXPECT_EQ(dao_->get_book_price(c.timeout) != nullptr, c.fresh)
        << "age " << c.age << " timeout " << c.timeout.value_or(-999);
  }
  // Time 0: stale for every limit that is not none.
  dao_->_handler_book(PAIR, book({{1, 1}}, {{2, 1}}, "0"));
  EXPECT_EQ(dao_->get_book_price(now_ - 1), nullptr);
  EXPECT_NE(dao_->get_book_price(now_), nullptr);
  EXPECT_NE(dao_->get_book_price(), nullptr);
}

TEST_F(SocketBaseTest, LevelPricesByDepth) {
  const double inf = std::numeric_limits<double>::infinity();
  dao_->_handler_book(PAIR, book({{10, 1}, {9, 1}, {8, 1}}, {}, ms(now_)));
  struct Case {
    int depth;
    std::optional<double> bid;
  } cases[] = {{0, 10}, {2, 8}, {3, std::nullopt}, {-1, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(dao_->get_bid_price(std::nullopt, c.depth), c.bid) << c.depth;
    // Empty asks are stored and answer none.
    EXPECT_EQ(dao_->get_ask_price(std::nullopt, c.depth), std::nullopt) << c.depth;
  }
  dao_->_handler_book(PAIR, book({{10, 1}, {9, 1}}, {{inf, 1}}, ms(now_)));
  EXPECT_EQ(dao_->get_bid_price(std::nullopt, 2), std::nullopt);
  EXPECT_EQ(dao_->get_ask_price(), std::nullopt);  // not a price
}

TEST_F(SocketBaseTest, TickerEntriesAccumulateKeysAndNeedAUsableLast) {
  run(dao_->cache_ticker());
  data_ticker(ticker({{"last", "5.0"}, {"ts", "1"}}));
  data_ticker(ticker({{"last", "6.0"}}));
  auto entry = dao_->get_ticker();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(encode(entry->to_json()), R"({"last": 6.0, "ts": 1})");
  // An update without "last" (only the exchange feed or a direct call sends one).
  dao_->_handler_ticker(PAIR, ticker({{"ts", "2"}, {"vol", "\"3\""}}));
  EXPECT_EQ(encode(entry->to_json()), R"({"last": 6.0, "ts": 2, "vol": "3"})");  // merged in place

  struct Case {
    std::string last;  // "" leaves "last" out of the entry
    bool readable;
  } cases[] = {{"0", false}, {"\"0\"", false}, {"null", false}, {"\"abc\"", false}, {"\"inf\"", false},
               {"\"nan\"", false}, {"-1.5", true},  {"\"7.25\"", true}, {"", false}};
  for (const Case& c : cases) {
    auto fresh = std::make_shared<SocketBase>(PAIR);
    if (!c.last.empty()) fresh->_handler_ticker(PAIR, ticker({{"last", c.last}, {"high", "9"}}));
    else fresh->_handler_ticker(PAIR, ticker({{"high", "9"}}));
    EXPECT_EQ(fresh->get_ticker() != nullptr, c.readable) << c.last;
  }
}

// The entries of the object's own pair are looked up once and kept; a cache
// emptied, an entry erased or the whole map replaced from outside is seen at
// once by the readers and by the next update, which makes the entry anew.
TEST_F(SocketBaseTest, OwnEntriesFollowCachesChangedFromOutside) {
  run(dao_->cache_ticker());
  run(dao_->cache_book());
  run(dao_->cache_trades());
  const auto feed = [&](const std::string& last) {
    data_ticker(ticker({{"last", last}}));
    data_book(book({{std::stod(last), 1}}, {{std::stod(last) + 1, 1}}, "", ms(now_)));
    data_trades(trades({std::stod(last)}));
  };
  const auto expect = [&](std::optional<double> last) {
    SCOPED_TRACE(last ? std::to_string(*last) : "none");
    if (!last) {
      EXPECT_EQ(dao_->peek_ticker(), nullptr);
      EXPECT_EQ(dao_->get_book_price(), nullptr);
      EXPECT_EQ(dao_->get_trades(), nullptr);
      return;
    }
    ASSERT_NE(dao_->peek_ticker(), nullptr);
    EXPECT_EQ(dao_->peek_ticker()->last(), last);
    EXPECT_EQ(dao_->get_bid_price(), last);
    ASSERT_NE(dao_->get_trades(), nullptr);
    EXPECT_EQ((*dao_->get_trades())[0].price, *last);
    EXPECT_EQ(dao_->cache_ticker_data.at(PAIR).get(), dao_->peek_ticker());
    EXPECT_EQ(dao_->cache_book_data.at(PAIR).get(), dao_->get_book_price());
  };
  feed("5");
  expect(5);
  dao_->cache_ticker_data.clear();
  dao_->cache_book_data.clear();
  dao_->cache_trades_data.clear();
  expect(std::nullopt);
  feed("6");
  expect(6);
  EXPECT_EQ(dao_->cache_ticker_data.size(), 1u);
  dao_->cache_ticker_data.erase(PAIR);
  dao_->cache_book_data.erase(dao_->cache_book_data.find(PAIR));
  dao_->cache_trades_data = dao::exchange::socket_base::TradesCache::Map{};
  expect(std::nullopt);
  // An entry put in from outside is the one read and updated.
  dao_->cache_ticker_data[PAIR] = std::make_shared<dao::exchange::socket_base::CachedTicker>();
  EXPECT_EQ(dao_->peek_ticker(), nullptr);
  feed("7");
  expect(7);
  // Updates of another pair go to that pair's entry only.
  dao_->_handler_ticker("other", ticker({{"last", "9"}}));
  expect(7);
  EXPECT_EQ(dao_->cache_ticker_data.at("other")->last(), 9);
}

TEST_F(SocketBaseTest, TheExchangeFeedsTickerAndTradesWin) {
  run(dao_->cache_ticker(true));
  run(dao_->cache_trades(TradeHandler{}, true));
  data_ticker(ticker({{"last", "5"}}));
  data_trades(trades({5}));
  EXPECT_EQ(encode(dao_->get_ticker()->to_json()), R"({"last": 5})");
  EXPECT_EQ(dao_->get_trades()->size(), 1u);

  market_ticker(ticker({{"last", "\"6\""}, {"bid", "5.9"}}));
  market_trades(trades({6, 6.5}));
  EXPECT_EQ(encode(dao_->get_ticker()->to_json()), R"({"last": "6", "bid": 5.9})");
  EXPECT_EQ(encode(dao_->get_trades()->to_json()), R"([{"price": 6.0}, {"price": 6.5}])");
  // The exchange entry, though unusable, still hides the data server's.
  market_ticker(ticker({{"last", "0"}}));
  EXPECT_EQ(dao_->get_ticker(), nullptr);
  EXPECT_EQ(encode(dao_->cache_ticker_data.at(PAIR)->to_json()), R"({"last": 5})");
}

TEST_F(SocketBaseTest, TradesAreTheLastListAndKeptRecordsStayAsTheyWere) {
  run(dao_->cache_trades());
  data_trades(trades({1, 2, 3}));
  auto kept = dao_->get_trades();
  data_trades(trades({4}));
  EXPECT_EQ(encode(kept->to_json()), R"([{"price": 1.0}, {"price": 2.0}, {"price": 3.0}])");
  EXPECT_EQ(encode(dao_->get_trades()->to_json()), R"([{"price": 4.0}])");
  kept.reset();
  // Once nobody holds the old list, its storage takes the next update.
  data_trades(trades({5, 6}));
  data_trades(trades({7}));
  EXPECT_EQ(encode(dao_->get_trades()->to_json()), R"([{"price": 7.0}])");

  // Books likewise: a kept book never changes under its holder.
  dao_->_handler_book(PAIR, book({{1, 1}}, {{2, 1}}, "10"));
  auto kept_book = dao_->get_book_price();
  for (int i = 0; i < 3; ++i) dao_->_handler_book(PAIR, book({{3, 1}}, {{4, 1}}, "20"));
  EXPECT_EQ(kept_book->time, 10);
  EXPECT_EQ(kept_book->bids, (std::vector<Level>{{1, 1}}));
  EXPECT_EQ(dao_->get_book_price()->time, 20);
}

TEST_F(SocketBaseTest, CachesOfOnePairShareAnUpdateOnlyWhileItsSharingIsOpen) {
  auto second = std::make_shared<SocketBase>(PAIR);
  auto third = std::make_shared<SocketBase>(PAIR);
  // Closed, as any snapshot but the market-data socket's is: every cache keeps its own copy.
  BookSnapshot update = book({{99, 1}}, {{101, 1}, {100, 2}}, ms(now_), "", "\"bn\"");
  dao_->_handler_book(PAIR, update);
  second->_handler_book(PAIR, update);
  EXPECT_NE(dao_->get_book_price(), second->get_book_price());
  EXPECT_EQ(second->get_book_price()->asks, (std::vector<Level>{{100, 2}, {101, 1}}));

  // Open: the first cache stores it, the others hold that very record.
  update.sharing.open = true;
  dao_->_handler_book(PAIR, update);
  second->_handler_book(PAIR, update);
  third->_handler_book(PAIR, update);
  const std::shared_ptr<const CachedBook> shared = dao_->get_book_price();
  EXPECT_EQ(second->get_book_price(), shared);
  EXPECT_EQ(third->get_book_price(), shared);
  EXPECT_EQ(shared->asks, (std::vector<Level>{{100, 2}, {101, 1}}));
  EXPECT_EQ(shared->time, now_);
  EXPECT_EQ(shared->source.raw(), "\"bn\"");

  // Filled anew, a snapshot is closed again and shares nothing it held.
  update.clear();
  EXPECT_FALSE(update.sharing.open);
  EXPECT_EQ(update.sharing.stored, nullptr);
  update.bids = {{98, 1}};
  update.asks = {{102, 1}};
  second->_handler_book(PAIR, update);
  EXPECT_EQ(second->get_book_price()->bids, (std::vector<Level>{{98, 1}}));
  EXPECT_EQ(dao_->get_book_price(), shared);
}

TEST_F(SocketBaseTest, TheMarketDataSocketHandsAPairsCachesOneRecordPerFrameAndItsStorageComesBack) {
  auto other = cache_of_another_client();
  run(dao_->cache_book());
  run(other->cache_book());
  ASSERT_NE(client_->socket, nullptr);
  ASSERT_EQ(client_->socket, other->exchange->socket);
  const auto frame = [this](double bid) {
    const Json record{{"bids", Json::array({Json::array({bid, 1})})},
                      {"asks", Json::array({Json::array({bid + 2, 1}), Json::array({bid + 1, 2})})},
                      {"ts", now_}};
    Json data = Json::object();
    data[PAIR] = record;
    return exchange::base_websocket::Frame{encode(Json{{"type", "update:depth"}, {"data", data}}), false};
  };
  std::vector<const CachedBook*> records;
  for (double bid : {10.0, 20.0, 30.0}) {
    run(client_->socket->on_message(frame(bid)));
    const std::shared_ptr<const CachedBook> mine = dao_->get_book_price();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(other->get_book_price(), mine) << bid;
    EXPECT_EQ(mine->bids, (std::vector<Level>{{bid, 1}})) << bid;
    EXPECT_EQ(mine->asks, (std::vector<Level>{{bid + 1, 2}, {bid + 2, 1}})) << bid;
    records.push_back(mine.get());
  }
  // Once both caches moved on, the first frame's record took the third frame:
  // nothing holds a shared record past its hand-over, so steady frames allocate nothing.
  EXPECT_NE(records[0], records[1]);
  EXPECT_EQ(records[0], records[2]);
}

// Every cache of the pair reads each update, whichever clients the socket
// reaches: once a client's caches all hold the record the pair's updates are
// merged into, it is not reached again until its subscribers change.
TEST_F(SocketBaseTest, TheMarketDataSocketReachesOnlyTheClientsWhoseCachesDoNotHoldThePairsTicker) {
  auto shared = cache_of_another_client();
  auto odd = cache_of_another_client();
  const auto client_of = [](const std::shared_ptr<SocketBase>& cache) {
    return std::static_pointer_cast<StreamClient>(cache->exchange);
  };
  // A key the others never see keeps the odd cache's record its own.
  odd->_handler_ticker(PAIR, ticker({{"last", "1"}, {"old", "2"}}));
  // A subscriber of its own that is no cache is reached with every update.
  std::vector<double> seen;
  const auto watcher = std::make_shared<int>(0);
  const TickerHandler watch(watcher.get(), [&seen](const std::string&, const TickerSnapshot& data) -> asio::awaitable<void> {
    seen.push_back(data.last);
    co_return;
  });
  auto watched = support::in_engine(std::make_shared<StreamClient>(), engine_);
  for (const auto& cache : {dao_, shared, odd}) run(cache->cache_ticker());
  run(watched->subscribe_ticker(watch));
  auto& socket = *client_->socket;
  const auto frame = [](double last) {
    Json data = Json::object();
    data[PAIR] = Json{{"last", last}, {"high", last + 1}};
    return exchange::base_websocket::Frame{encode(Json{{"type", "update:ticker"}, {"data", data}}), false};
  };
  const auto reads = [&](double last) {
    run(socket.on_message(frame(last)));
    for (const auto& cache : {dao_, shared, odd}) {
      ASSERT_NE(cache->get_ticker(), nullptr) << last;
      EXPECT_EQ(cache->get_ticker()->last(), last);
      EXPECT_EQ(cache->peek_ticker()->find("high")->number(), last + 1) << last;
    }
  };
  reads(10);
  reads(20);
  ASSERT_EQ(shared->get_ticker(), dao_->get_ticker());
  EXPECT_EQ(client_of(shared)->ticker_hand_overs, 1);  // it took the record at the first
  for (double last : {30.0, 40.0}) reads(last);
  EXPECT_EQ(client_of(shared)->ticker_hand_overs, 1);
  EXPECT_EQ(client_->ticker_hand_overs, 4);  // the first client merges each update
  EXPECT_EQ(client_of(odd)->ticker_hand_overs, 4);
  EXPECT_EQ(encode(odd->get_ticker()->to_json()), R"({"last": 40.0, "old": 2, "high": 41.0})");
  EXPECT_EQ(seen, (std::vector<double>{10, 20, 30, 40}));

  // A cache that joins a client left alone is reached with the next update,
  // takes the record, and the client is left alone again.
  auto joined = std::make_shared<SocketBase>(PAIR);
  joined->exchange = shared->exchange;
  run(joined->cache_ticker());
  reads(50);
  EXPECT_EQ(joined->get_ticker(), dao_->get_ticker());
  EXPECT_EQ(client_of(shared)->ticker_hand_overs, 2);
  reads(60);
  EXPECT_EQ(client_of(shared)->ticker_hand_overs, 2);
  EXPECT_EQ(joined->get_ticker()->last(), 60);

  // One that leaves keeps its record as it stood; the one beside it goes on.
  run(shared->uncache_ticker());
  run(socket.on_message(frame(70)));
  EXPECT_EQ(shared->get_ticker()->last(), 60);
  EXPECT_EQ(joined->get_ticker()->last(), 70);
  EXPECT_EQ(client_of(shared)->ticker_hand_overs, 3);

  // The client that merged leaves: another merges, and every cache still reads each update.
  run(dao_->uncache_ticker());
  for (double last : {80.0, 90.0}) {
    run(socket.on_message(frame(last)));
    EXPECT_EQ(joined->get_ticker()->last(), last);
    EXPECT_EQ(odd->get_ticker()->last(), last);
  }
  EXPECT_EQ(dao_->get_ticker()->last(), 70);
  EXPECT_EQ(seen.back(), 90);
  run(joined->uncache_ticker());
  run(odd->uncache_ticker());
  run(watched->unsubscribe_ticker(watch));
}

TEST(CachedTickerStamp, TheTimestampWinsThenTsAndNeitherReadsAsZero) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {{{"last", "1"}, {"ts", "2"}, {"timestamp", "1700000000123"}}, 1700000000123},
      {{{"last", "1"}, {"ts", "1700000000"}}, 1700000000},
      {{{"last", "1"}, {"timestamp", "\"17\""}, {"ts", "2"}}, 17},
      {{{"last", "1"}, {"timestamp", "null"}, {"ts", "2"}}, 2},
      {{{"last", "1"}, {"timestamp", "\"soon\""}, {"ts", "3.9"}}, 3},
      {{{"last", "1"}}, 0},
  };
  for (const Case& c : cases) {
    CachedTicker cached;
    cached.merge(ticker(c.fields));
    EXPECT_EQ(cached.stamp(), c.expected) << encode(cached.to_json());
  }
}

TEST_F(SocketBaseTest, CachesOfOnePairMergeATickerUpdateOnceWhenTheirRecordsAreAlike) {
  auto second = std::make_shared<SocketBase>(PAIR);
  auto third = std::make_shared<SocketBase>(PAIR);
  // The third cache saw a key the others never did.
  third->_handler_ticker(PAIR, ticker({{"last", "1"}, {"old", "2"}}));
  const std::shared_ptr<const CachedTicker> third_own = third->get_ticker();

  // Open: the first cache merges it, the second's merge comes out alike and
  // takes that record; the third's differs and stays its own.
  TickerSnapshot update = ticker({{"last", "5"}, {"vol", "\"7\""}});
  update.sharing.open = true;
  dao_->_handler_ticker(PAIR, update);
  second->_handler_ticker(PAIR, update);
  third->_handler_ticker(PAIR, update);
  const std::shared_ptr<const CachedTicker> shared = dao_->get_ticker();
  EXPECT_EQ(second->get_ticker(), shared);
  EXPECT_EQ(third->get_ticker(), third_own);
  EXPECT_EQ(encode(shared->to_json()), R"({"last": 5, "vol": "7"})");
  EXPECT_EQ(encode(third_own->to_json()), R"({"last": 5, "old": 2, "vol": "7"})");

  // The next update is merged once into the shared record: one revision more.
  update = ticker({{"last", "6"}, {"vol", "\"8\""}});
  update.sharing.open = true;
  const std::uint64_t revision = shared->revision();
  second->_handler_ticker(PAIR, update);
  dao_->_handler_ticker(PAIR, update);
  third->_handler_ticker(PAIR, update);
  EXPECT_EQ(shared->revision(), revision + 1);
  EXPECT_EQ(dao_->get_ticker(), shared);
  EXPECT_EQ(second->get_ticker()->last(), 6);
  EXPECT_EQ(third->get_ticker()->last(), 6);

  // Closed, as any snapshot but the market-data socket's is: each cache merges
  // into the record it holds, shared or not.
  const TickerSnapshot closed = ticker({{"last", "9"}});
  dao_->_handler_ticker(PAIR, closed);
  EXPECT_EQ(shared->revision(), revision + 2);
  EXPECT_EQ(second->get_ticker()->last(), 9);
  EXPECT_EQ(third->get_ticker()->last(), 6);

  // Filled anew, a snapshot is closed again and shares nothing it held.
  update.clear();
  EXPECT_FALSE(update.sharing.open);
  EXPECT_EQ(update.sharing.stored, nullptr);
}

TEST_F(SocketBaseTest, TheMarketDataSocketMergesAPairsTickerOnceAndACacheThatLeavesKeepsItsRecord) {
  auto other = cache_of_another_client();
  run(dao_->cache_ticker());
  run(other->cache_ticker());
  ASSERT_NE(client_->socket, nullptr);
  ASSERT_EQ(client_->socket, other->exchange->socket);
  const auto frame = [](double last) {
    Json data = Json::object();
    data[PAIR] = Json{{"last", last}, {"high", last + 1}};
    return exchange::base_websocket::Frame{encode(Json{{"type", "update:ticker"}, {"data", data}}), false};
  };
  run(client_->socket->on_message(frame(10)));
  const std::shared_ptr<const CachedTicker> mine = dao_->get_ticker();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(other->get_ticker(), mine);
  for (double last : {20.0, 30.0}) {
    const std::uint64_t revision = mine->revision();
    run(client_->socket->on_message(frame(last)));
    EXPECT_EQ(dao_->get_ticker(), mine) << last;
    EXPECT_EQ(other->get_ticker(), mine) << last;
    EXPECT_EQ(mine->last(), last);
    EXPECT_EQ(mine->revision(), revision + 1) << last;
  }

  // A cache that stops taking the updates keeps the record as it stood; the
  // other goes on with the pair's.
  run(other->uncache_ticker());
  run(client_->socket->on_message(frame(40)));
  EXPECT_EQ(other->get_ticker()->last(), 30);
  EXPECT_EQ(encode(other->get_ticker()->to_json()), R"({"last": 30.0, "high": 31.0})");
  EXPECT_EQ(dao_->get_ticker()->last(), 40);
  run(dao_->uncache_ticker());
}

TEST_F(SocketBaseTest, AStrategysTradesHandlerGetsTheUpdatesAndItsFailureStopsNoOtherHandler) {
  auto strategy = std::make_shared<Strategy>();
  strategy->fail = true;
  run(dao_->cache_book());
  run(dao_->cache_trades(strategy->handler(strategy), true));
  // A second data-access object of the same client caches the trades itself.
  auto other = std::make_shared<SocketBase>(PAIR);
  other->exchange = client_;
  run(other->cache_trades());
  ASSERT_TRUE(client_->ws_handler.trades);
  EXPECT_EQ(client_->ws_handler.trades->handler.size(), 2u);
  EXPECT_EQ(client_->trade_lists.size(), 1u);

  data_trades(trades({1}));
  data_trades(trades({2}));
  market_trades(trades({3}));
  EXPECT_EQ(strategy->received, (std::vector<std::string>{std::string(PAIR) + R"( [{"price": 1.0}])",
                                                          std::string(PAIR) + R"( [{"price": 2.0}])",
                                                          std::string(PAIR) + R"( [{"price": 3.0}])"}));
  EXPECT_EQ(dao_->get_trades(), nullptr);
  EXPECT_TRUE(dao_->cache_trades_data.empty());
  EXPECT_EQ(encode(other->get_trades()->to_json()), R"([{"price": 2.0}])");
  // The failing handler stopped neither the feed nor the book cache.
  data_book(book({{1, 1}}, {{2, 1}}));
  EXPECT_NE(dao_->get_book_price(), nullptr);

  run(dao_->uncache_trades(strategy->handler(strategy)));
  EXPECT_EQ(client_->ws_handler.trades->handler.size(), 1u);
  EXPECT_TRUE(client_->trade_lists.empty());
  data_trades(trades({9}));
  EXPECT_EQ(strategy->received.size(), 3u);
}

TEST_F(SocketBaseTest, UnsubscribingKeepsTheLastValuesAndSubscribingAgainResumes) {
  run(dao_->cache_book(true));
  run(dao_->cache_ticker());
  run(dao_->cache_trades());
  data_book(book({{1, 1}}, {{2, 1}}, "5"));
  data_ticker(ticker({{"last", "3"}}));
  data_trades(trades({3}));

  run(dao_->uncache_book());
  run(dao_->uncache_ticker());
  run(dao_->uncache_trades());
  EXPECT_FALSE(client_->ws_handler.depth);
  EXPECT_FALSE(client_->ws_handler.single);
  EXPECT_FALSE(client_->ws_handler.trades);
  EXPECT_TRUE(client_->books.empty());
  data_book(book({{7, 1}}, {{8, 1}}, "6"));
  EXPECT_EQ(dao_->get_book_price()->time, 5);
  EXPECT_EQ(dao_->get_bid_price(), 1);
  EXPECT_EQ(dao_->get_ticker()->last(), 3);
  EXPECT_EQ(dao_->get_trades()->size(), 1u);

  run(dao_->cache_book());
  data_book(book({{7, 1}}, {{8, 1}}, "6"));
  EXPECT_EQ(dao_->get_bid_price(), 7);
  EXPECT_EQ(dao_->cache_book_data.size(), 1u);
}

TEST_F(SocketBaseTest, SubscriptionErrorsReachTheCaller) {
  client_->fail_data_subscribe = true;
  EXPECT_THROW(run(dao_->cache_book(true)), std::runtime_error);
  EXPECT_TRUE(client_->books.empty());  // the exchange feed was not tried

  auto without_client = std::make_shared<SocketBase>(PAIR);
  EXPECT_THROW(run(without_client->cache_ticker()), std::logic_error);
  EXPECT_THROW(run(without_client->uncache_trades()), std::logic_error);

  // Handlers are held weakly, so only an object owned by a shared_ptr subscribes.
  SocketBase unowned(PAIR);
  unowned.exchange = client_;
  EXPECT_THROW(run(unowned.cache_ticker()), std::bad_weak_ptr);
  EXPECT_FALSE(client_->ws_handler.single);
}

TEST_F(SocketBaseTest, ReadersAnswerNoneWithoutAPairOrForAnotherPair) {
  auto no_pair = std::make_shared<SocketBase>("");
  no_pair->_handler_book("", book({{1, 1}}, {{2, 1}}, "5"));
  no_pair->_handler_ticker("", ticker({{"last", "3"}}));
  no_pair->_handler_trades("", trades({3}));
  EXPECT_EQ(no_pair->get_book_price(), nullptr);
  EXPECT_EQ(no_pair->get_bid_price(), std::nullopt);
  EXPECT_EQ(no_pair->get_ask_price(), std::nullopt);
  EXPECT_EQ(no_pair->get_ticker(), nullptr);
  EXPECT_EQ(no_pair->get_trades(), nullptr);

  // Updates of another pair are stored under it and never read.
  dao_->_handler_book("other", book({{1, 1}}, {{2, 1}}, "5"));
  dao_->_market_handler_ticker("other", ticker({{"last", "3"}}));
  EXPECT_EQ(dao_->get_book_price(), nullptr);
  EXPECT_EQ(dao_->get_ticker(), nullptr);
  EXPECT_EQ(dao_->cache_book_data.count("other"), 1u);

  // An object that goes away stops receiving: the client holds it weakly.
  run(dao_->cache_book());
  dao_.reset();
  data_book(book({{1, 1}}, {{2, 1}}));
}

}  // namespace
