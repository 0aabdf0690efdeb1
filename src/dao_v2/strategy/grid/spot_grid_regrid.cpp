// The live settings change of a grid and the re-grid it may bring: the new
// values are all checked before any is stored, and a new range or level count
// rebuilds the level list so that level ids, and above all the coin the
// levels hold, survive the change.
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/grid_cancel.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace number_util = lib::number_util;
namespace status = conf::strategy_status_constant;
using exceptions::common_exception::CommonException;

namespace {

constexpr std::string_view REGRID_PROCESS = "handle_position_and_orders_after_params_change";
// The re-grid waits this many one-second steps for the order check to let go of the levels.
constexpr int LOCK_WAIT_STEPS = 100;

constexpr std::string_view MIN_NOT_BELOW_MAX_MSG = "网格最小价格必须小于最大价格";
constexpr std::string_view NEW_PARAMS_BALANCE_MSG = "修改后的网格参数需要投入资金 %s %s，当前投入 %s %s，不足 %s %s";

// A key counts as given only with a value; null is the host's way of leaving it out.
using grid_common::given;

// A number the host sent for `key`: none when it is absent or not a number.
// Infinities and not-a-number are refused: no price or bound can be either.
std::optional<double> given_number(const Json& params, const std::string& key) {
  const Json* value = given(params, key);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = number_util::get_number(*value);
  if (number && !std::isfinite(*number)) SpotGrid::param_error(key);
  return number;
}

std::optional<std::int64_t> given_int(const Json& params, const std::string& key) {
  const Json* value = given(params, key);
  if (value == nullptr) return std::nullopt;
  return number_util::get_int(*value);
}

// A flag the host must send as one of a few exact texts.
std::optional<std::string> given_choice(const Json& params, const std::string& key,
                                        std::initializer_list<std::string_view> choices) {
  const Json* value = given(params, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (std::find(choices.begin(), choices.end(), text) != choices.end()) return text;
  }
  SpotGrid::param_error(key);
}

// Keeps the grid alive while a task handed to the loop runs on it.
asio::awaitable<void> owned(std::shared_ptr<SpotGrid> self, asio::awaitable<void> work) {
  (void)self;
  co_await std::move(work);
}

// The pair's figures come off the order object, which init builds.
const OrderPtr& order_of(const SpotGrid& grid) {
  if (grid.one_order == nullptr) throw std::logic_error("the grid has no order object");
  return grid.one_order;
}
int amount_digits(const SpotGrid& grid) { return static_cast<int>(order_of(grid)->amount_precision.value_or(0)); }
int price_digits(const SpotGrid& grid) { return static_cast<int>(order_of(grid)->price_precision.value_or(0)); }

// One old level as the matching sees it: its id, the record, the coin it
// holds and what that coin cost on average (for an empty level, its old buy price).
struct OldLevel {
  std::string id;
  LevelPtr order;
  double amount = 0;
  double cost = 0;
};

// Which pass gives a grid point its level: coin bought at or below the
// point's price, the dearest coin left, an empty old level, or a new level.
enum class Pass { FAVOURABLE, UNFAVOURABLE, EMPTY, NEW };

struct Placement {
  Pass pass;
  GridData point;
  OldLevel old;  // unset for a new level
};

// The matching decided before anything is touched, in the order the levels
// enter the new list: pass by pass, each in the order of its points.
struct MatchPlan {
  std::size_t empty_count = 0;
  std::size_t position_count = 0;
  std::vector<Placement> placements;
  std::vector<LevelPtr> remaining;  // levels with coin that found no point
};

MatchPlan plan_matching(const std::vector<GridData>& new_grid_data, const OrderList& old_order_list) {
  std::vector<OldLevel> empty_orders;
  std::vector<OldLevel> position_orders;
  for (const auto& [id, level] : old_order_list) {
    const double position = level->bid_finish_amount + level->ask_left_amount;
    if (position <= 0) {
      empty_orders.push_back({.id = id, .order = level, .amount = 0, .cost = level->bid_price});
    } else {
      const double cost = (level->bid_finish_trade + level->ask_left_trade) / position;
      position_orders.push_back({.id = id, .order = level, .amount = position, .cost = cost});
    }
  }
  const auto by_cost_high_first = [](const OldLevel& a, const OldLevel& b) { return a.cost > b.cost; };
  std::stable_sort(empty_orders.begin(), empty_orders.end(), by_cost_high_first);
  std::stable_sort(position_orders.begin(), position_orders.end(), by_cost_high_first);
  MatchPlan plan;
  plan.empty_count = empty_orders.size();
  plan.position_count = position_orders.size();

  // Pass 1: the nearest cost at or below the point; of equal costs the earliest.
  std::vector<GridData> unmatched;
  for (const GridData& point : new_grid_data) {
    std::optional<std::size_t> best_index;
    double best_score = std::numeric_limits<double>::infinity();
    for (std::size_t index = 0; index < position_orders.size(); ++index) {
      const double cost = position_orders[index].cost;
      if (cost <= point.bid_price && std::abs(point.bid_price - cost) < best_score) {
        best_index = index;
        best_score = std::abs(point.bid_price - cost);
      }
    }
    if (!best_index) {
      unmatched.push_back(point);
      continue;
    }
    plan.placements.push_back({Pass::FAVOURABLE, point, position_orders[*best_index]});
    position_orders.erase(position_orders.begin() + static_cast<std::ptrdiff_t>(*best_index));
  }
  // Pass 2: every coin left cost more than any point left; the dearest goes highest.
  std::vector<GridData> still_unmatched;
  for (const GridData& point : unmatched) {
    if (position_orders.empty()) {
      still_unmatched.push_back(point);
      continue;
    }
    plan.placements.push_back({Pass::UNFAVOURABLE, point, position_orders.front()});
    position_orders.erase(position_orders.begin());
  }
  // Pass 3, then 4: empty old levels by their old buy price, then new levels
  // (the empty levels run out before the first new one, so the order holds).
  std::size_t next_empty = 0;
  for (const GridData& point : still_unmatched) {
    if (next_empty < empty_orders.size()) {
      plan.placements.push_back({Pass::EMPTY, point, empty_orders[next_empty++]});
    } else {
      plan.placements.push_back({Pass::NEW, point, OldLevel{}});
    }
  }
  for (const OldLevel& entry : position_orders) plan.remaining.push_back(entry.order);
  return plan;
}

// The eight fill figures that follow an old level that found no place, in
// three groups (bought, sold, held), each led by its coin amount.
enum Figure { BID_AMOUNT, BID_TRADE, BID_FEE, ASK_AMOUNT, ASK_TRADE, ASK_FEE, LEFT_AMOUNT, LEFT_TRADE, FIGURES };
using Figures = std::array<double, FIGURES>;

Figures figures_of(const CacheOrder& level) {
  return {level.bid_finish_amount, level.bid_finish_trade, level.bid_fee,          level.ask_finish_amount,
          level.ask_finish_trade,  level.ask_fee,          level.ask_left_amount, level.ask_left_trade};
}

// Bought and sold coin keep the pair's amount places; the held coin, like
// every value and fee, the asset places.
int figure_places(int figure, int amount_places, int asset_places) {
  return figure == BID_AMOUNT || figure == ASK_AMOUNT ? amount_places : asset_places;
}


// A pair of settings that cannot hold together; the host gets no params.
[[noreturn]] void throw_refusal(std::string_view message, int code, std::string_view log_key,
                                const std::string& strategy_status) {
  throw CommonException({.message = std::string(message),
                         .code = code,
                         .log_key = std::string(log_key),
                         .params = nullptr,
                         .strategy_status = strategy_status});
}

// The three detail lines of a distribution: bought, sold, held.
std::string figure_lines(const Figures& f, std::string_view bid_line, std::string_view ask_line,
                         std::string_view left_line) {
  return lib::pyformat(bid_line, f[BID_AMOUNT], f[BID_TRADE], f[BID_FEE]) +
         lib::pyformat(ask_line, f[ASK_AMOUNT], f[ASK_TRADE], f[ASK_FEE]) +
         lib::pyformat(left_line, f[LEFT_AMOUNT], f[LEFT_TRADE]);
}

// The settings of a reset command, every one checked, before any is stored.
struct StagedConf {
  std::string trigger_type;
  double trigger_price = 0;
  std::optional<double> profit_price, loss_price;
  std::string sell_when_stopped;
  std::int64_t limit_order_number = 0;
  std::optional<double> max_price, min_price;
  std::optional<std::int64_t> number;
  bool price_changed = false;  // range or level count given, changed or not: a re-grid
  double move_up_price = 0, move_down_price = 0;
  std::string move_up_state, move_down_state;
};

// A price the host may move but not clear: above 0, at the pair's precision.
void stage_price(const SpotGrid& grid, const Json& params, const std::string& key, std::optional<double>& staged) {
  const std::optional<double> price = given_number(params, key);
  if (!price) return;
  if (*price <= 0) SpotGrid::param_error(key);
  staged = number_util::plain_round(*price, price_digits(grid));
}

// A bound of the range: above 0; given at all, it asks for a re-grid.
void stage_bound(const Json& params, const std::string& key, std::optional<double>& staged, bool& price_changed) {
  const std::optional<double> price = given_number(params, key);
  if (!price) return;
  if (*price <= 0) SpotGrid::param_error(key);
  staged = price;
  price_changed = true;
}

// The keys in a fixed order, so that of several bad keys the first is reported.
StagedConf stage_conf(const SpotGrid& grid, const Json& params) {
  StagedConf staged;
  staged.trigger_type = grid.trigger_type;
  staged.trigger_price = grid.trigger_price;
  if (auto chosen = given_choice(params, "triggerType", {"", "lt", "gt"})) staged.trigger_type = *chosen;
  if (staged.trigger_type == "lt" || staged.trigger_type == "gt") {
    const std::optional<double> price = given_number(params, "triggerPrice");
    if (price ? *price <= 0 : grid.trigger_price <= 0) SpotGrid::param_error("triggerPrice");
    if (price) staged.trigger_price = *price;
  } else if (staged.trigger_type.empty()) {
    staged.trigger_price = 0;
  }

  staged.profit_price = grid.profit_price;
  staged.loss_price = grid.loss_price;
  stage_price(grid, params, "profitPrice", staged.profit_price);
  stage_price(grid, params, "lossPrice", staged.loss_price);
  if (staged.profit_price && staged.loss_price && *staged.loss_price >= *staged.profit_price) {
    throw_refusal(GRID_PROFIT_LESS_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_LESS_THAN_LOSS_ERROR,
                  conf::log_key::GRID_PROFIT_LESS_THAN_LOSS_ERROR, grid.strategy_status);
  }

  staged.sell_when_stopped = grid.sell_when_stopped;
  if (auto chosen = given_choice(params, "sellWhenStopped", {"0", "1"})) staged.sell_when_stopped = *chosen;
  staged.limit_order_number = grid.limit_order_number;
  if (auto limit = given_int(params, "limitOrderNumber")) {
    if (*limit < 0) SpotGrid::param_error("limitOrderNumber");
    staged.limit_order_number = *limit;
  }

  staged.max_price = grid.max_price;
  staged.min_price = grid.min_price;
  staged.number = grid.number;
  stage_bound(params, "maxPrice", staged.max_price, staged.price_changed);
  stage_bound(params, "minPrice", staged.min_price, staged.price_changed);
  if (auto grid_number = given_int(params, "gridNumber")) {
    if (*grid_number <= 0) SpotGrid::param_error("gridNumber");
    staged.number = grid_number;
    staged.price_changed = true;
  }
  if (staged.max_price && staged.min_price && *staged.min_price >= *staged.max_price) {
    throw_refusal(MIN_NOT_BELOW_MAX_MSG, conf::log_code::GRID_PRICE_LIMIT_ERROR, conf::log_key::GRID_PRICE_LIMIT_ERROR,
                  grid.strategy_status);
  }
  // A grid that never had a range cannot be laid out again from half of one.
  if (staged.price_changed) {
    if (!staged.max_price) SpotGrid::param_error("maxPrice");
    if (!staged.min_price) SpotGrid::param_error("minPrice");
    if (!staged.number) SpotGrid::param_error("gridNumber");
  }

  // Trailing limits are checked against the staged range: both may change together.
  staged.move_up_price = grid.move_up_price;
  staged.move_up_state = grid.move_up_state;
  staged.move_down_price = grid.move_down_price;
  staged.move_down_state = grid.move_down_state;
  if (auto now_trailing_up = given_number(params, "trailingUp")) {
    const bool inside = *now_trailing_up > 0 && staged.max_price && *now_trailing_up <= *staged.max_price;
    if (*now_trailing_up < 0 || inside) SpotGrid::param_error("trailingUp");
    staged.move_up_price = *now_trailing_up;
    staged.move_up_state = *now_trailing_up == 0 ? "1" : "0";
  }
  if (auto now_trailing_down = given_number(params, "trailingDown")) {
    const bool inside = staged.min_price && *now_trailing_down >= *staged.min_price;
    if (*now_trailing_down < 0 || inside) SpotGrid::param_error("trailingDown");
    staged.move_down_price = *now_trailing_down;
    staged.move_down_state = *now_trailing_down == 0 ? "1" : "0";
  }
  return staged;
}

}  // namespace

