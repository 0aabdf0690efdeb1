// One face for the grids, so that a typed suite runs the same contract
// against the spot grid and the USDT- and coin-margined futures grids: each harness derives from
// its grid's fixture (a scripted order object and data-access double, the
// recording channel and runner, virtual time) and states what differs: the
// parameters of a small valid grid, a level that works its buy, a holding the
// stop's close-out has to sell, and how to read what the grid holds.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/grid/future_coin_grid.h"
#include "dao_v2/strategy/grid/margin_grid.h"
#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/future_grid_fixture.h"
#include "support/spot_grid_fixture.h"

namespace support::grid_harness {

using lib::Json;
using model::order_model::Order;

// A request client that keeps the grid's subscriptions instead of reaching a
// socket; each of the four calls can be made to fail.
class RecordingClient : public exchange::socket_dao::SocketDao {
 public:
  explicit RecordingClient(std::string identifier) : SocketDao(nullptr, std::move(identifier)) {}
  std::vector<exchange::socket_dao::TickerHandler> tickers;
  std::vector<exchange::socket_dao::TradeHandler> trades;
  int ticker_subscribes = 0, ticker_releases = 0, trade_subscribes = 0, trade_releases = 0;
  bool ticker_fails = false, ticker_release_fails = false, trade_fails = false, trade_release_fails = false;

  asio::awaitable<void> subscribe_ticker(exchange::socket_dao::TickerHandler handler) override {
    ++ticker_subscribes;
    if (ticker_fails) throw std::runtime_error("ticker feed down");
    tickers.push_back(std::move(handler));
    co_return;
  }
  asio::awaitable<void> unsubscribe_ticker(exchange::socket_dao::TickerHandler handler) override {
    ++ticker_releases;
    if (ticker_release_fails) throw std::runtime_error("ticker feed gone");
    std::erase(tickers, handler);
    co_return;
  }
  asio::awaitable<void> subscribe_trade(exchange::socket_dao::TradeHandler handler) override {
    ++trade_subscribes;
    if (trade_fails) throw std::runtime_error("trade feed down");
    trades.push_back(std::move(handler));
    co_return;
  }
  asio::awaitable<void> unsubscribe_trade(exchange::socket_dao::TradeHandler handler) override {
    ++trade_releases;
    if (trade_release_fails) throw std::runtime_error("trade feed gone");
    std::erase(trades, handler);
    co_return;
  }
};

// A channel whose info sends (status and level records) take `delay` seconds
// and refuse the first `refusals`, keeping every attempt and its time.
class SlowChannel : public support::spot_grid_fixture::GridChannel {
 public:
  double delay = 0;
  int refusals = 0;
  std::vector<Json> attempts;
  std::vector<double> times;

 protected:
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               lib::request_channel::ProcessPtr process) override {
    attempts.push_back(info);
    times.push_back(lib::time_util::local_seconds());
    if (delay > 0) co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<int>(delay * 1000)));
    if (refusals > 0) {
      --refusals;
      throw exceptions::common_exception::CommonException({.message = "请求超时 300", .code = 3001});
    }
    co_return co_await GridChannel::connect_send_info_impl(std::move(info), std::move(info_type), timeout,
                                                           std::move(process));
  }
};

// What the placement's answer carries.
enum class Answer {
  whole,           // the order as booked
  client_id_only,  // the exchange's answer never came: the order is booked, the client id is all that is known
  none,            // nothing came and the exchange never booked the order
};

// An exchange's order book behind a grid's data-access double (`Base`):
// every placement is booked open under an id of its own ("o1", "o2", ...),
// or filled at once with `fill_on_place`; a lookup answers the booked order,
// a cancel makes an open one "canceled", and the test fills an order by hand.
template <class Base>
class BookDao : public Base {
 public:
  using Base::Base;
  std::map<std::string, Order> book;
  Answer answer = Answer::whole;
  bool fill_on_place = false;
  // Told of each placement after it was booked.
  std::function<void()> after_booking;

  // Fills the booked order `id` whole at its price.
  void fill(const std::string& id) {
    Order& order = book.at(id);
    order.state = "closed";
    order.filled = order.amount;
    order.average_price = order.price;
  }
  std::size_t open_orders() const {
    std::size_t n = 0;
    for (const auto& [id, order] : book) n += order.state == "open";
    return n;
  }

  static std::string id_text(const Json& order_id) {
    return order_id.is_string() ? order_id.get<std::string>() : order_id.dump();
  }

