// One face for every strategy family but the grids, so that a typed suite
// runs the same contract against each: a family's harness derives from its
// fixture (the scripted order object and data-access double, the recording
// channel and runner, the manual clock) and states what differs in a few
// members: a small valid run, how it is stopped, paused and closed out, how it
// places one order, and which order objects it works.
//
// The run's start and exit steps are the strategy's own tables: `Faulty`
// (the BaseStrategy kinds) and `FaultyHedge` (the hedges) keep the names of
// the steps they built and make the one named in `failing` raise instead of
// running, so the suite fails each step of the real tables in turn; the split
// order's tables live in its start, so its face fails each step where it
// reaches the fixture's doubles.
//
// A face's `known_fault` names a fault of its strategy that a case shows
// while the strategy has it: the case still runs and asserts the rest, and is
// reported skipped with that text instead of failing.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"
#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "support/engine_context.h"
#include "support/grid_harness.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/hedging_fixture.h"
#include "support/iceberg_fixture.h"
#include "support/signal_order_fixture.h"
#include "support/spot_customize_fixture.h"
#include "support/spot_dca_fixture.h"
#include "support/split_fixture.h"
#include "support/spot_follow_fixture.h"
#include "support/spot_ieo_fixture.h"
#include "support/tri_arb_fixture.h"
#include "support/twap_fixture.h"

namespace support::strategy_harness {

namespace asio = boost::asio;
using lib::Json;
using model::order_model::Order;
using support::grid_harness::Answer;
namespace run_steps = dao_v2::strategy::runtime::run_steps;

// A step of a run's tables: "start" or "exit", and its place there.
struct StepId {
  std::string table;
  std::size_t index = 0;
  std::string name;
  std::string label() const { return table + " " + std::to_string(index) + " " + name; }
  bool operator==(const StepId& other) const { return table == other.table && index == other.index; }
};

// Keeps the steps of the tables handed to it and swaps the body of the
// failing one for one that raises.
struct StepFaults {
  std::vector<StepId> steps;
  std::optional<StepId> failing;
  // The labels of the steps that ran (or raised), in order, over every run.
  std::shared_ptr<std::vector<std::string>> ran = std::make_shared<std::vector<std::string>>();

  void wrap(run_steps::Steps& table, const std::string& name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      StepId id{name, i, std::string(table[i].name)};
      const bool fails = failing && *failing == id;
      table[i].body = [ran = ran, label = id.label(), fails,
                       body = std::move(table[i].body)]() -> asio::awaitable<void> {
        ran->push_back(label);
        if (fails) throw std::runtime_error("step failed: " + label);
        co_await body();
      };
      steps.push_back(std::move(id));
    }
  }
  void wrap(run_steps::Sequence& sequence) {
    steps.clear();
    wrap(sequence.start, "start");
    wrap(sequence.exit, "exit");
  }
};

// A BaseStrategy kind `S` whose run's tables go through StepFaults.
template <class S>
class Faulty : public S {
 public:
  using S::S;
  StepFaults faults;

 protected:
  void build_run(typename S::Run& run) override {
    S::build_run(run);
    faults.wrap(run.sequence);
  }
};

// A hedge `S` whose run's tables go through StepFaults.
template <class S>
class FaultyHedge : public S {
 public:
  using S::S;
  StepFaults faults;

  run_steps::Steps start_steps(typename S::HedgeRun& run) override {
    run_steps::Steps table = S::start_steps(run);
    faults.steps.clear();
    faults.wrap(table, "start");
    return table;
  }
  run_steps::Steps exit_steps(typename S::HedgeRun& run) override {
    run_steps::Steps table = S::exit_steps(run);
    faults.wrap(table, "exit");
    return table;
  }
};

// The order objects of a BaseStrategy kind's legs that exist.
template <class S>
std::vector<dao_v2::common::order_base::OrderPtr> leg_orders(const S& strategy) {
  std::vector<dao_v2::common::order_base::OrderPtr> out;
  for (const auto& order : {strategy.one_order, strategy.primary_order, strategy.secondary_order}) {
    if (order) out.push_back(order);
  }
  return out;
}

