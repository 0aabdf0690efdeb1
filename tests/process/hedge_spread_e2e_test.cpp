// The margin hedge's spread loop and settings through the engine binary on
// the simulated exchange: the status record, a "ratio" frame each pass, hit
// records and their count, strict thresholds, the order prices each price
// type gives, stale books, funding conditions, the live reset and a leg
// moved to the pair its symbol names.
//
// The books are set on both legs, so each ratio is known to the digit: in
// the high direction the opening ratio is the margin pair's best bid over
// the perpetual's best ask, less 1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/hedge_e2e.h"
#include "support/hedge_record_keys.h"

namespace {

using lib::Json;
using namespace support::strategy_e2e;
using support::hedge_e2e::HedgeEndToEnd;
using support::hedge_e2e::HedgeLegs;
using support::hedge_record::keys_of;
using support::hedge_record::LEG_KEYS;
using support::hedge_record::RECORD_KEYS;

class HedgeSpread : public HedgeEndToEnd {
 protected:
  // Both legs' best bid and ask. The margin pair last traded at its bid and
  // the perpetual at its ask, so that an order resting inside either book
  // is not reached by the trades the exchange publishes.
  void books(const HedgeLegs& l, double margin_bid, double margin_ask, double swap_bid, double swap_ask) {
    exchange().set_book(l.margin.identifier, margin_bid, margin_ask);
    exchange().set_book(l.swap.identifier, swap_bid, swap_ask);
    exchange().set_price(l.margin.identifier, margin_bid);
    exchange().set_price(l.swap.identifier, swap_ask);
  }
  void clear_books(const HedgeLegs& l) {
    exchange().clear_book(l.margin.identifier);
    exchange().clear_book(l.swap.identifier);
  }

  // The spread frames of each pass ({"ratio": ...}, no log key).
  std::vector<Json> ratio_frames(const HedgeLegs& l, std::size_t from) {
    std::vector<Json> out;
    for (const Json& frame : frames_of(host(), l.margin.strategy_id, "log", "ratio", from)) {
      if (!frame.contains("log_key")) out.push_back(frame);
    }
    return out;
  }
  // Waits until `passes` more spread frames came after frame `from`.
  bool passes_go_by(const HedgeLegs& l, std::size_t passes = 3) {
    const std::size_t from = host().frame_count();
    return eventually([&] { return ratio_frames(l, from).size() >= passes; });
  }
  std::vector<Json> logs(const HedgeLegs& l, const char* key, std::size_t from) {
    return keyed_logs(host(), l.margin.strategy_id, key, from);
  }
  bool untouched(const HedgeLegs& l) {
    return margin_orders(l).empty() && orders_of(exchange(), l.swap).empty();
  }
  std::string holdings(const HedgeLegs& l) {
    return "margin: " + describe(exchange(), margin_wallet(l.margin)) + " swap: " + describe(exchange(), l.swap) +
           " borrowed " + std::to_string(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed);
  }
  Json first_info(const HedgeLegs& l, std::size_t from) {
    return wait_record(host(), l.margin.strategy_id, "info", [](const Json&) { return true; }, from);
  }

  // The start parameters with budgets for many rounds, so that the hedge
  // does not end on its own while a case watches it.
  static Json lasting(const HedgeLegs& l, const Json& changes = Json::object()) {
    Json out = params(l);
    out["total_trade"] = 4000;
    out["primary"]["total_trade"] = 2000;
    out["secondary"]["total_trade"] = 2000;
    return with(std::move(out), changes);
  }

