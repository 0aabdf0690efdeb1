#include "dao_v2/exchange/init_base.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "support/loop_runner.h"

namespace {

using dao_v2::exchange::init_base::InitBaseDao;
using lib::Json;
using model::order_model::Order;

using Call = std::function<asio::awaitable<Json>(InitBaseDao&)>;

asio::awaitable<Json> flag(asio::awaitable<bool> hook) { co_return co_await std::move(hook); }
asio::awaitable<Json> order(asio::awaitable<std::optional<Order>> hook) {
  std::optional<Order> got = co_await std::move(hook);
  co_return got ? got->to_json() : Json("no order");
}
asio::awaitable<Json> text(asio::awaitable<std::optional<std::string>> hook) {
  std::optional<std::string> got = co_await std::move(hook);
  co_return got ? Json(*got) : Json("no text");
}

// Every hook of the contract with the answer it gives when left alone.
std::vector<std::tuple<std::string, Call, Json>> hooks() {
  return {
      {"init", [](InitBaseDao& d) { return flag(d.init()); }, true},
      {"init_account_conf", [](InitBaseDao& d) { return flag(d.init_account_conf()); }, true},
      {"get_margin_free_balance", [](InitBaseDao& d) { return d.get_margin_free_balance(true, 5); }, nullptr},
      {"update_balance", [](InitBaseDao& d) { return flag(d.update_balance()); }, false},
      {"get_position_isolated", [](InitBaseDao& d) { return d.get_position_isolated(); }, nullptr},
      {"update_position", [](InitBaseDao& d) { return flag(d.update_position()); }, false},
      {"get_need_repay", [](InitBaseDao& d) { return d.get_need_repay("usdt"); }, nullptr},
      {"get_borrowed_number", [](InitBaseDao& d) { return d.get_borrowed_number("usdt"); }, nullptr},
      {"max_borrow_details", [](InitBaseDao& d) { return d.max_borrow_details("usdt"); }, nullptr},
      {"borrow_limit_details", [](InitBaseDao& d) { return d.borrow_limit_details("usdt"); }, nullptr},
      {"borrow_details", [](InitBaseDao& d) { return flag(d.borrow_details("usdt", 1)); }, false},
      {"repay_details", [](InitBaseDao& d) { return flag(d.repay_details("usdt", 1)); }, false},
      {"maker_open_long_detail", [](InitBaseDao& d) { return order(d.maker_open_long_detail(1, 2)); }, "no order"},
      {"taker_open_long_detail", [](InitBaseDao& d) { return order(d.taker_open_long_detail(1, 2)); }, "no order"},
      {"market_open_long_detail", [](InitBaseDao& d) { return order(d.market_open_long_detail(1)); }, "no order"},
      {"maker_close_long_detail", [](InitBaseDao& d) { return order(d.maker_close_long_detail(1, 2)); }, "no order"},
      {"taker_close_long_detail", [](InitBaseDao& d) { return order(d.taker_close_long_detail(1, 2)); }, "no order"},
      {"market_close_long_detail", [](InitBaseDao& d) { return order(d.market_close_long_detail(1, 2, 3)); },
       "no order"},
      {"maker_open_short_detail", [](InitBaseDao& d) { return order(d.maker_open_short_detail(1, 2)); }, "no order"},
      {"taker_open_short_detail", [](InitBaseDao& d) { return order(d.taker_open_short_detail(1, 2)); }, "no order"},
      {"market_open_short_detail", [](InitBaseDao& d) { return order(d.market_open_short_detail(1)); },
       "no order"},
      {"maker_close_short_detail", [](InitBaseDao& d) { return order(d.maker_close_short_detail(1, 2)); },
       "no order"},
      {"taker_close_short_detail", [](InitBaseDao& d) { return order(d.taker_close_short_detail(1, 2)); },
       "no order"},
      {"market_close_short_detail", [](InitBaseDao& d) { return order(d.market_close_short_detail(1)); },
       "no order"},
      {"position_close_detail", [](InitBaseDao& d) { return d.position_close_detail(); }, nullptr},
      {"transfer_detail", [](InitBaseDao& d) { return flag(d.transfer_detail("usdt", 1)); }, false},
      {"get_fund_ratio_detail", [](InitBaseDao& d) { return d.get_fund_ratio_detail(); }, nullptr},
      {"get_leverage_detail", [](InitBaseDao& d) { return d.get_leverage_detail("short"); }, nullptr},
      {"max_sell", [](InitBaseDao& d) { return d.max_sell(); }, nullptr},
      {"max_buy", [](InitBaseDao& d) { return d.max_buy(1, true); }, nullptr},
      {"adjust_leverage_detail", [](InitBaseDao& d) { return flag(d.adjust_leverage_detail(3)); }, false},
      {"init_position_mode_return_code_details",
       [](InitBaseDao& d) { return d.init_position_mode_return_code_details(); }, nullptr},
      {"init_margin_mode_return_code_details",
       [](InitBaseDao& d) { return d.init_margin_mode_return_code_details(); }, nullptr},
      {"get_position_mode_str", [](InitBaseDao& d) { return text(d.get_position_mode_str()); }, "no text"},
      {"adjust_margin_mode_detail", [](InitBaseDao& d) { return flag(d.adjust_margin_mode_detail("isolated")); },
       true},
      {"get_account_conf_details", [](InitBaseDao& d) { return d.get_account_conf_details(); }, nullptr},
      {"get_kline_details", [](InitBaseDao& d) { return d.get_kline_details("1m", 1, 2); }, nullptr},
      {"get_api_restrictions_details", [](InitBaseDao& d) { return d.get_api_restrictions_details(); }, nullptr},
  };
}

TEST(InitBaseDaoTest, EveryHookLeftAloneGivesItsNeutralAnswer) {
  auto loop = std::make_shared<asio::io_context>();
  auto dao = std::make_shared<InitBaseDao>("ethspotusdt:binance");
  EXPECT_EQ(dao->identifier, "ethspotusdt:binance");
  EXPECT_EQ(dao->exchange, nullptr);
  for (auto& [name, call, expected] : hooks()) EXPECT_EQ(support::run_on(loop, call(*dao)), expected) << name;
  support::run_on(loop, dao->_cache_order_trades());
}

TEST(InitBaseDaoTest, TheRefusalCarriesTheUnsupportedOperationCode) {
  const auto refusal = dao_v2::exchange::init_base::not_support_method();
  EXPECT_EQ(refusal.get_code(), 10030);
  EXPECT_EQ(refusal.get_message(), "不支持该操作");
  EXPECT_EQ(refusal.get_log_key(), "notSupportMethod");
}

}  // namespace