// What every family's harness adds to its fixture: a run in the background
// (whose error, a hedge's failure reaching its runner, is kept) and a look at
// what the runner heard.
template <class Fixture>
class Harness : public Fixture {
 protected:
  // Starts `work` (the strategy's start) in the background; `started` tells when it returned.
  void start_in_background(asio::awaitable<void> work) {
    started = false;
    run_error = nullptr;
    asio::co_spawn(
        *this->loop,
        [](std::shared_ptr<void> held, asio::awaitable<void> inner, bool& ended, std::exception_ptr& error,
           int& errors) -> asio::awaitable<void> {
          try {
            co_await std::move(inner);
          } catch (...) {
            error = std::current_exception();
            ++errors;
          }
          ended = true;
        }(this->kept_alive(), std::move(work), started, run_error, run_errors),
        asio::detached);
  }
  // Runs `work` beside the test without waiting for it (a stop from inside a placement).
  void post(asio::awaitable<void> work) { asio::co_spawn(*this->loop, std::move(work), asio::detached); }

  const std::vector<Json>& start_answers() const { return this->runner->start_responses; }
  const auto& close_reports() const { return this->runner->close_responses; }
  // The close reports that tell of a failed run.
  std::size_t failed_reports() const {
    std::size_t n = 0;
    for (const auto& report : close_reports()) {
      n += report.stop_params.is_object() && report.stop_params.value("error", false) &&
           report.stop_params.value("strategy_status", "") == "processError";
    }
    return n;
  }

  bool started = false;
  std::exception_ptr run_error;
  int run_errors = 0;
};

// The face of a BaseStrategy kind `S` over `Fixture`: its commands and what it shows.
template <class Fixture, class S>
class BaseKind : public Harness<Fixture> {
 public:
  using Strategy = Faulty<S>;

 protected:
  void start() { this->start_in_background(s->start(Json::object())); }
  void stop() { this->run(s->close_process(Json{{"method", "stop"}})); }
  void pause() { this->run(s->pause(nullptr)); }
  bool in_run() const { return s->process_is_running; }
  std::vector<Json> status_records() const { return this->channel->of_type(s->process_type_name + "Info"); }
  std::vector<dao_v2::common::order_base::OrderPtr> orders() const { return leg_orders(*s); }
  // The steps of the tables the last run built, the one to fail in the next run, and the labels of those that ran.
  std::vector<StepId> steps() const { return s->faults.steps; }
  void fail(const StepId& step) { s->faults.failing = step; }
  const std::vector<std::string>& ran() const { return *s->faults.ran; }
  // How many failed runs the runner was told of: a failed run's close report says so.
  std::size_t failures_told() const { return this->failed_reports(); }
  // A failed run still answers the runner with its close report.
  static constexpr bool REPORTS_FAILED_RUN = true;
  // Each step of the run's tables is watched as it runs.
  static constexpr bool WATCHES_STEPS = true;
  // The family's face places one order whose answer is lost.
  static constexpr bool LOST_ANSWER = false;
  // The exit's own step that closes the order objects: failing it leaves them as they are.
  static bool closes_orders(const std::string& step) { return step == "close the order objects"; }
  // A fault of the strategy that the failure of `step` shows, while it stands.
  static std::optional<std::string> known_fault(const StepId&) { return std::nullopt; }
  // The pair's feeds only register: the scripted data-access object streams nothing.
  void unfed() { unfed_leg(*this->dao); }
  // From now on every release of the legs' feeds raises at the exchange's client.
  void lose_feeds() { lose_feed(*this->dao); }
  void lose_feed(dao_v2::exchange::base::BaseDao& leg) {
    auto client = support::in_engine(std::make_shared<split_fixture::BookClient>(leg.identifier), this->runner->engine);
    client->ticker_release_fails = client->trade_release_fails = client->book_release_fails = true;
    leg.exchange = client;
  }
  void unfed_leg(dao_v2::exchange::base::BaseDao& leg) {
    auto client = std::make_shared<::exchange::socket_dao::SocketDao>(nullptr, Json(leg.identifier));
    leg.exchange = support::in_engine(std::move(client), this->runner->engine);
  }
  // Long enough for a run to follow its order.
  static constexpr double SETTLE = 10;

  std::shared_ptr<Strategy> s;
};

