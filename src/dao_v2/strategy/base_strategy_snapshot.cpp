// The strategy's snapshot in the host's database file, for the classes that keep one.
#include <filesystem>
#include <system_error>

#include "conf/process_config.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/snapshot_store.h"
#include "lib/exception_util.h"

namespace dao_v2::strategy::base_strategy {

namespace {

// The database file, when the host has named one that exists.
std::optional<std::string> database_path() {
  std::optional<std::string> path = conf::process_config::get().db_path.get();
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return std::nullopt;
  return path;
}

}  // namespace

asio::awaitable<Json> BaseStrategy::update_db_data(Json info_data) { co_return info_data; }

asio::awaitable<Json> BaseStrategy::read_data_from_db() {
  if (!support_save_to_db) co_return nullptr;
  const auto path = database_path();
  if (!path || strategy_id.is_null()) co_return nullptr;
  co_return snapshot_store::read(*path, save_table_name, strategy_id);
}

asio::awaitable<void> BaseStrategy::save_data_to_db(Json save_data) {
  if (!support_save_to_db || !save_data.is_object()) co_return;
  if (save_state) {
    // The running save writes this one after its own, so the newest state is never lost.
    pending_save_data = std::move(save_data);
    co_return;
  }
  save_state = true;
  struct Clear {
    BaseStrategy& self;
    ~Clear() {
      self.save_state = false;
      self.pending_save_data = nullptr;
    }
  } clear{*this};
  Json next = std::move(save_data);
  while (next.is_object()) {
    Json record;
    try {
      record = co_await update_db_data(std::move(next));
    } catch (const std::exception& e) {
      log_info(lib::exception_util::get_msg(e));
      record = nullptr;
    }
    next = std::exchange(pending_save_data, nullptr);
    if (!record.is_object()) continue;
    const auto path = database_path();
    if (!path || strategy_id.is_null()) continue;
    try {
      snapshot_store::merge(*path, save_table_name, strategy_id, record);
    } catch (const std::exception& e) {
      // The open failure included: a snapshot that silently stops being written is lost state.
      log_info(lib::exception_util::get_msg(e));
    }
  }
}

}  // namespace dao_v2::strategy::base_strategy
