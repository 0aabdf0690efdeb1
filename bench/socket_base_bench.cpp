// The market-data caches of a data-access object: updates per second handed
// through the request client's fan-out into the caches, and the cost of the
// price reads strategies make between updates. "allocs" counts heap
// allocations per update (0 is the goal of the steady state).
//
// GCC cannot see that the replaced operator new below pairs malloc with the
// free of the replaced delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "bench_util.h"
#include "dao/exchange/socket_base.h"
#include "exchange/socket.h"
#include "exchange/socket_dao.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using dao::exchange::socket_base::SocketBase;
using exchange::socket::DataSocket;
using exchange::socket_dao::BookHandler;
using exchange::socket_dao::BookSnapshot;
using exchange::socket_dao::SocketDao;
using exchange::socket_dao::TickerSnapshot;
using exchange::socket_dao::TradeList;

const std::string PAIR = "btcspotusdt:binance";

// A book of `levels` levels a side, with the data server's keys; asks
// ascending as the data server sends them, or descending to make the sort work.
BookSnapshot make_book(int levels, bool asks_reversed) {
  BookSnapshot book;
  for (int i = 0; i < levels; ++i) {
    book.bids.push_back({100.0 - 0.25 * i, 1.5 + i});
    book.asks.push_back({101.0 + 0.25 * (asks_reversed ? levels - 1 - i : i), 2.0 + i});
  }
  book.time.assign("1700000000000");
  book.ts.assign("1700000000123");
  book.source.assign("\"binance\"");
  return book;
}

TickerSnapshot make_ticker() {
  TickerSnapshot ticker;
  ticker.last = 101.5;
  const char* fields[][2] = {{"last", "\"101.5\""},  {"high", "\"105.25\""}, {"low", "\"99.75\""},
                             {"vol", "\"123456.5\""}, {"buy", "\"101.25\""},  {"sell", "\"101.75\""},
                             {"open", "\"100.0\""},   {"ts", "1700000000123"}, {"change", "\"0.015\""},
                             {"symbol", "\"BTCUSDT\""}};
  for (const auto& field : fields) ticker.fields.add(field[0], field[1]);
  return ticker;
}

TradeList make_trades(int count) {
  TradeList list;
  for (int i = 0; i < count; ++i) {
    auto& trade = list.add();
    trade.price = 101.5;
    trade.fields.add("date", "1700000000000");
    trade.fields.add("trade_type", i % 2 ? "\"bid\"" : "\"ask\"");
    trade.fields.add("price", "\"101.5\"");
    trade.fields.add("amount", "\"0.25\"");
    trade.fields.add("turnover", "\"25.375\"");
    trade.fields.add("tid", "\"900" + std::to_string(i) + "\"");
  }
  return list;
}

// A client with an exchange stream: one book subscriber, pushed to directly.
class StreamClient : public SocketDao {
 public:
  StreamClient() : SocketDao(nullptr, PAIR) {}
  asio::awaitable<void> market_subscribe_book(BookHandler handler) override {
    book = std::move(handler);
    co_return;
  }
  BookHandler book;
};

// A data-access object subscribed to every kind through a client that is
// handed a socket directly: no registry, no connection.
struct Rig {
  boost::asio::io_context context;
  std::shared_ptr<DataSocket> socket = std::make_shared<DataSocket>();
  std::shared_ptr<StreamClient> client = std::make_shared<StreamClient>();
  std::shared_ptr<SocketBase> dao = std::make_shared<SocketBase>(PAIR);

  Rig() {
    client->socket = socket;
    dao->exchange = client;
    bench::drive(context, [](std::shared_ptr<SocketBase> d) -> asio::awaitable<int> {
      co_await d->cache_book(true);
      co_await d->cache_ticker();
      co_await d->cache_trades();
      co_return 0;
    }(dao));
  }
  ~Rig() { client->socket = nullptr; }
};