  static Json with(Json params, const Json& changes) {
    for (const auto& item : changes.items()) params[Json::json_pointer(item.key())] = item.value();
    return params;
  }
};

// The record the host keeps to resume a hedge: the start keys in order, the
// legs' figures in order, the operation and the funding settings as text.
TEST_F(HedgeSpread, TheStatusRecordCarriesTheStartKeysInOrder) {
  const HedgeLegs l = legs("hsinfo", 100);
  const std::size_t from = host().frame_count();
  start(l.margin, with(params(l), Json{{"/open_ratio", 0.05},
                                        {"/number", 2},
                                        {"/openOperator", "and"},
                                        {"/openFeeRate", 0.001},
                                        {"/openFeeOperator", "lt"},
                                        {"/closeOperator", "or"},
                                        {"/closeFeeRate", ""},
                                        {"/closeFeeOperator", "gt"}}));
  const Json record = first_info(l, from);
  ASSERT_FALSE(record.is_null()) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(keys_of(record), RECORD_KEYS) << text(record);
  // The funding rates as text: a number's own, "" when given empty.
  const std::vector<std::pair<const char*, Json>> figures = {
      {"op", "open"},          {"number", 2},        {"open_ratio", 0.05},     {"trade", 100},
      {"total_trade", 200},    {"openOperator", "and"}, {"openFeeRate", "0.001"}, {"openFeeOperator", "lt"},
      {"closeOperator", "or"}, {"closeFeeRate", ""},  {"closeFeeOperator", "gt"},
      // The margin hedge sizes both legs on the coin.
      {"is_equal_amount", true}};
  for (const auto& [key, value] : figures) EXPECT_EQ(record[key], value) << key;
  EXPECT_TRUE(record["updateTime"].is_string());
  for (const char* leg : {"primary", "secondary"}) EXPECT_EQ(keys_of(record[leg]), LEG_KEYS) << leg;
  const Json& primary = record["primary"];
  EXPECT_EQ(primary["identifier"], l.margin.identifier);
  // Without its own "checkSymbol" a leg watches the symbol of its pair.
  EXPECT_EQ(primary["checkSymbol"], "HSINFOUSDT");
  EXPECT_EQ(primary["api_key_id"], l.margin.key);
  EXPECT_EQ(primary["side"], "ask");
  EXPECT_EQ(primary["trade_type"], "margin");
  EXPECT_EQ(primary["price_type"], "market");
  EXPECT_EQ(primary["total_trade"], 100);
  const Json& secondary = record["secondary"];
  EXPECT_EQ(secondary["identifier"], l.swap.identifier);
  EXPECT_EQ(secondary["checkSymbol"], "HSINFOUSDT");
  EXPECT_EQ(secondary["side"], "bid");
  EXPECT_EQ(secondary["leverage"], 2);
  EXPECT_TRUE(secondary["trade_type"].is_null());
  EXPECT_TRUE(secondary["over"].is_null());
  EXPECT_EQ(secondary["open_trade"], 0);
  EXPECT_EQ(secondary["close_sheet"], 0);
  stop(l.margin);
}

// Each pass sends the spread as a "ratio" frame, whether or not it is a hit.
// A spread equal to the opening ratio is no hit; above it, each pass sends a
// hit with its count up to `number`, the opening starts after the last one,
// and no hit beyond `number` is sent while the spread holds.
TEST_F(HedgeSpread, ASpreadAboveTheRatioIsCountedUpToTheNumberAndOneEqualToItIsNoHit) {
  const HedgeLegs l = legs("hshits", 100);
  books(l, 101.00, 101.02, 99.98, 100.00);  // 101.00 / 100.00 - 1 = 1 %, the opening ratio
  const std::size_t from = host().frame_count();
  start(l.margin, lasting(l, Json{{"/number", 3}}));
  ASSERT_FALSE(first_info(l, from).is_null()) << strategy_frames(l.margin.strategy_id, from);
  ASSERT_TRUE(passes_go_by(l, 4));
  const std::vector<Json> equal = ratio_frames(l, from);
  ASSERT_FALSE(equal.empty());
  for (const Json& frame : equal) EXPECT_EQ(frame.value("ratio", Json()), "1.0") << text(frame);
  // No funding condition is set, but the perpetual leg's rate is shown.
  EXPECT_EQ(equal.back().value("feeRate", Json()), "0.01") << text(equal.back());
  EXPECT_TRUE(logs(l, "ratio", from).empty()) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_TRUE(untouched(l)) << holdings(l);

  const std::size_t above = host().frame_count();
  books(l, 101.10, 101.12, 99.98, 100.00);  // 1.1 %
  const Json opened = wait_user_log(host(), l.margin.strategy_id, "openStart", above);
  ASSERT_FALSE(opened.is_null()) << strategy_frames(l.margin.strategy_id, above);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.swap).empty(); })) << holdings(l);
  ASSERT_TRUE(passes_go_by(l, 3));
  const std::vector<Json> hits = logs(l, "ratio", above);
  ASSERT_EQ(hits.size(), 3u) << strategy_frames(l.margin.strategy_id, above);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Json hit = hits[i].value("params", Json::object());
    EXPECT_EQ(hit.value("now_number", Json()), static_cast<int>(i) + 1) << text(hits[i]);
    EXPECT_EQ(hit.value("limit_number", Json()), 3) << text(hits[i]);
    EXPECT_EQ(hit.value("ratio", Json()), "1.1") << text(hits[i]);
    // Without a funding condition a hit carries no rate.
    EXPECT_FALSE(hit.contains("feeRate")) << text(hits[i]);
  }
  for (const Json& frame : ratio_frames(l, above)) {
    const std::string ratio = frame.value("ratio", Json("")).get<std::string>();
    EXPECT_TRUE(ratio == "1.0" || ratio == "1.1") << text(frame);
  }
  stop(l.margin);
  clear_books(l);
}

