// The spread check of the engine binary's arbitrage against the simulated
// exchange: its hit records and the count of passes in a row, both ways of
// naming the legs, a maker leg withdrawn when the spread reverts, stale
// books, funding conditions and the live parameter change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbSpread : public ArbEndToEnd {
 protected:
  std::string refused() {
    std::string out;
    for (const auto& r : exchange().refusals()) out += std::to_string(r.code) + " " + r.message + "; ";
    return out;
  }
  bool untouched(const Legs& l) {
    return orders_of(exchange(), l.swap).empty() && orders_of(exchange(), l.spot).empty();
  }
};

// The spread must hold for `number` passes in a row: each pass sends a hit
// with its count, the opening starts after the last one, and its spread line
// tells the ratio. No funding condition: no "feeRate".
TEST_F(ArbSpread, HitsAreCountedUpToTheNumberBeforeTheOpeningStarts) {
  const Legs l = legs("arbhits", 100);
  exchange().set_price(l.swap.identifier, 102);
  const std::size_t from = host().frame_count();
  start(l, cycle_params(l, Json{{"number", 3}}));
  const Json opened = wait_log(l, "openStart", from);
  ASSERT_FALSE(opened.is_null()) << holdings(l);
  const std::vector<Json> hits = logs(l, "ratio", from);
  ASSERT_GE(hits.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json params = hits[i].value("params", Json::object());
    EXPECT_EQ(params.value("now_number", Json()), static_cast<int>(i) + 1) << text(hits[i]);
    EXPECT_EQ(figure(params, "limit_number"), 3) << text(hits[i]);
    EXPECT_TRUE(params.value("ratio", Json()).is_string()) << text(hits[i]);
    // The perpetual's best bid over the spot's best ask, in percent.
    EXPECT_GT(figure(params, "ratio"), 1) << text(hits[i]);
    EXPECT_LT(figure(params, "ratio"), 2.5) << text(hits[i]);
    EXPECT_FALSE(params.contains("feeRate")) << text(hits[i]);
  }
  EXPECT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
}

// A spread exactly at the opening ratio opens and one exactly at the closing
// ratio closes; a tick short of either does nothing. The books are set: the
// ratios are the perpetual's best bid (to open) or ask (to close) over the
// spot pair's best ask or bid.
TEST_F(ArbSpread, TheRatiosAreMetInclusively) {
  const Legs clock = start_clock("arbedgeclock");
  const Legs exact = legs("arbedgeexact", 100);
  const Legs short_of = legs("arbedgeshort", 100);
  const auto books = [&](const Legs& l, double spot_bid, double spot_ask, double swap_bid, double swap_ask) {
    exchange().set_book(l.spot.identifier, spot_bid, spot_ask);
    exchange().set_book(l.swap.identifier, swap_bid, swap_ask);
    exchange().set_price(l.swap.identifier, (swap_bid + swap_ask) / 2);
  };
  books(exact, 99.99, 100.00, 101.00, 101.02);     // 101.00 / 100.00 - 1 = 1 %
  books(short_of, 99.99, 100.00, 100.99, 101.01);  // 0.99 %
  start(exact, cycle_params(exact));
  start(short_of, cycle_params(short_of));
  EXPECT_TRUE(eventually([&] { return both_worth(exact, 500); })) << holdings(exact);
  ASSERT_TRUE(passes_go_by(clock));
  EXPECT_TRUE(untouched(short_of)) << holdings(short_of);
  books(short_of, 99.99, 100.00, 101.00, 101.02);
  EXPECT_TRUE(eventually([&] { return both_worth(short_of, 500); })) << holdings(short_of);

  books(exact, 100.00, 100.02, 100.48, 100.50);     // 100.50 / 100.00 - 1 = 0.5 %
  books(short_of, 100.00, 100.02, 100.49, 100.51);  // 0.51 %
  EXPECT_TRUE(eventually([&] { return flat(exact); })) << holdings(exact);
  ASSERT_TRUE(passes_go_by(clock));
  EXPECT_TRUE(both_worth(short_of, 500)) << holdings(short_of);
  for (const Legs* l : {&exact, &short_of}) {
    stop(*l, Json{{"sellWhenStopped", "1"}});
    EXPECT_TRUE(flat(*l)) << holdings(*l);
    exchange().clear_book(l->spot.identifier);
    exchange().clear_book(l->swap.identifier);
  }
  stop(clock);
}

