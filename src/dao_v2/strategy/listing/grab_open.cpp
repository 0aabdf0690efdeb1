// The opening grab's construction, its start-up from the host's parameters,
// the replacement of its order list and the writing of the entries' sizes.
#include "dao_v2/strategy/listing/grab_open.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/strategy/common/order_start.h"
#include "dao_v2/strategy/common/params.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::listing::grab_open {

namespace {

namespace order_start = common::order_start;
using exceptions::common_exception::CommonException;
using common::params::as_text;
using common::params::param;
using common::params::param_error;
using lib::number_util::get_number;

double number_or_zero(const Json& fields, const char* key) {
  const Json& value = fields.contains(key) ? fields[key] : Json(nullptr);
  return get_number(value, 0.0).value_or(0);
}

// What every entry of a list must be: a non-empty map of a known price type
// with a size it can be placed with. Only the check converts; the entry keeps
// the host's values.
void check_entry(const Json& entry) {
  if (!entry.is_object() || entry.empty()) param_error("order_list");
  const Json& type = param(entry, "price_type");
  if (common::params::is_text(type, "limit")) {
    if (number_or_zero(entry, "price") == 0 || number_or_zero(entry, "sheet") == 0) param_error("price / sheet");
  } else if (common::params::is_text(type, "market")) {
    if (number_or_zero(entry, "trade") <= 0 && number_or_zero(entry, "sheet") <= 0) param_error("trade / sheet");
  } else {
    param_error("price_type");
  }
}

const Json& checked_list(const Json& list) {
  if (!list.is_array() || list.empty()) param_error("order_list");
  for (const Json& entry : list) check_entry(entry);
  return list;
}


}  // namespace

Json format_sheet(const Json& sheet) {
  const std::optional<double> read = get_number(sheet);
  if (!read) return nullptr;
  const double x = *read;
  if (x > 10) return lib::value_text::fixed_text(std::trunc(x), 0);
  struct Row {
    double above;
    int digits;
  };
  static constexpr Row ROWS[] = {{1, 1},       {0.1, 2},     {0.01, 3},     {0.001, 4},
                                 {0.0001, 5}, {0.00001, 6}, {0.000001, 7}};
  for (const Row& row : ROWS) {
    if (x > row.above) return lib::value_text::fixed_text(lib::number_util::digits_down(x, row.digits), row.digits);
  }
  return lib::value_text::fixed_text(lib::number_util::digits_down(x, 8), 8);
}

GrabOpen::GrabOpen(Json params_, std::weak_ptr<StrategyMaster> master_)
    : master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      request_origin(conf::process_config::ProcessConfig::grab_open_request_origin) {}

std::string GrabOpen::get_sheet_unit() const {
  if (one_order->is_cont) return "张";
  return one_order->pos_unit.value_or("");
}

Json GrabOpen::order_list_record() const {
  Json list = Json::array();
  for (const Entry& entry : order_list) list.push_back(entry.fields);
  return list;
}

Entry* GrabOpen::entry_of(std::uint64_t key) {
  for (Entry& entry : order_list) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

void GrabOpen::store_entries(std::vector<Entry> kept, const Json& fields) {
  std::vector<Entry> stored;
  for (const Json& one : fields) {
    // The list the host last received names the kept entries by their order id.
    const bool repeats_kept = has(one, "id") && std::any_of(kept.begin(), kept.end(), [&one](const Entry& entry) {
                                return has(entry.fields, "id") && entry.fields["id"] == one["id"];
                              });
    if (!repeats_kept) stored.push_back(Entry{next_key++, one});
  }
  // The host's entries first; those under way follow, with their executions.
  for (Entry& entry : kept) stored.push_back(std::move(entry));
  order_list = std::move(stored);
}

asio::awaitable<void> GrabOpen::init(bool) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const dao::coin::PairConfig pair_conf =
        co_await order_start::read_pair(engine_context, conn_dao.lock(), params, identifier, false);
    api_key_id = order_start::read_key(params);
    Json list = checked_list(param(params, "order_list"));
    for (Json& entry : list) entry["started"] = false;
    // A pair on okex must name its margin mode.
    order_start::okex_isolated(pair_conf, params);

    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    // One more read of the account configuration; the order object reports its failure itself.
    co_await one_order->init_account_conf();
    store_entries({}, list);
    parse_sheet_precision();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) order_start::setup_failed(failure);
}

asio::awaitable<void> GrabOpen::reset_conf(Json params_) {
  if (!params_.is_object()) co_return;
  const Json& list = param(params_, "order_list");
  if (list.is_null()) co_return;
  checked_list(list);
  // Entries under way keep their executions; only the others are replaced.
  std::vector<Entry> kept;
  for (const Entry& entry : order_list) {
    if (is_true(entry.fields, "started")) kept.push_back(entry);
  }
  store_entries(std::move(kept), list);
  parse_sheet_precision();
}

void GrabOpen::parse_sheet_precision() {
  if (!one_order) return;
  if (one_order->market_type.is_string() && one_order->market_type.get<std::string>() == "okex") return;
  for (Entry& entry : order_list) {
    // Entries already formatted keep their text; formatting it again gives the same.
    entry.fields["sheet"] = format_sheet(entry.fields.contains("sheet") ? entry.fields["sheet"] : Json(nullptr));
  }
}

}  // namespace dao_v2::strategy::listing::grab_open
