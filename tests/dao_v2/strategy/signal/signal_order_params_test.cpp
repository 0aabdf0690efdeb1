// The signal order strategy's start-up checks and resume, its trigger rules,
// its status record and its live reset.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "support/signal_order_fixture.h"
#include "support/spot_grid_fixture.h"

namespace {

using lib::Json;
using model::order_model::Order;
using support::signal_order_fixture::fresh_params;
using support::signal_order_fixture::SignalOrderFixture;
using support::signal_order_fixture::API_KEY;
using support::signal_order_fixture::IDENTIFIER;

using SignalParamsTest = SignalOrderFixture;

// A change of fresh_params: a key set (null removes it).
Json with(Json changes) {
  // Starts from settings that pass, so a refusal can be traced to the change alone.
  Json params = fresh_params();
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    // Null means removal, so the rows with nullptr test a missing key and not a key whose value is
    // null.
    if (it->is_null()) params.erase(it.key());
    else params[it.key()] = *it;
  }
  return params;
}

// Besides the exception that names the setting, the status has to become initFailed, so that the
// record shows the failed start too.
TEST_F(SignalParamsTest, StartUpRefusesEachBadSettingByItsKey) {
  struct Case {
    Json changes;
    std::string key;
  };
  // The values are compared exactly: "OPEN" and "TV" are refused for their capitals. A price of 0
  // or "abc" is refused here together with priceType limit, which is the type that needs it. When
  // neither size is given the refusal names both settings in one key, since either would do.
  const std::vector<Case> cases = {
      {{{"side", "buy"}}, "side"},
      {{{"op", "OPEN"}}, "op"},
      {{{"signalType", "TV"}}, "signalType"},
      {{{"triggerId", nullptr}}, "triggerId"},
      {{{"triggerId", ""}}, "triggerId"},
      {{{"priceType", "over"}}, "priceType"},
      {{{"priceType", "limit"}, {"price", 0}}, "price"},
      {{{"priceType", "limit"}, {"price", "abc"}}, "price"},
      {{{"totalTrade", 0}, {"totalSheet", 0}}, "totalSheet / totalTrade"},
      {{{"takeProfitRatio", -0.1}}, "takeProfitRatio"},
      {{{"stopLossDegree", -1}}, "stopLossDegree"},
      {{{"api_key_id", nullptr}}, "api_key_id"},
  };
  for (const Case& c : cases) {
    const auto refusal = init_refusal(with(c.changes));
    EXPECT_EQ(refusal.params, (Json{{"param", c.key}})) << c.changes.dump();
    EXPECT_EQ(signal->strategy_status, "initFailed") << c.changes.dump();
  }
}