// ---- the settings change ---------------------------------------------------------

asio::awaitable<void> SpotGrid::reset_conf(Json params_) {
  if (!params_.is_object()) co_return;
  auto self = shared_from_this();
  try {
    const StagedConf staged = stage_conf(*this, params_);
    const RangeSettings former = range_settings();
    if (staged.price_changed) {
      co_await validate_balance_for_new_params(*staged.max_price, *staged.min_price, *staged.number);
      // A re-grid still waiting keeps the settings its levels were laid out for.
      if (!regrid_former) regrid_former = former;
    }
    // Commit: no await from here on, so nothing sees half of the new settings.
    if (staged.max_price != max_price) max_price = init_max_price = staged.max_price;
    if (staged.min_price != min_price) min_price = init_min_price = staged.min_price;
    if (staged.number != number) number = init_number = staged.number;
    trigger_type = staged.trigger_type;
    trigger_price = staged.trigger_price;
    profit_price = staged.profit_price;
    loss_price = staged.loss_price;
    sell_when_stopped = staged.sell_when_stopped;
    limit_order_number = staged.limit_order_number;
    move_up_price = staged.move_up_price;
    move_up_state = staged.move_up_state;
    move_down_price = staged.move_down_price;
    move_down_state = staged.move_down_state;
    if (staged.limit_order_number > 0) {
      min_order_number = max_order_number = std::max<std::int64_t>(1, staged.limit_order_number / 2);
    }
    if (staged.price_changed) {
      price_interval.reset();
      runtime::run_steps::hand_off(core.tasks, owned(self, handle_position_and_orders_after_params_change()),
                                   std::string(REGRID_PROCESS));
    }
    runtime::run_steps::hand_off(core.tasks, owned(self, send_info(true, true)), "send info");
  } catch (CommonException& e) {
    e.strategy_status = strategy_status;
    throw;
  }
}

