// The take-profit and stop-loss watch of one followed position, on both
// markets: the latest price and the pass's trade range first, then the
// relay's one-minute candles; the take-profit before the stop-loss; a price
// counts only when it was seen after the position was created, and fires
// only strictly beyond its level. A rule whose level is not above 0 is off.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dao_v2/strategy/common/position_book.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::base_follow {

namespace {

// The log line's format of a rule that fires at `price`; none when it does
// not fire.
const char* firing_format(std::optional<std::int64_t> check_time, std::optional<double> price_time,
                          std::optional<double> price, std::optional<double> check_price,
                          const std::string& check_type) {
  if (!price_time || !check_price) return nullptr;
  if (check_time && *price_time <= static_cast<double>(*check_time)) return nullptr;
  if (check_type == "lt" && price && *price < *check_price) return "%s %s, 小于%s价格 %s";
  if (check_type == "gt" && price && *price > *check_price) return "%s %s, 大于%s价格 %s";
  return nullptr;
}

}  // namespace

asio::awaitable<bool> BaseFollow::check_stop(std::optional<std::int64_t> check_time,
                                                std::optional<double> price_time, std::optional<double> price,
                                                std::optional<double> check_price, std::string check_type,
                                                std::string one_index, std::string stop_type, std::string log_str) {
  const char* text = firing_format(check_time, price_time, price, check_price, check_type);
  if (text == nullptr) co_return false;
  const std::string word = stop_type == "loss" ? "止损" : "止盈";
  master.log_info(lib::pyformat(text, log_str, Json(*price), word, Json(*check_price)), true, true);
  if (Json* record = position(one_index)) (*record)["stop_price"] = *price;
  co_await close_position(one_index, stop_type);
  co_return true;
}

namespace {

// One rule of a position: its type, level and stop type.
struct Rule {
  std::string type;
  double price = 0;
  const char* stop_type = "";
};

// One test of a pass: an observed price, when it was seen, its label, the rule.
struct StopTest {
  std::optional<double> price_time;
  std::optional<double> price;
  const char* label = "";
  const Rule* rule = nullptr;
};

// The tests of one pass in their order: the window's prices against the
// take-profit, then the stop-loss; then each candle's high and low against
// the take-profit, then the stop-loss. A rule that is off has none.
std::vector<StopTest> stop_tests(const std::vector<Rule>& rules, const TickerPrices& prices,
                                 const dao_v2::exchange::market_cache::KlineList& candles) {
  std::vector<StopTest> tests;
  const std::optional<double> last_time = static_cast<double>(prices.last_time);
  for (const Rule& rule : rules) {
    if (rule.price <= 0) continue;
    tests.push_back(StopTest{last_time, prices.last_price, "最新价格", &rule});
    tests.push_back(StopTest{last_time, prices.max_price, "最大价格", &rule});
    tests.push_back(StopTest{last_time, prices.min_price, "最小价格", &rule});
  }
  for (const auto& candle : candles) {
    const std::optional<double> candle_time = static_cast<double>(candle.check_time);
    for (const Rule& rule : rules) {
      if (rule.price <= 0) continue;
      tests.push_back(StopTest{candle_time, candle.high, "K线最大价格", &rule});
      tests.push_back(StopTest{candle_time, candle.low, "K线最小价格", &rule});
    }
  }
  return tests;
}

}  // namespace

asio::awaitable<void> BaseFollow::check_stop_order(std::string one_index, TickerPrices prices) {
  const Json* record = position(one_index);
  if (record == nullptr) co_return;
  // Every check reads these of every position: found in one walk over the record.
  static constexpr std::array<std::string_view, 5> KEYS{"profit_price", "loss_price", "create_time", "profit_type",
                                                        "loss_type"};
  const std::array<const Json*, 5> fields = common::record_text::fields_of(*record, KEYS);
  const double profit_price = common::position_book::figure_at(fields[0]);
  const double loss_price = common::position_book::figure_at(fields[1]);
  if (profit_price <= 0 && loss_price <= 0) co_return;
  const std::optional<std::int64_t> create_time =
      fields[2] != nullptr ? lib::number_util::get_int(*fields[2]) : std::nullopt;
  std::vector<Rule> rules(2);
  rules[0].type = common::position_book::text_at(fields[3]);
  rules[0].price = profit_price;
  rules[0].stop_type = "profit";
  rules[1].type = common::position_book::text_at(fields[4]);
  rules[1].price = loss_price;
  rules[1].stop_type = "loss";

  OrderPtr one_order = co_await order_of(*record);
  dao_v2::exchange::market_cache::SharedKlines candles;
  if (one_order && one_order->dao) candles = co_await one_order->dao->get_server_kline();
  const std::vector<StopTest> tests = stop_tests(rules, prices, candles);
  for (const StopTest& test : tests) {
    // Nearly every test fires nothing: only one that fires goes on to close.
    if (!firing_format(create_time, test.price_time, test.price, test.rule->price, test.rule->type)) continue;
    const bool fired = co_await check_stop(create_time, test.price_time, test.price, test.rule->price,
                                           test.rule->type, one_index, test.rule->stop_type, test.label);
    if (fired) co_return;
  }
}

}  // namespace dao_v2::strategy::follow::base_follow