// Named the other way round (the spot leg primary and buying, the perpetual
// secondary and selling) the strategy trades the same legs: its ratios are
// the spot price over the perpetual's, so it opens at or below -1 % and
// closes at or above -0.5 %.
TEST_F(ArbSpread, TheLegsNamedTheOtherWayRoundOpenAndCloseTheSame) {
  const Legs l = legs("arbswapped", 100);
  exchange().set_price(l.swap.identifier, 102);
  const std::size_t from = host().frame_count();
  start(l, named_the_other_way(cycle_params(l, Json{{"openRatio", -0.01}, {"closeRatio", -0.005}})));
  ASSERT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  const Json hit = wait_log(l, "ratio", from);
  ASSERT_FALSE(hit.is_null());
  EXPECT_LT(figure(hit.value("params", Json::object()), "ratio"), -1) << text(hit);
  // The legs keep their roles in the record: the spot leg is the primary one.
  const Json booked = wait_info(l, [&](const Json& r) { return books_holdings(r, short_size(l), coins(l), true); });
  EXPECT_FALSE(booked.is_null()) << holdings(l) << " " << text(last_info(l));
  exchange().set_price(l.swap.identifier, 100);
  EXPECT_TRUE(eventually([&] { return flat(l); })) << holdings(l);
  stop(l);
}

