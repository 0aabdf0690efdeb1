// The status record (the host restarts the strategy with it, so it carries
// the start parameters back) and the finished positions, each sent as
// "followPosition". Both draw their "requestId" from one counter.
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {

using lib::value_text::str;

// What the status record is read from: the strategy and its follower's part.
struct FollowRecord {
  const FollowDao& s;
  const Json& positions;
};

using FollowRow = runtime::rows::Row<FollowRecord>;

template <auto Field>
Json field_of(const FollowRecord& r) {
  return runtime::rows::held(r.s.*Field);
}
template <auto Field>
Json text_of(const FollowRecord& r) {
  return str(Json(r.s.*Field));
}
// A time's digits, or empty while it is unset.
template <auto Field>
Json time_of(const FollowRecord& r) {
  const std::optional<std::int64_t>& time = r.s.*Field;
  return time ? std::to_string(*time) : std::string();
}

constexpr FollowRow FOLLOW_ROWS[] = {
    {"api_key_id", field_of<&FollowDao::api_key_id>},
    {"positions", [](const FollowRecord& r) { return r.positions; }},
    {"leverage", text_of<&FollowDao::leverage>},
    {"marginMode", field_of<&FollowDao::margin_mode>},
    {"initCurrency", field_of<&FollowDao::init_currency>},
    {"followType", field_of<&FollowDao::follow_type>},
    {"openRatio", text_of<&FollowDao::open_ratio>},
    {"openTrade", text_of<&FollowDao::open_trade>},
    {"totalMargin", text_of<&FollowDao::total_margin>},
    {"winPercentInterval", text_of<&FollowDao::win_percent_interval>},
    {"winPercentList", [](const FollowRecord& r) -> Json { return lib::json_util::encode(r.s.win_percent_list, "[]"); }},
    {"win", text_of<&FollowDao::win>},
    {"floatProfit", text_of<&FollowDao::float_profit>},
    {"createTime", time_of<&FollowDao::create_time>},
    {"startTime", time_of<&FollowDao::start_time>},
    {"stopTime", time_of<&FollowDao::stop_time>},
    {"followTradeType", field_of<&FollowDao::follow_trade_type>},
    {"totalStopLoss", text_of<&FollowDao::total_stop_loss>},
    {"profitRatio", text_of<&FollowDao::profit_ratio>},
    {"lossRatio", text_of<&FollowDao::loss_ratio>},
    {"requestId", [](const FollowRecord& r) -> Json { return std::to_string(r.s.request_index); }},
    {"closeType", [](const FollowRecord& r) -> Json { return r.s.close_type.value_or("None"); }},
    {"sellWhenStopped", field_of<&FollowDao::sell_when_stopped>},
    {"isLossClose", field_of<&FollowDao::is_loss_close>},
    {"updateTime", [](const FollowRecord& r) -> Json { return std::to_string(r.s.core.clocks.wall_seconds()); }},
    {"runState",
     [](const FollowRecord& r) -> Json { return r.s.core.run_state ? "running" : (r.s.is_exit ? "stop" : "pause"); }},
    {HANDLED_SIGNAL_IDS_KEY,
     [](const FollowRecord& r) -> Json { return lib::json_util::encode(r.s.handled_signal_ids, "[]"); }},
};

}  // namespace

Json FollowDao::status_record(Json positions) const {
  const FollowRecord source{*this, positions};
  return runtime::rows::record_of(source, FOLLOW_ROWS);
}

asio::awaitable<Json> FollowDao::get_info() {
  const auto self = shared_from_this();
  request_index += 1;
  Json positions;
  if (base_follow::BaseFollow* one = follower()) {
    const FollowerPtr held = one->shared_from_this();
    positions = co_await held->get_info();
  }
  const double sum = lib::number_util::get_number(win, 0).value_or(0) +
                     lib::number_util::get_number(float_profit, 0).value_or(0);
  total_profit = lib::number_util::plain_round(sum, asset_precision);
  co_await add_win_ratio();
  co_return status_record(std::move(positions));
}

asio::awaitable<bool> FollowDao::send_finish_order(Json& one_position) {
  const auto self = shared_from_this();
  const base_strategy::ChannelPtr channel_ptr = channel();
  if (!channel_ptr) co_return true;
  bool sent = false;
  try {
    // The first attempt's number stays with the record: a repeat carries the
    // same "requestId", so a host that kept the first copy books it once.
    if (!one_position.is_object()) throw std::invalid_argument("finished position is no record");
    if (!one_position.contains("requestId")) {
      request_index += 1;
      one_position["requestId"] = std::to_string(request_index);
    }
    Json record = one_position;
    co_await channel_ptr->connect_send_info(std::move(record), std::string(FOLLOW_POSITION_INFO));
    sent = true;
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  co_return sent;
}

asio::awaitable<void> FollowDao::send_finish_order_thread() {
  const auto self = shared_from_this();
  runtime::loop_owner::Hold hold =
      runtime::loop_owner::enter(all_process, std::string(FINISH_ORDER_PROCESS), Json(std::string(FINISH_ORDER_PROCESS)));
  if (!hold) co_return;
  runtime::loop_owner::Loop loop;
  loop.name = std::string(FINISH_ORDER_PROCESS);
  loop.period = std::chrono::milliseconds(std::llround(finish_order_seconds * 1000));
  loop.grain = runtime::loop_owner::Grain::coarse;
  // A failed pass is dropped; the next one follows a period later.
  loop.on_error = [](std::exception_ptr) {};
  const lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
    const FollowerPtr spot = spot_follow;
    const FollowerPtr futures = futures_follow;
    if (spot) co_await spot->send_finish_order();
    if (futures) co_await futures->send_finish_order();
  };
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), runtime::loop_owner::watch(core.run_state), pass);
}

}  // namespace dao_v2::strategy::follow::follow_dao
