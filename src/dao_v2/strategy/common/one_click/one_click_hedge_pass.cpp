// The one-click hedge's funding feed and spread pass.
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"

#include <cmath>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace {

using Book = std::shared_ptr<const dao::exchange::socket_base::CachedBook>;

// Funding settles on an 8-hour grid from 00:00 UTC; no decision is taken
// within two minutes of a settlement.
constexpr std::int64_t FUND_PERIOD_MS = 28800000;
constexpr std::int64_t FUND_QUIET_MS = 120000;

// Guards the front() calls in the pass, which are undefined on an empty side. A book with time 0
// also counts as missing.
bool is_usable(const Book& book) { return book && !book->bids.empty() && !book->asks.empty() && book->time != 0; }

using multi_leg::is_market_source;

asio::awaitable<void> deliver_ratio(std::weak_ptr<lib::request_channel::RequestChannel> conn_dao, Json record) {
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  co_await channel->connect_send_log(std::move(record), "autoRatio", false);
}

}  // namespace

// ---- the funding feed ----

asio::awaitable<void> OneClickHedge::update_fund_ratio() {
  const auto self = shared_from_this();
  co_await hedging_base::HedgingBase::update_fund_ratio();
  const HedgeLeg& swap = swap_leg();
  // A value the leg does not have leaves the last known one in place, so an update without a rate
  // does not stop the pass from deciding.
  if (swap.fund_ratio) now_fund_ratio = swap.fund_ratio;
  if (swap.fund_time) now_fund_time = swap.fund_time;
}

// ---- the spread pass ----