  asio::awaitable<std::optional<Order>> place_order_detail(dao_v2::exchange::order_intent::OrderIntent intent) override {
    this->placed.push_back(intent);
    if (answer == Answer::none) co_return std::nullopt;
    const std::string id = "o" + std::to_string(this->placed.size());
    Order order = support::fake_order_dao::order_with(id, "open");
    order.client_id = "client-" + id;
    order.side = intent.side == dao_v2::exchange::order_intent::Side::sell ? "sell" : "buy";
    order.price = intent.price;
    order.amount = intent.amount;
    order.filled = 0;
    order.fee = 0;
    order.fee_type = 1;
    book[id] = order;
    if (fill_on_place) fill(id);
    if (after_booking) after_booking();
    if (answer == Answer::client_id_only) co_return support::fake_order_dao::order_with_client_id(*order.client_id);
    co_return book[id];
  }
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    this->note("get_order", order_id);
    const auto found = book.find(id_text(order_id));
    if (found == book.end()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id, bool) override {
    this->note("by_client_id", client_id);
    for (const auto& [id, order] : book) {
      if (order.client_id == client_id) co_return order;
    }
    co_return std::nullopt;
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    this->note("cancel", order_id);
    const std::string id = id_text(order_id);
    const auto found = book.find(id);
    if (found != book.end() && found->second.state == "open") {
      found->second.state = "canceled";
    }
    co_return support::fake_order_dao::order_with(order_id);
  }
};

// What both harnesses add to their grid's fixture: the subscriptions, a run
// in the background, and readings of what the host was told.
template <class Fixture>
class Harness : public Fixture {
 protected:
  void SetUp() override {
    client = std::make_shared<RecordingClient>(identifier());
    this->dao->exchange = client;
    Fixture::SetUp();
  }
  virtual std::string identifier() const = 0;
  // A fresh exchange behind the data-access double, on the current channel.
  virtual void renew_exchange() = 0;
  // Fresh channel, runner and exchange, for a table whose cases each run a grid of their own.
  void renew() {
    this->channel = std::make_shared<support::spot_grid_fixture::GridChannel>();
    this->runner = std::make_shared<support::spot_grid_fixture::RecordingRunner>();
    renew_exchange();
    SetUp();
  }

  // Initialised on `given` and priced at 150 (the middle of the range).
  void priced_grid(Json given) {
    this->ready_grid(std::move(given));
    this->push_ticker(150);
  }
  // A grid of routines on the fixture's bare set-up.
  void routine_grid() { this->bare_grid(); }

  // Runs `work` on the loop beside the test, which moves time; `done` tells when it ended.
  void in_background(asio::awaitable<void> work, bool& done) {
    asio::co_spawn(
        *this->loop,
        [](std::shared_ptr<void> held, asio::awaitable<void> inner, bool& ended) -> asio::awaitable<void> {
          co_await std::move(inner);
          ended = true;
        }(this->grid, std::move(work), done),
        asio::detached);
  }
  // Starts the grid in the background; `started` tells when start returned.
  void start(Json params = nullptr) {
    started = false;
    in_background(this->grid->start(std::move(params)), started);
  }

  std::vector<Json> status_records() const { return this->channel->of_type("gridInfo"); }
  std::size_t cancels() const { return this->dao->count("cancel"); }
  // The log records of the key `key` the grid handed the host.
  std::size_t logs_of_key(const std::string& key) const {
    std::size_t n = 0;
    for (const auto& sent : this->channel->logs) n += sent.data.is_object() && sent.data.value("log_key", "") == key;
    return n;
  }
  // Trades at `prices` as the trade stream hands them over.
  model::market_data::TradeList trade_list(const std::vector<double>& prices) const {
    return support::spot_grid_fixture::trades_at(prices, this->time.now());
  }

  std::shared_ptr<RecordingClient> client;
  bool started = false;
};

class SpotHarness : public Harness<support::spot_grid_fixture::SpotGridFixture> {
 public:
  static constexpr const char* NAME = "SpotGrid";

 protected:
  SpotHarness() { renew_exchange(); }
  void renew_exchange() override {
    book = std::make_shared<BookDao<support::fake_order_dao::FakeOrderDao>>(
        channel, support::spot_grid_fixture::IDENTIFIER, std::string(support::spot_grid_fixture::API_KEY));
    dao = book;
  }
  using Grid = dao_v2::strategy::grid::spot_grid::SpotGrid;
  using Level = dao_v2::strategy::grid::spot_grid::CacheOrder;
  using LevelPtr = dao_v2::strategy::grid::spot_grid::LevelPtr;

  std::string identifier() const override { return support::spot_grid_fixture::IDENTIFIER; }
  static Json params() { return support::spot_grid_fixture::fresh_params(); }