// A data-access double of the spot pair whose placements are booked under
// "o1", "o2", ..., their answers lost as `answer` says: a market order fills
// at once at 100, a limit order rests.
using LostAnswerDao = grid_harness::BookDao<support::fake_order_dao::FakeOrderDao>;
inline std::shared_ptr<LostAnswerDao> lost_answer_dao(const std::shared_ptr<spot_grid_fixture::GridChannel>& channel) {
  auto book = std::make_shared<LostAnswerDao>(channel, spot_grid_fixture::IDENTIFIER,
                                              std::string(spot_grid_fixture::API_KEY));
  book->fill_on_place = true;
  LostAnswerDao* const held = book.get();
  // A market order sized by its value (a buy of so many USDT) fills that value at 100.
  book->after_booking = [held] {
    const auto& intent = held->placed.back();
    Order& order = held->book.at("o" + std::to_string(held->placed.size()));
    if (intent.kind != dao_v2::exchange::order_intent::Kind::market) {
      order.state = "open";
      order.filled = 0;
      order.average_price = nullptr;
      return;
    }
    if (order.amount.is_null() && intent.trade.is_number()) {
      order.amount = lib::number_util::get_number(intent.trade).value_or(0) / 100;
      order.filled = order.amount;
    }
    order.average_price = 100;
    if (order.price.is_null()) order.price = 100;
  };
  return book;
}
// The amount of the first order the exchange booked.
inline double first_amount(const LostAnswerDao& book) {
  if (book.book.empty()) return 0;
  return lib::number_util::get_number(book.book.begin()->second.amount).value_or(0);
}

// The readings of a lost answer's case on a LostAnswerDao.
struct LostAnswerBook {
  std::size_t placements() const { return orders_book->placed.size(); }
  std::size_t exchange_orders() const { return orders_book->book.size(); }
  std::size_t client_id_lookups() const { return orders_book->count("by_client_id"); }
  double one_amount() const { return first_amount(*orders_book); }

  std::shared_ptr<LostAnswerDao> orders_book;
};

// What a family's stop does with what the run holds when the host asks it to
// sell or close it: nothing (the family has no close-out), or a close-out the
// face drives from a run that holds something.
enum class CloseOut { none, driven };

// The close-out of a run on several legs: each leg of what the run holds and
// the side that closes it, read from the orders its data-access double
// placed since the stop.
class LegsCloseOut {
 protected:
  struct Leg {
    const support::fake_order_dao::FakeOrderDao* dao;
    dao_v2::exchange::order_intent::Side closing;
    std::size_t placed_at_stop = 0;
  };
  void mark_stop() {
    for (Leg& leg : close_legs) leg.placed_at_stop = leg.dao->placed.size();
  }
  // Whether every leg placed its closing order after the stop. A close-out
  // that reached only some legs is neither outcome: the case fails on it.
  bool closed_out() const {
    std::size_t closed = 0;
    for (const Leg& leg : close_legs) {
      for (std::size_t i = leg.placed_at_stop; i < leg.dao->placed.size(); ++i) {
        if (leg.dao->placed[i].side == leg.closing) {
          ++closed;
          break;
        }
      }
    }
    EXPECT_TRUE(closed == 0 || closed == close_legs.size())
        << "the close-out closed " << closed << " of " << close_legs.size() << " legs";
    return !close_legs.empty() && closed == close_legs.size();
  }
  // The host's stop, asking for the close-out or not.
  static Json stop_asking(bool close_out) {
    return Json{{"method", "stop"}, {"sellWhenStopped", close_out ? "1" : "0"}};
  }

  std::vector<Leg> close_legs;
};

// ---- the families ----

// The family's placements on the spot pair's book, their answers lost.
template <class Fixture, class S>
class BookedKind : public BaseKind<Fixture, S>, public LostAnswerBook {
 public:
  static constexpr bool LOST_ANSWER = true;

 protected:
  BookedKind() { this->dao = orders_book = lost_answer_dao(this->channel); }
  // The run is stopped as its first order is booked: that order is the only one.
  void stop_at_first_booking() {
    orders_book->answer = Answer::client_id_only;
    orders_book->after_booking = [this, fix = orders_book->after_booking] {
      fix();
      this->post(this->s->close_process(Json{{"method", "stop"}}));
    };
  }
  // The host's stop, asking for the close-out or not.
  void stop_closing_out(bool close_out) {
    placed_at_stop = orders_book->placed.size();
    this->run(this->s->close_process(Json{{"method", "stop"}, {"sellWhenStopped", close_out ? "1" : "0"}}));
  }
  // A sell placed after the stop (a take-profit may rest before it).
  bool closed_out() const {
    for (std::size_t i = placed_at_stop; i < orders_book->placed.size(); ++i) {
      if (orders_book->placed[i].side == dao_v2::exchange::order_intent::Side::sell) return true;
    }
    return false;
  }

