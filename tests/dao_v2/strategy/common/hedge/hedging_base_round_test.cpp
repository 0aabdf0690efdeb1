// Opening and closing rounds on a small concrete hedge whose hooks do what
// the margin-to-swap hedges do: the primary (spot, selling) leg first through
// its leg loop, the perpetual for what it filled, both booked, with the
// progress reports. Exact orders on the legs' scripted exchanges, the
// continuation of a closing run from the last status record, and a lost
// placement answer: one order, booked once, hedged once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "support/hedging_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;
using support::hedging_fixture::HedgingFixture;

double number(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

class RoundHedge : public support::hedging_fixture::ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  std::vector<Json> primary_results;
  std::vector<Json> secondary_results;

  asio::awaitable<void> _open_high(double primary_price, double secondary_price,
                                   std::optional<double> cancel_ratio) override {
    co_await send_create_start();
    send_for_open(primary_price, secondary_price);
    const Json amount = *open_trade / primary_price;
    const Json primary_result =
        co_await margin_open(primary.order, Json(primary_price), amount, cancel_ratio, primary.price_type);
    primary_results.push_back(primary_result);
    co_await primary_open_high_finish(primary_result);
    if (number(primary_result["amount"]) > 0) {
      const Json secondary_result = co_await swap_open(secondary.order, Json(secondary_price),
                                                       primary_result["amount"], std::nullopt, secondary.price_type);
      secondary_results.push_back(secondary_result);
      co_await secondary_open_high_finish(secondary_result);
    }
    co_await send_create_finish();
  }
  asio::awaitable<void> _close_high(double primary_price, double secondary_price,
                                    std::optional<double> cancel_ratio) override {
    co_await send_create_start();
    send_for_close(primary_price, secondary_price);
    const Json sheet = primary.high.open_sheet;
    const Json primary_result =
        co_await margin_close(primary.order, Json(primary_price), sheet, cancel_ratio, primary.price_type);
    co_await primary_close_high_finish(primary_result);
    Json secondary_result = nullptr;
    if (number(primary_result["sheet"]) > 0) {
      secondary_result = co_await swap_close(secondary.order, Json(secondary_price), primary_result["sheet"],
                                             std::nullopt, secondary.price_type);
      co_await secondary_close_high_finish(secondary_result);
    }
    handler_close_high_finish(primary_result, secondary_result);
    co_await send_create_finish();
  }
};

class HedgingRoundTest : public HedgingFixture {
 protected:
  void SetUp() override {
    HedgingFixture::SetUp();
    future_dao->position_ok = true;
    set_free_balance(10000, 10);
    fill_each_order(*dao, "s");
    fill_each_order(*future_dao, "c");
  }
  std::shared_ptr<RoundHedge> round_hedge(bool closing = false) {
    const auto hedge = bare_hedge<RoundHedge>();
    hedge->open_trade = 100;
    hedge->primary.price_type = "over";
    hedge->secondary.price_type = "over";
    hedge->open = !closing;
    hedge->close = closing;
    hedge->high_open_ratio = 0.02;
    hedge->high_close_ratio = 0.0;
    order->retry_sleep_time = 0.5;
    swap_order->retry_sleep_time = 0.5;
    set_books(100, 100, 100, 100);
    return hedge;
  }
  // Each order `leg` places fills whole at its price at the first look.
  void fill_each_order(FakeOrderDao& leg, std::string prefix) {
    leg.on_place = [&leg, prefix, n = 0](const OrderIntent& intent) mutable {
      const std::string id = prefix + std::to_string(++n);
      Order done = support::fake_order_dao::order_with(Json(id), "closed");
      done.price = intent.price;
      done.filled = number(intent.amount);
      done.average_price = intent.price;
      done.side = intent.side == Side::buy ? "buy" : "sell";
      leg.order_replies.push_back(done);
      return support::fake_order_dao::order_with(Json(id));
    };
  }
  struct Placed {
    Side side;
    bool reduce_only;
    double amount;
    bool operator==(const Placed&) const = default;
  };
  static std::vector<Placed> placed_on(const FakeOrderDao& leg) {
    std::vector<Placed> out;
    for (const OrderIntent& intent : leg.placed) out.push_back({intent.side, intent.reduce_only, number(intent.amount)});
    return out;
  }
  std::vector<std::string> host_keys(std::initializer_list<const char*> wanted) const {
    std::vector<std::string> out;
    for (const auto& sent : channel->logs) {
      const std::string key = sent.data.value("log_key", "");
      for (const char* w : wanted) {
        if (key == w) out.push_back(key);
      }
    }
    return out;
  }
};