// A maker leg rests one tick inside the book; when the spread falls back
// below the opening ratio it is withdrawn with the reason of the direction:
// "ratioHigh" as the legs are named (the opening wants the perpetual over
// spot higher than its limit, in percent), "ratioLow" named the other way
// round (it wants spot over the perpetual lower than its limit). The other
// leg follows for what the maker leg filled, and for nothing when it filled
// nothing. The perpetual's book is set apart from its last trade, so the
// resting sell is not filled by the trades the exchange publishes.
TEST_F(ArbSpread, AMakerLegIsWithdrawnWhenTheSpreadRevertsAndTheOtherFollowsForItsFill) {
  struct Case {
    const char* name;
    double filled_sheets;
    bool other_way;
    const char* reason;
    const char* limit_ratio;
  };
  const std::vector<Case> cases = {
      {"arbmakernone", 0, false, "ratioHigh", "1.0"},
      {"arbmakerpart", 20, false, "ratioHigh", "1.0"},
      {"arbmakerlow", 20, true, "ratioLow", "-1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Legs l = legs(c.name, 100);
    exchange().set_price(l.swap.identifier, 101.9);
    exchange().set_book(l.swap.identifier, 101.9, 102.1);
    const std::size_t from = host().frame_count();
    Json params =
        arb_params(l, Json{{"openRatio", 0.01}, {"closeRatio", -0.5}, {"oneTrade", 1000}}, Json{{"priceType", "maker"}});
    if (c.other_way) {
      params = named_the_other_way(params);
      params["openRatio"] = -0.01;
      params["closeRatio"] = 0.5;
    }
    start(l, params);
    ASSERT_TRUE(eventually([&] { return orders_of(exchange(), l.swap, true).size() == 1; }))
        << holdings(l) << " told " << told(l, from);
    const SimOrder maker = orders_of(exchange(), l.swap, true).front();
    EXPECT_EQ(maker.side, "sell");
    EXPECT_EQ(maker.type, "limit_maker");
    EXPECT_DOUBLE_EQ(maker.price, 101.91);
    EXPECT_TRUE(orders_of(exchange(), l.spot).empty()) << "the other leg waits for the maker leg: " << holdings(l);
    if (c.filled_sheets > 0) ASSERT_TRUE(exchange().fill_order(maker.id, c.filled_sheets));

    exchange().set_price(l.swap.identifier, 99.9);
    exchange().set_book(l.swap.identifier, 99.9, 100.1);
    const Json withdrawn = wait_log(l, c.reason, from);
    ASSERT_FALSE(withdrawn.is_null()) << holdings(l) << " told " << told(l, from);
    EXPECT_EQ(withdrawn.value("params", Json::object()).value("limit_ratio", Json()), c.limit_ratio)
        << text(withdrawn);
    EXPECT_TRUE(eventually([&] { return orders_of(exchange(), l.swap, true).empty(); })) << holdings(l);
    EXPECT_FALSE(exchange().order(maker.id)->is_open());
    EXPECT_NEAR(short_size(l), -c.filled_sheets, 1e-9) << holdings(l);
    // The spot leg buys the value the filled sheets (0.1 coin each) were sold for.
    const double hedge = c.filled_sheets * support::future_grid_e2e::CONTRACT_VALUE * maker.price;
    ASSERT_TRUE(eventually([&] { return std::abs(coins(l) * 100 - hedge) <= 0.01 * hedge; })) << holdings(l);
    EXPECT_EQ(orders_of(exchange(), l.spot).size(), c.filled_sheets > 0 ? 1u : 0u) << holdings(l);
    stop(l, Json{{"sellWhenStopped", "1"}});
    EXPECT_TRUE(flat(l)) << holdings(l);
    exchange().clear_book(l.swap.identifier);
  }
}

// A book older than the limit stops the counting: one "depth_update_timeout"
// per stale spell however long it lasts, one "depth_update_recover" once it
// is fresh again, and nothing opens meanwhile.
TEST_F(ArbSpread, AStaleBookIsToldOncePerSpellAndOpensNothing) {
  const Legs clock = start_clock("arbstaleclock");
  const Legs l = legs("arbstale", 100);
  start(l, cycle_params(l));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());
  for (int spell = 0; spell < 2; ++spell) {
    SCOPED_TRACE(spell);
    const std::size_t from = host().frame_count();
    exchange().freeze_book(l.swap.identifier, exchange().now_ms() - 60000);
    ASSERT_FALSE(wait_log(l, "depth_update_timeout", from).is_null());
    exchange().set_price(l.swap.identifier, 102);
    ASSERT_TRUE(passes_go_by(clock, 5));
    EXPECT_EQ(logs(l, "depth_update_timeout", from).size(), 1u);
    EXPECT_TRUE(logs(l, "ratio", from).empty());
    EXPECT_TRUE(logs(l, "depth_update_recover", from).empty());
    EXPECT_TRUE(untouched(l)) << holdings(l);
    exchange().set_price(l.swap.identifier, 100);
    exchange().unfreeze_book(l.swap.identifier);
    ASSERT_FALSE(wait_log(l, "depth_update_recover", from).is_null());
    ASSERT_TRUE(passes_go_by(clock, 3));
    EXPECT_EQ(logs(l, "depth_update_recover", from).size(), 1u);
    EXPECT_EQ(logs(l, "depth_update_timeout", from).size(), 1u);
  }
  EXPECT_TRUE(untouched(l)) << holdings(l);
  stop(l);
  stop(clock);
}