  // The run `hold` starts, its one entry's answer lost, then stopped.
  template <class Hold>
  void lose_answer_holding(Hold hold) {
    orders_book->answer = Answer::client_id_only;
    hold();
    this->stop();
  }
  // The figure `key` of a booked record, 0 without one.
  static double figure_of(const Json& record, const char* key) {
    return record.is_object() ? lib::number_util::get_number(record.value(key, Json(0))).value_or(0) : 0;
  }

  std::size_t placed_at_stop = 0;
};

class SignalFace
    : public BookedKind<signal_order_fixture::SignalOrderFixture, signal_order_fixture::BookingSignalOrder> {
 public:
  static constexpr const char* NAME = "SignalOrder";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::none;

 protected:
  // Any number of triggers, each followed until its order is done.
  void make() {
    unfed();
    s = make_signal<Strategy>();
    run(s->init());
    s->multi_trigger = 1;
    push_ticker(30000);
  }
  // One trigger of the host's signal: one market buy, followed until it is booked.
  void place_one() {
    make();
    orders_book->answer = Answer::client_id_only;
    start();
    advance(2);
    run(s->handler_signal(Json{{"sign", R"({"method": "trading_view", "id": 123})"}}));
    advance(SETTLE);
    stop();
  }
  // What the finished orders filled.
  double booked() const {
    double filled = 0;
    for (const auto& [order, key] : s->finished) {
      if (order) filled += lib::number_util::get_number(order->filled).value_or(0);
    }
    return filled;
  }
};

class DcaFace : public BookedKind<spot_dca_fixture::SpotDcaFixture, spot_dca_fixture::SpotDCA> {
 public:
  static constexpr const char* NAME = "SpotDca";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::driven;

 protected:
  void make() {
    unfed();
    auto made = std::make_shared<Strategy>(spot_dca_fixture::fresh_params(), runner, Json("dca-1"));
    s = made;
    dca = made;
    s->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*s, figures, dao, order);
    run(s->init());
    set_free_balance(100000, 100);
    push_ticker(100);
  }
  // The first buy, of 10 USDT at market, followed until it is booked; the
  // ladder's limit buys rest.
  void place_one() {
    make();
    orders_book->answer = Answer::client_id_only;
    start();
    advance(SETTLE);
    stop();
  }
  std::size_t placements() const {
    std::size_t n = 0;
    for (const auto& intent : orders_book->placed) n += intent.kind == dao_v2::exchange::order_intent::Kind::market;
    return n;
  }
  std::size_t exchange_orders() const { return placements(); }
  double booked() const { return s->total_sheet; }
  // A run whose first buy filled at once.
  void start_holding() {
    make();
    start();
    advance(SETTLE);
  }
  bool holds() const { return s->total_sheet > 0; }
};

class FollowFace : public BookedKind<spot_follow_fixture::SpotFollowFixture, spot_follow_fixture::FollowDao> {
 public:
  static constexpr const char* NAME = "SpotFollow";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::driven;

 protected:
  void make() {
    s = make_strategy<Strategy>();
    s->core.run_state = false;
    push_ticker(100);
  }
  // The follower's order object works the pair's orders.
  std::vector<dao_v2::common::order_base::OrderPtr> orders() const {
    std::vector<dao_v2::common::order_base::OrderPtr> out = leg_orders(*s);
    if (order) out.push_back(order);
    return out;
  }
  // A run holding a followed buy of 0.1 BTC at 100.
  void start_holding() {
    make();
    start();
    advance(2);
    run(s->handler_signal(Json{{"sign", spot_follow_fixture::spot_signal("buy", 0.1, 100)}}));
    advance(SETTLE);
  }
  bool holds() const { return booked() > 0; }
  // The followed buy's answer is lost; the position still holds it, once.
  void place_one() {
    lose_answer_holding([this] { start_holding(); });
  }
  double booked() const {
    return figure_of(follower->position_list.value(std::string(spot_grid_fixture::IDENTIFIER) + "_s1", Json()),
                     "sheet");
  }
};

class TwapFace : public BookedKind<twap_fixture::TwapFixture, twap_fixture::Twap> {
 public:
  static constexpr const char* NAME = "Twap";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::none;

 protected:
  void make() {
    unfed();
    s = make_twap<Strategy>();
    run(s->init());
    push_ticker(100);
  }
  // The first slice, 0.1 BTC at market.
  void place_one() {
    make();
    stop_at_first_booking();
    start();
  }
  double booked() const { return s->used_sheet; }
};

