#include "dao_v2/exchange/first_gen.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/first_gen_fixture.h"

namespace {

using namespace first_gen_fixture;

template <class T>
asio::awaitable<void> discard(asio::awaitable<T> call) {
  co_await std::move(call);
}

// {"method", "db_key", the operation's own keys, "api_key_id"}: the descriptor of a request on the pair.
Json pair_request(const char* method, const Json& own = Json::object()) {
  Json request = Json::object();
  request["method"] = method;
  request["db_key"] = IDENTIFIER;
  for (auto it = own.begin(); it != own.end(); ++it) request[it.key()] = it.value();
  request["api_key_id"] = "key-1";
  return request;
}

class FirstGenTest : public first_gen_fixture::FirstGenFixture<FutureDao> {};

TEST_F(FirstGenTest, EveryOperationSendsItsDescriptorKeyForKey) {
  using D = FirstGenDao;
  auto order = [](const char* side, const char* op, bool post_only, const char* price_type) {
    return pair_request("create_order", Json{{"price", "100.5"},
                                             {"amount", "2"},
                                             {"post_only", post_only},
                                             {"side", side},
                                             {"op", op},
                                             {"price_type", price_type}});
  };
  Json transfer = Json::object();
  transfer["method"] = "transfer";
  transfer["currency"] = "usdt";
  transfer["amount"] = 3;
  transfer["from_db_key"] = IDENTIFIER;
  transfer["to_db_key"] = first_gen_fixture::OTHER;
  transfer["db_key"] = IDENTIFIER;
  transfer["api_key_id"] = "key-1";
  Json max_withdraw = Json::object();
  max_withdraw["method"] = "get_max_withdraw";
  max_withdraw["coin"] = "usdt";
  max_withdraw["db_key"] = IDENTIFIER;
  max_withdraw["api_key_id"] = "key-1";

  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(D&)> call;
    Json expected;
  };
  const std::vector<Case> cases{
      {"maker_open_long", [](D& d) { return discard(d.maker_open_long(100.5, 2)); }, order("bid", "open", true, "limit")},
      {"taker_open_long", [](D& d) { return discard(d.taker_open_long(100.5, 2)); }, order("bid", "open", false, "limit")},
      {"market_open_long", [](D& d) { return discard(d.market_open_long(100.5, 2)); },
       order("bid", "open", false, "market")},
      {"maker_close_long", [](D& d) { return discard(d.maker_close_long(100.5, 2)); },
       order("ask", "close", true, "limit")},
      {"taker_close_long", [](D& d) { return discard(d.taker_close_long(100.5, 2)); },
       order("ask", "close", false, "limit")},
      {"market_close_long", [](D& d) { return discard(d.market_close_long(100.5, 2)); },
       order("ask", "close", false, "market")},
      {"maker_open_short", [](D& d) { return discard(d.maker_open_short(100.5, 2)); },
       order("ask", "open", true, "limit")},
      {"taker_open_short", [](D& d) { return discard(d.taker_open_short(100.5, 2)); },
       order("ask", "open", false, "limit")},
      {"market_open_short", [](D& d) { return discard(d.market_open_short(100.5, 2)); },
       order("ask", "open", false, "market")},
      {"maker_close_short", [](D& d) { return discard(d.maker_close_short(100.5, 2)); },
       order("bid", "close", true, "limit")},
      {"taker_close_short", [](D& d) { return discard(d.taker_close_short(100.5, 2)); },
       order("bid", "close", false, "limit")},
      {"market_close_short", [](D& d) { return discard(d.market_close_short(100.5, 2)); },
       order("bid", "close", false, "market")},
      {"get_order", [](D& d) { return discard(d.get_order("7")); }, pair_request("order", Json{{"order_id", "7"}})},
      {"get_order_by_client_id", [](D& d) { return discard(d.get_order_by_client_id("c7")); },
       pair_request("order_by_client_id", Json{{"client_id", "c7"}})},
      {"cancel_order", [](D& d) { return discard(d.cancel_order("7")); },
       pair_request("cancel_order", Json{{"order_id", "7"}})},
      {"get_order_trade with an id", [](D& d) { return discard(d.get_order_trade("7")); },
       pair_request("order_trade", Json{{"orderId", "7"}})},
      {"get_order_trade without one", [](D& d) { return discard(d.get_order_trade()); }, pair_request("order_trade")},
      {"balance", [](D& d) { return discard(d.get_total_balance(true)); },
       pair_request("balance", Json{{"is_fresh", true}})},
      {"position", [](D& d) { return discard(d.get_long_total_position(true)); },
       pair_request("position", Json{{"is_fresh", true}})},
      {"get_max_free_size", [](D& d) { return discard(d.get_max_free_size()); }, pair_request("get_max_free_size")},
      {"transfer", [](D& d) { return discard(d.transfer("usdt", 3, nullptr, first_gen_fixture::OTHER)); }, transfer},
      {"get_max_withdraw", [](D& d) { return discard(d.get_max_withdraw("usdt")); }, max_withdraw},
      {"get_fund_ratio", [](D& d) { return discard(d.get_fund_ratio()); }, pair_request("fund_ratio")},
      {"get_fund_history without a start", [](D& d) { return discard(d.get_fund_history()); },
       pair_request("fund_history")},
      {"get_fund_history from 0", [](D& d) { return discard(d.get_fund_history(0)); },
       pair_request("fund_history", Json{{"start_time", 0}})},
      {"get_trade_fee", [](D& d) { return discard(d.get_trade_fee()); }, pair_request("trade_fee")},
      {"get_leverage", [](D& d) { return discard(d.get_leverage()); }, pair_request("get_leverage")},
      {"adjust_leverage 0", [](D& d) { return discard(d.adjust_leverage(0)); },
       pair_request("leverage", Json{{"leverage", 0}})},
      {"adjust_margin_type_to_isolated", [](D& d) { return discard(d.adjust_margin_type_to_isolated()); },
       pair_request("margin_type", Json{{"margin_type", "ISOLATED"}})},
      {"adjust_margin_type_to_crossed", [](D& d) { return discard(d.adjust_margin_type_to_crossed()); },
       pair_request("margin_type", Json{{"margin_type", "CROSSED"}})},
      {"get_margin_mode", [](D& d) { return discard(d.get_margin_mode()); }, pair_request("get_margin_mode")},
      {"get_position_mode", [](D& d) { return discard(d.get_position_mode()); }, pair_request("get_position_mode")},
      {"adjust_position_type_to_single", [](D& d) { return discard(d.adjust_position_type_to_single()); },
       pair_request("position_model", Json{{"position_model", "false"}})},
      {"adjust_position_type_to_double", [](D& d) { return discard(d.adjust_position_type_to_double()); },
       pair_request("position_model", Json{{"position_model", "true"}})},
  };
  for (const Case& c : cases) {
    channel->calls.clear();
    run(c.call(*dao));
    ASSERT_EQ(channel->calls.size(), 1u) << c.name;
    EXPECT_EQ(channel->calls[0].data, c.expected) << c.name << ": " << channel->calls[0].text;
  }
}

