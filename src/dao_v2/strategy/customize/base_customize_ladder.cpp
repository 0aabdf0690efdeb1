// The TP/SL records of one protected quantity: one record on the whole
// quantity ("single"), or one per level of the ladder ("list"), each on the
// level's share. A long quantity is closed by selling ("ask" records, the
// take-profit above the entry), a short one by buying. Every price is rounded
// away from the entry price; a record with no price, or a ladder share that
// rounds to nothing, gets no record and uses no id.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

using lib::number_util::digits_down;
using lib::number_util::get_number;
using lib::number_util::plain_round;

namespace {

constexpr std::string_view LADDER_LOG = "批量止盈止损配置 %s";
constexpr std::string_view SINGLE_LOG = "止盈止损配置 %s";

struct StopPrices {
  std::optional<double> profit;
  std::optional<double> loss;
  bool any() const { return profit || loss; }
};

// The levels of an entry at `p` for the distances, by the strategy's stop type.
StopPrices stop_prices(const BaseCustomize& s, bool bid, double p, std::optional<double> profit,
                       std::optional<double> loss) {
  StopPrices prices;
  if (!s.stop_type) return prices;
  const int d = static_cast<int>(s.one_order->price_precision.value_or(0));
  const std::string& type = *s.stop_type;
  double divisor = 1;
  if (type == "return") {
    divisor = bid ? s.long_leverage : s.short_leverage;
    if (!(divisor > 0)) return prices;
  } else if (type != "diff" && type != "ratio") {
    return prices;
  }
  // Worked in decimal, so that 100 at 10 % is 110 and not a step above it,
  // then rounded away from the entry: a long take-profit up, its stop-loss
  // down; a short one the other way.
  const auto level = [&](double distance, bool above) {
    namespace du = lib::decimal_util;
    du::Value shifted;
    if (type == "diff") {
      shifted = above ? du::add(p, distance) : du::sub(p, distance);
    } else {
      const du::Value change = du::div_not_none(distance, divisor);
      shifted = du::mul(p, above ? du::add(1, change) : du::sub(1, change));
    }
    return du::digits_round(shifted, d, above, !above).to_double();
  };
  if (profit) prices.profit = level(*profit, bid);
  if (loss) prices.loss = level(*loss, !bid);
  return prices;
}

std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : lib::value_text::str(id); }

}  // namespace

asio::awaitable<bool> BaseCustomize::add_bid_stop_order(double average_price, double amount, double sheet,
                                                        Json signal_id, double open_sheet, Json stop_cache_id) {
  return add_stop_order(true, average_price, amount, sheet, std::move(signal_id), open_sheet,
                        std::move(stop_cache_id));
}

asio::awaitable<bool> BaseCustomize::add_ask_stop_order(double average_price, double amount, double sheet,
                                                        Json signal_id, double open_sheet, Json stop_cache_id) {
  return add_stop_order(false, average_price, amount, sheet, std::move(signal_id), open_sheet,
                        std::move(stop_cache_id));
}