class IcebergFace : public BaseKind<iceberg_fixture::IcebergFixture, iceberg_fixture::Iceberg> {
 public:
  static constexpr const char* NAME = "Iceberg";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::none;
  static constexpr bool LOST_ANSWER = true;

 protected:
  void make() {
    unfed();
    s = make_iceberg<Strategy>();
    run(s->init());
    book(100.0, 100.02);
  }
  // One tip at a time; the first one's answer is lost, and it fills as the
  // iceberg looks it up by its client id, when the stop comes.
  void place_one() {
    unfed();
    s = make_iceberg<Strategy>(iceberg_fixture::params_with(Json{{"orderNumber", 1}}));
    run(s->init());
    book(100.0, 100.02);
    tips->lost_answers = 1;
    tips->on_call = [this](const support::fake_order_dao::FakeOrderDao::Call& call) {
      if (call.what != "by_client_id" || tips->orders.empty() || stopping) return;
      stopping = true;
      tips->fill(tips->orders.begin()->first, 0.1, 100);
      post(s->close_process(Json{{"method", "stop"}}));
    };
    start();
  }
  std::size_t placements() const { return tips->placed.size(); }
  std::size_t exchange_orders() const { return tips->orders.size(); }
  std::size_t client_id_lookups() const { return tips->count("by_client_id"); }
  double one_amount() const {
    if (tips->orders.empty()) return 0;
    return lib::number_util::get_number(tips->orders.begin()->second.amount).value_or(0);
  }
  double booked() const { return lib::number_util::get_number(s->open_sheet).value_or(0); }

  bool stopping = false;
};

// The spot-to-USDT-perpetual arbitrage, the family's concrete class.
class ArbitrageFace : public BaseKind<arbitrage_fixture::ArbitrageFixture,
                                      dao_v2::strategy::arbitrage::positive_spot_future_usdt::PositiveSpotFutureUsdt>,
                      public LostAnswerBook,
                      public LegsCloseOut {
 public:
  static constexpr const char* NAME = "Arbitrage";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::driven;
  static constexpr bool LOST_ANSWER = true;

 protected:
  // Every order of the spot leg fills whole at its price.
  ArbitrageFace() {
    dao = orders_book = lost_answer_dao(channel);
    orders_book->after_booking = nullptr;
  }
  // A manual sale of 0.1 BTC on the spot leg, its answer lost, booked on the leg.
  void place_one() {
    make();
    set_free_balance(10000, 10);
    start();
    advance(SETTLE);
    orders_book->answer = Answer::client_id_only;
    run(s->_handler_op_order(arbitrage_fixture::SPOT_ID, 0.1, "ask", "open"));
    stop();
  }
  double booked() const { return lib::number_util::get_number(s->primary_config.value("amount", Json(0))).value_or(0); }
  // The fixture's legs the way round a positive pair trades them: the spot
  // leg buys and the perpetual sells once the perpetual's bid stands 1 % over
  // the spot ask (opening at -1 %, closing at -0.2 %), far off level books.
  static Json positive_params() {
    Json params = arbitrage_fixture::fresh_params();
    params["primary"]["side"] = "bid";
    params["secondary"]["side"] = "ask";
    params["openRatio"] = -0.01;
    params["closeRatio"] = -0.002;
    return params;
  }
  void make(Json params = positive_params()) {
    unfed();
    unfed_leg(*future_dao);
    s = make_kind<Strategy>(std::move(params));
    run(s->init());
    set_books(100, 100.02, 100, 100.02);
  }
  void lose_feeds() {
    lose_feed(*dao);
    lose_feed(*future_dao);
  }
  // A run holding what the spread check opened: the perpetual's bid stands
  // 2 % over the spot ask.
  void start_holding() {
    make();
    set_free_balance(10000, 0);
    future_dao->position_ok = true;
    arbitrage_round_fixture::fill_each_order(*future_dao, "b");
    set_books(99.98, 100, 102, 102.02);
    start();
    advance(SETTLE);
    close_legs = {{dao.get(), dao_v2::exchange::order_intent::Side::sell},
                  {future_dao.get(), dao_v2::exchange::order_intent::Side::buy}};
  }
  bool holds() const { return leg_amount(s->primary_config) > 0 && leg_amount(s->secondary_config) > 0; }
  // The exchange reports what the run opened (the coins bought, the short
  // contracts) and the books are fresh as the stop comes.
  void stop_closing_out(bool close_out) {
    set_free_balance(10000, leg_amount(s->primary_config));
    const double sheets = leg_amount(s->secondary_config);
    future_dao->set_position(0, 0, sheets, sheets);
    set_books(99.98, 100, 102, 102.02);
    mark_stop();
    run(s->close_process(stop_asking(close_out)));
  }
  static double leg_amount(const Json& config) {
    return lib::number_util::get_number(config.value("amount", Json(0))).value_or(0);
  }
};