// Named the other way round (the perpetual primary and buying, the margin
// pair secondary and selling) the hedge runs in the low direction: its
// opening ratio is the perpetual's best ask over the margin pair's best bid,
// less 1, and it must fall below the (negative) threshold; equal is no hit.
// The opening then borrows and sells on the margin pair and buys the
// perpetual for the same coin.
TEST_F(HedgeSpread, InTheLowDirectionTheRatioMustFallBelowTheThreshold) {
  const HedgeLegs l = legs("hslow", 100);
  books(l, 101.00, 101.02, 99.97, 99.99);  // 99.99 / 101.00 - 1 = -1 %, the opening ratio
  Json p = lasting(l, Json{{"/open_ratio", -0.01}, {"/number", 2}});
  std::swap(p["primary"], p["secondary"]);
  p["primary"]["side"] = "bid";
  p["secondary"]["side"] = "ask";
  const std::size_t from = host().frame_count();
  start(l.margin, p);
  const Json record = first_info(l, from);
  ASSERT_FALSE(record.is_null()) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(record["primary"]["identifier"], l.swap.identifier);
  EXPECT_EQ(record["secondary"]["trade_type"], "margin");
  ASSERT_TRUE(passes_go_by(l, 4));
  const std::vector<Json> equal = ratio_frames(l, from);
  ASSERT_FALSE(equal.empty());
  for (const Json& frame : equal) EXPECT_EQ(frame.value("ratio", Json()), "-1.0") << text(frame);
  EXPECT_TRUE(logs(l, "ratio", from).empty()) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_TRUE(untouched(l)) << holdings(l);

  const std::size_t below = host().frame_count();
  books(l, 101.10, 101.12, 99.97, 99.99);  // 99.99 / 101.10 - 1 = -1.1 %
  ASSERT_TRUE(eventually([&] {
    return exchange().position(l.swap.identifier, "both", l.swap.key).size > 0 &&
           !margin_orders(l).empty();
  })) << holdings(l) << strategy_frames(l.margin.strategy_id, below);
  const std::vector<Json> hits = logs(l, "ratio", below);
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].value("params", Json::object()).value("ratio", Json()), "-1.1") << text(hits[0]);
  EXPECT_EQ(hits[1].value("params", Json::object()).value("now_number", Json()), 2) << text(hits[1]);
  stop(l.margin);
  clear_books(l);
  // One round's coin on both legs: what was sold on margin is held long.
  double sold = 0;
  for (const SimOrder& o : margin_orders(l)) {
    if (o.side == "sell") sold += o.filled;
  }
  const double long_coin = exchange().position(l.swap.identifier, "both", l.swap.key).size * 0.1;
  EXPECT_GT(sold, 0) << holdings(l);
  EXPECT_NEAR(sold, long_coin, 1e-9) << holdings(l);
}