// Updates are handed over from one coroutine, as the socket's receive loop
// does; what a hand-over leaves to await is awaited before the next.
template <class Deliver>
void updates(benchmark::State& state, Rig& rig, Deliver deliver) {
  std::size_t made = 0;
  bench::drive(rig.context, [](benchmark::State& st, Deliver d, std::size_t& count) -> asio::awaitable<int> {
    co_await d().rest();  // the first update builds the entries
    co_await d().rest();
    const std::size_t start = allocations.load();
    for (auto _ : st) {
      exchange::socket_dao::Handover handed = d();
      if (!handed.done()) co_await std::move(handed).rest();
    }
    // Counted before the loop's own completion allocates.
    count = allocations.load() - start;
    co_return 0;
  }(state, deliver, made));
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_BookUpdate(benchmark::State& state) {
  Rig rig;
  const BookSnapshot book = make_book(static_cast<int>(state.range(0)), state.range(1) != 0);
  updates(state, rig, [&]() { return rig.client->ws_handler_book(SocketDao::DEPTH, book); });
  benchmark::DoNotOptimize(rig.dao->get_bid_price());
}
BENCHMARK(BM_BookUpdate)->ArgNames({"levels", "reversed"})->Args({5, 0})->Args({20, 0})->Args({20, 1})->Args({200, 1});

// The exchange feed: no sort, straight from the stream client's subscriber.
void BM_MarketBookUpdate(benchmark::State& state) {
  Rig rig;
  const BookSnapshot book = make_book(5, false);
  const std::shared_ptr<StreamClient> client = rig.client;
  updates(state, rig, [&]() { return client->book.hand_over(PAIR, book); });
}
BENCHMARK(BM_MarketBookUpdate);

// A strategy that keeps the last `kept` books it read: with one, the two
// records of the entry take turns; with more, every update needs a new record.
void BM_BookUpdateWhileReadersKeep(benchmark::State& state) {
  Rig rig;
  const BookSnapshot book = make_book(5, false);
  std::vector<std::shared_ptr<const dao::exchange::socket_base::CachedBook>> kept(
      static_cast<std::size_t>(state.range(0)));
  std::size_t next = 0;
  updates(state, rig, [&]() {
    kept[next++ % kept.size()] = rig.dao->get_book_price();
    return rig.client->ws_handler_book(SocketDao::DEPTH, book);
  });
}
BENCHMARK(BM_BookUpdateWhileReadersKeep)->ArgName("kept")->Arg(1)->Arg(4);

void BM_TickerUpdate(benchmark::State& state) {
  Rig rig;
  const TickerSnapshot ticker = make_ticker();
  updates(state, rig, [&]() { return rig.client->ws_handler_ticker(SocketDao::SINGLE, ticker); });
}
BENCHMARK(BM_TickerUpdate);

void BM_TradeUpdate(benchmark::State& state) {
  Rig rig;
  const TradeList trades = make_trades(static_cast<int>(state.range(0)));
  updates(state, rig, [&]() { return rig.client->ws_handler_trade(SocketDao::TRADES, trades); });
}
BENCHMARK(BM_TradeUpdate)->Arg(3)->Arg(50);

// Reads from a data-access object whose book came from the data server
// (market = 0) or from both feeds (market = 1: the exchange entry answers).
Rig& read_rig(bool market) {
  static Rig* rigs[2] = {nullptr, nullptr};
  Rig*& rig = rigs[market ? 1 : 0];
  if (rig == nullptr) {
    rig = new Rig();
    const BookSnapshot book = make_book(5, false);
    bench::drive(rig->context, [](Rig& r, const BookSnapshot& b, bool m) -> asio::awaitable<int> {
      co_await r.client->ws_handler_book(SocketDao::DEPTH, b).rest();
      if (m) co_await r.client->book(PAIR, b);
      co_return 0;
    }(*rig, book, market));
  }
  return *rig;
}

void BM_GetBidPrice(benchmark::State& state) {
  const SocketBase& dao = *read_rig(state.range(0) != 0).dao;
  for (auto _ : state) benchmark::DoNotOptimize(dao.get_bid_price());
}
BENCHMARK(BM_GetBidPrice)->ArgName("market")->Arg(0)->Arg(1);

void BM_GetAskPriceDepth2(benchmark::State& state) {
  const SocketBase& dao = *read_rig(state.range(0) != 0).dao;
  for (auto _ : state) benchmark::DoNotOptimize(dao.get_ask_price(std::nullopt, 2));
}
BENCHMARK(BM_GetAskPriceDepth2)->ArgName("market")->Arg(0)->Arg(1);

// With an age limit: one read of the wall clock more.
void BM_GetBidPriceWithTimeout(benchmark::State& state) {
  const SocketBase& dao = *read_rig(false).dao;
  for (auto _ : state) benchmark::DoNotOptimize(dao.get_bid_price(1000000000000000LL));
}
BENCHMARK(BM_GetBidPriceWithTimeout);

void BM_GetBookPrice(benchmark::State& state) {
  const SocketBase& dao = *read_rig(state.range(0) != 0).dao;
  for (auto _ : state) benchmark::DoNotOptimize(dao.get_book_price());
}
BENCHMARK(BM_GetBookPrice)->ArgName("market")->Arg(0)->Arg(1);

void BM_GetTicker(benchmark::State& state) {
  Rig rig;
  const TickerSnapshot ticker = make_ticker();
  bench::drive(rig.context, [](Rig& r, const TickerSnapshot& t) -> asio::awaitable<int> {
    co_await r.client->ws_handler_ticker(SocketDao::SINGLE, t).rest();
    co_return 0;
  }(rig, ticker));
  for (auto _ : state) benchmark::DoNotOptimize(rig.dao->get_ticker());
}
BENCHMARK(BM_GetTicker);

}  // namespace

BENCHMARK_MAIN();