// The triangle's contract runs on the probe, whose hooks trade nothing; its
// placements run on the concrete spot-and-contracts triangle.
class TriArbFace : public BaseKind<tri_arb_fixture::TriArbFixture, tri_arb_fixture::ProbeTriArb>,
                   public LostAnswerBook,
                   public LegsCloseOut {
 public:
  static constexpr const char* NAME = "TriangleArbitrage";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::driven;
  static constexpr bool LOST_ANSWER = true;
  using Cycle = dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb::SpotFutureTriArb;

 protected:
  // Every order of the spot leg fills whole at its price.
  TriArbFace() {
    dao = orders_book = lost_answer_dao(channel);
    orders_book->after_booking = nullptr;
  }
  // One cycle (below), the spot leg's answer lost.
  void place_one() {
    orders_book->answer = Answer::client_id_only;
    open_cycle();
    run(cycle->close_process(Json{{"method", "stop"}}));
  }
  // A run holding one cycle; the exchange reports the perpetuals' positions
  // the cycle opened.
  void start_holding() {
    open_cycle();
    future_dao->set_position(0, 0, 0.1, 0.1);
    eth_dao->set_position(1, 1, 0, 0);
    close_legs = {{dao.get(), dao_v2::exchange::order_intent::Side::sell},
                  {future_dao.get(), dao_v2::exchange::order_intent::Side::buy},
                  {eth_dao.get(), dao_v2::exchange::order_intent::Side::sell}};
  }
  bool holds() const {
    for (const Json* config : {&cycle->primary_config, &cycle->secondary_config, &cycle->tertiary_config}) {
      if (lib::number_util::get_number(config->value("amount", Json(0))).value_or(0) <= 0) return false;
    }
    return true;
  }
  void stop_closing_out(bool close_out) {
    mark_stop();
    run(cycle->close_process(stop_asking(close_out)));
  }
  // One cycle of 100 USDT (the spot leg buys 0.1 BTC, the perpetuals sell
  // 0.1 BTC and buy 1 ETH) on the concrete triangle, opened on the watch's
  // first pass since the spread is wide.
  void open_cycle() {
    Json params = tri_arb_fixture::fresh_params();
    params["primary"]["side"] = "bid";
    params["primary"]["priceType"] = "market";
    params["secondary"]["side"] = "ask";
    params["totalTrade"] = 100;
    unfed();
    unfed_leg(*future_dao);
    unfed_leg(*eth_dao);
    cycle = make_tri_kind<Cycle>(std::move(params));
    run(cycle->init());
    set_free_balance(100000, 10);
    future_dao->position_ok = true;
    arbitrage_round_fixture::fill_each_order(*future_dao, "b");
    arbitrage_round_fixture::fill_each_order(*eth_dao, "e");
    set_tri_books(1000, 1000, 1000, 1000, 100, 100);
    start_in_background(cycle->start(Json::object()));
    advance(SETTLE);
  }
  double booked() const { return lib::number_util::get_number(cycle->primary_config.value("amount", Json(0))).value_or(0); }

  std::shared_ptr<Cycle> cycle;
  void make() {
    unfed();
    unfed_leg(*future_dao);
    unfed_leg(*eth_dao);
    s = make_tri<Strategy>();
    run(s->init());
    set_tri_books(100, 100.02, 100, 100.02, 10, 10.01);
  }
  // The legs of the concrete triangle where a run of it was made, else the probe's.
  std::vector<dao_v2::common::order_base::OrderPtr> orders() const {
    std::vector<dao_v2::common::order_base::OrderPtr> out;
    if (cycle) {
      out = leg_orders(*cycle);
      if (cycle->tertiary_order) out.push_back(cycle->tertiary_order);
      return out;
    }
    out = leg_orders(*s);
    if (s->tertiary_order) out.push_back(s->tertiary_order);
    return out;
  }
  void lose_feeds() {
    lose_feed(*dao);
    lose_feed(*future_dao);
    lose_feed(*eth_dao);
  }
};