TEST_F(FirstGenTest, FailureFailureSuccessSendsTwoFailLinesAndOneRecovery) {
  answer("get_leverage", {raise_step(3001), raise_step(3001), reply_step(Json{{"leverage", 5}})});
  EXPECT_TRUE(run(dao->get_leverage()).is_null());
  later(7);
  EXPECT_TRUE(run(dao->get_leverage()).is_null());
  const auto second_failure = lib::time_util::steady_whole_seconds();
  EXPECT_FALSE(dao->get_leverage_state);
  later(3);
  EXPECT_EQ(run(dao->get_leverage()), (Json{{"leverage", 5}}));
  EXPECT_EQ(run(dao->get_leverage()), (Json{{"leverage", 5}}));
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"getLeverageFail", "getLeverageFail", "getLeverageSuccess"}));
  EXPECT_EQ(channel->logs[0], record("error", "getLeverageFail", Json{{"msg", "refused"}}));
  EXPECT_EQ(channel->logs[2], record("success", "getLeverageSuccess", Json::object()));
  EXPECT_TRUE(dao->get_leverage_state);
  EXPECT_EQ(dao->error_time, second_failure);
  EXPECT_NE(local_log("request.log").find("获取杠杆恢复正常"), std::string::npos);
}

TEST_F(FirstGenTest, NetworkErrorsPostOnlyRefusalsAndLocalOnlyLines) {
  // The host could not reach the exchange: "networkError" with empty params.
  answer("get_max_free_size", raise_step(20504));
  EXPECT_TRUE(run(dao->get_max_free_size()).is_null());
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], record("error", "networkError", Json::object()));
  EXPECT_NE(local_log("request.log").find("获取可用资产失败，网络错误"), std::string::npos);

  // A maker order that would trade at once goes out as a plain "log"; the caller still reads "error".
  channel->logs.clear();
  answer("create_order", raise_step(10024));
  const auto placement = run(dao->maker_open_long(100, 1, false, std::nullopt, true));
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], record("log", "createOrderFail", Json{{"msg", "refused"}}));
  ASSERT_TRUE(placement.fail_log.has_value());
  EXPECT_EQ(placement.record()["log_type"], "error");
  EXPECT_EQ(placement.record()["log_key"], "createOrderFail");

  // is_send false: the flag and the stamp move, the text stays in the local log.
  channel->logs.clear();
  answer("fund_ratio", {raise_step(3001), reply_step(Json{{"fund_ratio", 0.1}})});
  EXPECT_TRUE(run(dao->get_fund_ratio(false)).is_null());
  EXPECT_FALSE(dao->fund_ratio_state);
  EXPECT_TRUE(dao->error_time.has_value());
  EXPECT_EQ(run(dao->get_fund_ratio(false)), (Json{{"fund_ratio", 0.1}}));
  EXPECT_TRUE(dao->fund_ratio_state);
  EXPECT_TRUE(channel->logs.empty());
  const std::string local = local_log("request.log");
  EXPECT_NE(local.find("获取资金费率失败 code 3001"), std::string::npos);
  EXPECT_NE(local.find("获取资金费率恢复正常"), std::string::npos);
}