void OneClickHedge::check_ratio_pass(bool& is_depth_timeout) {
  // Both stop checks come before the books are read, so a closing hedge can end even when a book
  // is missing.
  if (is_only_close && lock_kept) {
    // A latched lock refuses every closing, so the close-and-exit would wait
    // for good: it ends as the hedge's own stop, with the failure behind it.
    stop_by_self = true;
    stop_params = latch_failure;
    core.run_state = false;
    return;
  }
  // One leg at zero or below is enough, but only in close-only mode and with no order or balancing
  // under way, since either could still change the sheets.
  if ((primary_figures.open_sheet <= 0 || secondary_figures.open_sheet <= 0) && is_only_close && !order_locked() &&
      !auto_balance) {
    // The hedge is done: its own verdict, a stop, not a pause of the runner's.
    stop_by_self = true;
    core.run_state = false;
    return;
  }
  const Book primary_book = primary.dao->get_book_price();
  const Book secondary_book = secondary.dao->get_book_price();
  if (!is_usable(primary_book) || !is_usable(secondary_book)) {
    share_ratios(false);
    return;
  }
  const double primary_bid = primary_book->bids.front().price;
  const double primary_ask = primary_book->asks.front().price;
  const double secondary_bid = secondary_book->bids.front().price;
  const double secondary_ask = secondary_book->asks.front().price;
  const auto ratio_of = [this](double numerator, double denominator) {
    return lib::number_util::plain_round(numerator / denominator - 1, ratio_precision);
  };
  // The pass's local line is built only when it would be written.
  const auto line = [this](std::string_view format, double open_ratio, double close_ratio) {
    if (!lib::log_util::info_enabled()) return std::string();
    return lib::pyformat(format, primary.order->coin_name.value_or("None"), hedging_base::number_text(open_ratio),
                         hedging_base::number_text(close_ratio));
  };
  if (high) {
    // Each ratio uses the prices its orders would meet. With the primary at 101.0/101.2 and the
    // secondary at 100.0/100.2, opening gives 101.0/100.2 - 1, about 0.00798, and closing
    // 101.2/100.0 - 1 = 0.012.
    high_open_ratio = ratio_of(primary_bid, secondary_ask);
    high_close_ratio = ratio_of(primary_ask, secondary_bid);
    send_spread_ratio(*high_open_ratio, *high_close_ratio, line(HIGH_RATIO_LOG, *high_open_ratio, *high_close_ratio));
  } else if (low) {
    // The low side mirrors the high one: opening takes the primary's ask and the secondary's bid,
    // closing the reverse.
    low_open_ratio = ratio_of(primary_ask, secondary_bid);
    low_close_ratio = ratio_of(primary_bid, secondary_ask);
    send_spread_ratio(*low_open_ratio, *low_close_ratio, line(LOW_RATIO_LOG, *low_open_ratio, *low_close_ratio));
  }
  // Ratios go out before the age check below, so a stale book still updates what is shown but
  // leads to no decision.
  share_ratios(true);
  if (policy.exchange.keeps_last_prices) {
    primary_last_price = primary_ask;
    secondary_last_price = secondary_ask;
  }
  const GenerationPolicy& generation = policy.generation;
  const std::int64_t now_time = core.clocks.wall_ms();
  // Market-source books have a timeout of their own. A book stamped 10000 with a timeout of 3000
  // ms is still good at 13000 and stale at 13001.
  const auto stale = [&](const Book& book, const HedgeLeg& leg) {
    const bool market = is_market_source(book);
    if (!(book->time + (market ? book_market_timeout : book_timeout) < now_time)) return false;
    lib::log_util::info(lib::pyformat("%s %s %s 深度数据超时 %s %s", leg.order->coin_name.value_or("None"), leg.role,
                                      market ? "market" : "other", book->time, now_time));
    return true;
  };
  if (stale(primary_book, primary) || stale(secondary_book, secondary)) {
    // One report to the host a spell, under the primary leg whichever book went stale.
    if (generation.depth_reports && !is_depth_timeout) {
      primary.order->send_log(Json(std::string(conf::log_key::DEPTH_UPDATE_TIMEOUT)), std::nullopt, "log");
      is_depth_timeout = true;
    }
    // Under this policy, passes counted before the gap do not add up with those after it.
    if (generation.stale_resets_counts) reset_check_number();
    return;
  }
  // Without a funding rate neither an opening nor a closing can be judged, so the pass ends before
  // the counters move.
  if (!now_fund_ratio) {
    if (generation.stale_resets_counts) reset_check_number();
    return;
  }
  const double fund = *now_fund_ratio;
  if (generation.depth_reports && is_depth_timeout) {
    primary.order->send_log(Json(std::string(conf::log_key::DEPTH_UPDATE_RECOVER)), std::nullopt, "success", nullptr,
                            std::string(hedging_base::DEPTH_RECOVER_LOG));
    is_depth_timeout = false;
  }

  double check_close_ratio = *close_pct;
  // The absolute value makes the sign of the setting irrelevant; the direction is applied per side
  // below.
  const double quick = std::abs(conf::process_config::get().quick_close_ratio);
  if (high) {
    // Counts passes in a row beyond the limit: with max_number 3, two hits and a miss start again
    // from 0. A ratio equal to the limit is a miss.
    high_open_number = *high_open_ratio > *open_pct ? high_open_number + 1 : 0;
    if (is_only_close && is_quick_close) check_close_ratio = quick;
    high_close_number = *high_close_ratio < check_close_ratio ? high_close_number + 1 : 0;
  } else if (low) {
    low_open_number = *low_open_ratio < *open_pct ? low_open_number + 1 : 0;
    // A low hedge closes above its limit, so the quick limit is negated. With 0.002, a high hedge
    // closes below 0.002 and a low one above -0.002.
    if (is_only_close && is_quick_close) check_close_ratio = lib::number_util::plain_round(0 - quick, 8);
    low_close_number = *low_close_ratio > check_close_ratio ? low_close_number + 1 : 0;
  }
  // Binance lets the rate alone close only shortly before a settlement; OKX at any time.
  const bool is_check_fund = !policy.exchange.fund_close_windowed ||
                             (now_fund_time && *now_fund_time > now_time &&
                              *now_fund_time - now_time < fund_check_interval);
  // The epoch began at 00:00 UTC, so the remainder is the time since the last grid point. At 00:01
  // UTC it is 60000 and the pass stops; decisions resume just after 120000 and end at 28680000.
  const std::int64_t elapsed = now_time % FUND_PERIOD_MS;
  const bool fund_op = FUND_QUIET_MS < elapsed && elapsed < FUND_PERIOD_MS - FUND_QUIET_MS;
  // The counters have already moved by now, so a spread confirmed in the quiet time can be acted
  // on in the first pass after it.
  if (!fund_op) return;
  // Without a close_fund_ratio, the rate alone never closes.
  const bool fund_close = close_fund_ratio && is_check_fund && fund < *close_fund_ratio;
  // A confirmed spread takes precedence. Otherwise a low funding rate closes at once, with no
  // count to reach, and the fourth field stays empty because no spread limit was confirmed.
  const auto closing = [&](std::int64_t count, Operation operation, double primary_price, double secondary_price) {
    if (count >= max_number) {
      decide({operation, primary_price, secondary_price, check_close_ratio, check_close_ratio, fund, close_fund_ratio});
    } else if (fund_close) {
      decide({operation, primary_price, secondary_price, std::nullopt, check_close_ratio, fund, close_fund_ratio});
    }
  };
  if (high) {
    // Opening needs the spread count and the rate together, and is barred once closing has begun.
    // It does not skip the closing check that follows.
    if (high_open_number >= max_number && fund > *open_fund_ratio && !is_only_close) {
      decide({Operation::open_high, primary_bid, secondary_ask, open_pct, open_pct, fund, open_fund_ratio});
    }
    closing(high_close_number, Operation::close_high, primary_ask, secondary_bid);
  } else if (low) {
    if (low_open_number >= max_number && fund > *open_fund_ratio && !is_only_close) {
      decide({Operation::open_low, primary_ask, secondary_bid, open_pct, open_pct, fund, open_fund_ratio});
    }
    closing(low_close_number, Operation::close_low, primary_bid, secondary_ask);
  }
}

// An empty print_str means local logging is off; the host gets the ratios either way. Delivery is
// handed off, so the pass does not wait for the channel.
void OneClickHedge::send_spread_ratio(double open_ratio, double close_ratio, const std::string& print_str) {
  Json record{{"open_ratio", hedging_base::percent_text(open_ratio, ratio_precision)},
              {"close_ratio", hedging_base::percent_text(close_ratio, ratio_precision)}};
  if (!print_str.empty()) lib::log_util::info(print_str);
  hand_off(deliver_ratio(conn_dao, std::move(record)), "send ratio");
}
}  // namespace dao_v2::strategy::common::one_click_hedge