class CustomizeFace : public BookedKind<spot_customize_fixture::SpotCustomizeFixture,
                                        spot_customize_fixture::SpotCustomize> {
 public:
  static constexpr const char* NAME = "SpotCustomize";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::driven;

 protected:
  // Its script's settings come by hand, as the host's script would set them.
  void make() {
    unfed();
    s = bare_spot<Strategy>();
    s->core.run_state = false;
    dao->on_server_kline = [](const Json&) { return Json::array(); };
    push_ticker(100);
  }
  // A run holding the host's manual entry: a market buy of 0.1 BTC that the
  // main loop places and the fill check books.
  void start_holding() {
    make();
    set_free_balance(10000, 10);
    start();
    advance(2);
    run(s->add_position(Json{{"orderType", "market"}, {"sheet", 0.1}, {"positionMode", "long"}}));
    advance(FILL_CHECK);
  }
  bool holds() const { return booked() > 0; }
  // The entry's answer is lost; the record still holds it, once.
  void place_one() {
    lose_answer_holding([this] { start_holding(); });
  }
  double booked() const { return figure_of(s->positions.value("long", Json()), "amount"); }
  // Longer than the fill check's period.
  static constexpr double FILL_CHECK = 30;
};

class IeoFace : public BookedKind<spot_ieo_fixture::SpotIeoFixture, spot_ieo_fixture::SpotIeo> {
 public:
  static constexpr const char* NAME = "SpotIeo";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::driven;

 protected:
  void make() {
    unfed();
    s = std::make_shared<Strategy>(spot_ieo_fixture::fresh_params(), runner, Json("ieo-1"));
    ieo = s;
    s->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*s, figures, dao, order);
    run(s->init());
    push_ticker(100);
  }
  // A run holding the buy of a signal: 100 USDT at market, booked by the order check.
  void start_holding() {
    make();
    start();
    advance(2);
    run(s->handler_signal(Json{{"sign", spot_ieo_fixture::trade_signal()}}));
    advance(SETTLE);
  }
  bool holds() const { return booked() > 0; }
  // The buy's answer is lost; the position still holds it, once.
  void place_one() {
    lose_answer_holding([this] { start_holding(); });
  }
  double booked() const { return lib::number_util::get_number(s->open_amount).value_or(0); }
};

// The hedges: not BaseStrategy kinds; their run's failure reaches the runner
// as the start's error, with no close report.
class HedgeFace : public Harness<hedging_fixture::HedgingFixture>, public LostAnswerBook {
 public:
  static constexpr const char* NAME = "Hedge";
  static constexpr bool PAUSES = false;
  static constexpr CloseOut CLOSE_OUT = CloseOut::none;
  static constexpr bool REPORTS_FAILED_RUN = false;
  static constexpr bool WATCHES_STEPS = true;
  static constexpr bool LOST_ANSWER = true;
  using Strategy = FaultyHedge<hedging_fixture::ProbeHedge>;

 protected:
  // Every order of the spot leg fills whole at its price.
  HedgeFace() {
    dao = orders_book = lost_answer_dao(channel);
    orders_book->after_booking = nullptr;
  }
  void make() {
    s = ready_hedge<Strategy>();
    set_free_balance(10000, 10);
    set_books(100, 100.02, 100, 100.02);
  }
  // A running hedge's spot leg sells 0.1 BTC, the answer lost; the leg books what it sold.
  void place_one() {
    make();
    start();
    advance(SETTLE);
    orders_book->answer = Answer::client_id_only;
    const Json sold = run(s->margin_open(s->primary.order, Json(100.0), Json(0.1), std::nullopt, "over"));
    run(s->primary_open_high_finish(sold));
    stop();
  }
  double booked() const { return s->primary.high.open_sheet; }
  static constexpr double SETTLE = 10;
  void start() { start_in_background(s->start(Json::object())); }
  void stop() { run(s->close_process(Json{{"method", "stop"}})); }
  void pause() { run(s->pause(nullptr)); }
  bool in_run() const { return s->is_running; }
  std::vector<Json> status_records() const { return channel->of_type("info"); }
  std::vector<dao_v2::common::order_base::OrderPtr> orders() const {
    std::vector<dao_v2::common::order_base::OrderPtr> out;
    for (const auto& order : {s->primary.order, s->secondary.order}) {
      if (order) out.push_back(order);
    }
    return out;
  }
  std::vector<StepId> steps() const { return s->faults.steps; }
  void fail(const StepId& step) { s->faults.failing = step; }
  const std::vector<std::string>& ran() const { return *s->faults.ran; }
  std::size_t failures_told() const { return static_cast<std::size_t>(run_errors); }
  // The probe's legs stream nothing: its unsubscriptions only close the order objects.
  void lose_feeds() {}
  // Its unsubscriptions close the legs' order objects.
  static bool closes_orders(const std::string& step) { return step == "unsubscribe"; }
  static std::optional<std::string> known_fault(const StepId&) { return std::nullopt; }

