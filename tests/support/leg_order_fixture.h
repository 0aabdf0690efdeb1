// A leg on a real spot order object (BTC/USDT, Binance's spot class) over a
// scripted exchange whose orders follow plans: how much each fills, whether
// it rests on the book until cancelled, whether its placement answer is lost
// or never comes. The tests of the leg loop and of the legs built on it
// (the arbitrage's, the handler's, the first-generation legs') drive their
// runs on it in virtual time.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/common/order_base.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "model/market_data.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"

namespace support::leg_order_fixture {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;
using support::spot_grid_fixture::API_KEY;
using support::spot_grid_fixture::IDENTIFIER;
using support::spot_grid_fixture::ScriptedSpotOrder;

// What one placed order does.
struct Plan {
  double filled = -1;  // below 0: the whole size
  bool rests = false;  // open on the book until cancelled
  bool lost = false;   // the placement's answer carries only the client id
  bool never_placed = false;  // the exchange answers the placement with nothing
  bool fill_unread = false;   // its finished record comes back without a fill
};

// An exchange whose orders follow their plans.
class PlannedDao : public FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  std::deque<Plan> plans;
  struct Placed {
    Plan plan;
    double size = 0;
    double price = 0;
    bool cancelled = false;
  };
  std::map<std::string, Placed> book;
  int next_id = 0;
  // The client-id look-ups' answers in turn, the last one repeated: 'f'
  // finds the order, 'd' says the exchange holds none, 's' is silence.
  std::string lookups = "s";
  std::size_t lookup_index = 0;

  std::vector<double> place_times;
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override {
    placed.push_back(intent);
    place_times.push_back(lib::time_util::steady_seconds());
    Plan plan;
    if (!plans.empty()) {
      plan = plans.front();
      plans.pop_front();
    }
    if (plan.never_placed) co_return std::nullopt;
    const std::string id = std::to_string(++next_id);
    book[id] = Placed{plan, lib::number_util::get_number(intent.amount).value_or(0),
                      lib::number_util::get_number(intent.price).value_or(0)};
    if (plan.lost) co_return support::fake_order_dao::order_with_client_id("c" + id);
    co_return support::fake_order_dao::order_with(Json(id));
  }
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    note("get_order", order_id);
    co_return state_of(order_id.get<std::string>());
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    note("cancel", order_id);
    book[order_id.get<std::string>()].cancelled = true;
    co_return support::fake_order_dao::order_with(order_id);
  }
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id, bool) override {
    note("by_client_id", client_id);
    const char answer = lookups[std::min(lookup_index++, lookups.size() - 1)];
    if (answer == 'd') co_return Order{};
    if (answer == 's') co_return std::nullopt;
    co_return state_of(client_id.substr(1));
  }
  asio::awaitable<std::optional<std::vector<Order>>> get_open_orders_details(bool) override {
    note("open_orders", nullptr);
    co_return std::nullopt;
  }
  asio::awaitable<std::optional<std::vector<Order>>> get_orders_details() override {
    note("orders", nullptr);
    co_return std::nullopt;
  }

  Order state_of(const std::string& id) {
    const Placed& order = book.at(id);
    Order record;
    record.order_id = Json(id);
    record.client_id = "c" + id;
    record.price = order.price;
    record.average_price = order.price;
    record.amount = order.size;
    const double filled = order.plan.filled < 0 ? order.size : order.plan.filled;
    if (order.plan.rests && !order.cancelled) {
      record.state = "open";
      record.filled = 0;
      return record;
    }
    record.filled = filled;
    record.state = filled >= order.size ? "closed" : (filled > 0 ? "partial_canceled" : "canceled");
    if (order.plan.fill_unread) record.filled = nullptr;
    return record;
  }
};

