// The spread loop: once a second both legs' cached books give the ratio of
// the run's operation, which is stored, reported as a "ratio" frame and,
// with fresh books and the funding condition, counted; from `max_number`
// consecutive hits on, every pass hands the operation to the loop (the order
// lock lets one run at a time). The loop ends once the run is down and no
// action holds the lock (or the lock stays held after a failed action).
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

namespace lk = conf::log_key;
namespace loop_owner = runtime::loop_owner;
using Book = std::shared_ptr<const dao::exchange::socket_base::CachedBook>;

// Usable: both sides with a best price above 0, and a time. A best price of
// 0 or less is no price to divide by.
bool is_usable(const Book& book) {
  return book && !book->bids.empty() && !book->asks.empty() && book->time != 0 && book->bids.front().price > 0 &&
         book->asks.front().price > 0;
}

using multi_leg::is_market_source;

}  // namespace

std::optional<double> HedgingBase::get_fund_fee_ratio() const {
  if (primary.is_swap() && secondary.is_swap()) {
    if (!primary.fund_ratio || !secondary.fund_ratio) return std::nullopt;
    return *primary.fund_ratio - *secondary.fund_ratio;
  }
  if (primary.is_swap()) return primary.fund_ratio;
  if (secondary.is_swap()) return secondary.fund_ratio;
  return std::nullopt;
}

namespace {

asio::awaitable<void> send_ratio_frame(std::weak_ptr<lib::request_channel::RequestChannel> conn_dao, Json data) {
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  co_await channel->connect_send_log(std::move(data), "ratio", false);
}

}  // namespace

void HedgingBase::send_ratio(double ratio, std::optional<double> fund_ratio, std::string_view line_head) {
  Json data = Json::object();
  data["ratio"] = percent_text(ratio, ratio_precision);
  if (fund_ratio) data["feeRate"] = percent_text(*fund_ratio, ratio_precision);
  if (!line_head.empty() && lib::log_util::info_enabled()) lib::log_util::info(ratio_line(line_head, ratio));
  // Sent every pass: queued on the host connection at once where the channel can.
  if (const auto channel = conn_dao.lock(); channel && channel->queues_reports()) {
    channel->queue_send_log(std::move(data), "ratio", false);
    return;
  }
  hand_off(send_ratio_frame(conn_dao, std::move(data)), "send ratio");
}

asio::awaitable<void> HedgingBase::check_ratio() {
  const auto self = shared_from_this();
  loop_owner::Hold hold = loop_owner::enter(all_process, "check_ratio");
  if (!hold) co_return;
  bool is_depth_timeout = false;
  loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(check_ratio_interval * 1000)));
  loop.grain = loop_owner::Grain::coarse;
  // A pass's error is logged locally; the next pass comes.
  loop.on_error = [](std::exception_ptr error) {
    lib::log_util::process_error(lib::exception_util::get_msg(error));
  };
  // A thousand hedges on one loop pass once a second: most passes await
  // nothing and are done where their pause ends.
  loop.quiet = [this, &is_depth_timeout] { return quiet_ratio_pass(is_depth_timeout); };
  const lib::periodic::Pass pass = [this, &is_depth_timeout]() -> asio::awaitable<void> {
    if (!core.run_state || ended_by_error()) co_return;
    co_await check_identifier(primary);
    co_await check_identifier(secondary);
    if (long_no_open_due(core.clocks.wall())) {
      co_await send_long_no_open_warn();
      is_send_long_no_open = true;
    }
    check_ratio_pass(is_depth_timeout);
  };
  loop_owner::Flag flag{[this] { return core.run_state && !ended_by_error(); }, [this] { return core.run_state.token(); }};
  co_await loop_owner::run(std::move(hold), std::move(loop), std::move(flag), pass);
  // Stopped: an action in flight still finishes and frees the lock, and the
  // wait ends as it does (or, with a bound, once the bound has passed); one
  // that failed keeps it for good, and nothing waits for that (it is looked
  // for once a second).
  const auto in_flight = [this] { return order_locked() && !lock_kept && !ended_by_error(); };
  if (stop_lock_wait && in_flight()) {
    const auto limit = std::chrono::milliseconds(std::llround(*stop_lock_wait * 1000));
    const bool freed = co_await loop_owner::poll_until([&in_flight] { return !in_flight(); },
                                                       std::chrono::milliseconds(1000), true, limit);
    if (!freed) lib::log_util::info("等待下单完成超时，继续退出");
    co_return;
  }
  while (in_flight()) {
    if (!co_await order_lock.acquire(std::chrono::milliseconds(1000))) continue;
    order_lock.release();
    break;
  }
}

