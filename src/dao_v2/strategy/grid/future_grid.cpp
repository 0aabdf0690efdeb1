// Construction of the futures grid, its level record and short form, and the
// small stop controls and log helpers every topic of the grid uses.
#include "dao_v2/strategy/grid/future_grid.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::future_grid {

namespace status = conf::strategy_status_constant;
using exceptions::common_exception::CommonException;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// The numeric fields of the short form, in the order it writes them, buy half then sell half.
using NumberField = grid_common::NumberField<CacheOrder>;
using grid_common::millis;
using grid_common::put_numbers;
using grid_common::read_numbers;
using grid_common::text_or;
constexpr NumberField BID_NUMBERS[] = {
    {"bp", &CacheOrder::bid_price},         {"ba", &CacheOrder::bid_amount},
    {"bc", &CacheOrder::bid_trade},         {"bfa", &CacheOrder::bid_finish_amount},
    {"bfc", &CacheOrder::bid_finish_trade}, {"bca", &CacheOrder::bid_cache_amount},
    {"br", &CacheOrder::bid_rebate},        {"bf", &CacheOrder::bid_fee},
    {"bcf", &CacheOrder::bid_cal_fee},      {"bla", &CacheOrder::bid_left_amount},
    {"blc", &CacheOrder::bid_left_trade},
};
// The sell half's filled value is "aft", not "afc".
constexpr NumberField ASK_NUMBERS[] = {
    {"ap", &CacheOrder::ask_price},         {"aa", &CacheOrder::ask_amount},
    {"ac", &CacheOrder::ask_trade},         {"afa", &CacheOrder::ask_finish_amount},
    {"aft", &CacheOrder::ask_finish_trade}, {"aca", &CacheOrder::ask_cache_amount},
    {"ar", &CacheOrder::ask_rebate},        {"af", &CacheOrder::ask_fee},
    {"acf", &CacheOrder::ask_cal_fee},      {"ala", &CacheOrder::ask_left_amount},
    {"alc", &CacheOrder::ask_left_trade},
};

std::int64_t read_time(const Json& data, const char* key) { return grid_common::read_int(data, key); }

}  // namespace

// ---- the level record ----

Json CacheOrder::get_json() const {
  Json out = Json::object();
  if (id) out["id"] = *id;
  if (!bid_order_id.empty()) out["bid"] = bid_order_id;
  put_numbers(out, *this, BID_NUMBERS);
  if (bid_time != 0) out["bt"] = bid_time;
  if (!ask_order_id.empty()) out["aid"] = ask_order_id;
  put_numbers(out, *this, ASK_NUMBERS);
  if (ask_time != 0) out["at"] = ask_time;
  if (first != "0") out["f"] = first;
  if (order_type != "l") out["ot"] = order_type;
  out["i"] = init;
  out["s"] = order_side;
  out["t"] = state;
  return out;
}

void CacheOrder::parse(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("a grid level must be a map");
  const auto found_id = data.find("id");
  if (found_id == data.end() || found_id->is_null()) {
    id.reset();
  } else {
    id = found_id->is_string() ? found_id->get<std::string>() : lib::value_text::str(*found_id);
  }
  bid_order_id = text_or(data, "bid", "");
  read_numbers(data, *this, BID_NUMBERS);
  bid_time = read_time(data, "bt");
  ask_order_id = text_or(data, "aid", "");
  read_numbers(data, *this, ASK_NUMBERS);
  ask_time = read_time(data, "at");
  first = text_or(data, "f", "0");
  order_side = text_or(data, "s", "0");
  state = text_or(data, "t", "0");
  init = text_or(data, "i", "0");
  order_type = text_or(data, "ot", "l");
}

// ---- construction ----

FutureGrid::FutureGrid(MarginPolicyPtr margin_, Json params_, std::weak_ptr<StrategyMaster> master_,
                       Json strategy_id_)
    : margin(std::move(margin_)),
      master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      strategy_id(std::move(strategy_id_)),
      request_origin(conf::process_config::ProcessConfig::grid_order_request_origin) {
  if (!margin) throw std::logic_error("a futures grid needs a margin policy");
}

std::string FutureGrid::order_list_text(const OrderList& table) {
  Json all = Json::object();
  for (const auto& [id, level] : table) {
    if (level) all[id] = level->get_json();
  }
  return lib::json_util::encode(all, std::string("{}"));
}

// ---- stop controls ----

void FutureGrid::param_error(const std::string& now_key) { grid_common::param_error(now_key); }

void FutureGrid::process_fail(const std::string& msg_key, const std::string& fail_message_, Json params_) {
  grid_common::mark_process_fail(*this, msg_key, fail_message_, std::move(params_));
}

bool FutureGrid::check_stop() { return grid_common::status_stops(*this); }

asio::awaitable<void> FutureGrid::init_strategy_status() {
  grid_common::set_start_status(*this);
  co_return;
}

// ---- market data and logs ----

void FutureGrid::trade_handler(const std::string&, const model::market_data::TradeList& data) {
  grid_common::keep_trades(cache_trade, data);
}

std::string FutureGrid::log_data() const { return lib::pyformat("grid %s %s", identifier, strategy_id); }

void FutureGrid::log_info(const std::string& msg, bool is_print, bool import_data) const {
  lib::log_util::info(lib::pyformat("grid %s %s %s", identifier, strategy_id, msg), is_print, import_data);
}

}  // namespace dao_v2::strategy::grid::future_grid