// The order object, with checks of an order that raise or come back empty.
class FlakyOrder : public ScriptedSpotOrder {
 public:
  using ScriptedSpotOrder::ScriptedSpotOrder;
  int raising_checks = 0;
  int empty_checks = 0;
  asio::awaitable<std::pair<bool, std::optional<dao_v2::common::order_base::OrderFill>>> check_order_state(
      bool is_bid, Json order_id, Json order_price, bool is_cancel, std::string print_str,
      std::vector<dao_v2::common::order_base::FilledOrder>* order_list) override {
    if (raising_checks > 0) {
      --raising_checks;
      throw std::runtime_error("the order check failed");
    }
    if (empty_checks > 0) {
      --empty_checks;
      co_return std::pair<bool, std::optional<dao_v2::common::order_base::OrderFill>>{false, std::nullopt};
    }
    co_return co_await ScriptedSpotOrder::check_order_state(is_bid, std::move(order_id), std::move(order_price),
                                                            is_cancel, std::move(print_str), order_list);
  }
};

// The pair with ample balances, a book of 100 / 101, and the order object's
// pauses shortened to half a second.
class LegOrderFixture : public support::spot_grid_fixture::SpotPairFixture {
 protected:
  LegOrderFixture() { dao = planned; }

  void SetUp() override {
    SpotPairFixture::SetUp();
    set_free_balance(100000, 100);
    flaky = ready<FlakyOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                              std::string("quant:arb"), nullptr, std::nullopt);
    order = flaky;
    order->retry_sleep_time = 0.5;
    order->cancel_sleep_time = 0.5;
    book(100, 101);
  }

  // An order object of the pair over the planned exchange, initialised.
  template <class Object, class... Args>
  std::shared_ptr<Object> ready(Args&&... args) {
    auto made = std::make_shared<Object>(std::forward<Args>(args)...);
    made->set_engine_context(runner->engine);
    made->figures = figures;
    made->fake_dao = dao;
    run(made->init());
    return made;
  }

  void book(double bid, double ask) {
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    dao->_handler_book(dao->identifier, snapshot);
  }

  // The host records of one log key.
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.is_object() && sent.data.value("log_key", Json(nullptr)) == key) out.push_back(sent.data);
    }
    return out;
  }

  std::vector<double> placed_sizes() const {
    std::vector<double> sizes;
    for (const OrderIntent& intent : dao->placed) sizes.push_back(lib::number_util::get_number(intent.amount).value_or(0));
    return sizes;
  }
  std::vector<double> placed_prices() const {
    std::vector<double> prices;
    for (const OrderIntent& intent : dao->placed) prices.push_back(lib::number_util::get_number(intent.price).value_or(-1));
    return prices;
  }
  std::vector<Kind> placed_kinds() const {
    std::vector<Kind> kinds;
    for (const OrderIntent& intent : dao->placed) kinds.push_back(intent.kind);
    return kinds;
  }
  // Every order placed was seen to its end.
  void expect_none_left_open() {
    for (const auto& [id, placed] : planned->book) {
      EXPECT_TRUE(planned->state_of(id).state != "open") << id;
    }
  }

  std::shared_ptr<PlannedDao> planned = std::make_shared<PlannedDao>(channel, IDENTIFIER, API_KEY);
  std::shared_ptr<FlakyOrder> flaky;
};

// The same pair as a first-generation leg (the spot order object with the
// leg policy), its fee ratios 0.001 as a maker and 0.002 as a taker.
class FirstGenLegFixture : public LegOrderFixture {
 protected:
  using Leg = dao_v2::common::first_gen_leg::FirstGenLeg<ScriptedSpotOrder>;

  void SetUp() override {
    LegOrderFixture::SetUp();
    leg = ready<Leg>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY));
    leg->open_maker_fee_ratio = 0.001;
    leg->open_taker_fee_ratio = 0.002;
    leg->close_maker_fee_ratio = 0.001;
    leg->close_taker_fee_ratio = 0.002;
  }

  std::shared_ptr<Leg> leg;
};

}  // namespace support::leg_order_fixture