TEST_F(FirstGenTest, AnUnexpectedErrorIsAProcessErrorWithTheNeutralResult) {
  dao->market.reset();
  EXPECT_TRUE(run(dao->get_margin_mode()).is_null());
  EXPECT_EQ(run(dao->adjust_position_type_to_double()), Json(false));
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[0]["log_type"], "processError");
  EXPECT_EQ(channel->logs[0]["log_key"], "getMarginModeError");
  const std::string text = channel->logs[0]["params"]["error"].get<std::string>();
  EXPECT_NE(text.find("no market client"), std::string::npos);
  EXPECT_EQ(channel->logs[1]["log_key"], "adjustPositionTypeError");
  EXPECT_NE(local_log("process.log").find("获取保证金模式失败, " + text), std::string::npos);
  EXPECT_FALSE(dao->get_margin_mode_state);
  EXPECT_TRUE(dao->error_time.has_value());
}

TEST_F(FirstGenTest, CheckApiStateReadsThirteenFlagsForSixHundredSeconds) {
  const std::vector<Kind> not_counted{Kind::create_order, Kind::delete_order, Kind::get_position_type};
  int counted = 0;
  for (std::size_t i = 0; i < KIND_COUNT; ++i) {
    const Kind kind = static_cast<Kind>(i);
    auto fresh = new_dao();
    EXPECT_TRUE(fresh->check_api_state());
    (*fresh).*row(kind).flag = false;
    // Without a stamp a flag that is down does not count.
    EXPECT_TRUE(fresh->check_api_state()) << i;
    fresh->error_time = lib::time_util::steady_whole_seconds();
    const bool is_counted = std::find(not_counted.begin(), not_counted.end(), kind) == not_counted.end();
    counted += is_counted ? 1 : 0;
    EXPECT_EQ(fresh->check_api_state(), !is_counted) << i;
    later(600);
    EXPECT_EQ(fresh->check_api_state(), !is_counted) << i;
    later(1);
    EXPECT_TRUE(fresh->check_api_state()) << i;
  }
  EXPECT_EQ(counted, 13);
}

TEST_F(FirstGenTest, TheFactoryChoosesTheProductByTypeAlone) {
  struct Case {
    const char* type;
    const char* made;
  };
  for (const Case& c : std::vector<Case>{{"spot", "spot"}, {"swap", "swap"}, {"future", "future"},
                                         {"margin", nullptr}, {"", nullptr}}) {
    const std::string identifier = std::string("eth") + c.type + "usdt:okex";
    const Json conf{{"name", "ETH/USDT"}, {"type", c.type}, {"coin", "ETH"}, {"currency", "USDT"}};
    coins().store(identifier, std::make_shared<const Json>(conf), static_cast<std::int64_t>(clock.wall()) + 1000);
    auto made = run(FirstGenDao::get_dao(engine, channel, identifier, "key-1"));
    if (c.made == nullptr) {
      EXPECT_EQ(made, nullptr) << c.type;
      continue;
    }
    ASSERT_NE(made, nullptr) << c.type;
    EXPECT_EQ(dynamic_cast<SpotDao*>(made.get()) != nullptr, std::string(c.made) == "spot");
    EXPECT_EQ(dynamic_cast<SwapDao*>(made.get()) != nullptr, std::string(c.made) == "swap");
    EXPECT_EQ(dynamic_cast<FutureDao*>(made.get()) != nullptr, std::string(c.made) == "future");
    EXPECT_EQ(made->coin_key, "eth");
    EXPECT_EQ(made->currency_key, "usdt");
    EXPECT_EQ(made->name, "ETH/USDT");
    EXPECT_FALSE(made->error_time.has_value());
    EXPECT_EQ(made->balance_interval, 5);
  }
  // A spot object never asks for a position.
  auto spot = run(FirstGenDao::get_dao(engine, channel, "ethspotusdt:okex", "key-1"));
  channel->calls.clear();
  EXPECT_TRUE(run(spot->get_short_free_position(true)).is_null());
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(spot->position_state);
}

