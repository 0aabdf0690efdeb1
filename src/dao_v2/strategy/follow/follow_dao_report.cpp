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
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {

using lib::value_text::str;

std::string time_text(const std::optional<std::int64_t>& time) { return time ? std::to_string(*time) : std::string(); }

}  // namespace

Json FollowDao::status_record(Json positions) const {
  Json info = Json::object();
  info["api_key_id"] = api_key_id;
  info["positions"] = std::move(positions);
  info["leverage"] = str(Json(leverage));
  info["marginMode"] = margin_mode;
  info["initCurrency"] = init_currency;
  info["followType"] = follow_type ? Json(*follow_type) : Json();
  info["openRatio"] = str(Json(open_ratio));
  info["openTrade"] = str(open_trade);
  info["totalMargin"] = str(Json(total_margin));
  info["winPercentInterval"] = str(Json(win_percent_interval));
  info["winPercentList"] = lib::json_util::encode(win_percent_list, "[]");
  info["win"] = str(win);
  info["floatProfit"] = str(float_profit);
  info["createTime"] = time_text(create_time);
  info["startTime"] = time_text(start_time);
  info["stopTime"] = time_text(stop_time);
  info["followTradeType"] = follow_trade_type;
  info["totalStopLoss"] = str(Json(total_stop_loss));
  info["profitRatio"] = str(profit_ratio);
  info["lossRatio"] = str(loss_ratio);
  info["requestId"] = std::to_string(request_index);
  info["closeType"] = close_type ? *close_type : std::string("None");
  info["sellWhenStopped"] = sell_when_stopped;
  info["isLossClose"] = is_loss_close;
  info["updateTime"] = std::to_string(lib::time_util::local_whole_seconds());
  info["runState"] = core.run_state ? "running" : (is_exit ? "stop" : "pause");
  info[HANDLED_SIGNAL_IDS_KEY] = lib::json_util::encode(handled_signal_ids, "[]");
  return info;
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