// The funding condition joins the spread: with "and" both must hold, with
// "or" either. The hits then carry the funding rate in percent. (No case
// closes before its stop.)
TEST_F(ArbSpread, AFundingConditionJoinsTheSpreadByItsOperator) {
  struct Case {
    const char* name;
    double perpetual_price;
    const char* op;
    double threshold;
    bool opens;
  };
  // The perpetual's funding rate is 0.0001 (0.01 %) throughout.
  const std::vector<Case> cases = {
      {"arbfundand", 102, "and", 0.00005, true},
      {"arbfundandlow", 102, "and", 0.0005, false},
      {"arbfundor", 100, "or", 0.00005, true},
      {"arbfundorlow", 100, "or", 0.0005, false},
  };
  const Legs clock = start_clock("arbfundclock");
  std::vector<Legs> all;
  const std::size_t from = host().frame_count();
  for (const Case& c : cases) {
    const Legs l = legs(c.name, 100);
    exchange().set_funding(l.swap.identifier, 0.0001);
    exchange().set_price(l.swap.identifier, c.perpetual_price);
    start(l, cycle_params(l, Json{{"closeRatio", -0.5},
                                  {"openOperator", c.op},
                                  {"openFeeRate", c.threshold},
                                  {"openFeeOperator", "gt"}}));
    all.push_back(l);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].opens) continue;
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(eventually([&] { return both_worth(all[i], 500); })) << holdings(all[i]);
    const Json hit = wait_log(all[i], "ratio", from);
    ASSERT_FALSE(hit.is_null());
    EXPECT_EQ(hit.value("params", Json::object()).value("feeRate", Json()), "0.01") << text(hit);
  }
  ASSERT_TRUE(passes_go_by(clock, 3));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].opens) continue;
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(untouched(all[i])) << holdings(all[i]);
    EXPECT_TRUE(logs(all[i], "ratio", from).empty());
  }
  for (const Legs& l : all) stop(l, Json{{"sellWhenStopped", "1"}});
  for (const Legs& l : all) EXPECT_TRUE(flat(l)) << holdings(l);
  stop(clock);
}

// A reset applies what it carries (an empty funding rate and operator
// included) and the next pass trades on it; a reset with a bad value is
// refused and changes nothing.
TEST_F(ArbSpread, AResetIsAppliedWholeOrNotAtAll) {
  const Legs clock = start_clock("arbresetclock");
  const Legs l = legs("arbreset", 100);
  exchange().set_price(l.swap.identifier, 102);
  start(l, cycle_params(l, Json{{"openRatio", 0.05}, {"openOperator", "and"}, {"openFeeRate", 0.5},
                                {"openFeeOperator", "gt"}}));
  ASSERT_FALSE(wait_info(l, [](const Json&) { return true; }).is_null());

  struct Bad {
    Json params;
    const char* key;
  };
  const std::vector<Bad> bad = {
      {Json{{"openRatio", 0.01}, {"number", 0.5}}, "number"},
      {Json{{"openRatio", 0.01}, {"oneTrade", 0}}, "oneTrade"},
      {Json{{"openRatio", 0.01}, {"openOperator", "xor"}}, "openOperator"},
      {Json{{"openRatio", 0.01}, {"openFeeRate", "abc"}}, "openFeeRate"},
      {Json{{"openRatio", 0.01}, {"primary", Json{{"priceType", "cheap"}}}}, "primary.priceType"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.key);
    const Json answer = send(command("reset", l.spot.strategy_id, b.params));
    EXPECT_NE(answer.value("success", Json()), true) << text(answer);
    EXPECT_NE(text(answer).find(b.key), std::string::npos) << text(answer);
  }
  ASSERT_TRUE(passes_go_by(clock, 3));
  EXPECT_TRUE(untouched(l)) << "a refused reset changed the opening ratio: " << holdings(l);

  const std::size_t from = host().frame_count();
  const Json answer = send(command("reset", l.spot.strategy_id,
                                   Json{{"openRatio", 0.01}, {"openOperator", ""}, {"openFeeRate", ""}, {"number", 2}}));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  EXPECT_TRUE(eventually([&] { return both_worth(l, 500); })) << holdings(l);
  const Json info = wait_info(
      l, [](const Json& r) { return r.value("openRatio", Json()) == "0.01" && r.value("number", Json()) == "2.0"; },
      from);
  EXPECT_FALSE(info.is_null()) << text(last_info(l));
  EXPECT_EQ(info.value("openOperator", Json()), "") << text(info);
  EXPECT_EQ(info.value("openFeeRate", Json()), "") << text(info);
  for (const Json& report : status_reports(host(), l.spot.strategy_id, from)) {
    EXPECT_NE(report.value("status", Json()), "processError") << "the reset strategy runs on: " << text(report);
  }
  stop(l, Json{{"sellWhenStopped", "1"}});
  EXPECT_TRUE(flat(l)) << holdings(l);
  stop(clock);
}

}  // namespace
