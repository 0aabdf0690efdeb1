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
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::base_follow {

BaseFollow::BaseFollow(FollowDao& master_)
    : request_origin(conf::process_config::ProcessConfig::follow_order_request_origin), master(master_) {}

asio::awaitable<void> BaseFollow::handler_one_signal(Json signal_data) {
  const auto self = shared_from_this();
  const auto field = [&signal_data](const char* key) -> Json {
    return signal_data.is_object() ? signal_data.value(key, Json()) : Json();
  };
  const std::string text = lib::value_text::str(signal_data);
  if (field("db_key").is_null()) {
    master.log_info("信号中没有 db_key: " + text, true, true);
    co_return;
  }
  const Json trade_side = field("trade_side");
  if (trade_side != "buy" && trade_side != "sell") {
    master.log_info("信号中没有 trade_side: " + text, true, true);
    co_return;
  }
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
  if (info.is_null()) co_return;
  if (!info.is_object()) throw std::invalid_argument("跟单仓位记录有误: " + lib::value_text::str(info));
  position_list = saved_table(info, "details");
  position_history = saved_table(info, "history");
}

void BaseFollow::hand_off(asio::awaitable<void> work, std::string name) {
  runtime::run_steps::hand_off(master.tasks, std::move(work), std::move(name));
}

// ---- the hooks' base forms: nothing to do ----
asio::awaitable<void> BaseFollow::check_other_signal_data(Json) { co_return; }
asio::awaitable<void> BaseFollow::check_one_order(std::string) { co_return; }
asio::awaitable<void> BaseFollow::cancel_one_position(std::string) { co_return; }
asio::awaitable<void> BaseFollow::get_total_position() { co_return; }
asio::awaitable<void> BaseFollow::close_position(std::string, std::string) { co_return; }
asio::awaitable<void> BaseFollow::unsub_data() { co_return; }
asio::awaitable<void> BaseFollow::init_order() { co_return; }
asio::awaitable<void> BaseFollow::handler_op(Json) { co_return; }

}  // namespace dao_v2::strategy::follow::base_follow