// The price each leg is sent at follows the price types: with the margin leg
// resting (its "maker" is a limit order) both legs take the prices of the
// margin pair's side, its best bid and a tick, and the perpetual's best ask;
// with the perpetual resting it goes first, one tick under its best ask,
// and the margin leg follows at its best bid for what the perpetual bought.
TEST_F(HedgeSpread, TheRestingLegIsPricedInsideTheBookByTheLegsPriceTypes) {
  struct Case {
    const char* name;
    const char* margin_type;
    const char* swap_type;
    const char* resting_leg;  // "margin" or "swap"
    const char* side;
    double price;
  };
  const std::vector<Case> cases = {
      {"hsprmargin", "maker", "market", "margin", "sell", 101.11},
      {"hsprswap", "market", "maker", "swap", "buy", 99.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    books(l, 101.10, 101.20, 99.90, 100.00);  // 1.1 %
    const std::size_t from = host().frame_count();
    start(l.margin, lasting(l, Json{{"/primary/price_type", c.margin_type}, {"/secondary/price_type", c.swap_type}}));
    const Market resting = std::string(c.resting_leg) == "margin" ? margin_wallet(l.margin) : l.swap;
    const Market other = std::string(c.resting_leg) == "margin" ? l.swap : margin_wallet(l.margin);
    ASSERT_TRUE(eventually([&] { return orders_of(exchange(), resting, true).size() == 1; }))
        << holdings(l) << strategy_frames(l.margin.strategy_id, from);
    const SimOrder order = orders_of(exchange(), resting, true).front();
    EXPECT_EQ(order.side, c.side);
    EXPECT_DOUBLE_EQ(order.price, c.price) << holdings(l);
    ASSERT_TRUE(passes_go_by(l, 2));
    EXPECT_TRUE(orders_of(exchange(), other).empty()) << "the other leg waits for the resting one: " << holdings(l);
    stop(l.margin);
    clear_books(l);
  }
}

// A book older than its limit is no pass: one "depth_update_timeout" per
// stale spell, the count of hits starts again, nothing opens, and one
// "depth_update_recover" comes once it is fresh again.
TEST_F(HedgeSpread, AStaleBookStopsTheCountingUntilItIsFreshAgain) {
  const HedgeLegs l = legs("hsstale", 100);
  books(l, 101.00, 101.02, 99.98, 100.00);  // 1 %: no hit
  start(l.margin, lasting(l, Json{{"/number", 2}}));
  ASSERT_FALSE(first_info(l, 0).is_null());
  ASSERT_TRUE(passes_go_by(l, 1));
  for (const Market* leg : {&l.swap, &l.margin}) {
    SCOPED_TRACE(leg->identifier);
    const std::size_t from = host().frame_count();
    exchange().freeze_book(leg->identifier, exchange().now_ms() - 60000);
    ASSERT_FALSE(wait_user_log(host(), l.margin.strategy_id, "depth_update_timeout", from).is_null())
        << strategy_frames(l.margin.strategy_id, from);
    books(l, 101.10, 101.12, 99.98, 100.00);  // 1.1 %, on a stale book
    ASSERT_TRUE(passes_go_by(l, 4));
    EXPECT_EQ(logs(l, "depth_update_timeout", from).size(), 1u);
    EXPECT_TRUE(logs(l, "ratio", from).empty()) << strategy_frames(l.margin.strategy_id, from);
    EXPECT_TRUE(logs(l, "depth_update_recover", from).empty());
    EXPECT_TRUE(untouched(l)) << holdings(l);
    books(l, 101.00, 101.02, 99.98, 100.00);
    exchange().unfreeze_book(leg->identifier);
    ASSERT_FALSE(wait_user_log(host(), l.margin.strategy_id, "depth_update_recover", from).is_null());
    ASSERT_TRUE(passes_go_by(l, 2));
    EXPECT_EQ(logs(l, "depth_update_recover", from).size(), 1u);
    EXPECT_EQ(logs(l, "depth_update_timeout", from).size(), 1u);
  }
  EXPECT_TRUE(untouched(l)) << holdings(l);
  stop(l.margin);
  clear_books(l);
}

// How old a book may be depends on where it came from: one from the market
// feed is stale after 5 s, any other after 10 s. Both perpetuals' books are
// kept 7 s old while the spread is a hit.
TEST_F(HedgeSpread, AMarketFeedsBookIsStaleSoonerThanAnyOther) {
  struct Case {
    const char* name;
    const char* source;
    bool stale;
  };
  const std::vector<Case> cases = {{"hsagemarket", "market", true}, {"hsageother", "", false}};
  std::vector<HedgeLegs> all;
  const std::size_t from = host().frame_count();
  for (const Case& c : cases) {
    const HedgeLegs l = legs(c.name, 100);
    exchange().set_book_source(l.swap.identifier, c.source);
    exchange().freeze_book(l.swap.identifier, exchange().now_ms() - 7000);
    books(l, 101.10, 101.12, 99.98, 100.00);  // 1.1 %
    start(l.margin, lasting(l));
    all.push_back(l);
  }
  const auto keep_aged = [&] {
    for (const HedgeLegs& l : all) exchange().freeze_book(l.swap.identifier, exchange().now_ms() - 7000);
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const HedgeLegs& l = all[i];
    if (cases[i].stale) {
      EXPECT_TRUE(eventually([&] {
        keep_aged();
        return !logs(l, "depth_update_timeout", from).empty() && ratio_frames(l, from).size() >= 4;
      })) << strategy_frames(l.margin.strategy_id, from);
      EXPECT_TRUE(untouched(l)) << holdings(l);
      EXPECT_TRUE(logs(l, "ratio", from).empty());
    } else {
      EXPECT_TRUE(eventually([&] {
        keep_aged();
        return !orders_of(exchange(), l.swap).empty();
      })) << holdings(l) << strategy_frames(l.margin.strategy_id, from);
      EXPECT_TRUE(logs(l, "depth_update_timeout", from).empty());
    }
  }
  for (const HedgeLegs& l : all) {
    stop(l.margin);
    exchange().unfreeze_book(l.swap.identifier);
    exchange().set_book_source(l.swap.identifier, "");
    clear_books(l);
  }
}

// The funding condition joins the spread: under "and" both must hold, under
// "or" either. The perpetual is the long leg, so its rate must stay under
// the threshold ("lt"); a rate whose funding time has passed is no measure.
// A hit then shows the rate in percent.
TEST_F(HedgeSpread, AFundingConditionJoinsTheSpreadByItsOperator) {
  struct Case {
    const char* name;
    double margin_bid;  // the perpetual's best ask is 100
    const char* op;
    double threshold;
    bool expired;
    bool opens;
  };
  // The perpetual's funding rate is 0.0001 (0.01 %) throughout.
  const std::vector<Case> cases = {
      {"hsfand", 101.10, "and", 0.0005, false, true},
      {"hsfandhigh", 101.10, "and", 0.00005, false, false},
      {"hsfandold", 101.10, "and", 0.0005, true, false},
      {"hsfor", 100.50, "or", 0.0005, false, true},
      {"hsforhigh", 100.50, "or", 0.00005, false, false},
  };
  std::vector<HedgeLegs> all;
  const std::size_t from = host().frame_count();
  for (const Case& c : cases) {
    const HedgeLegs l = legs(c.name, 100);
    books(l, c.margin_bid, c.margin_bid + 0.02, 99.98, 100.00);
    exchange().set_funding(l.swap.identifier, 0.0001, c.expired ? exchange().now_ms() - 60000 : 0);
    start(l.margin,
          lasting(l, Json{{"/openOperator", c.op}, {"/openFeeRate", c.threshold}, {"/openFeeOperator", "lt"}}));
    all.push_back(l);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].opens) continue;
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(eventually([&] { return !orders_of(exchange(), all[i].swap).empty(); })) << holdings(all[i]);
    const Json hit = wait_user_log(host(), all[i].margin.strategy_id, "ratio", from);
    ASSERT_FALSE(hit.is_null());
    EXPECT_EQ(hit.value("params", Json::object()).value("feeRate", Json()), "0.01") << text(hit);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].opens) continue;
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(passes_go_by(all[i], 3));
    EXPECT_TRUE(untouched(all[i])) << holdings(all[i]);
    EXPECT_TRUE(logs(all[i], "ratio", from).empty()) << strategy_frames(all[i].margin.strategy_id, from);
  }
  for (const HedgeLegs& l : all) {
    stop(l.margin);
    clear_books(l);
  }
}