  std::shared_ptr<Strategy> s;
};

// The split order: its run's tables are its start's own, so each step fails
// where it reaches the fixture's doubles.
class SplitFace : public Harness<split_fixture::SplitFixture>, public LostAnswerBook {
 public:
  static constexpr const char* NAME = "Split";
  static constexpr bool PAUSES = true;
  static constexpr CloseOut CLOSE_OUT = CloseOut::none;
  static constexpr bool REPORTS_FAILED_RUN = true;
  static constexpr bool WATCHES_STEPS = false;
  static constexpr bool LOST_ANSWER = true;
  using Strategy = split_fixture::Split;

 protected:
  SplitFace() { dao = orders_book = lost_answer_dao(channel); }
  void make() {
    client->ticker_fails = client->ticker_release_fails = client->trade_fails = client->trade_release_fails = false;
    client->book_fails = client->book_release_fails = false;
    runner->before_answer = nullptr;
    s = make_split();
    run(s->init());
    push_ticker(100);
  }
  void start() { start_in_background(s->start(Json::object())); }
  void stop() { run(s->close_process(Json{{"method", "stop"}})); }
  void pause() { run(s->pause(nullptr)); }
  bool in_run() const { return s->process_is_running; }
  std::vector<Json> status_records() const { return channel->of_type("splitInfo"); }
  std::vector<dao_v2::common::order_base::OrderPtr> orders() const {
    if (!s->one_order) return {};
    return {s->one_order};
  }
  // The steps a fixture's double can fail, by the names of the run's tables.
  std::vector<StepId> steps() const {
    const std::vector<std::pair<std::string, std::string>> named = {
        {"start", "restart the order object"}, {"start", "subscribe the book"}, {"start", "subscribe the ticker"},
        {"start", "subscribe the trades"},     {"start", "answer the start"},   {"exit", "release the book"},
        {"exit", "release the ticker"},        {"exit", "release the trades"},  {"exit", "close the order object"},
        {"exit", "close report"}};
    std::vector<StepId> out;
    for (std::size_t i = 0; i < named.size(); ++i) out.push_back({named[i].first, i, named[i].second});
    return out;
  }
  void fail(const StepId& step) {
    const std::string& name = step.name;
    if (name == "restart the order object") order->restart_fails = true;
    if (name == "close the order object") order->close_fails = true;
    if (name == "subscribe the book") client->book_fails = true;
    if (name == "release the book") client->book_release_fails = true;
    if (name == "subscribe the ticker") client->ticker_fails = true;
    if (name == "release the ticker") client->ticker_release_fails = true;
    if (name == "subscribe the trades") client->trade_fails = true;
    if (name == "release the trades") client->trade_release_fails = true;
    if (name == "answer the start") refuse_answer("start");
    if (name == "close report") refuse_answer("close");
  }
  void refuse_answer(std::string refused) {
    runner->before_answer = [refused](const std::string& answer) {
      if (answer == refused) throw std::runtime_error("runner gone");
    };
  }
  void lose_feeds() { client->ticker_release_fails = client->trade_release_fails = client->book_release_fails = true; }
  // The steps are not watched one by one.
  const std::vector<std::string>& ran() const { return unwatched; }
  std::size_t failures_told() const { return logs_of("splitFail").size(); }
  static bool closes_orders(const std::string& step) { return step == "close the order object"; }
  static std::optional<std::string> known_fault(const StepId&) { return std::nullopt; }

  // The first slice, 1 BTC at market.
  void place_one() {
    make();
    orders_book->answer = Answer::client_id_only;
    orders_book->after_booking = [this, fix = orders_book->after_booking] {
      fix();
      post(s->close_process(Json{{"method", "stop"}}));
    };
    start();
  }
  double booked() const { return s->used_sheet; }

  std::shared_ptr<Strategy> s;
  std::vector<std::string> unwatched;
};

}  // namespace support::strategy_harness