bool HedgingBase::long_no_open_due(double now) const {
  const bool idle_since_start =
      last_op_state_time == 0 || time_for_cal_no_open.value_or(0) > static_cast<double>(last_op_state_time);
  return idle_since_start && time_for_cal_no_open && now - *time_for_cal_no_open > 3600 && !is_send_long_no_open &&
         balance_enough && long_no_open_watched();
}

bool HedgingBase::quiet_ratio_pass(bool& is_depth_timeout) {
  if (!core.run_state || ended_by_error()) return false;
  if (leg_moved(primary) || leg_moved(secondary)) return false;
  if (long_no_open_due(core.clocks.wall())) return false;
  // Done here whatever it meets: an error is the full pass's, logged, never a second pass.
  try {
    check_ratio_pass(is_depth_timeout);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  return true;
}

void HedgingBase::check_ratio_pass(bool& is_depth_timeout) {
  const Book primary_book = primary.dao->get_book_price();
  const Book secondary_book = secondary.dao->get_book_price();
  if (!is_usable(primary_book) || !is_usable(secondary_book)) {
    high_open_ratio = std::nullopt;
    high_close_ratio = std::nullopt;
    low_open_ratio = std::nullopt;
    low_close_ratio = std::nullopt;
    return;
  }
  PassPrices prices;
  prices.primary_bid_price = primary_book->bids.front().price;
  prices.primary_ask_price = primary_book->asks.front().price;
  prices.secondary_bid_price = secondary_book->bids.front().price;
  prices.secondary_ask_price = secondary_book->asks.front().price;

  const std::optional<double> fund_ratio = get_fund_fee_ratio();
  const auto ratio_of = [this](double numerator, double denominator) {
    return lib::number_util::plain_round(numerator / denominator - 1, ratio_precision);
  };
  const auto report = [this, &fund_ratio](double ratio, std::string_view line_head) {
    send_ratio(ratio, fund_ratio, line_head);
  };
  if (high) {
    if (open) {
      high_open_ratio = ratio_of(prices.primary_bid_price, prices.secondary_ask_price);
      report(*high_open_ratio, "high 开仓价差率 ");
    }
    if (close) {
      high_close_ratio = ratio_of(prices.primary_ask_price, prices.secondary_bid_price);
      report(*high_close_ratio, "high 平仓价差率 ");
    }
  }
  if (low) {
    if (open) {
      low_open_ratio = ratio_of(prices.primary_ask_price, prices.secondary_bid_price);
      report(*low_open_ratio, "low 开仓价差率 ");
    }
    if (close) {
      low_close_ratio = ratio_of(prices.primary_bid_price, prices.secondary_ask_price);
      report(*low_close_ratio, "low 平仓价差率 ");
    }
  }

  const std::int64_t now_time = core.clocks.wall_ms();
  const auto stale = [&](const Book& book, const HedgeLeg& leg) {
    const bool market = is_market_source(book);
    const std::int64_t limit = market ? book_market_timeout : book_timeout;
    if (!(book->time + limit < now_time)) return false;
    if (!is_depth_timeout) {
      log(Json(std::string(lk::DEPTH_UPDATE_TIMEOUT)), "log");
      is_depth_timeout = true;
    }
    lib::log_util::info(lib::pyformat("%s %s %s 深度数据超时 %s %s", leg.order->coin_name.value_or(""), leg.role,
                                      market ? "market" : "other", book->time, now_time));
    reset_check_number();
    return true;
  };
  if (stale(primary_book, primary)) return;
  if (stale(secondary_book, secondary)) return;
  if (is_depth_timeout) {
    log(Json(std::string(lk::DEPTH_UPDATE_RECOVER)), "success", nullptr, std::string(DEPTH_RECOVER_LOG));
    is_depth_timeout = false;
  }
  if (!ready_to_evaluate(prices)) return;
  evaluate(now_time, prices);
}

void HedgingBase::evaluate(std::int64_t now_time, PassPrices prices) {
  const bool primary_state = primary.fund_time && now_time < *primary.fund_time && primary.fund_ratio;
  const bool secondary_state = secondary.fund_time && now_time < *secondary.fund_time && secondary.fund_ratio;
  struct Side {
    bool applies = false;  // an operator with its rate and comparison
    bool status = false;
    std::optional<double> show;
  };
  const auto side_of = [&](const std::string& op_type, const std::optional<double>& fee_ratio,
                           const std::string& compare_type) {
    Side side;
    // A condition without its operator, rate or comparison leaves the spread
    // alone, whatever the operator says.
    if (op_type.empty() || !fee_ratio || compare_type.empty()) return side;
    side.applies = true;
    if (compare_type != "gt" && compare_type != "lt") return side;
    std::optional<double> measure;
    if (primary.is_swap() && secondary.is_swap()) {
      if (primary_state && secondary_state) measure = *primary.fund_ratio - *secondary.fund_ratio;
    } else if (primary.is_swap()) {
      if (primary_state) measure = primary.fund_ratio;
    } else if (secondary.is_swap()) {
      if (secondary_state) measure = secondary.fund_ratio;
    }
    if (!measure) return side;
    side.show = measure;
    side.status = compare_type == "gt" ? *measure > *fee_ratio : *measure < *fee_ratio;
    return side;
  };
  const Side open_side = side_of(open_op_type, open_fee_ratio, open_compare_type);
  const Side close_side = side_of(close_op_type, close_fee_ratio, close_compare_type);

  struct Op {
    Operation operation;
    bool active;
    const std::optional<double>& threshold;
    const std::optional<double>& ratio;
    bool above;  // the spread condition: ratio above the threshold (else below)
    bool is_open;
    std::int64_t& counter;
    bool flag;
    // The prices handed over, of the pass's: by the flag, else the others.
    double PassPrices::*flag_primary;
    double PassPrices::*flag_secondary;
    double PassPrices::*other_primary;
    double PassPrices::*other_secondary;
  };
  using P = PassPrices;
  Op ops[] = {
      {Operation::open_high, high && open, high_open_pct, high_open_ratio, true, true, high_open_number,
       high_open_check_ratio_state, &P::primary_ask, &P::secondary_ask_price, &P::primary_bid_price,
       &P::secondary_bid},
      {Operation::close_high, high && close, high_close_pct, high_close_ratio, false, false, high_close_number,
       high_close_check_ratio_state, &P::primary_bid, &P::secondary_bid_price, &P::primary_ask_price,
       &P::secondary_ask},
      {Operation::open_low, low && open, low_open_pct, low_open_ratio, false, true, low_open_number,
       low_open_check_ratio_state, &P::primary_bid, &P::secondary_bid_price, &P::primary_ask_price,
       &P::secondary_ask},
      {Operation::close_low, low && close, low_close_pct, low_close_ratio, true, false, low_close_number,
       low_close_check_ratio_state, &P::primary_ask, &P::secondary_ask_price, &P::primary_bid_price,
       &P::secondary_bid},
  };
  for (Op& op : ops) {
    bool status = false;
    const Side& side = op.is_open ? open_side : close_side;
    const std::string& op_type = op.is_open ? open_op_type : close_op_type;
    if (op.active && op.threshold && op.ratio) {
      // Strict: a ratio equal to its threshold is no hit.
      const bool ratio_status = op.above ? *op.ratio > *op.threshold : *op.ratio < *op.threshold;
      if (!side.applies) {
        status = ratio_status;
      } else if (op_type == "and") {
        status = ratio_status && side.status;
      } else if (op_type == "or") {
        status = ratio_status || side.status;
      }
    }
    if (!status) {
      op.counter = 0;
      continue;
    }
    op.counter += 1;
    if (op.counter <= max_number && !order_locked()) {
      Json hit{{"ratio", percent_text(*op.ratio, ratio_precision)},
               {"now_number", op.counter},
               {"limit_number", max_number}};
      if (side.show) hit["feeRate"] = percent_text(*side.show, ratio_precision);
      log(Json(std::string(lk::RATIO)), "log", hit);
    }
  }
  bool stepped = false;
  for (const Op& op : ops) {
    if (op.counter < max_number || op.counter == 0) continue;
    if (!stepped) {
      // A tick inside each best price, on the leg's price grid.
      const auto step = [](const OrderPtr& order, double price, double direction) {
        const double lot = order->price_lot.value_or(0);
        return lib::number_util::plain_round(price + direction * lot, order->price_precision.value_or(8));
      };
      prices.primary_bid = step(primary.order, prices.primary_ask_price, -1);
      prices.primary_ask = step(primary.order, prices.primary_bid_price, 1);
      prices.secondary_bid = step(secondary.order, prices.secondary_ask_price, -1);
      prices.secondary_ask = step(secondary.order, prices.secondary_bid_price, 1);
      stepped = true;
    }
    const double primary_price = prices.*(op.flag ? op.flag_primary : op.other_primary);
    const double secondary_price = prices.*(op.flag ? op.flag_secondary : op.other_secondary);
    dispatch(op.operation, primary_price, secondary_price, op.threshold);
  }
}

}  // namespace dao_v2::strategy::common::hedging_base
