// Construction, the restore at start, the common signal checks and the
// hooks' base forms.
#include "dao_v2/strategy/follow/base_follow.h"

#include <optional>
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::base_follow {

// The master is kept by reference and must outlive the follower. The request origin is copied once
// here, and build_order passes that copy on.
BaseFollow::BaseFollow(FollowDao& master_)
    : request_origin(conf::process_config::ProcessConfig::follow_order_request_origin), master(master_) {}

asio::awaitable<void> BaseFollow::handler_one_signal(Json signal_data) {
  const auto self = shared_from_this();
  // A signal that is no map reads as null for every key, so it is refused at the db_key test with
  // a log line instead of throwing.
  const auto field = [&signal_data](const char* key) -> Json {
    return signal_data.is_object() ? signal_data.value(key, Json()) : Json();
  };
  const std::string text = lib::value_text::str(signal_data);
  if (field("db_key").is_null()) {
    master.log_info("信号中没有 db_key: " + text, true, true);
    co_return;
  }
  const Json trade_side = field("trade_side");
  // The match is exact: "BUY" or a missing side is refused, so the market's own processing meets
  // only these two words.
  if (trade_side != "buy" && trade_side != "sell") {
    master.log_info("信号中没有 trade_side: " + text, true, true);
    co_return;
  }
  // An amount that yields no number counts as 0 and is refused like 0 or -1, while 0.5 passes.
  if (lib::number_util::get_number(field("amount"), 0.0).value_or(0) <= 0) {
    master.log_info("信号中参数 amount 出错: " + text, true, true);
    co_return;
  }
  co_await check_other_signal_data(std::move(signal_data));
}

namespace {

// A saved table: its JSON text decoded; anything but a map is an empty one.
Json saved_table(const Json& info, const char* key) {
  const Json text = info.value(key, Json());
  if (!text.is_string()) return Json::object();
  Json table = lib::json_util::decode(text.get<std::string>(), Json::object());
  return table.is_object() ? table : Json::object();
}

}  // namespace

asio::awaitable<void> BaseFollow::decode_info(Json info) {
  // No saved record leaves both tables as they are. One that is no map throws, so a damaged record
  // is not mistaken for having no positions.
  if (info.is_null()) co_return;
  if (!info.is_object()) throw std::invalid_argument("跟单仓位记录有误: " + lib::value_text::str(info));
  position_list = saved_table(info, "details");
  position_history = saved_table(info, "history");
}

namespace {

// The handed-off work keeps its follower alive until it has run: a follower
// dropped before the task starts must not leave the task a dangling object.
asio::awaitable<void> kept_alive(std::shared_ptr<BaseFollow> owner, asio::awaitable<void> work) {
  // If the work throws, the reset is skipped and the follower is let go when this coroutine's
  // frame is destroyed.
  co_await std::move(work);
  owner.reset();
}

}  // namespace

// An asio awaitable does not start until it is awaited, so the follower is already held when the
// first line of the work runs. shared_from_this needs a follower owned by a shared_ptr, so this
// cannot be called from a constructor.
void BaseFollow::hand_off(asio::awaitable<void> work, std::string name) {
  runtime::run_steps::hand_off(master.core.tasks, kept_alive(shared_from_this(), std::move(work)), std::move(name));
}

asio::awaitable<OrderPtr> BaseFollow::build_order(std::string db_key, Json isolated) {
  dao_v2::common::order_base::FactoryArgs args;
  args.identifier = std::move(db_key);
  if (master.api_key_id.is_string()) args.api_key_id = master.api_key_id.get<std::string>();
  args.request_origin = request_origin;
  args.isolated = std::move(isolated);
  // The owner given to the order is the strategy, not this follower, and only weakly, so an order
  // does not keep the strategy alive.
  std::weak_ptr<void> owner = master.weak_from_this();
  co_return co_await dao_v2::common::order_base::OrderBase::get_order_base(master.engine_context, owner,
                                                                           master.conn_dao, std::move(args),
                                                                           order_factory);
}

// There is no co_await in here, so on the strategy's one loop no other check can see the position
// half moved; the messages are handed off instead of awaited. A second call for the same index
// finds nothing and returns, so the result is not sent twice.
asio::awaitable<void> BaseFollow::end_position(std::string one_index, OrderPtr one_order, double now_time,
                                               const char* log_text, bool send_result) {
  const Json* found = position(one_index);
  if (found == nullptr) co_return;
  // Copied before the erase, which would leave the found pointer dangling.
  const Json record = *found;
  position_list.erase(one_index);
  // The fraction is cut, not rounded: 1700000000.9 becomes 1700000000.
  const auto finish_time = static_cast<std::int64_t>(now_time);
  const Json position_id = record.value("position_id", Json(one_index));
  position_history[lib::value_text::str(position_id)] = history_entry(record, one_order, finish_time);
  if (send_result) {
    const Json stop_price = record.contains("stop_price") ? record["stop_price"] : Json("");
    const Json profit = record.value("profit", Json(0));
    // A record without a close type gives null, which matches neither test below, so a position
    // ended for another reason sends no result.
    const Json close_type = record.value("close_type", Json());
    if (close_type == "profit") hand_off(send_profit(one_order, profit, stop_price), "send_profit");
    if (close_type == "loss") hand_off(send_loss(one_order, profit, stop_price), "send_loss");
  }
  master.log_info(lib::pyformat(log_text, record), true, true);
  hand_off(master.send_info(), "send_info");
}

// ---- the hooks' base forms: nothing to do ----
asio::awaitable<OrderPtr> BaseFollow::order_of(const Json&) { co_return nullptr; }
// Files the record unchanged and drops the finish time; a market that wants the time in its
// history has to add it in its override.
Json BaseFollow::history_entry(const Json& record, const OrderPtr&, std::int64_t) { return record; }
// A signal that passed handler_one_signal ends here without an order unless the market's follower
// replaces this hook.
asio::awaitable<void> BaseFollow::check_other_signal_data(Json) { co_return; }
asio::awaitable<void> BaseFollow::check_one_order(std::string) { co_return; }
asio::awaitable<void> BaseFollow::cancel_one_position(std::string) { co_return; }
asio::awaitable<void> BaseFollow::get_total_position() { co_return; }
asio::awaitable<void> BaseFollow::close_position(std::string, std::string) { co_return; }
asio::awaitable<void> BaseFollow::unsub_data() { co_return; }
asio::awaitable<void> BaseFollow::init_order() { co_return; }
asio::awaitable<void> BaseFollow::handler_op(Json) { co_return; }

}  // namespace dao_v2::strategy::follow::base_follow