// While the host cannot give the perpetual's funding rate there is nothing
// to measure: an "and" condition is never met, under "or" the spread alone
// makes the hits, and neither the spread frames nor the hits show a rate.
// (The failed read also marks the perpetual's access unhealthy for a while,
// which holds any opening back; only the counting is checked here.)
TEST_F(HedgeSpread, WithoutAFundingRateOnlyTheSpreadCounts) {
  struct Case {
    const char* name;
    const char* op;
    bool hits;
  };
  const std::vector<Case> cases = {{"hsnofundand", "and", false}, {"hsnofundor", "or", true}};
  SimFailure refused = failure(SimFault::order_not_exist, "fund_ratio");
  refused.lasting = 8000ms;
  const std::int64_t injected = exchange().now_ms();
  exchange().inject(refused);
  std::vector<HedgeLegs> all;
  const std::size_t from = host().frame_count();
  for (const Case& c : cases) {
    const HedgeLegs l = legs(c.name, 100);
    books(l, 101.10, 101.12, 99.98, 100.00);  // 1.1 %
    start(l.margin,
          lasting(l, Json{{"/openOperator", c.op}, {"/openFeeRate", 0.0005}, {"/openFeeOperator", "lt"}}));
    all.push_back(l);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const HedgeLegs& l = all[i];
    ASSERT_FALSE(wait_user_log(host(), l.margin.strategy_id, "getFundRatioFail", from).is_null());
    ASSERT_TRUE(passes_go_by(l, 4));
    const std::vector<Json> hits = logs(l, "ratio", from);
    if (cases[i].hits) {
      ASSERT_FALSE(hits.empty()) << strategy_frames(l.margin.strategy_id, from);
      EXPECT_EQ(hits[0].value("params", Json::object()).value("ratio", Json()), "1.1") << text(hits[0]);
      EXPECT_FALSE(hits[0].value("params", Json::object()).contains("feeRate")) << text(hits[0]);
    } else {
      EXPECT_TRUE(hits.empty()) << strategy_frames(l.margin.strategy_id, from);
      EXPECT_TRUE(untouched(l)) << holdings(l);
    }
    for (const Json& frame : ratio_frames(l, from)) EXPECT_FALSE(frame.contains("feeRate")) << text(frame);
  }
  for (const HedgeLegs& l : all) {
    stop(l.margin);
    clear_books(l);
    // What was borrowed and not sold is paid back at the stop.
    double sold = 0;
    for (const SimOrder& o : margin_orders(l)) sold += o.filled;
    EXPECT_NEAR(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, sold, 1e-9) << holdings(l);
  }
  // The refusal is over before the next case asks for a rate.
  EXPECT_TRUE(eventually([&] { return exchange().now_ms() > injected + 9000; }));
}