TEST_F(SignalParamsTest, StartUpCorrectsWhatItMayAndKeepsTheRest) {
  // The check looks at the strategy after a start that succeeded; a refusal would fail the row
  // before it.
  struct Case {
    Json changes;
    std::function<void(const support::signal_order_fixture::BookingSignalOrder&)> check;
  };
  using S = const support::signal_order_fixture::BookingSignalOrder&;
  // What has a sensible fallback is corrected: a missing op becomes "open", a negative queue 0, an
  // unusable leverage 1. Numbers may come as text and are cut to whole ones, so "12.9" gives 12
  // and 1.9 gives 1. A multiTrigger other than 1 after that counts as 0. An orderList that is no
  // JSON object becomes an empty map.
  const std::vector<Case> cases = {
      {{{"op", nullptr}}, [](S s) { EXPECT_EQ(s.op, "open"); }},
      {{{"triggerId", 123}}, [](S s) { EXPECT_EQ(s.trigger_id, "123"); }},
      {{{"signalType", "rsi"}, {"triggerId", "abc"}}, [](S s) { EXPECT_EQ(s.trigger_id, ""); }},
      {{{"multiTrigger", "1"}}, [](S s) { EXPECT_EQ(s.multi_trigger, 1); }},
      {{{"multiTrigger", 1.9}}, [](S s) { EXPECT_EQ(s.multi_trigger, 1); }},
      {{{"multiTrigger", 2}}, [](S s) { EXPECT_EQ(s.multi_trigger, 0); }},
      {{{"multiTrigger", "x"}}, [](S s) { EXPECT_EQ(s.multi_trigger, 0); }},
      {{{"queue", -3}}, [](S s) { EXPECT_EQ(s.queue, 0); }},
      {{{"leverage", -5}}, [](S s) { EXPECT_EQ(s.leverage, 1); }},
      {{{"leverage", "word"}}, [](S s) { EXPECT_EQ(s.leverage, 1); }},
      {{{"totalSheet", "word"}}, [](S s) {
         // An unreadable quantity becomes 0. The start still succeeds because the trade value of
         // 100 is left to size the order; with both at 0 it would be refused.
         EXPECT_EQ(s.total_sheet, 0);
         EXPECT_EQ(s.total_settle_trade, 100);
       }},
      {{{"expireTime", "12.9"}}, [](S s) { EXPECT_EQ(s.expire_time, 12); }},
      {{{"triggered", 1}}, [](S s) {
         // The flag is recognised as the text "1"; the number 1 does not count, so the strategy
         // waits for its trigger again.
         EXPECT_EQ(s.is_triggered, "0");
         EXPECT_EQ(s.strategy_status, "waitTrigger");
       }},
      {{{"triggered", "1"}}, [](S s) { EXPECT_EQ(s.strategy_status, "running"); }},
      {{{"orderList", "[1, 2]"}}, [](S s) { EXPECT_EQ(s.order_list, Json::object()); }},
      {{{"orderList", "{bad"}}, [](S s) { EXPECT_EQ(s.order_list, Json::object()); }},
      {{{"stopLossList", R"({"1": {"status": "0"}, "2": {"status": "2"}})"}},
       [](S s) { EXPECT_EQ(s.stop_loss_list.size(), 2u); }},
      {{{"triggerNum", "5"}, {"totalFilledTrade", "12.5"}}, [](S s) {
         // Counters handed back as text are resumed as numbers, the form in which get_info writes
         // them.
         EXPECT_EQ(s.trigger_num, 5);
         EXPECT_EQ(s.total_filled_trade, 12.5);
       }},
  };
  for (const Case& c : cases) {
    ready_signal(with(c.changes));
    SCOPED_TRACE(c.changes.dump());
    c.check(*signal);
  }
}

TEST_F(SignalParamsTest, APairWithoutConfigurationFailsBeforeTheKey) {
  // Both the pair and the key are bad here. The refusal names the pair, which fixes the order of
  // the two checks.
  const auto refusal = init_refusal(with({{"identifier", "nope:binance"}, {"api_key_id", nullptr}}));
  EXPECT_EQ(refusal.params, (Json{{"trading", "nope:binance"}}));
}

// The spot order class of the fixture, but with the account set-up of every
// order object: the data-access object is asked to configure the key.
class AccountSetUpOrder : public support::spot_grid_fixture::ScriptedSpotOrder {
 public:
  using ScriptedSpotOrder::ScriptedSpotOrder;
  // Calls the base class by name to get past the version inherited from the scripted order, so the
  // call does reach the data-access object.
  asio::awaitable<bool> init_account_conf(Json* stop_params, std::optional<std::int64_t> number,
                                          bool throw_exception) override {
    return SpotBase::init_account_conf(stop_params, number, throw_exception);
  }
};

// A futures data-access object places nothing before its account is
// configured (the position mode), so start-up configures the key, and a key
// that cannot be configured fails the start rather than every order later.
TEST_F(SignalParamsTest, StartUpConfiguresTheKeysAccount) {
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "configured" : "refused");
    // The fake outlives the round, so the replies and the recorded calls of the first one are
    // cleared; otherwise the count of 1 below would not hold in the second.
    dao->account_conf_replies.clear();
    dao->account_conf_times.clear();
    // In the other round no reply is queued, and the configuration counts as refused.
    if (configured) dao->account_conf_replies.push_back([] { return true; });
    make_signal();
    // Shared with the factory below, so that the order object can still be examined after a failed
    // start.
    std::shared_ptr<AccountSetUpOrder> built;
    // Replaces the construction inside init, so it has to be set between make_signal and init. The
    // arguments the strategy chose are passed on unchanged.
    signal->order_factory.construct = [&](const dao_v2::common::order_base::OrderClassChoice&,
                                          const dao_v2::common::order_base::OrderArgs& args) {
      built = std::make_shared<AccountSetUpOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                  args.request_origin, args.isolated, args.margin_coin);
      // The constructor does not take the scripted figures and the fake, so they are attached
      // before the order is handed over.
      built->figures = figures;
      built->fake_dao = dao;
      return built;
    };
    std::optional<exceptions::common_exception::CommonException> refusal;
    try {
      run(signal->init());
    } catch (const exceptions::common_exception::CommonException& e) {
      // Copied out of the handler, so that one set of checks after the block serves both rounds.
      refusal = e;
    }
    ASSERT_TRUE(built);
    EXPECT_EQ(dao->account_conf_times.size(), 1u);
    // The order is told that it cannot do without a key, whether or not the configuration then
    // succeeds.
    EXPECT_TRUE(built->api_key_must);
    if (configured) {
      EXPECT_FALSE(refusal);
      EXPECT_EQ(signal->one_order, built);
      EXPECT_EQ(signal->strategy_status, "waitTrigger");
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->log_key, "initAccountInfoError");
      EXPECT_EQ(signal->strategy_status, "initFailed");
      // A failed start has to close the order object it had already built.
      EXPECT_GE(built->closes, 1);
    }
  }
}