asio::awaitable<void> SpotGrid::validate_balance_for_new_params(double new_max_price, double new_min_price,
                                                                std::int64_t new_number) {
  order_of(*this);  // the sizing reads the pair's figures off it
  const std::optional<double> interval = price_interval_of(new_max_price, new_min_price, new_number);
  if (!interval) co_return;
  const OpenParams open = calculate_open_params(new_max_price, new_min_price, new_number, interval);
  const double investment = init_currency.value_or(0);
  if (investment < open.check_min_balance) {
    const Json need = number_util::format_number(open.check_min_balance);
    const Json current = number_util::format_number(investment);
    Json balance_params = Json::object();
    balance_params["needBalance"] = need;
    balance_params["currentBalance"] = current;
    balance_params["diffBalance"] = number_util::format_number(open.check_min_balance - investment);
    const std::string currency = one_order->currency_name.value_or(std::string());
    throw CommonException({.message = lib::pyformat(NEW_PARAMS_BALANCE_MSG, need, currency, current, currency,
                                                    balance_params["diffBalance"], currency),
                           .code = conf::log_code::GRID_BALANCE_ERROR,
                           .log_key = std::string(conf::log_key::GRID_BALANCE_ERROR),
                           .params = std::move(balance_params),
                           .strategy_status = strategy_status});
  }
  is_equal_amount = open.is_equal_amount;
  if (is_equal_amount == "1") {
    open_amount = open.final_open_amount;
    open_trade = 0;
  } else {
    open_trade = open.final_open_trade.value_or(0);
    open_amount = 0;
  }
}