// A reset is checked whole before anything changes: a bad or missing
// "number" (its "numberError" line still sent), a bad operator or rate is
// refused with 10016 naming the key, and the hedge goes on as it was. A good
// one applies the ratio, the count, an emptied funding condition and the
// margin hedge's round size.
TEST_F(HedgeSpread, AResetIsAppliedWholeOrNotAtAll) {
  const HedgeLegs l = legs("hsreset", 100);
  books(l, 101.10, 101.12, 99.98, 100.00);  // 1.1 %
  const std::size_t started = host().frame_count();
  // Held back twice: by the ratio and by the perpetual's funding rate (0.01 %).
  start(l.margin, lasting(l, Json{{"/open_ratio", 0.05},
                                  {"/openOperator", "and"},
                                  {"/openFeeRate", 0.00005},
                                  {"/openFeeOperator", "lt"}}));
  ASSERT_FALSE(first_info(l, started).is_null()) << strategy_frames(l.margin.strategy_id, started);

  struct Bad {
    Json params;
    const char* key;
    bool number_line;
  };
  // Each would release the hedge if any of it were applied.
  const std::vector<Bad> bad = {
      {Json{{"open_ratio", 0.01}, {"number", 0}, {"openOperator", ""}}, "number", true},
      {Json{{"open_ratio", 0.01}, {"openOperator", ""}}, "number", true},
      {Json{{"open_ratio", 0.01}, {"number", 1}, {"openOperator", "xor"}}, "openOperator", false},
      {Json{{"open_ratio", 0.01}, {"number", 1}, {"openOperator", ""}, {"openFeeRate", "abc"}}, "openFeeRate", false},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(text(b.params));
    const std::size_t from = host().frame_count();
    const Json answer = send(command("reset", l.margin.strategy_id, b.params));
    EXPECT_NE(answer.value("success", Json()), true) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
    EXPECT_NE(text(answer).find(b.key), std::string::npos) << text(answer);
    if (b.number_line) {
      EXPECT_FALSE(wait_user_log(host(), l.margin.strategy_id, "numberError", from).is_null())
          << strategy_frames(l.margin.strategy_id, from);
    } else {
      EXPECT_TRUE(logs(l, "numberError", from).empty()) << strategy_frames(l.margin.strategy_id, from);
    }
  }
  ASSERT_TRUE(passes_go_by(l, 3));
  EXPECT_TRUE(untouched(l)) << "a refused reset changed the opening ratio: " << holdings(l);
  EXPECT_TRUE(logs(l, "ratio", started).empty());

  const std::size_t from = host().frame_count();
  const Json good{{"open_ratio", 0.01}, {"number", 2}, {"trade", 50}, {"openOperator", ""}, {"openFeeRate", ""}};
  const Json answer = send(command("reset", l.margin.strategy_id, good));
  ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.swap).empty(); }))
      << holdings(l) << strategy_frames(l.margin.strategy_id, from);
  const std::vector<Json> hits = logs(l, "ratio", from);
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[1].value("params", Json::object()).value("limit_number", Json()), 2) << text(hits[1]);
  // 50 USDT, not the 100 the hedge started with: about half a coin.
  const auto sold = [&] {
    double out = 0;
    for (const SimOrder& o : margin_orders(l)) out += o.filled;
    return out;
  };
  ASSERT_TRUE(eventually([&] { return sold() > 0; })) << holdings(l);
  EXPECT_NEAR(sold(), 50 / 101.1, 0.01) << holdings(l);
  const Json info = wait_record(
      host(), l.margin.strategy_id, "info",
      [](const Json& r) { return r.value("open_ratio", Json()) == 0.01 && r.value("number", Json()) == 2; }, from);
  ASSERT_FALSE(info.is_null()) << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(info.value("trade", Json()), 50) << text(info);
  EXPECT_EQ(info.value("openOperator", Json()), "") << text(info);
  EXPECT_EQ(info.value("openFeeRate", Json()), "") << text(info);
  EXPECT_FALSE(hits[0].value("params", Json::object()).contains("feeRate")) << text(hits[0]);
  stop(l.margin);
  clear_books(l);
}