// One signal examined against the strategy's settings: the line it left, and
// whether a trigger opened.
struct TriggerCase {
  std::string name;
  Json settings;  // signal_type, trigger_id, side
  Json sign;
  std::string line;  // empty: accepted
};

// For tv the id is compared as text: 123 and "123" match, the decimal 123.0 does not, and a side
// in the signal is not looked at. For rsi the type is compared before the side, so "macd" without
// a side fails on its type. The side has to be exactly "buy" to suit a bid strategy; "BUY" is
// refused like "sell".
TEST_F(SignalParamsTest, TriggerRulesAcceptOrRefuseBySignal) {
  const Json tv{{"signal_type", "tv"}, {"trigger_id", "123"}, {"side", "bid"}};
  const Json rsi{{"signal_type", "rsi"}, {"trigger_id", ""}, {"side", "bid"}};
  const std::vector<TriggerCase> cases = {
      {"tv number id", tv, R"({"method": "trading_view", "id": 123})", ""},
      {"tv text id", tv, Json{{"method", "trading_view"}, {"id", "123"}}, ""},
      {"tv side ignored", tv, Json{{"method", "trading_view"}, {"id", "123"}, {"side", "sell"}}, ""},
      {"tv decimal id", tv, Json{{"method", "trading_view"}, {"id", 123.0}}, "信号id不匹配"},
      {"tv no id", tv, Json{{"method", "trading_view"}}, "信号id有误"},
      {"tv wrong method", tv, Json{{"method", "signal_trigger"}, {"id", "123"}}, "TradingView信号类型有误"},
      {"rsi buy", rsi, Json{{"method", "signal_trigger"}, {"signal_type", "rsi"}, {"side", "buy"}}, ""},
      {"rsi sell", rsi, Json{{"method", "signal_trigger"}, {"signal_type", "rsi"}, {"side", "sell"}},
       "信号买卖方向与设置方向不一致"},
      {"rsi BUY", rsi, Json{{"method", "signal_trigger"}, {"signal_type", "rsi"}, {"side", "BUY"}},
       "信号买卖方向与设置方向不一致"},
      {"rsi no side", rsi, Json{{"method", "signal_trigger"}, {"signal_type", "rsi"}}, "信号买卖方向有误"},
      {"rsi other type no side", rsi, Json{{"method", "signal_trigger"}, {"signal_type", "macd"}},
       "信号类型不匹配"},
      {"rsi tv method", rsi, Json{{"method", "trading_view"}, {"signal_type", "rsi"}, {"side", "buy"}},
       "信号类型有误"},
  };
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    bare_signal();
    signal->signal_type = c.settings["signal_type"];
    signal->trigger_id = c.settings["trigger_id"];
    signal->side = c.settings["side"];
    // An accepted signal places its order within check_trigger, which needs a price; without one
    // the accepted rows would show no placement.
    push_ticker(30000);
    run(signal->handler_signal(Json{{"method", "signal"}, {"sign", c.sign}}));
    const bool accepted = run(signal->check_trigger());
    EXPECT_EQ(accepted, c.line.empty());
    // An accepted signal leads to one placement, a refused one to none.
    EXPECT_EQ(dao->placed.size(), c.line.empty() ? 1u : 0u);
    if (c.line.empty()) {
      EXPECT_EQ(signal->is_triggered, "1");
      // A single trigger's run goes on until its order is booked.
      EXPECT_EQ(signal->strategy_status, "running");
      EXPECT_TRUE(signal->trigger_time.has_value());
    } else {
      EXPECT_EQ(signal->is_triggered, "0");
      EXPECT_EQ(signal->strategy_status, "waitTrigger");
    }
    // A refused signal is consumed as well, so it cannot be examined again and block those behind
    // it.
    EXPECT_TRUE(signal->signal_list.empty());
  }
}