// ---- the re-grid ------------------------------------------------------------------

asio::awaitable<void> SpotGrid::handle_position_and_orders_after_params_change() {
  const std::string process_name(REGRID_PROCESS);
  if (all_process.count(process_name) != 0) co_return;
  all_process.insert(process_name);
  auto self = shared_from_this();
  int retry_count = 0;
  while (check_order_lock && retry_count < LOCK_WAIT_STEPS) {
    co_await core.sleep(1);
    ++retry_count;
    if (retry_count % 10 == 0) log_info(lib::pyformat("等待订单锁以处理参数修改，已等待 %d 秒...", retry_count), true);
  }
  if (check_order_lock) {
    // The levels stay as they were, so the range and count they were laid out for come back.
    const std::string text = "等待订单锁超时（100秒），跳过参数修改处理";
    log_info(text, true);
    if (regrid_former) restore_range(*regrid_former);
    regrid_former.reset();
    report_regrid_error(text);
    all_process.erase(process_name);
    post_send_info(true);
    co_return;
  }
  regrid_former.reset();
  check_order_lock = true;
  struct Release {
    SpotGrid& grid;
    const std::string& name;
    ~Release() {
      grid.check_order_lock = false;
      grid.all_process.erase(name);
    }
  } release{*this, process_name};
  try {
    if (is_triggered != "1") {
      log_info("策略尚未触发，跳过订单处理", true);
      co_return;
    }
    log_info("开始处理参数修改后的仓位和订单更新（已获取订单锁）", true);
    co_await cancel_all_orders_for_params_change();
    co_await reinitialize_order_list();
    log_info("参数修改后的仓位和订单更新完成", true);
  } catch (const std::exception& e) {
    report_regrid_error(lib::exception_util::get_msg(e));
  }
}