// Readers of the shared base (an order object's own balance and position
// checks) find the figures the object's snapshots keep.
TEST_F(FirstGenTest, TheBaseReadersFindTheSnapshotsEntries) {
  for (const char* type : {"swap", "spot"}) {
    const std::string identifier = std::string("eth") + type + "usdt:okex";
    const Json conf{{"name", "ETH/USDT"}, {"type", type}, {"coin", "ETH"}, {"currency", "USDT"}};
    coins().store(identifier, std::make_shared<const Json>(conf), static_cast<std::int64_t>(clock.wall()) + 1000);
    answer("balance", reply_step(Json{{identifier, {{"total", "9"}, {"free", "4"}}},
                                      {"ETH", {{"total", 2}, {"free", "1.5"}}},
                                      {"USDT", {{"total", 30}, {"free", 20}}}}));
    answer("position", reply_step(Json{{"long", {{"total", 3}, {"free", "2"}}}, {"short", {{"total", 1}, {"free", 1}}}}));
    std::shared_ptr<FirstGenDao> made = run(FirstGenDao::get_dao(engine, channel, identifier, "key-1"));
    ASSERT_NE(made, nullptr) << type;
    dao_v2::exchange::base::BaseDao& shared = *made;
    const bool is_spot = std::string(type) == "spot";
    EXPECT_EQ(run(shared.get_coin_free_balance(true)), run(made->get_coin_free_balance())) << type;
    EXPECT_EQ(run(shared.get_currency_free_balance()), run(made->get_currency_free_balance())) << type;
    EXPECT_EQ(run(shared.get_free_balance()), is_spot ? Json(nullptr) : Json(4.0)) << type;
    EXPECT_EQ(run(shared.get_total_balance()), run(made->get_total_balance())) << type;
    EXPECT_EQ(run(shared.get_long_free_position(true)), is_spot ? Json(nullptr) : Json(2.0)) << type;
    EXPECT_EQ(run(shared.get_short_free_position()), run(made->get_short_free_position())) << type;
  }
}

asio::awaitable<void> close_after(FirstGenDao& dao, std::chrono::milliseconds span) {
  co_await lib::time_util::wait_for(span);
  dao.close();
}

asio::awaitable<bool> init_until_closed(FirstGenDao& dao, std::chrono::milliseconds span) {
  using namespace boost::asio::experimental::awaitable_operators;
  const bool loaded = co_await (dao.init() && close_after(dao, span));
  co_return loaded;
}

TEST_F(FirstGenTest, InitAsksAgainAfterAPauseUntilClosed) {
  // Nothing stored and the host answers nothing: one lookup a pause, not a spin that starves the loop.
  auto fresh = new_dao();
  forget_waits();
  EXPECT_FALSE(run(init_until_closed(*fresh, std::chrono::seconds(30))));
  const auto asked = waits();
  EXPECT_GE(std::count(asked.begin(), asked.end(), FirstGenDao::INIT_RETRY_PAUSE), 1);
  const auto lookups = channel->calls.size();
  EXPECT_GT(lookups, 0u);
  // Closed: nothing more is asked.
  later(60);
  drain();
  EXPECT_EQ(channel->calls.size(), lookups);
  EXPECT_FALSE(fresh->coin_key.has_value());
  EXPECT_EQ(fresh->name, "ETH/USDT");
}

TEST_F(FirstGenTest, InitStopsAskingOnceClosedAndRestartOnlySetsTheRunFlag) {
  // Nothing stored and the host answers nothing: init asks again after its pause until closed.
  auto fresh = new_dao();
  fresh->close();
  EXPECT_FALSE(run(fresh->init()));
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_FALSE(fresh->coin_key.has_value());
  fresh->restart();
  EXPECT_TRUE(fresh->run_state);
  EXPECT_TRUE(channel->calls.empty());
}

}  // namespace