TEST_F(SignalParamsTest, ASingleTriggerRefusesTheNextSignalAndManyTriggersCountOn) {
  const Json sign{{"method", "trading_view"}, {"id", "123"}};
  bare_signal();
  push_ticker(30000);
  for (int i = 0; i < 2; ++i) run(signal->handler_signal(Json{{"sign", sign}}));
  EXPECT_TRUE(run(signal->check_trigger()));
  // The second signal is as valid as the first; it is refused because the single trigger has been
  // used.
  EXPECT_FALSE(run(signal->check_trigger()));
  EXPECT_EQ(signal->trigger_num, 1);
  EXPECT_EQ(dao->placed.size(), 1u);

  bare_signal();
  signal->multi_trigger = 1;
  // Starts from 5, as after a resume, so three accepted signals have to lead to 8 and not to 3.
  signal->trigger_num = 5;
  signal->total_sheet = 0.3;
  signal->total_settle_trade = 0;
  // The precision is set both in the figures and on the order object that already exists. With 2
  // places the quantity of 0.3 stays whole.
  figures.amount_precision = 2;
  order->amount_precision = 2;
  push_ticker(30000);
  for (int i = 0; i < 3; ++i) run(signal->handler_signal(Json{{"sign", sign.dump()}}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(signal->check_trigger()));
  EXPECT_EQ(signal->trigger_num, 8);
  // Three triggers of 0.3 are expected to total 0.9. Adding 0.3 three times in doubles falls a
  // hair short of that, which this comparison tolerates.
  EXPECT_DOUBLE_EQ(signal->expected_total_sheet, 0.9);
  // The orders are sized by quantity, so the expected value in trade units does not grow.
  EXPECT_EQ(signal->expected_total_trade, 0);
  EXPECT_EQ(dao->placed.size(), 3u);
}

// The placement decides whether the run goes on; an accepted trigger marks
// it running only then, and never covers the end the placement reached.
TEST_F(SignalParamsTest, AnAcceptedTriggerKeepsTheEndItsPlacementReached) {
  // The field placed decides whether the fake takes the order; status and runs_on are what has to
  // be found after the trigger.
  struct Case {
    const char* name;
    double take_profit;
    int multi;
    bool placed;  // the exchange takes the order
    const char* status;
    bool runs_on;
  };
  const std::vector<Case> cases = {
      {"watched", 110, 0, true, "running", true},
      {"many", 0, 1, true, "running", true},
      {"single, no watch", 0, 0, true, "running", true},
      {"given up", 110, 0, false, "createOrderError", false},
  };
  // The first three rows show that a placed order keeps the run alive with or without a take
  // profit or many triggers. The last has the settings of the first and differs in the refusal
  // alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_signal();
    signal->take_profit_price = c.take_profit;
    signal->multi_trigger = c.multi;
    if (!c.placed) dao->on_place = [](const auto&) { return std::optional<Order>(); };
    push_ticker(30000);
    run(signal->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "123"}}}}));
    // The answer speaks of the signal, not of the order: it is true even where the placement was
    // given up.
    EXPECT_TRUE(run(signal->check_trigger()));
    EXPECT_EQ(signal->is_triggered, "1");
    EXPECT_EQ(signal->strategy_status, c.status);
    EXPECT_EQ(static_cast<bool>(signal->core.run_state), c.runs_on);
  }
}

TEST_F(SignalParamsTest, SignalsAreDroppedWhileChecksAreOffAndAnEmptyTextIsConsumed) {
  bare_signal();
  // While this is off an incoming signal is not kept for later: the list is still empty when the
  // test turns the checks on again.
  signal->is_check_state = false;
  run(signal->handler_signal(Json{{"sign", "{}"}}));
  run(signal->handler_signal(Json{{"method", "signal"}}));
  EXPECT_TRUE(signal->signal_list.empty());
  signal->is_check_state = true;
  run(signal->handler_signal(Json{{"sign", ""}}));
  // An empty text is queued like any other sign. It is check_trigger that turns it down, and it is
  // removed in doing so.
  ASSERT_EQ(signal->signal_list.size(), 1u);
  EXPECT_FALSE(run(signal->check_trigger()));
  EXPECT_TRUE(signal->signal_list.empty());
}