TEST_F(HedgingRoundTest, AnOpeningSellsThePrimaryAndBuysThePerpetualForItsFill) {
  const auto hedge = round_hedge();
  run(hedge->open_high(100, 100, 0.01));
  advance(12);
  ASSERT_EQ(hedge->primary_results.size(), 1u);
  EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::sell, false, 1}}));
  EXPECT_EQ(placed_on(*future_dao), (std::vector<Placed>{{Side::buy, false, 1}}));
  const auto& p = hedge->primary.high;
  const auto& s = hedge->secondary.high;
  EXPECT_EQ(p.open_sheet, 1);
  EXPECT_EQ(p.sheet, 1);
  EXPECT_EQ(s.open_sheet, 1);
  EXPECT_GT(p.open_price.value_or(0), 0);
  EXPECT_EQ(host_keys({"openStart", "tradingOpenFinish"}),
            (std::vector<std::string>{"openStart", "tradingOpenFinish", "tradingOpenFinish"}));
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish"}));
  EXPECT_FALSE(hedge->order_locked());
}

// The spread re-check before an order: a "maker" leg is refused, its line to
// the host; any other price type goes out all the same (its watch cancels it
// once the spread has gone back).
TEST_F(HedgingRoundTest, TheSpreadReCheckRefusesAMakerOrderOnceTheRatioWentBack) {
  for (const std::string price_type : {"maker", "over"}) {
    SCOPED_TRACE(price_type);
    const auto hedge = round_hedge();
    dao->placed.clear();
    future_dao->placed.clear();
    channel->logs.clear();
    hedge->primary.price_type = price_type;
    hedge->high_open_ratio = 0.005;
    run(hedge->open_high(100, 100, 0.01));
    drain();
    const bool maker = price_type == "maker";
    EXPECT_EQ(dao->placed.empty(), maker);
    EXPECT_EQ(future_dao->placed.empty(), maker);
    const std::vector<Json> refused = logs_of("ratioHigh");
    if (!maker) {
      EXPECT_TRUE(refused.empty());
      continue;
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["params"], (Json{{"limit_ratio", "1.0"}, {"now_ratio", "0.5"}}));
  }
}

TEST_F(HedgingRoundTest, AClosingRunContinuesFromTheLastRecordAndClosesItOut) {
  const auto opening = round_hedge();
  run(opening->open_high(100, 100, 0.01));
  run(opening->send_info());
  Json record = channel->of_type("info").back();
  record["op"] = "close";
  channel->logs.clear();
  dao->placed.clear();
  future_dao->placed.clear();
  const auto closing = ready_hedge<RoundHedge>(record, true);
  EXPECT_EQ(closing->primary.high.open_sheet, 1);
  EXPECT_EQ(closing->primary.high.now_open_sheet, 1);
  closing->core.run_state = true;
  closing->high_close_ratio = 0.0;
  set_books(100, 100, 100, 100);
  run(closing->close_high(100, 100, 0.002));
  EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::buy, true, 1}}));
  EXPECT_EQ(placed_on(*future_dao), (std::vector<Placed>{{Side::sell, true, 1}}));
  const auto& p = closing->primary.high;
  EXPECT_EQ(p.close_sheet, 1);
  EXPECT_GT(p.close_price.value_or(0), 0);
  // Closed out: both legs' open books go back to 0, the run's totals stay.
  EXPECT_EQ(p.open_sheet, 0);
  EXPECT_EQ(closing->secondary.high.open_sheet, 0);
  EXPECT_EQ(p.now_open_sheet, 1);
  EXPECT_EQ(host_keys({"closeStart", "tradingCloseFinish"}),
            (std::vector<std::string>{"closeStart", "tradingCloseFinish", "tradingCloseFinish"}));
}

