// Construction of the hedged grid, its level record and short form, and the
// stop controls and log helpers every topic uses.
#include "dao_v2/strategy/grid/hedged_usd_grid.h"

#include <stdexcept>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

using lib::number_util::get_int;
using lib::number_util::get_number;

// One entry of the short form: a key, the leg it belongs to and the field
// it holds (a number, a whole time or a text), written when it differs from
// its default (numbers and times from 0, texts from `fallback`).
struct FormField {
  const char* key;
  bool perp;
  double LegHalves::*number = nullptr;
  std::int64_t LegHalves::*time = nullptr;
  std::string LegHalves::*text = nullptr;
  const char* fallback = "";
};

constexpr FormField num_of(const char* key, bool perp, double LegHalves::*field) { return {key, perp, field}; }
constexpr FormField time_of(const char* key, bool perp, std::int64_t LegHalves::*field) {
  return {key, perp, nullptr, field};
}
constexpr FormField text_of(const char* key, bool perp, std::string LegHalves::*field, const char* fallback = "") {
  return {key, perp, nullptr, nullptr, field, fallback};
}

constexpr bool SPOT = false;
constexpr bool PERP = true;

// The host's order of the short form: the spot buy, the spot sell, the
// contract buy, the contract sell.
constexpr FormField FORM[] = {
    text_of("s_bid", SPOT, &LegHalves::bid_order_id),
    num_of("s_bp", SPOT, &LegHalves::bid_price),
    num_of("s_ba", SPOT, &LegHalves::bid_amount),
    num_of("s_bt", SPOT, &LegHalves::bid_trade),
    num_of("s_bfa", SPOT, &LegHalves::bid_finish_amount),
    num_of("s_bft", SPOT, &LegHalves::bid_finish_trade),
    num_of("s_bcf", SPOT, &LegHalves::bid_coin_fee),
    num_of("s_btf", SPOT, &LegHalves::bid_fee),
    num_of("s_bcal", SPOT, &LegHalves::bid_cal_fee),
    num_of("s_bla", SPOT, &LegHalves::bid_left_amount),
    num_of("s_blt", SPOT, &LegHalves::bid_left_trade),
    time_of("s_bct", SPOT, &LegHalves::bid_hold),
    time_of("s_btime", SPOT, &LegHalves::bid_time),
    text_of("s_aid", SPOT, &LegHalves::ask_order_id),
    num_of("s_ap", SPOT, &LegHalves::ask_price),
    num_of("s_aa", SPOT, &LegHalves::ask_amount),
    num_of("s_abcf", SPOT, &LegHalves::ask_bought_fee),
    num_of("s_aba", SPOT, &LegHalves::ask_bought),
    num_of("s_afa", SPOT, &LegHalves::ask_finish_amount),
    num_of("s_afba", SPOT, &LegHalves::ask_finish_bought),
    num_of("s_aft", SPOT, &LegHalves::ask_finish_trade),
    num_of("s_acf", SPOT, &LegHalves::ask_coin_fee),
    num_of("s_atf", SPOT, &LegHalves::ask_fee),
    num_of("s_acal", SPOT, &LegHalves::ask_cal_fee),
    num_of("s_ala", SPOT, &LegHalves::ask_left_amount),
    num_of("s_alt", SPOT, &LegHalves::ask_left_trade),
    time_of("s_act", SPOT, &LegHalves::ask_hold),
    time_of("s_atime", SPOT, &LegHalves::ask_time),
    text_of("f_bid", PERP, &LegHalves::bid_order_id),
    num_of("f_bp", PERP, &LegHalves::bid_price),
    num_of("f_ba", PERP, &LegHalves::bid_amount),
    num_of("f_bt", PERP, &LegHalves::bid_trade),
    num_of("f_bfa", PERP, &LegHalves::bid_finish_amount),
    num_of("f_bft", PERP, &LegHalves::bid_finish_trade),
    num_of("f_bf", PERP, &LegHalves::bid_fee),
    num_of("f_bcal", PERP, &LegHalves::bid_cal_fee),
    num_of("f_bla", PERP, &LegHalves::bid_left_amount),
    num_of("f_blt", PERP, &LegHalves::bid_left_trade),
    time_of("f_bct", PERP, &LegHalves::bid_hold),
    time_of("f_btime", PERP, &LegHalves::bid_time),
    text_of("f_bop", PERP, &LegHalves::bid_op, "c"),
    text_of("f_aid", PERP, &LegHalves::ask_order_id),
    num_of("f_ap", PERP, &LegHalves::ask_price),
    num_of("f_aa", PERP, &LegHalves::ask_amount),
    num_of("f_at", PERP, &LegHalves::ask_trade),
    num_of("f_afa", PERP, &LegHalves::ask_finish_amount),
    num_of("f_aft", PERP, &LegHalves::ask_finish_trade),
    num_of("f_af", PERP, &LegHalves::ask_fee),
    num_of("f_acal", PERP, &LegHalves::ask_cal_fee),
    num_of("f_ala", PERP, &LegHalves::ask_left_amount),
    num_of("f_alt", PERP, &LegHalves::ask_left_trade),
    time_of("f_act", PERP, &LegHalves::ask_hold),
    time_of("f_atime", PERP, &LegHalves::ask_time),
    text_of("f_aop", PERP, &LegHalves::ask_op, "o"),
};

