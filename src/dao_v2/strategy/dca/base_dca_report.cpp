// The reports to the host: the profit record, the round records and the
// trigger record, and the prefix of the strategy's local lines.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/dca/dca_fields.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_dca {

namespace {

// Round records go out a second apart, so a burst of fills reaches the host
// as one record carrying all of them.
constexpr std::chrono::milliseconds RECORD_SPACING{1000};

using dca_fields::as_held;

// The profit record: the figures as held (numbers stay numbers).
constexpr dca_fields::Field PROFIT_FIELDS[] = {
    {"totalProfit", as_held<&BaseDca::total_profit>},
    {"dcaProfit", as_held<&BaseDca::win>},
    {"floatProfit", as_held<&BaseDca::float_profit>},
    {"totalYearProfitRatio", as_held<&BaseDca::total_year_profit_ratio>},
    {"dcaYearProfitRatio", as_held<&BaseDca::dca_year_profit_ratio>},
    {"floatYearProfitRatio", as_held<&BaseDca::float_year_profit_ratio>},
    {"currency",
     [](const BaseDca& d) -> Json {
       return d.one_order && d.one_order->currency_name ? Json(*d.one_order->currency_name) : Json(nullptr);
     }},
    {"finishNumber", as_held<&BaseDca::finish_number>},
};

asio::awaitable<void> profit_log_task(base_strategy::ChannelPtr channel, Json record) {
  try {
    co_await channel->connect_send_log(std::move(record), "profitInfo", false);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

asio::awaitable<void> profit_info_task(std::shared_ptr<BaseDca> self) {
  try {
    co_await self->send_profit_info();
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

void BaseDca::post_profit_info() {
  auto self = std::static_pointer_cast<BaseDca>(shared_from_this());
  runtime::run_steps::hand_off(core.tasks, profit_info_task(std::move(self)), "profit info");
}

asio::awaitable<void> BaseDca::send_profit_info() {
  co_await get_profit_data(last_ticker_price);
  Json record = Json::object();
  dca_fields::put(record, *this, PROFIT_FIELDS);
  base_strategy::ChannelPtr channel_ptr = channel();
  if (!channel_ptr) co_return;
  runtime::run_steps::hand_off(core.tasks, profit_log_task(std::move(channel_ptr), std::move(record)), "profit log");
}

asio::awaitable<void> BaseDca::send_finish_order() {
  // A request while a send runs is served by that send: one that comes after
  // the send took its list of records has it go over them once more, so a
  // record booked meanwhile is not left unsent.
  if (send_order_info_lock) {
    if (send_order_info_listed) send_order_info_again = true;
    co_return;
  }
  send_order_info_lock = true;
  send_order_info_again = true;
  try {
    while (send_order_info_again) {
      send_order_info_again = false;
      send_order_info_listed = false;
      co_await core.clocks.wait(RECORD_SPACING);
      std::vector<std::string> keys;
      for (const auto& item : finish_orders.items()) keys.push_back(item.key());
      send_order_info_listed = true;
      for (const std::string& key : keys) {
        const auto found = finish_orders.find(key);
        if (found == finish_orders.end() || found->is_null()) {
          finish_orders.erase(key);
          continue;
        }
        std::optional<std::string> failure;
        try {
          base_strategy::ChannelPtr channel_ptr = channel();
          if (channel_ptr) {
            request_index += 1;
            Json& kept = *found;
            kept["requestId"] = lib::value_text::str(Json(request_index));
            // Who sent it and what it is, as every record the host gets says;
            // written into the record kept, so the status record shows it as sent.
            if (kept.value("strategy_id", Json()).is_null()) kept["strategy_id"] = strategy_id;
            if (kept.value("strategy_type", Json()).is_null()) {
              kept["strategy_type"] = std::string(record_names.strategy_type);
            }
            kept["method"] = std::string(record_names.round_record);
            Json record = kept;
            // The round as it stood when its record left: one that ends while the
            // record is on its way has its close booked into the record kept, which
            // the next pass sends.
            const bool current_round = key == lib::value_text::str(Json(open_index));
            co_await channel_ptr->connect_send_info(std::move(record), std::string(record_names.round_record));
            // The current round's record stays: its later fills go out in it again.
            if (!current_round) finish_orders.erase(key);
          }
        } catch (...) {
          failure = lib::exception_util::get_msg(std::current_exception());
        }
        if (failure) lib::log_util::process_error(*failure);
        // After the run's end the rest go out without the spacing: none is dropped.
        if (core.run_state) co_await core.clocks.wait(RECORD_SPACING);
      }
    }
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  send_order_info_lock = false;
  send_order_info_listed = false;
}

asio::awaitable<void> BaseDca::send_trigger_info(Json params_) {
  if (params_.is_null()) params_ = Json::object();
  std::optional<std::string> failure;
  try {
    log_info(lib::pyformat(record_names.trigger_line, params_), true);
    params_["strategy_type"] = std::string(record_names.strategy_type);
    base_strategy::ChannelPtr channel_ptr = channel();
    if (!channel_ptr) throw std::runtime_error("no report channel");
    co_await channel_ptr->connect_send_info(std::move(params_), std::string(record_names.trigger_record));
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  if (failure) log_info(lib::pyformat(record_names.trigger_failure_line, *failure), true, true);
}

std::string BaseDca::log_data() const { return lib::pyformat("dca %s %s", identifier, strategy_id); }

}  // namespace dao_v2::strategy::dca::base_dca