void SpotGrid::report_regrid_error(const std::string& fail_error) {
  const std::string log_str = lib::pyformat("%s 参数修改后处理异常: %s", log_data(), fail_error);
  // The order object's report writes the same local line to the process log.
  if (one_order) {
    one_order->send_log("processError", std::string(), "processError", Json{{"error", fail_error}}, log_str, nullptr,
                        true);
  } else {
    lib::log_util::process_error(log_str);
  }
}

SpotGrid::RangeSettings SpotGrid::range_settings() const {
  return {.max_price = max_price,
          .min_price = min_price,
          .init_max_price = init_max_price,
          .init_min_price = init_min_price,
          .price_interval = price_interval,
          .open_amount = open_amount,
          .number = number,
          .init_number = init_number,
          .is_equal_amount = is_equal_amount,
          .open_trade = open_trade};
}

void SpotGrid::restore_range(const RangeSettings& settings) {
  max_price = settings.max_price;
  min_price = settings.min_price;
  init_max_price = settings.init_max_price;
  init_min_price = settings.init_min_price;
  price_interval = settings.price_interval;
  open_amount = settings.open_amount;
  number = settings.number;
  init_number = settings.init_number;
  is_equal_amount = settings.is_equal_amount;
  open_trade = settings.open_trade;
}

