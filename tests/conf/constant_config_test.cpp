#include "conf/constant_config.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/api_code_config.h"
#include "conf/customize_constant.h"
#include "conf/exchange_domain.h"
#include "conf/iceberg_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/log_type.h"
#include "conf/order_state.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "lib/json.h"

namespace {

namespace cc = conf::constant_config;
using lib::Json;

TEST(ApiCodeConfig, NotAllowIsASuccess) {
  static_assert(conf::api_code_config::NOT_ALLOW == conf::api_code_config::SUCCESS);
  EXPECT_EQ(conf::api_code_config::SUCCESS, 200);
  EXPECT_EQ(cc::PC_NET_ERROR_CODE, conf::api_code_config::PC_REQUEST_TIMEOUT);
  EXPECT_EQ(cc::SERVER_NET_ERROR_CODE, conf::api_code_config::RETRY);
}

TEST(CodeGroup, MembershipInEveryForm) {
  struct Case {
    const char* group_name;
    const cc::CodeGroup& group;
    Json code;
    bool member;
  };
  const std::vector<Case> cases = {
      {"NET_ERROR_CODE_ARRAY", cc::NET_ERROR_CODE_ARRAY, 10001, true},
      {"NET_ERROR_CODE_ARRAY", cc::NET_ERROR_CODE_ARRAY, "10001", true},
      {"NET_ERROR_CODE_ARRAY", cc::NET_ERROR_CODE_ARRAY, 3001, true},
      {"NET_ERROR_CODE_ARRAY", cc::NET_ERROR_CODE_ARRAY, "3001", true},
      {"NET_ERROR_CODE_ARRAY", cc::NET_ERROR_CODE_ARRAY, 5001u, true},
      {"NET_ERROR_CODE_ARRAY", cc::NET_ERROR_CODE_ARRAY, 20504, false},
      {"SEVER_NET_ERROR_CODE_ARRAY", cc::SEVER_NET_ERROR_CODE_ARRAY, 10001, true},
      {"SEVER_NET_ERROR_CODE_ARRAY", cc::SEVER_NET_ERROR_CODE_ARRAY, "10001", true},
      {"SEVER_NET_ERROR_CODE_ARRAY", cc::SEVER_NET_ERROR_CODE_ARRAY, 5001, false},
      {"RETRY_CODE", cc::RETRY_CODE, 10001, true},
      {"RETRY_CODE", cc::RETRY_CODE, "10001", true},
      {"RETRY_CODE", cc::RETRY_CODE, "5001", true},
      {"RETRY_CODE", cc::RETRY_CODE, 3001, false},
      {"RETRY_CODE", cc::RETRY_CODE, "3001", false},
      // Compared by value: a whole double counts, a fraction or a padded text does not.
      {"RETRY_CODE", cc::RETRY_CODE, 10001.0, true},
      {"RETRY_CODE", cc::RETRY_CODE, 10001.5, false},
      {"RETRY_CODE", cc::RETRY_CODE, " 10001", false},
      {"RETRY_CODE", cc::RETRY_CODE, "10001 ", false},
      {"RETRY_CODE", cc::RETRY_CODE, "10001.0", false},
      {"RETRY_CODE", cc::RETRY_CODE, "+10001", false},
      {"RETRY_CODE", cc::RETRY_CODE, nullptr, false},
      {"RETRY_CODE", cc::RETRY_CODE, Json::array({10001}), false},
      {"RETRY_CODE", cc::RETRY_CODE, true, false},
      {"LOCAL_API_KEY_ERROR", cc::LOCAL_API_KEY_ERROR, 20004, true},
      {"LOCAL_API_KEY_ERROR", cc::LOCAL_API_KEY_ERROR, "20004", true},
      {"API_KEY_ERROR", cc::API_KEY_ERROR, 20004, true},
      {"API_KEY_ERROR", cc::API_KEY_ERROR, "10020", true},
      {"API_KEY_ERROR", cc::API_KEY_ERROR, 10004, true},
      {"SERVER_API_KEY_ERROR", cc::SERVER_API_KEY_ERROR, 20004, false},
      {"SERVER_API_KEY_ERROR", cc::SERVER_API_KEY_ERROR, "20004", false},
      {"SERVER_API_KEY_ERROR", cc::SERVER_API_KEY_ERROR, "10004", true},
      {"LOCAL_NET_ERROR_CODE_ARRAY", cc::LOCAL_NET_ERROR_CODE_ARRAY, "3001", true},
      {"PC_NET_ERROR_CODE_ARRAY", cc::PC_NET_ERROR_CODE_ARRAY, 5001, true},
      {"PC_NET_ERROR_CODE_ARRAY", cc::PC_NET_ERROR_CODE_ARRAY, 10001, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.group.contains(c.code), c.member) << c.group_name << " " << c.code.dump();
  }
}

TEST(CodeGroup, TypedOverloadsAgreeWithJson) {
  EXPECT_TRUE(cc::RETRY_CODE.contains(10001));
  EXPECT_TRUE(cc::RETRY_CODE.contains(std::int64_t{5001}));
  EXPECT_TRUE(cc::RETRY_CODE.contains(10001.0));
  // A double must not be truncated onto a member.
  EXPECT_FALSE(cc::RETRY_CODE.contains(10001.9));
  EXPECT_TRUE(cc::RETRY_CODE.contains("10001"));
  EXPECT_TRUE(cc::RETRY_CODE.contains(std::string_view("5001")));
  EXPECT_FALSE(cc::RETRY_CODE.contains(std::string("3001")));
  EXPECT_FALSE(cc::RETRY_CODE.contains(""));
}

TEST(CodeGroup, ListFormHoldsTextThenInteger) {
  EXPECT_EQ(cc::NET_ERROR_CODE_ARRAY.to_json(),
            Json::parse(R"(["3001", 3001, "5001", 5001, "10001", 10001])"));
  EXPECT_EQ(cc::API_KEY_ERROR.to_json(), Json::parse(R"(["10004", 10004, "10020", 10020, "20004", 20004])"));
  EXPECT_EQ(cc::RETRY_CODE.to_json(), Json::parse(R"(["10001", 10001, "5001", 5001])"));
}

TEST(ConstantConfig, TextLists) {
  EXPECT_EQ(cc::EXIT_METHOD, (std::array<std::string_view, 2>{"stop", "init_and_stop"}));
  EXPECT_EQ(cc::TRIGGER_TYPE_LIST, (std::array<std::string_view, 3>{"", "lt", "gt"}));
  EXPECT_EQ(cc::SUPPORT_ORDER_TYPE, (std::array<std::string_view, 4>{"market", "over", "queue", "maker"}));
  EXPECT_EQ(cc::TRIGGER_STATUS_LIST, (std::array<std::string_view, 2>{"0", "1"}));
  EXPECT_EQ(cc::SIDE_LIST, (std::array<std::string_view, 2>{"bid", "ask"}));
  EXPECT_EQ(cc::OP_LIST, (std::array<std::string_view, 2>{"open", "close"}));
}

TEST(OrderState, SetsInOrder) {
  namespace os = conf::order_state;
  using Texts = std::vector<std::string>;
  using Codes = std::vector<int>;
  EXPECT_EQ(os::get_finish_state(), (Texts{"closed", "canceled", "failed", "partial_canceled"}));
  EXPECT_EQ(os::get_cancel_state(), (Texts{"canceled", "partial_canceled"}));
  EXPECT_EQ(os::get_canceled_state(), (Texts{"canceled"}));
  EXPECT_EQ(os::get_crete_order_error_code(),
            (Codes{10006, 10011, 10015, 10016, 10017, 10012, 10010, 10014, 10013}));
  EXPECT_EQ(os::get_market_crete_order_error_code(), (Codes{10006, 10011, 10015, 10016, 10017, 10012}));
  EXPECT_EQ(os::get_symbol_not_exist_code(), (Codes{10018}));
  EXPECT_EQ(os::get_retry_code(), (Codes{10001, 5001}));
}

TEST(OrderState, EachCallReturnsAFreshList) {
  auto finished = conf::order_state::get_finish_state();
  finished.clear();
  auto codes = conf::order_state::get_retry_code();
  codes.push_back(3001);
  EXPECT_EQ(conf::order_state::get_finish_state().size(), 4u);
  EXPECT_EQ(conf::order_state::get_retry_code(), (std::vector<int>{10001, 5001}));
}

TEST(StatusVocabulary, SharedAndSpecialTexts) {
  EXPECT_TRUE(conf::strategy_status_constant::UNKNOWN.empty());
  EXPECT_NE(conf::strategy_status_constant::UNKNOWN.data(), nullptr);
  EXPECT_EQ(conf::strategy_status_constant::TOO_MANGY_REQUEST, "tooManyRequest");
  EXPECT_EQ(conf::process_status_constant::ERROR, "processError");
  EXPECT_EQ(conf::strategy_status_constant::PROCESS_ERROR, "processError");
  EXPECT_EQ(conf::log_key::PROCESS_ERROR, "processError");
  EXPECT_EQ(conf::process_status_constant::STARTING, "starting");
  EXPECT_EQ(conf::log_type::TRANSFER, "transfer");
}

TEST(LogCode, TwoCodesShareAValueWithDistinctKeys) {
  EXPECT_EQ(conf::log_code::ADD_ASSETS_ERROR, 10028);
  EXPECT_EQ(conf::log_code::GRID_PRICE_LIMIT_ERROR, 10028);
  EXPECT_EQ(conf::log_key::ADD_ASSETS_ERROR, "addAssetsError");
  EXPECT_EQ(conf::log_key::GRID_PRICE_LIMIT_ERROR, "gridPriceLimitError");
  EXPECT_EQ(conf::log_code::PC_REQUEST_NETWORK_ERROR, conf::api_code_config::PC_REQUEST_NETWORK_ERROR);
  EXPECT_EQ(conf::log_code::SCRIPT_REQUEST_ERROR, 20002);
  EXPECT_EQ(conf::log_code::INIT_ORDER_DAO_ERROR, 9901);
}

std::string lower_camel(std::string_view name) {
  std::string out;
  bool first_word = true;
  bool word_start = true;
  for (char c : name) {
    if (c == '_') {
      first_word = false;
      word_start = true;
      continue;
    }
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += (!first_word && word_start) ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : lower;
    word_start = false;
  }
  return out;
}

TEST(LogKey, AllKeysUniqueAndCamelCasedBarTheHostsOwnTexts) {
  const std::vector<std::pair<std::string_view, std::string_view>> keys = {
#include "support/log_key_table.inc"
  };
  const std::map<std::string_view, std::string_view> others = {
      {"PROCESS_ERROR_INIT", "init_process_error"},
      {"STRATEGY_NOT_EXIST", "strategy_miss"},
      {"PC_REQUEST_NETWORK_ERROR", "networkError"},
      {"STRATEGY_INIT_ERROR", "strategy_init_error"},
      {"THE_SAME_ORDER_SIDE", "the_same_order_side"},
      {"PARAMS_ERROR", "params_error"},
      {"OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO", "open_fund_ratio_less_than_close_fund_ratio"},
      {"TOTAL_TRADE_ERROR", "total_trade_error"},
      {"OPEN_TRADE_ERROR", "open_trade_error"},
      {"OPEN_TRADE_MORE_THAN_TOTAL_TRADE", "open_trade_more_than_total_trade"},
      {"DECREASE_RATIO_ERROR", "decrease_ratio_error"},
      {"OPEN_RATIO_LESS_THAN_CLOSE_RATIO", "open_ratio_less_than_close_ratio"},
      {"OPEN_RATIO_MORE_THAN_CLOSE_RATIO", "open_ratio_more_than_close_ratio"},
      {"SELL_FUND", "sell_fund"},
      {"OPEN_ONE_TOTAL_TRADE_ERROR", "open_one_total_trade_error"},
      {"AVERAGE_PRICE_ERROR", "average_price_error"},
      {"CLOSE_SHEET_ERROR", "close_sheet_error"},
      {"DEPTH_UPDATE_TIMEOUT", "depth_update_timeout"},
      {"DEPTH_UPDATE_RECOVER", "depth_update_recover"},
      {"CUSTOMIZE_EXCHANGE_POSITION_NOT_ENOUGH", "customizeMarketPositionNotEnough"},
      {"CUSTOMIZE_EXCHANGE_COIN_NOT_ENOUGH", "customizeMarketCoinNotEnough"},
      {"TRADING_CONF_ERROR", "trading_conf_error"},
      {"STRATEGY_NOT_SUPPORT", "strategy_not_support"},
      {"LACK_PARAM", "lack_param"},
      {"ONLY_RUN_ONE", "only_run_one"},
  };
  ASSERT_EQ(keys.size(), 195u);
  std::set<std::string_view> names, values;
  std::size_t others_seen = 0;
  for (const auto& [name, value] : keys) {
    EXPECT_TRUE(names.insert(name).second) << "name twice: " << name;
    EXPECT_TRUE(values.insert(value).second) << "value twice: " << value;
    auto other = others.find(name);
    if (other != others.end()) {
      ++others_seen;
      EXPECT_EQ(value, other->second) << name;
      EXPECT_NE(value, lower_camel(name)) << name;
    } else {
      EXPECT_EQ(value, lower_camel(name)) << name;
    }
  }
  EXPECT_EQ(others_seen, others.size());
  EXPECT_EQ(keys.front().first, "PROCESS_ERROR_INIT");
  EXPECT_EQ(keys.back().first, "ONLY_RUN_ONE");
  EXPECT_EQ(conf::log_key::GET_POSITION_MODE_RETRY, "getPositionModeRetry");
  EXPECT_EQ(conf::log_key::OK_REVERSE_ORMELO_SUPPORT_SINGLE, "okReverseOrmeloSupportSingle");
  EXPECT_EQ(conf::log_key::BINANCE_FUTURES_TRADING_NO_POWER, "binanceFuturesTradingNoPower");
  EXPECT_EQ(conf::log_key::RATIO, "ratio");
}

TEST(Endpoints, SecureWebsocketUrlsWithTheirPaths) {
  namespace ed = conf::exchange_domain;
  const std::vector<std::pair<std::string_view, std::string_view>> endpoints = {
      {ed::BINANCE_SPOT_WS_DOMAIN, "/stream"}, {ed::BINANCE_USD_WS_DOMAIN, "/ws"},
      {ed::BINANCE_COIN_WS_DOMAIN, "/ws"},     {ed::BITGET_FUTURE_DOMAIN, "/mix/v1/stream"},
      {ed::BITGET_SPOT_DOMAIN, "/spot/v1/stream"}, {ed::GATE_SPOT_DOMAIN, "/ws/v4/"},
      {ed::HUOBI_SPOT_DOMAIN, "/ws"},          {ed::OKEX_DOMAIN, "/ws/v5/public"},
      {ed::PIONEX_DOMAIN, "/wsPub"},
  };
  for (const auto& [url, path] : endpoints) {
    ASSERT_TRUE(url.starts_with("wss://")) << url;
    auto host_end = url.find('/', 6);
    ASSERT_NE(host_end, std::string_view::npos) << url;
    EXPECT_GT(host_end, 6u) << url;
    EXPECT_EQ(url.substr(host_end), path) << url;
  }
  // Gate alone keeps its final slash.
  EXPECT_TRUE(ed::GATE_SPOT_DOMAIN.ends_with('/'));
  EXPECT_FALSE(ed::OKEX_DOMAIN.ends_with('/'));
}

TEST(StrategyConstants, PriceAndIcebergTypes) {
  EXPECT_EQ(conf::iceberg_config::ICEBERG_TYPE_LIST,
            (std::array<std::string_view, 3>{"fast", "balance", "depth"}));
  EXPECT_EQ(conf::customize_constant::PRICE_TYPE_LIMIT, "limit");
  EXPECT_EQ(conf::customize_constant::PRICE_TYPE_LAST, "last");
}

}  // namespace