TEST_F(HedgingRoundTest, ALostPlacementAnswerIsLookedUpNotPlacedAgain) {
  const auto hedge = round_hedge();
  // The spot placement's answer carries only the client id; the look-up finds it filled.
  dao->on_place = [this](const OrderIntent& intent) {
    Order found = support::fake_order_dao::order_with(Json("s1"), "closed");
    found.price = intent.price;
    found.filled = number(intent.amount);
    found.average_price = intent.price;
    found.side = "sell";
    dao->client_id_replies.push_back(found);
    dao->order_replies.push_back(found);
    return std::optional<Order>(support::fake_order_dao::order_with_client_id("lost-1"));
  };
  run(hedge->open_high(100, 100, 0.01));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(future_dao->placed.size(), 1u);
  EXPECT_EQ(placed_on(*future_dao), (std::vector<Placed>{{Side::buy, false, 1}}));
  EXPECT_EQ(hedge->primary.high.open_sheet, 1);
  EXPECT_EQ(hedge->secondary.high.open_sheet, 1);
}

// An answer that stays unknown: the leg keeps asking after the order by its
// client id and places nothing more, the perpetual is not ordered meanwhile,
// and a stop ends the round with the leg's error, still one order and no hedge.
TEST_F(HedgingRoundTest, AnAnswerThatStaysUnknownGetsNoSecondOrderNorAHedge) {
  const auto hedge = round_hedge();
  dao->on_place = [](const OrderIntent&) {
    return std::optional<Order>(support::fake_order_dao::order_with_client_id("lost-1"));
  };
  bool done = false;
  in_background(hedge->open_high(100, 100, 0.01), done);
  advance(60);
  EXPECT_FALSE(done);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(future_dao->placed.empty());
  EXPECT_GT(dao->count("by_client_id"), 1u) << "still asking";
  // The stop ends the search; the bounded rounds of look-ups that follow
  // find nothing either.
  run(hedge->close_process(nullptr));
  advance(60);
  ASSERT_TRUE(done);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(future_dao->placed.empty());
  EXPECT_TRUE(hedge->process_error);
  EXPECT_EQ(hedge->primary.high.open_sheet, 0);
}

// The engine's leg loops check the funds before each order, but only a
// "maker" leg heeds a refusal: with nothing filled it ends, its line to the
// host; a "limit" or "over" order goes out all the same (the exchange has the
// last word). Only the margin leg's buy-back repays with its fill, and an
// opening's coins are rounded down to the pair's step.
TEST_F(HedgingRoundTest, OnlyAMakerLegHeedsAFundsRefusalAndOnlyTheBuyBackRepays) {
  struct Case {
    const char* name;
    bool close;
    const char* price_type;
    std::vector<double> placed;
  };
  const std::vector<Case> cases{
      {"sale without the coin, limit", false, "limit", {0.12345}},
      {"sale without the coin, over", false, "over", {0.12345}},
      {"sale without the coin, maker", false, "maker", {}},
      {"buy-back without the quote, limit", true, "limit", {0.12345}},
      {"buy-back without the quote, maker", true, "maker", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = round_hedge(c.close);
    dao->placed.clear();
    channel->logs.clear();
    if (c.close) {
      set_free_balance(0, 10);
    } else {
      set_free_balance(10000, 0);
    }
    const Json result =
        c.close ? run(hedge->margin_close(order, Json(100.0), Json(0.12345), std::nullopt, c.price_type))
                : run(hedge->margin_open(order, Json(100.0), Json(0.123456789), std::nullopt, c.price_type));
    drain();
    std::vector<double> placed;
    for (const OrderIntent& intent : dao->placed) {
      placed.push_back(number(intent.amount));
      EXPECT_EQ(intent.auto_repay, c.close);
    }
    EXPECT_EQ(placed, c.placed);
    EXPECT_DOUBLE_EQ(number(result["sheet"]), c.placed.empty() ? 0 : c.placed[0]);
    // The maker's refusal reaches the host; the others' only the local log.
    std::size_t refusals = 0;
    for (const auto& sent : channel->logs) {
      if (sent.data.value("log_type", "") == "log" && sent.data.value("log_key", "").find("alance") != std::string::npos) {
        ++refusals;
      }
    }
    EXPECT_EQ(refusals, c.placed.empty() ? 1u : 0u);
    EXPECT_TRUE(hedge->run_state());
  }
}

}  // namespace