asio::awaitable<void> SpotGrid::cancel_all_orders_for_params_change() {
  if (order_list.empty()) co_return;
  auto self = shared_from_this();
  log_info("撤销现有订单以适应新参数", true);
  is_cancel_all = true;
  struct Clear {
    SpotGrid& grid;
    ~Clear() { grid.is_cancel_all = false; }
  } clear{*this};
  // Every cancel is awaited, also after one has failed, so none still works
  // on the levels when the new list is built.
  grid_cancel::CancelBatch cancels;
  for (const std::string& id : order_list.ids()) {
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    if (level->state == "0" && !level->bid_order_id.empty()) {
      cancels.start(self, cancel_bid(id));
    } else if (level->state == "1" && !level->ask_order_id.empty()) {
      cancels.start(self, cancel_ask(id));
    }
  }
  co_await cancels.finish();
  log_info("现有订单撤销完成", true);
}

asio::awaitable<void> SpotGrid::reinitialize_order_list() {
  auto self = shared_from_this();
  log_info("基于新参数重新初始化订单列表，保持订单序号", true);
  OrderList old_order_list = order_list;
  order_list.clear();
  try {
    co_await create_new_grid_with_smart_id_allocation(old_order_list);
  } catch (...) {
    // A rebuild cut short must not lose a level, least of all one that holds
    // coin: every old level not placed again returns to the list.
    for (const auto& [id, level] : old_order_list) {
      if (!order_list.contains(id)) order_list.set(id, level);
    }
    throw;
  }
  log_info(lib::pyformat("订单列表重新初始化完成，共 %d 个网格", order_list.size()), true, true);
}

asio::awaitable<void> SpotGrid::create_new_grid_with_smart_id_allocation(OrderList old_order_list) {
  auto self = shared_from_this();
  cal_price_interval();
  std::vector<GridData> new_grid_data = co_await _generate_new_grid_data();
  if (new_grid_data.empty()) {
    process_fail(std::string(conf::log_key::GRID_TYPE_ERROR), std::string(GRID_TYPE_ERROR_MSG));
    strategy_status = status::INIT_FAILED;
    co_return;
  }
  const std::set<std::string> used_old_ids =
      co_await _smart_match_and_assign_ids(std::move(new_grid_data), std::move(old_order_list));
  log_info("所有旧订单已处理完成，剩余仓位已分配到新订单", true);
  log_info(lib::pyformat("智能ID分配完成: 复用 %d 个旧ID，新增 %d 个网格，剩余仓位已分配到新订单", used_old_ids.size(),
                         order_list.size() - used_old_ids.size()),
           true, true);
}

asio::awaitable<std::vector<GridData>> SpotGrid::_generate_new_grid_data() {
  std::vector<GridData> grid_data;
  if (type != "1" && type != "2") co_return grid_data;
  // Read after a parameter change has cleared it: recompute from the new range.
  cal_price_interval();
  if (!price_interval || !min_price) co_return grid_data;
  const double step = *price_interval;
  const std::int64_t levels = number.value_or(0);
  for (std::int64_t i = 0; i < levels; ++i) {
    const double ratio = size_ratio(levels - i - 1);
    const double bid_price = ladder_bid_price(*min_price, i, step).value_or(0);
    grid_data.push_back({.bid_price = bid_price,
                         .bid_amount = level_bid_amount(bid_price, ratio),
                         .ask_price = std::nullopt,
                         .grid_index = i});
  }
  std::stable_sort(grid_data.begin(), grid_data.end(),
                   [](const GridData& a, const GridData& b) { return a.bid_price > b.bid_price; });
  if (!grid_data.empty()) {
    log_info(lib::pyformat("生成新网格数据完成: %d 个网格点，价格区间 %.6f - %.6f", grid_data.size(),
                           grid_data.back().bid_price, grid_data.front().bid_price),
             true, true);
  }
  co_return grid_data;
}