// A leg whose "checkSymbol" names another symbol than its pair's is moved to
// the pair of that symbol before its first pass (a perpetual to the
// perpetual of the symbol, not the spot pair sharing it): the status record
// then names the new pair, and the hedge counts and trades on it under the
// same key.
TEST_F(HedgeSpread, ALegMovesToThePairItsSymbolNames) {
  struct Case {
    const char* name;
    const char* target_name;
    bool margin_leg;
  };
  const std::vector<Case> cases = {{"hsmove", "hsmoveto", true}, {"hsmovesw", "hsmoveswto", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = legs(c.name, 100);
    const HedgeLegs target = legs(c.target_name, 100);
    const char* moved_leg = c.margin_leg ? "primary" : "secondary";
    Market on_target;
    std::string symbol;
    // The old pair's spread is no hit (1 %), the new one's is (1.1 %).
    if (c.margin_leg) {
      books(l, 101.00, 101.02, 99.98, 100.00);
      exchange().set_book(target.margin.identifier, 101.10, 101.12);
      exchange().set_price(target.margin.identifier, 101.10);
      exchange().set_margin_balance(target.margin.coin, 0, l.margin.key);
      exchange().set_borrow_limit(target.margin.coin, 50, l.margin.key);
      on_target = margin_wallet(Market{target.margin.identifier, target.margin.coin, l.margin.key, ""});
      symbol = exchange().pair(target.margin.identifier)->symbol;
    } else {
      books(l, 101.10, 101.12, 100.08, 100.10);
      exchange().set_book(target.swap.identifier, 99.98, 100.00);
      exchange().set_price(target.swap.identifier, 100.00);
      exchange().set_leverage(target.swap.identifier, 2, l.swap.key);
      on_target = Market{target.swap.identifier, target.swap.coin, l.swap.key, ""};
      symbol = exchange().pair(target.swap.identifier)->symbol;
    }
    const Market& left = c.margin_leg ? margin_wallet(l.margin) : l.swap;
    const Market& kept = c.margin_leg ? l.swap : margin_wallet(l.margin);
    const std::size_t from = host().frame_count();
    start(l.margin, lasting(l, Json{{std::string("/") + moved_leg + "/checkSymbol", symbol}}));
    const Json moved = wait_record(
        host(), l.margin.strategy_id, "info",
        [&](const Json& r) { return r[moved_leg].value("identifier", Json()) == on_target.identifier; }, from);
    ASSERT_FALSE(moved.is_null()) << strategy_frames(l.margin.strategy_id, from);
    EXPECT_EQ(moved[moved_leg]["checkSymbol"], symbol);
    EXPECT_EQ(moved[c.margin_leg ? "secondary" : "primary"]["identifier"], kept.identifier);
    ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), kept).empty(); }))
        << describe(exchange(), on_target) << " " << holdings(l) << strategy_frames(l.margin.strategy_id, from);
    EXPECT_TRUE(eventually([&] { return !orders_of(exchange(), on_target).empty(); }))
        << describe(exchange(), on_target);
    EXPECT_TRUE(orders_of(exchange(), left).empty()) << holdings(l);
    // The hit was counted on the new pair's spread.
    const Json hit = wait_user_log(host(), l.margin.strategy_id, "ratio", from);
    ASSERT_FALSE(hit.is_null());
    EXPECT_EQ(hit.value("params", Json::object()).value("ratio", Json()), "1.1") << text(hit);
    stop(l.margin);
    clear_books(l);
    clear_books(target);
  }
}