asio::awaitable<bool> BaseCustomize::add_stop_order(bool bid, double average_price, double amount, double sheet,
                                                    Json signal_id, double open_sheet, Json stop_cache_id) {
  const auto self = shared_from_this();
  const std::string record_side = bid ? "ask" : "bid";
  const std::string profit_type = bid ? "gt" : "lt";
  const std::string loss_type = bid ? "lt" : "gt";
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);

  // The record under `id`: the one stored, or a new one with a fresh host id.
  const auto write_record = [&](std::string id, double batch_amount, double batch_open_sheet, double batch_sheet,
                                const StopPrices& prices) -> asio::awaitable<Json> {
    const double now = co_await core.clocks.exchange(one_dao);
    const auto created_at = static_cast<std::int64_t>(now * 1000);
    Json record;
    if (stop_order_list.contains(id) && stop_order_list[id].is_object()) {
      record = stop_order_list[id];
    } else {
      const std::string fresh_id = co_await generate_signal_id();
      record = Json::object();
      record["id"] = id;
      record["signal_id"] = fresh_id;
      record["open_signal_id"] = signal_id;
      record["side"] = record_side;
      record["stop_type"] = "";
      record["finish_sheet"] = 0;
      if (rules.stop_base_type) record["base_stop_type"] = base_stop_type;
      record["created_at"] = created_at;
    }
    record["amount"] = batch_amount;
    record["open_sheet"] = batch_open_sheet;
    record["sheet"] = batch_sheet;
    record["created_at"] = created_at;
    if (prices.profit) {
      record["profit_price"] = *prices.profit;
      record["profit_type"] = profit_type;
    }
    if (prices.loss) {
      record["loss_price"] = *prices.loss;
      record["loss_type"] = loss_type;
    }
    stop_order_list[id] = record;
    co_return record;
  };

  if (stop_config_type == "list") {
    if (!profit_list.is_array() || profit_list.empty()) co_return true;
    if (base_stop_type != "single") {
      post_send_info();
      co_return true;
    }
    std::vector<std::pair<Json, double>> valid_configs;
    double total_position_ratio = 0;
    for (const Json& level : profit_list) {
      const double ratio = get_number(level.is_object() ? level.value("positionRatio", Json()) : Json(), 0).value_or(0);
      if (!(ratio > 0)) continue;
      total_position_ratio += ratio;
      valid_configs.emplace_back(level, ratio);
    }
    if (valid_configs.empty()) co_return true;
    // Ratios that close (nearly) everything leave the last level the rest,
    // so rounding down never leaves a crumb unprotected.
    const bool adjust_for_full_close = total_position_ratio > 0.99;
    double allocated_amount = 0;
    double allocated_sheet = 0;
    double allocated_open_sheet = 0;
    for (std::size_t i = 0; i < valid_configs.size(); ++i) {
      const auto& [level, ratio] = valid_configs[i];
      double batch_amount = 0;
      double batch_sheet = 0;
      double batch_open_sheet = 0;
      if (adjust_for_full_close && i + 1 == valid_configs.size()) {
        batch_amount = plain_round(amount - allocated_amount, asset_precision);
        batch_sheet = plain_round(sheet - allocated_sheet, amount_precision);
        batch_open_sheet = plain_round(open_sheet - allocated_open_sheet, amount_precision);
      } else {
        batch_amount = plain_round(amount * ratio, asset_precision);
        batch_sheet = digits_down(sheet * ratio, amount_precision);
        batch_open_sheet = digits_down(open_sheet * ratio, amount_precision);
        allocated_amount = plain_round(allocated_amount + batch_amount, asset_precision);
        allocated_sheet = plain_round(allocated_sheet + batch_sheet, amount_precision);
        allocated_open_sheet = plain_round(allocated_open_sheet + batch_open_sheet, amount_precision);
      }
      const StopPrices prices = stop_prices(*this, bid, average_price, get_number(level.value("profit", Json())),
                                            get_number(level.value("loss", Json())));
      if (!prices.any()) continue;
      // A share that rounds to nothing would close nothing.
      if (!(batch_sheet > 0)) continue;
      const std::string id = next_order_index();
      const Json record = co_await write_record(id, batch_amount, batch_open_sheet, batch_sheet, prices);
      log_info(lib::pyformat(LADDER_LOG, record), true, true);
      co_await send_stop_config(record);
    }
    post_send_info();
    co_return true;
  }

  const StopPrices prices = stop_prices(*this, bid, average_price, profit_number, loss_number);
  if (!prices.any()) co_return false;
  const std::string id = stop_cache_id.is_null() ? next_order_index() : id_text(stop_cache_id);
  const Json record = co_await write_record(id, amount, open_sheet, sheet, prices);
  log_info(lib::pyformat(SINGLE_LOG, record), true, true);
  co_await send_stop_config(record);
  post_send_info();
  co_return false;
}

}  // namespace dao_v2::strategy::customize