asio::awaitable<std::set<std::string>> SpotGrid::_smart_match_and_assign_ids(std::vector<GridData> new_grid_data,
                                                                              OrderList old_order_list) {
  auto self = shared_from_this();
  const MatchPlan plan = plan_matching(new_grid_data, old_order_list);
  log_info(lib::pyformat("旧订单分析: 空订单 %d 个，有持仓订单 %d 个", plan.empty_count, plan.position_count), true, true);
  std::set<std::string> used_old_ids;
  for (const Placement& step : plan.placements) {
    const GridData& point = step.point;
    if (step.pass == Pass::NEW) {
      const LevelPtr level = co_await _create_new_grid_order(point.bid_price, point.bid_amount);
      order_list.set(*level->id, level);
      log_info(lib::pyformat("创建新订单ID %s → 网格价 %.6f", *level->id, point.bid_price), true, true);
      continue;
    }
    const OldLevel& entry = step.old;
    co_await _reuse_old_order(entry.order, point.bid_price, point.bid_amount);
    if (!entry.order->id) entry.order->id = entry.id;
    used_old_ids.insert(entry.id);
    order_list.set(entry.id, entry.order);
    std::string line;
    if (step.pass == Pass::FAVOURABLE) {
      line = lib::pyformat("复用有利订单ID %s: 持仓 %.6f, 成本 %.6f → 网格价 %.6f", entry.id, entry.amount, entry.cost,
                           point.bid_price);
    } else if (step.pass == Pass::UNFAVOURABLE) {
      line = lib::pyformat("复用不利订单ID %s: 持仓 %.6f, 成本 %.6f → 网格价 %.6f (减少平仓)", entry.id, entry.amount,
                           entry.cost, point.bid_price);
    } else {
      line = lib::pyformat("复用空订单ID %s → 网格价 %.6f", entry.id, point.bid_price);
    }
    log_info(line, true, true);
  }
  co_await _distribute_remaining_positions_to_all_orders(plan.remaining);
  co_return used_old_ids;
}

asio::awaitable<LevelPtr> SpotGrid::_reuse_old_order(LevelPtr old_order, double new_bid_price,
                                                     double new_bid_amount) {
  auto self = shared_from_this();
  const std::optional<double> ask_price = co_await get_ask_price(new_bid_price);
  if (!ask_price) throw std::runtime_error("no sell price for a grid level");
  old_order->bid_price = new_bid_price;
  old_order->bid_amount = new_bid_amount;
  old_order->ask_price = *ask_price;
  old_order->state = "0";
  co_return old_order;
}

asio::awaitable<LevelPtr> SpotGrid::_create_new_grid_order(double bid_price, double bid_amount) {
  auto self = shared_from_this();
  const std::optional<double> ask_price = co_await get_ask_price(bid_price);
  if (!ask_price) throw std::runtime_error("no sell price for a grid level");
  auto level = std::make_shared<CacheOrder>();
  level->bid_price = bid_price;
  level->bid_amount = bid_amount;
  level->ask_price = *ask_price;
  level->init = "0";
  level->state = "0";
  level->first = is_init == "1" ? "1" : "0";
  // The counter may stand at the id of a level already placed (trailing and
  // finished rounds raise it before use): never file over a placed level.
  while (order_list.contains(std::to_string(order_index))) ++order_index;
  level->id = std::to_string(order_index);
  ++order_index;
  co_return level;
}

