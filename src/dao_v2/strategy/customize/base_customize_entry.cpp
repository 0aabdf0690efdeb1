// Order-list entries: every order of the strategy is remembered under an id
// of the counter it shares with the TP/SL records, until its order is
// finished and booked. Taking the id and storing the entry never suspend, so
// no two creators take one id.
#include <string>
#include <utility>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::customize {

std::string BaseCustomize::next_order_index() {
  order_index += 1;
  return std::to_string(order_index);
}

std::string BaseCustomize::register_order_entry(Json entry) {
  std::string id = next_order_index();
  Json stored = Json::object();
  stored["id"] = id;
  for (auto& [key, value] : entry.items()) {
    if (key != "id") stored[key] = std::move(value);
  }
  order_list[id] = std::move(stored);
  return id;
}

Json BaseCustomize::order_entry(Json order_id, Json signal_id, double order_price, double sheet) {
  Json entry = Json::object();
  entry["order_id"] = std::move(order_id);
  entry["signal_id"] = std::move(signal_id);
  entry["order_price"] = order_price;
  entry["sheet"] = sheet;
  return entry;
}

asio::awaitable<void> BaseCustomize::file_order_entry(Json entry) {
  const auto self = shared_from_this();
  const std::string entry_id = register_order_entry(std::move(entry));
  post_send_info();
  co_await check_one_order(entry_id);
}

asio::awaitable<int> BaseCustomize::cancel_stop_records(std::string field, Json value) {
  const auto self = shared_from_this();
  int cancelled = 0;
  for (const std::string& key : common::record_text::keys_of(stop_order_list)) {
    const auto found = stop_order_list.find(key);
    if (found == stop_order_list.end() || !found->is_object()) continue;
    if (found->value(field, Json()) != value) continue;
    ++cancelled;
    Json record = *found;
    stop_order_list.erase(key);
    co_await send_stop_config(record, 3);
  }
  co_return cancelled;
}

void BaseCustomize::log_report_failure(const std::exception_ptr& failure) {
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

void BaseCustomize::post_send_info() { hand_offs::send_info(*this); }

}  // namespace dao_v2::strategy::customize