// JSON that is no object fails its first lookup; the price reporter logs it
// and goes on, the signal consumed.
TEST_F(SignalParamsTest, ASignalThatIsNoObjectIsConsumedWithoutHarm) {
  bare_signal();
  push_ticker(30000);
  run(signal->handler_signal(Json{{"sign", "[1, 2]"}}));
  // Called directly, check_trigger lets the exception out. The reporter's call below has to catch
  // it, or one malformed signal would end the price reports.
  EXPECT_THROW(run(signal->check_trigger()), std::exception);
  // Valid JSON again, but a plain text instead of an array.
  run(signal->handler_signal(Json{{"sign", "\"text\""}}));
  run(signal->send_price());
  EXPECT_TRUE(signal->signal_list.empty());
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(signal->core.run_state);
}

TEST_F(SignalParamsTest, AnExistingRunKeyPlacesNothingButStillMarksTheTrigger) {
  bare_signal();
  push_ticker(30000);
  // The first trigger gets the run key "1", which is already taken here by an order. Placing again
  // would lose track of order "77".
  signal->order_list["1"] = Json{{"key", "1"}, {"order_id", "77"}};
  run(signal->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "123"}}}}));
  EXPECT_TRUE(run(signal->check_trigger()));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(signal->is_triggered, "1");
}

TEST_F(SignalParamsTest, TheStatusRecordReadsBackAsTheSameState) {
  bare_signal();
  signal->total_sheet = 10;
  signal->trigger_num = 3;
  // The note holds a character outside ASCII, to show that the record escapes it and that reading
  // it back restores it.
  signal->order_list["3"] = Json{{"key", "3"}, {"order_id", "9"}, {"note", "价"}};
  signal->stop_loss_list["2"] = Json{{"status", "0"}, {"profit", 110.0}};
  // Small enough to be written with an exponent, so the text form has to survive the way back as
  // well.
  signal->total_filled_trade = 0.000015;
  const Json info = run(signal->get_info());
  // The values leave as text: a double keeps its decimal point, a counter has none, and the two
  // maps become JSON inside a string.
  EXPECT_EQ(info["totalSheet"], "10.0");
  EXPECT_EQ(info["triggerNum"], "3");
  EXPECT_EQ(info["multiTrigger"], "0");
  EXPECT_EQ(info["totalFilledTrade"], "1.5e-05");
  EXPECT_EQ(info["orderList"], R"({"3": {"key": "3", "order_id": "9", "note": "\u4ef7"}})");
  EXPECT_EQ(info["strategyStatus"], "waitTrigger");

  // Handed back as parameters, the record resumes the same state.
  Json resumed = info;
  // The pair and the key are added by hand, since a start requires them.
  resumed["identifier"] = IDENTIFIER;
  resumed["api_key_id"] = API_KEY;
  ready_signal(resumed);
  EXPECT_EQ(signal->total_sheet, 10);
  EXPECT_EQ(signal->trigger_num, 3);
  EXPECT_EQ(signal->order_list["3"]["note"], "价");
  EXPECT_EQ(signal->stop_loss_list["2"]["profit"], 110.0);
  // Compared exactly and not within a tolerance: the written text has to give back the same
  // double.
  EXPECT_EQ(signal->total_filled_trade, 0.000015);
}

TEST_F(SignalParamsTest, AStrategyWithoutTriggersReportsEmptyMaps) {
  bare_signal();
  const Json info = run(signal->get_info());
  // An empty map is written as "{}" and not as null or an empty text, so it reads back as a map.
  EXPECT_EQ(info["orderList"], "{}");
  EXPECT_EQ(info["stopLossList"], "{}");
  EXPECT_EQ(info["triggered"], "0");
  EXPECT_EQ(info["triggerNum"], "0");
}

