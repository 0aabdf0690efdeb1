// Status records, warnings and log lines to the host, the end-of-run record,
// and the trades kept for the price reader.
#include <chrono>
#include <cmath>

#include "conf/api_code_config.h"
#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/info_spacing.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::base_strategy {

namespace {

using namespace std::chrono_literals;
using conf::loop_config::LoopConfig;

using info_spacing::SEND_POLL;
// A forced request that found a send under way looks this often whether it was sent.
constexpr std::chrono::milliseconds FORCED_POLL{100};
// Login failures that end a sending loop: the fourth one.
constexpr int MAX_NEED_LOGIN_FAILS = 3;

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

bool positive(const Json& value) {
  const auto number = lib::number_util::get_number(value);
  return number && *number > 0;
}

bool is_need_login(const Json& code) {
  return lib::number_util::get_int(code) == std::optional<std::int64_t>(conf::api_code_config::NEED_LOGIN);
}

// StrategyBaseInfo; built outside the coroutine, which must hold no array tables.
Json base_info(const BaseStrategy& s) {
  Json info = Json::object();
  info["triggered"] = s.is_triggered;
  info["updateTime"] = std::to_string(now_seconds());
  info["strategyStatus"] = s.strategy_status;
  const std::pair<const char*, const Json*> account[] = {
      {"identifier", &s.identifier}, {"api_key_id", &s.api_key_id},   {"trade_type", &s.trade_type},
      {"isolated", &s.isolated},     {"margin_coin", &s.margin_coin}, {"account_type", &s.account_type}};
  for (const auto& [key, value] : account) {
    if (!value->is_null()) info[key] = *value;
  }
  const std::pair<const char*, const std::optional<std::int64_t>*> times[] = {
      {"createTime", &s.create_time}, {"finishTime", &s.finish_time}, {"triggerTime", &s.trigger_time}};
  for (const auto& [key, value] : times) {
    if (*value) info[key] = std::to_string(**value);
  }
  const std::pair<const char*, const Json*> figures[] = {
      {"openTrade", &s.open_trade},         {"openSheet", &s.open_sheet},     {"openAmount", &s.open_amount},
      {"openAvgPrice", &s.open_avg_price}, {"openBalance", &s.open_balance}, {"profitRatio", &s.profit_ratio},
      {"lossRatio", &s.loss_ratio}};
  for (const auto& [key, value] : figures) {
    if (positive(*value)) info[key] = lib::value_text::str(*value);
  }
  return info;
}

// The snapshot save of a sent record, as a task of its own.
asio::awaitable<void> save_task(std::shared_ptr<BaseStrategy> strategy, Json data) {
  try {
    co_await strategy->save_data_to_db(std::move(data));
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}
void start_save(std::shared_ptr<BaseStrategy> strategy, Json data) {
  LoopConfig::run_coroutine_thread_safe(save_task(std::move(strategy), std::move(data)));
}

// The host's log record, delivered by a task of its own.
asio::awaitable<void> log_task(ChannelPtr channel, Json log) {
  try {
    co_await channel->connect_send_log(std::move(log), "log");
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}
void start_log(ChannelPtr channel, Json log) {
  LoopConfig::run_coroutine_thread_safe(log_task(std::move(channel), std::move(log)));
}

}  // namespace

asio::awaitable<Json> BaseStrategy::get_info() { co_return nullptr; }

asio::awaitable<Json> BaseStrategy::get_base_info() { co_return base_info(*this); }

asio::awaitable<void> BaseStrategy::send_info(bool must_send) {
  send_info_update = lib::time_util::local_milliseconds();
  if (must_send) send_info_time = 0;
  if (send_info_lock) {
    // The active loop sends this request. A forced one is the record the host
    // must see (the final one of a run): wait until it has gone out or the loop ended.
    if (must_send) {
      const std::int64_t stamp = send_info_update;
      auto self = shared_from_this();
      while (send_info_lock && send_info_done_update < stamp) co_await lib::time_util::wait_for(FORCED_POLL);
    }
    co_return;
  }
  send_info_lock = true;
  struct Unlock {
    BaseStrategy& self;
    ~Unlock() { self.send_info_lock = false; }
  } unlock{*this};
  auto self = shared_from_this();
  const std::string info_type = process_type_name + "Info";
  int fail_count = 0;
  try {
    while (true) {
      // Interval wait: a running strategy sends at most once per interval.
      while (now_seconds() - send_info_time < send_info_interval && run_state) {
        co_await lib::time_util::wait_for(SEND_POLL);
      }
      // Family spacing, shared by every strategy of this info type.
      while (send_info_lock_for_all && run_state && send_info_time != 0 &&
             !info_spacing::spacing_passed(info_type)) {
        co_await lib::time_util::wait_for(SEND_POLL);
      }
      // Neither forced nor asked by a running strategy: nothing to tell.
      if (!run_state && send_info_time > 0) co_return;

      const std::int64_t last_send_info_update = send_info_update;
      send_info_time = now_seconds();
      if (send_info_lock_for_all) info_spacing::mark_sent(info_type);
      Json record = co_await get_info();
      if (record.is_null()) co_return;
      if (record.is_object() && !record.contains("updateTime")) record["updateTime"] = std::to_string(now_seconds());

      // The stored copy carries what the runner and the channel add on the way.
      Json saved = record;
      if (saved.is_object()) {
        if (!saved.contains("strategy_id") && !strategy_id.is_null()) saved["strategy_id"] = strategy_id;
        if (!saved.contains("method")) saved["method"] = info_type;
      }
      start_save(self, std::move(saved));

      const ChannelPtr channel_ptr = channel();
      if (!channel_ptr) co_return;

      try {
        log_info(lib::pyformat("%s 发送程序数据 %s %s", log_data(), last_send_info_update, send_info_update), true);
        co_await channel_ptr->connect_send_info(std::move(record), info_type);
        send_info_done_update = last_send_info_update;
        if (send_info_update <= last_send_info_update) co_return;
        fail_count = 0;
      } catch (const exceptions::common_exception::CommonException& e) {
        lib::log_util::process_error(lib::exception_util::get_msg(e));
        if (is_need_login(e.get_request_code()) && ++fail_count > MAX_NEED_LOGIN_FAILS) co_return;
      } catch (const std::exception& e) {
        fail_count = 0;
        lib::log_util::process_error(lib::exception_util::get_msg(e));
      }

      if (!run_state) {
        // A forced request that came in during this send still goes out: it
        // is the strategy's last word to the host.
        if (send_info_time != 0) co_return;
        continue;
      }
      co_await sleep(1);
    }
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

asio::awaitable<void> BaseStrategy::send_warn(std::string key, std::string status, Json params_) {
  try {
    const ChannelPtr channel_ptr = channel();
    if (!channel_ptr) throw std::runtime_error("no report channel");
    Json warning = Json::object();
    warning["warningKey"] = key;
    warning["warningStatus"] = status;
    warning["params"] = std::move(params_);
    co_await channel_ptr->connect_send_warning(std::move(warning), process_type_name + "Warning");
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

asio::awaitable<void> BaseStrategy::send_log(std::string params_log_key, std::string params_log_type, Json params_,
                                             std::optional<std::string> log_str, bool is_send) {
  if (log_str) {
    if (params_log_type == "processError") {
      lib::log_util::process_error(*log_str);
    } else {
      lib::log_util::info(*log_str);
    }
  }
  // An empty key stands for none: there is nothing the host could show.
  if (!is_send || params_log_key.empty()) co_return;
  Json record = Json::object();
  record["log_type"] = params_log_type;
  record["log_key"] = params_log_key;
  record["params"] = params_.is_null() ? Json::object() : std::move(params_);
  const ChannelPtr channel_ptr = channel();
  if (!channel_ptr) co_return;
  start_log(channel_ptr, std::move(record));
}

asio::awaitable<Json> BaseStrategy::get_stop_params() {
  bool error = false;
  if (stop_msg_key) {
    error = true;
    for (const std::string& status : get_success_status()) {
      if (status == *stop_msg_key) error = false;
    }
  }
  Json key = nullptr;
  if (stop_msg_key) key = *stop_msg_key;
  co_return Json{{"error", error}, {"strategy_status", key}, {"params", stop_params}};
}

asio::awaitable<void> BaseStrategy::trade_handler(std::string,
                                                  std::shared_ptr<const model::market_data::TradeList> data) {
  if (!data) co_return;
  for (const auto& trade : *data) cache_trade.push_back(trade);
  // Nobody may read the trades for a long time (a strategy that never asks
  // for its cached price); the newest are what the reader wants.
  if (cache_trade.size() > cache_trade_limit) {
    const auto excess = static_cast<std::ptrdiff_t>(cache_trade.size() - cache_trade_limit);
    cache_trade.erase(cache_trade.begin(), cache_trade.begin() + excess);
  }
}

}  // namespace dao_v2::strategy::base_strategy