  // A running, triggered grid priced at 100 whose levels the test files.
  void placing_grid() {
    trading_grid();
    grid->last_price = 100;
  }
  // A level that works its buy at `price`, with no order yet.
  LevelPtr buying_level(const std::string& id, double price, double amount) {
    auto level = std::make_shared<Level>();
    level->id = id;
    level->bid_price = price;
    level->bid_amount = amount;
    level->ask_price = price + 10;
    level->state = "0";
    grid->order_list.set(id, level);
    return level;
  }

  // Fills the booked buys `ids` and gives the account the coin they bought.
  void fill_buys(const std::vector<std::string>& ids) {
    double bought = 0;
    for (const std::string& id : ids) {
      book->fill(id);
      bought += lib::number_util::get_number(book->book.at(id).filled).value_or(0);
    }
    const double free = dao->cache_balance_data["btc"].value("free", 0.0);
    set_free_balance(10000, free + bought);
  }
  // What the grid holds that the stop's close-out sells.
  double holding() const { return grid->now_coin.value_or(0); }
  // Without its trade feed the spot grid runs on the ticker and the candles.
  static constexpr bool TRADES_OPTIONAL = true;

  std::shared_ptr<BookDao<support::fake_order_dao::FakeOrderDao>> book;
};

// The margin grid is the spot body over the margin account: the spot
// harness with the margin grid built in its place.
class MarginHarness : public SpotHarness {
 public:
  static constexpr const char* NAME = "MarginGrid";

 protected:
  std::shared_ptr<dao_v2::strategy::grid::spot_grid::SpotGrid> new_grid(Json params) override {
    return std::make_shared<dao_v2::strategy::grid::margin_grid::MarginGrid>(std::move(params), runner,
                                                                             Json("grid-1"));
  }
};

// What both futures grids' harnesses share: the exchange double, a level
// that works its buy, and the long position the stop's close-out closes.
template <class Fixture>
class ContractHarness : public Harness<Fixture> {
 protected:
  ContractHarness() { renew_exchange(); }
  void renew_exchange() override {
    book = std::make_shared<BookDao<support::future_grid_fixture::FutureDao>>(this->channel);
    this->dao = book;
    this->orders_built = 0;
    long_sheets = 0;
  }
  using Level = support::future_grid_fixture::CacheOrder;
  using LevelPtr = support::future_grid_fixture::LevelPtr;

  std::string identifier() const override { return support::future_grid_fixture::IDENTIFIER; }
  static Json params() { return support::future_grid_fixture::fresh_params(); }

  void placing_grid() {
    this->bare_grid("neutral");
    this->grid->core.run_state = true;
    this->grid->last_price = 100;
  }
  LevelPtr buying_level(const std::string& id, double price, double amount) {
    LevelPtr level = this->add_level(id, price, price + 10, amount, "l");
    level->state = "0";
    return level;
  }

  // Fills the booked buys `ids` and gives the account the long position they opened.
  void fill_buys(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      book->fill(id);
      long_sheets += lib::number_util::get_number(book->book.at(id).filled).value_or(0);
    }
    book->set_position(long_sheets, long_sheets, 0, 0);
  }
  double holding() const { return this->grid->now_position.value_or(0); }
  // The futures grid needs its trade feed to run.
  static constexpr bool TRADES_OPTIONAL = false;

  double long_sheets = 0;
  std::shared_ptr<BookDao<support::future_grid_fixture::FutureDao>> book;
};

class FutureHarness : public ContractHarness<support::future_grid_fixture::FutureGridFixture> {
 public:
  static constexpr const char* NAME = "FutureUsdGrid";

 protected:
  using Grid = support::future_grid_fixture::FutureUsdGrid;
};

// The coin-margined futures grid on the inverse perpetual (BTC/USD, 100 USD
// a contract, whole contracts); the investment and the margin are in the coin.
class CoinHarness : public ContractHarness<support::future_grid_fixture::BasicFutureGridFixture<
                        dao_v2::strategy::grid::future_coin_grid::FutureCoinGrid>> {
 public:
  static constexpr const char* NAME = "FutureCoinGrid";

 protected:
  CoinHarness() { pair = support::future_grid_fixture::coin_margined_record(); }
  void SetUp() override {
    ContractHarness::SetUp();
    // The coin pays the margin of an inverse contract.
    dao->cache_balance_data["btc"] = Json{{"total", 10000}, {"free", 10000}};
  }
  using Grid = dao_v2::strategy::grid::future_coin_grid::FutureCoinGrid;
};

}  // namespace support::grid_harness