TEST_F(SignalParamsTest, ResetChangesAllOrNothing) {
  // The check runs for refused requests too, and there it proves that nothing was applied.
  struct Case {
    Json request;
    std::string error;  // empty: accepted
    std::function<void(const support::signal_order_fixture::BookingSignalOrder&)> check;
  };
  using S = const support::signal_order_fixture::BookingSignalOrder&;
  // The three settings looked at are ones the refused requests try to change or could disturb.
  // Leverage matters most: one row sends a valid 5 beside a bad side.
  const auto unchanged = [](S s) {
    EXPECT_EQ(s.side, "bid");
    EXPECT_EQ(s.leverage, 1);
    EXPECT_EQ(s.trigger_id, "123");
  };
  // A setting that depends on another is taken only with it: a triggerId without signalType and a
  // price without priceType are ignored. A signalType of tv without a triggerId keeps the old
  // "123", while an empty triggerId clears it. A reset is stricter than a start: a leverage of 0
  // and a multiTrigger of 2 are refused here, whereas start-up replaces an unusable value. The
  // text "x" still becomes 0.
  const std::vector<Case> cases = {
      {{{"side", "buy"}}, "side", unchanged},
      {{{"leverage", 5}, {"side", "buy"}}, "side", unchanged},
      {{{"op", ""}}, "", [](S s) { EXPECT_EQ(s.op, "open"); }},
      {{{"signalType", "rsi"}, {"triggerId", "abc"}}, "", [](S s) {
         EXPECT_EQ(s.signal_type, "rsi");
         EXPECT_EQ(s.trigger_id, "");
       }},
      {{{"signalType", "tv"}}, "", [](S s) { EXPECT_EQ(s.trigger_id, "123"); }},
      {{{"signalType", "tv"}, {"triggerId", ""}}, "", [](S s) { EXPECT_EQ(s.trigger_id, ""); }},
      {{{"triggerId", "9"}}, "", [](S s) { EXPECT_EQ(s.trigger_id, "123"); }},
      {{{"price", 100}}, "", [](S s) { EXPECT_EQ(s.price, 0); }},
      {{{"priceType", "limit"}, {"price", 100}}, "", [](S s) {
         EXPECT_EQ(s.price_type, "limit");
         EXPECT_EQ(s.price, 100);
       }},
      {{{"queue", -3}}, "", [](S s) { EXPECT_EQ(s.queue, 0); }},
      {{{"totalSheet", 0}, {"totalTrade", 0}}, "totalSheet / totalTrade", unchanged},
      {{{"totalSheet", -5}}, "", [](S s) { EXPECT_EQ(s.total_sheet, -5); }},
      {{{"expireTime", -5}}, "", [](S s) { EXPECT_EQ(s.expire_time, 777); }},
      {{{"expireTime", 0}}, "", [](S s) { EXPECT_EQ(s.expire_time, 0); }},
      {{{"leverage", 0}}, "leverage", unchanged},
      {{{"takeProfitRatio", 0}}, "", [](S s) { EXPECT_EQ(s.take_profit_ratio, 0); }},
      {{{"takeProfitRatio", -0.1}}, "takeProfitRatio", unchanged},
      {{{"multiTrigger", 2}}, "multiTrigger", [](S s) { EXPECT_EQ(s.multi_trigger, 0); }},
      {{{"multiTrigger", "x"}}, "", [](S s) { EXPECT_EQ(s.multi_trigger, 0); }},
      {{{"multiTrigger", 1}, {"stopLossPrice", 90}}, "", [](S s) {
         EXPECT_EQ(s.multi_trigger, 1);
         EXPECT_EQ(s.stop_loss_price, 90);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    bare_signal();
    // A value that occurs in no request, so an ignored expireTime of -5 can be told from one that
    // was set to 0.
    signal->expire_time = 777;
    if (c.error.empty()) {
      run(signal->reset_conf(c.request));
    } else {
      try {
        run(signal->reset_conf(c.request));
        // Without this line a request that is wrongly accepted would pass unnoticed, as no
        // exception would reach the handler.
        ADD_FAILURE() << "accepted";
      } catch (const exceptions::common_exception::CommonException& e) {
        EXPECT_EQ(e.params, (Json{{"param", c.error}}));
      }
    }
    c.check(*signal);
  }
}

TEST_F(SignalParamsTest, ResetIgnoresARequestThatIsNoMap) {
  bare_signal();
  run(signal->reset_conf(Json::array({1})));
  run(signal->reset_conf(nullptr));
  drain();
  EXPECT_TRUE(channel->infos.empty());
  // An empty map counts as a request although it changes nothing: the status goes out after it.
  // The array and the null before it sent none.
  run(signal->reset_conf(Json::object()));
  // The status record is sent with a delay, so the clock has to move before it can be seen.
  advance(6);
  EXPECT_FALSE(channel->infos.empty());
}

}  // namespace
