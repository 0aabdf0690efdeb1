/*
 * Checks that a ProfessionMakerOrder runner builds a MakerMarket strategy, hands it the parameters
 * unchanged and lets its errors through, first alone and then under a command server. The first
 * fixture drives init directly on the manual clock and reads the result from the script that keeps
 * each fake strategy built. The second registers a factory under TYPE, sends commands through
 * Server and also looks at the server's all_strategy map. There a start has to come first, since
 * stop and pause act on the strategy it created.
 */
#include "strategy/profession_maker_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dao/connect_dao.h"
#include "exceptions/common_exception.h"
#include "process/server.h"
#include "strategy/runner_fakes.h"

namespace {

using namespace std::chrono_literals;
using exceptions::common_exception::CommonException;
using lib::Json;
using strategy::profession_maker_order::ProfessionMakerOrder;

const std::string TYPE = "profession_maker_order";

Json maker_legs() {
  return Json{{"primary", Json{{"identifier", "btc_usdt:binance"}, {"api_key_id", 1}, {"price_type", "maker"}}},
              {"secondary", Json{{"identifier", "btc_usdt_swap:binance"}, {"api_key_id", 2}, {"price_type", "limit"}}}};
}

class ProfessionMakerOrderTest : public runner_fakes::RunnerTest {
 protected:
  ProfessionMakerOrderTest() : RunnerTest({"MakerMarket"}) {}
  std::shared_ptr<ProfessionMakerOrder> make_runner(Json params) {
    return build_runner<ProfessionMakerOrder>(31, TYPE, std::move(params));
  }
};

TEST_F(ProfessionMakerOrderTest, BuildsTheMakerPairWithoutIdOrChecks) {
  for (const bool is_continue : {false, true}) {
    // Nothing of the parameters is read or checked by the runner, nor any pair asked for.
    for (const Json& params : {maker_legs(), Json::object()}) {
      auto runner = make_runner(params);
      clock.drive(loop, runner->init(is_continue));
      // The script keeps the objects of earlier passes too, so the newest one is at the back.
      auto& made = *script->built.back();
      EXPECT_EQ(made.class_name, "MakerMarket");
      EXPECT_EQ(made.params, params);
      // The runner itself holds id 31, but the strategy is built without one.
      EXPECT_EQ(made.strategy_id, std::nullopt);
      EXPECT_EQ(made.options, Json::object());
      EXPECT_EQ(made.master.lock(), runner);
      EXPECT_EQ(made.conn_dao.lock(), runner);
      EXPECT_EQ(made.init_calls, 1);
      // Holds in the passes with is_continue true as well: the runner does not forward the flag.
      EXPECT_FALSE(made.init_continue);
      EXPECT_EQ(runner->strategy, script->built.back());
    }
  }
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(ProfessionMakerOrderTest, TheMakerPairsRefusalPassesUnreported) {
  script->on_init = [](auto&) {
    throw CommonException({.message = "参数primary.identifier有误",
                           .code = 10016,
                           .log_key = "params_error",
                           .params = Json{{"param", "primary.identifier"}}});
  };
  auto runner = make_runner(Json::object());
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_message(), "参数primary.identifier有误");
  EXPECT_EQ(e.get_params(), (Json{{"param", "primary.identifier"}}));
  EXPECT_EQ(runner->process_status, "starting");
  // The strategy is already assigned when its init throws, so a failed init leaves it in place.
  EXPECT_EQ(runner->strategy, script->built.back());
  EXPECT_TRUE(channel->logs.empty());
}

// The maker pair as the command server drives it: registered like any runner.
class MakerOrderOnTheServerTest : public runner_fakes::RunnerTest {
 protected:
  // With settled, each run() also lets queued tasks run, so a start queued by a command has
  // reached the fake before the checks.
  MakerOrderOnTheServerTest() : RunnerTest({"MakerMarket"}, runner_fakes::Runs::settled) {}

  void SetUp() override {
    RunnerTest::SetUp();
    runners.add(TYPE, [this](auto conn_dao, Json id, std::string type, Json params, auto owner) {
      auto made = std::make_shared<ProfessionMakerOrder>(std::move(conn_dao), std::move(id), std::move(type),
                                                         std::move(params), owner);
      // Set here because this factory bypasses build_runner, which otherwise points the runner at
      // the fake classes.
      made->implementations = &classes;
      return made;
    });
    srv = process::server::Server::create("127.0.0.1");
    srv->runner_registry = &runners;
    srv->stop_process = [] {};
    host = std::make_shared<dao::connect_dao::ConnectServer>(socket, 1, "c1");
  }
  void TearDown() override {
    // Goes first: it ends strategies still running and lets their closing coroutines finish before
    // the server is shut down.
    RunnerTest::TearDown();
    srv->shutdown();
  }

  static Json command(const std::string& method) {
    Json params = maker_legs();
    params["method"] = method;
    params["strategy_id"] = 5;
    params["strategy_type"] = TYPE;
    return params;
  }
  void strategy_command() { run(srv->init_strategy(host, 5, TYPE, command("strategy"))); }
  // The key joins id and type, here "5:profession_maker_order".
  bool registered() const { return srv->all_strategy.count("5:" + TYPE) == 1; }

  class SilentSocket : public dao::connect_dao::HostSocket {
   public:
    std::optional<std::string> get_encrypt_message(const Json&) override { return std::string("sealed"); }
    asio::awaitable<bool> send_message(Json) override { co_return true; }
  };

  strategy::strategy_base::RunnerRegistry runners;
  std::shared_ptr<process::server::Server> srv;
  std::shared_ptr<SilentSocket> socket = std::make_shared<SilentSocket>();
  process::server::ChannelPtr host;
};

TEST_F(MakerOrderOnTheServerTest, ASecondStartWithTheSameIdPlacesNothingAgain) {
  strategy_command();
  ASSERT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->starts.size(), 1u);
  EXPECT_TRUE(registered());
  EXPECT_TRUE(host->check_use("5:" + TYPE));

  try {
    strategy_command();
    // Records a failure without throwing, so the counts below are still checked.
    ADD_FAILURE() << "second start accepted";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "策略已存在");
  }
  // Still one object and one start: the refusal came before a second strategy was built.
  EXPECT_EQ(script->built.size(), 1u);
  EXPECT_EQ(script->built[0]->starts.size(), 1u);
}

TEST_F(MakerOrderOnTheServerTest, TheHostCanStopAndPauseIt) {
  strategy_command();
  const Json stop = command("stop");
  run(srv->stop_strategy(host, 5, TYPE, stop));
  EXPECT_EQ(script->built[0]->close_processes, std::vector<Json>{stop});
  // The pair's end forgets it, so the id may be used again.
  EXPECT_FALSE(registered());
  // The fake's close_process clears the run flag and wakes its waiting start, which then reports
  // the end to the runner.
  EXPECT_FALSE(script->built[0]->run_state());

  strategy_command();
  ASSERT_EQ(script->built.size(), 2u);
  EXPECT_TRUE(registered());
  const Json pause = command("pause");
  run(srv->pause_strategy(host, 5, TYPE, pause));
  // The pause is expected in close_processes, not in the fake's pauses, so it ends the run just as
  // a stop does.
  EXPECT_EQ(script->built[1]->close_processes, std::vector<Json>{pause});
  EXPECT_FALSE(script->built[1]->run_state());
}

}  // namespace