// A symbol no pair carries leaves the leg where it is: the hedge goes on
// counting and trading on the pair it started with.
TEST_F(HedgeSpread, ASymbolNoPairCarriesLeavesTheLegWhereItIs) {
  const HedgeLegs l = legs("hsstay", 100);
  books(l, 101.10, 101.12, 99.98, 100.00);  // 1.1 %
  const std::size_t from = host().frame_count();
  start(l.margin, lasting(l, Json{{"/primary/checkSymbol", "HSNOWHEREUSDT"}}));
  ASSERT_TRUE(eventually([&] { return !orders_of(exchange(), l.swap).empty() && !margin_orders(l).empty(); }))
      << holdings(l) << strategy_frames(l.margin.strategy_id, from);
  // The symbol was looked up.
  bool asked = false;
  for (const Json& request : exchange().requests("loadSymbolConf")) {
    if (text(request).find("HSNOWHEREUSDT") != std::string::npos) asked = true;
  }
  EXPECT_TRUE(asked);
  for (const Json& record : records(host(), l.margin.strategy_id, "info", from)) {
    if (!record.contains("primary")) continue;
    EXPECT_EQ(record["primary"]["identifier"], l.margin.identifier) << text(record);
    EXPECT_EQ(record["primary"]["checkSymbol"], "HSNOWHEREUSDT") << text(record);
  }
  stop(l.margin);
  clear_books(l);
}

}  // namespace