// A text of the short form as stored (a number or other value as its text); `fallback` when missing or null.
std::string stored_text(const Json& data, const char* key, const std::string& fallback) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return fallback;
  return found->is_string() ? found->get<std::string>() : lib::value_text::str(*found);
}

}  // namespace

double num(const Json& value) { return get_number(value, 0.0).value_or(0); }

double value_of(const lib::decimal_util::Value& value) { return value.is_absent() ? 0 : value.to_double(); }

double leg_figure(const Json& config, const char* key) {
  if (!config.is_object()) return 0;
  const auto found = config.find(key);
  return found == config.end() ? 0 : num(*found);
}

// ---- the level record ----

Json CacheOrder::get_json() const {
  Json out = Json::object();
  if (id) out["id"] = *id;
  for (const FormField& f : FORM) {
    const LegHalves& leg = f.perp ? perp : static_cast<const LegHalves&>(*this);
    if (f.number) {
      if (leg.*f.number != 0) out[f.key] = leg.*f.number;
    } else if (f.time) {
      if (leg.*f.time != 0) out[f.key] = leg.*f.time;
    } else if (leg.*f.text != f.fallback) {
      out[f.key] = leg.*f.text;
    }
  }
  if (first != "0") out["f"] = first;
  out["i"] = init;
  out["s"] = state;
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
  for (const FormField& f : FORM) {
    LegHalves& leg = f.perp ? perp : static_cast<LegHalves&>(*this);
    const auto found = data.find(f.key);
    const Json missing;
    const Json& value = found == data.end() ? missing : *found;
    if (f.number) {
      leg.*f.number = get_number(value, 0.0).value_or(0);
    } else if (f.time) {
      leg.*f.time = get_int(value, 0).value_or(0);
    } else {
      leg.*f.text = stored_text(data, f.key, f.fallback);
    }
  }
  first = stored_text(data, "f", "0");
  init = stored_text(data, "i", "0");
  state = stored_text(data, "s", "0");
  last_check_time.reset();
}

std::string HedgedUsdGrid::order_list_text(const OrderList& table) {
  Json all = Json::object();
  for (const auto& [id, level] : table) {
    if (level) all[id] = level->get_json();
  }
  return lib::json_util::encode(all, std::string("{}"));
}

// ---- construction ----

HedgedUsdGrid::HedgedUsdGrid(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      strategy_id(std::move(strategy_id_)),
      request_origin(conf::process_config::ProcessConfig::hedged_grid_order_request_origin) {
  // The range watch counts an excursion from the grid's construction.
  exceed_up_time = static_cast<double>(core.clocks.wall_seconds());
  exceed_down_time = exceed_up_time;
}

// ---- stop controls ----

void HedgedUsdGrid::param_error(const std::string& now_key) { grid_common::param_error(now_key); }

void HedgedUsdGrid::process_fail(const std::string& msg_key, const std::string& fail_message_, Json params_) {
  if (future_order) future_order->is_stopping = true;
  if (one_order) one_order->is_stopping = true;
  grid_common::mark_process_fail(*this, msg_key, fail_message_, std::move(params_));
}

bool HedgedUsdGrid::check_stop() { return grid_common::status_stops(*this); }

asio::awaitable<void> HedgedUsdGrid::init_strategy_status() {
  grid_common::set_start_status(*this);
  co_return;
}

std::string HedgedUsdGrid::log_data() const { return std::string(PROCESS_TYPE_NAME); }

void HedgedUsdGrid::log_info(const std::string& msg, bool is_print, bool import_data) const {
  lib::log_util::info(lib::pyformat("%s %s", log_data(), msg), is_print, import_data);
}

void HedgedUsdGrid::trade_handler(const std::string&, const model::market_data::TradeList& data) {
  grid_common::keep_trades(cache_trade, data);
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
