// Status records, warnings and log lines to the host, the end-of-run record,
// and the trades kept for the price reader.
#include <chrono>
#include <stdexcept>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::base_strategy {

namespace {


bool positive(const Json& value) {
  const auto number = lib::number_util::get_number(value);
  return number && *number > 0;
}

using Row = runtime::rows::Row<BaseStrategy>;
template <auto Field>
constexpr Json (*value)(const BaseStrategy&) = runtime::rows::value<BaseStrategy, Field>;
template <auto Field>
constexpr bool (*is_set)(const BaseStrategy&) = runtime::rows::is_set<BaseStrategy, Field>;

template <auto Field>
Json time_text(const BaseStrategy& s) {
  return std::to_string(*(s.*Field));
}
template <auto Field>
Json figure_text(const BaseStrategy& s) {
  return lib::value_text::str(s.*Field);
}
template <auto Field>
bool is_positive(const BaseStrategy& s) {
  return positive(s.*Field);
}

// The part of every family's status record the base keeps: the account's
// entries and the times that are set, and the figures that are above zero.
constexpr Row BASE_ROWS[] = {
    {"triggered", value<&BaseStrategy::is_triggered>},
    {"updateTime", [](const BaseStrategy& s) -> Json { return std::to_string(s.core.clocks.wall_seconds()); }},
    {"strategyStatus", value<&BaseStrategy::strategy_status>},
    {"identifier", value<&BaseStrategy::identifier>, is_set<&BaseStrategy::identifier>},
    {"api_key_id", value<&BaseStrategy::api_key_id>, is_set<&BaseStrategy::api_key_id>},
    {"trade_type", value<&BaseStrategy::trade_type>, is_set<&BaseStrategy::trade_type>},
    {"isolated", value<&BaseStrategy::isolated>, is_set<&BaseStrategy::isolated>},
    {"margin_coin", value<&BaseStrategy::margin_coin>, is_set<&BaseStrategy::margin_coin>},
    {"account_type", value<&BaseStrategy::account_type>, is_set<&BaseStrategy::account_type>},
    {"createTime", time_text<&BaseStrategy::create_time>, is_set<&BaseStrategy::create_time>},
    {"finishTime", time_text<&BaseStrategy::finish_time>, is_set<&BaseStrategy::finish_time>},
    {"triggerTime", time_text<&BaseStrategy::trigger_time>, is_set<&BaseStrategy::trigger_time>},
    {"openTrade", figure_text<&BaseStrategy::open_trade>, is_positive<&BaseStrategy::open_trade>},
    {"openSheet", figure_text<&BaseStrategy::open_sheet>, is_positive<&BaseStrategy::open_sheet>},
    {"openAmount", figure_text<&BaseStrategy::open_amount>, is_positive<&BaseStrategy::open_amount>},
    {"openAvgPrice", figure_text<&BaseStrategy::open_avg_price>, is_positive<&BaseStrategy::open_avg_price>},
    {"openBalance", figure_text<&BaseStrategy::open_balance>, is_positive<&BaseStrategy::open_balance>},
    {"profitRatio", figure_text<&BaseStrategy::profit_ratio>, is_positive<&BaseStrategy::profit_ratio>},
    {"lossRatio", figure_text<&BaseStrategy::loss_ratio>, is_positive<&BaseStrategy::loss_ratio>},
};

// The snapshot save of a sent record, as a task of its own.
asio::awaitable<void> save_task(std::shared_ptr<BaseStrategy> strategy, Json data) {
  try {
    co_await strategy->save_data_to_db(std::move(data));
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}
void start_save(std::shared_ptr<BaseStrategy> strategy, Json data) {
  lib::task_group::TaskGroup& tasks = strategy->core.tasks;
  runtime::run_steps::hand_off(tasks, save_task(std::move(strategy), std::move(data)), "save");
}

// The host's log record, delivered by a task of its own.
asio::awaitable<void> log_task(ChannelPtr channel, Json log) {
  try {
    co_await channel->connect_send_log(std::move(log), "log");
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}
void start_log(BaseStrategy& strategy, ChannelPtr channel, Json log) {
  runtime::run_steps::hand_off(strategy.core.tasks, log_task(std::move(channel), std::move(log)), "log");
}

}  // namespace

asio::awaitable<Json> BaseStrategy::get_info() { co_return nullptr; }

asio::awaitable<Json> BaseStrategy::get_base_info() { co_return runtime::rows::record_of(*this, BASE_ROWS); }

runtime::status_sender::Hooks BaseStrategy::status_hooks() {
  namespace sender = runtime::status_sender;
  sender::Hooks hooks;
  hooks.terms = [this] {
    return sender::Terms{.info_type = process_type_name + "Info",
                         .interval = std::chrono::seconds(send_info_interval),
                         .family_spacing = send_info_lock_for_all,
                         .fill_update_time = true};
  };
  hooks.record = [this] { return get_info(); };
  hooks.log = [this](std::uint64_t covered, std::uint64_t latest) {
    log_info(lib::pyformat("%s 发送程序数据 %s %s", log_data(), covered, latest), true);
  };
  // The stored copy carries what the runner and the channel add on the way.
  hooks.save = [this](const Json& record, const std::string& info_type) {
    Json saved = record;
    if (saved.is_object()) {
      if (!saved.contains("strategy_id") && !strategy_id.is_null()) saved["strategy_id"] = strategy_id;
      if (!saved.contains("method")) saved["method"] = info_type;
    }
    start_save(shared_from_this(), std::move(saved));
  };
  hooks.spacing = sender::spacing_in(engine_context);
  hooks.delivery = runtime::record_resender::delivery_of(*this);
  return hooks;
}

asio::awaitable<void> BaseStrategy::send_info(bool must_send) {
  auto self = shared_from_this();
  co_await core.status_sender.send(must_send);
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
  start_log(*this, channel_ptr, std::move(record));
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
  if (data) keep_trades(*data);
  co_return;
}

void BaseStrategy::keep_trades(const model::market_data::TradeList& data) {
  for (const auto& trade : data) cache_trade.push_back(trade);
  // Nobody may read the trades for a long time (a strategy that never asks
  // for its cached price); the newest are what the reader wants.
  if (cache_trade.size() > cache_trade_limit) {
    const auto excess = static_cast<std::ptrdiff_t>(cache_trade.size() - cache_trade_limit);
    cache_trade.erase(cache_trade.begin(), cache_trade.begin() + excess);
  }
}

}  // namespace dao_v2::strategy::base_strategy