asio::awaitable<void> SpotGrid::_distribute_remaining_positions_to_all_orders(
    std::vector<LevelPtr> remaining_position_orders) {
  if (order_list.empty() || remaining_position_orders.empty()) co_return;
  const int amount_places = amount_digits(*this);
  const int asset_places = asset_precision;
  const auto round_at = [](double value, int places) { return number_util::plain_round(value, places); };

  const auto places = [&](int figure) { return figure_places(figure, amount_places, asset_places); };

  Figures total{};
  for (const LevelPtr& old : remaining_position_orders) {
    const Figures own = figures_of(*old);
    for (int f = 0; f < FIGURES; ++f) total[f] = round_at(total[f] + own[f], places(f));
  }
  if (total[BID_AMOUNT] <= 0 && total[ASK_AMOUNT] <= 0 && total[LEFT_AMOUNT] <= 0) co_return;

  std::vector<LevelPtr> targets;
  targets.reserve(order_list.size());
  for (const auto& [id, level] : order_list) targets.push_back(level);
  const std::size_t count = targets.size();
  log_info(lib::pyformat("开始分配剩余数据到 %d 个新网格订单:\n", count) +
               figure_lines(total, "  买入成交: 数量 %.6f, 成本 %.6f, 手续费 %.6f\n",
                            "  卖出成交: 数量 %.6f, 收入 %.6f, 手续费 %.6f\n", "  当前持仓: 数量 %.6f, 成本 %.6f"),
           true, true);

  Figures share{};
  for (int f = 0; f < FIGURES; ++f) {
    if (total[f] > 0) share[f] = number_util::digits_down(total[f] / static_cast<double>(count), places(f));
  }
  Figures handed{};
  for (std::size_t position = 0; position < count; ++position) {
    CacheOrder& level = *targets[position];
    Figures assign = share;
    // The last level takes what the rounded-down shares left over.
    if (position == count - 1) {
      for (int f = 0; f < FIGURES; ++f) assign[f] = round_at(total[f] - handed[f], places(f));
    }
    if (assign[BID_AMOUNT] > 0) {
      level.bid_finish_amount = round_at(level.bid_finish_amount + assign[BID_AMOUNT], amount_places);
      level.bid_finish_trade = round_at(level.bid_finish_trade + assign[BID_TRADE], asset_places);
      level.bid_fee = round_at(level.bid_fee + assign[BID_FEE], asset_places);
    }
    if (assign[ASK_AMOUNT] > 0) {
      level.ask_finish_amount = round_at(level.ask_finish_amount + assign[ASK_AMOUNT], amount_places);
      level.ask_finish_trade = round_at(level.ask_finish_trade + assign[ASK_TRADE], asset_places);
      level.ask_fee = round_at(level.ask_fee + assign[ASK_FEE], asset_places);
    }
    if (assign[LEFT_AMOUNT] > 0) {
      level.ask_left_amount = round_at(level.ask_left_amount + assign[LEFT_AMOUNT], asset_places);
      level.ask_left_trade = round_at(level.ask_left_trade + assign[LEFT_TRADE], asset_places);
      level.ask_amount = round_at(level.ask_amount + assign[LEFT_AMOUNT], amount_places);
    }
    // What was handed out counts whether or not its group reached the level.
    for (int f = 0; f < FIGURES; ++f) handed[f] = round_at(handed[f] + assign[f], places(f));
    if (assign[BID_AMOUNT] > 0 || assign[ASK_AMOUNT] > 0 || assign[LEFT_AMOUNT] > 0) {
      log_info(lib::pyformat("订单ID %s 累加分配数据:\n", level.id.value_or("")) +
                   figure_lines(assign, "  买入: +%.6f, +%.6f, +%.6f\n", "  卖出: +%.6f, +%.6f, +%.6f\n",
                                "  持仓: +%.6f, +%.6f"),
               true, true);
    }
  }
}

}  // namespace dao_v2::strategy::grid::spot_grid
