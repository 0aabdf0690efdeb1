#include "dao_v2/strategy/dca/base_one_dca.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "dao_v2/strategy/dca/usd_future_dca.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_one_dca {

namespace {

// Whether the host's flag for isolated margin says so (a flag or its text).
bool isolated_margin(const Json& isolated) {
  if (isolated.is_boolean()) return isolated.get<bool>();
  return isolated.is_string() && isolated.get<std::string>() == "true";
}

// The futures policy with the worker's versions.
class WorkerFuturesPolicy : public usd_future_dca::FuturesPolicy {
 public:
  void read_params(DcaBody& dca) override {
    FuturesPolicy::read_params(dca);
    // The body knows "v1" and "v2"; a worker's "v3" is its own.
    if (dca.params.value("version", Json()) == Json("v3")) dca.version = "v3";
  }
  double order_value(const DcaBody& dca, double amount) const override {
    if (dca.version != "v3") return amount;
    return lib::number_util::plain_round(amount * leverage, dca.asset_precision);
  }
  double loss_distance(const DcaBody& dca, double loss_ratio) const override {
    if (dca.version != "v1") return loss_ratio;
    return lib::number_util::plain_round(loss_ratio / leverage, dca.ratio_precision);
  }
};

}  // namespace

BaseOneDca::BaseOneDca(std::unique_ptr<market_policy::MarketPolicy> market_, Json params_,
                       std::weak_ptr<StrategyMaster> master_, std::weak_ptr<Manager> manager_, Json strategy_id_)
    : DcaBody(std::move(market_), std::move(params_), std::move(master_), std::move(strategy_id_)),
      manager(std::move(manager_)) {
  // The worker's records are the manager's kind; its status record, which
  // goes out under "multiDcaInfo", stays with the manager.
  process_type_name = "multiDca";
  record_names = WORKER_RECORDS;
}

double BaseOneDca::held_room() const {
  double held = booked_room;
  for (const auto& room : rooms) held += room.second;
  return lib::number_util::plain_round(held, asset_precision);
}

bool BaseOneDca::take_room(const std::string& key, double value) {
  const std::shared_ptr<Manager> owner = manager.lock();
  if (!owner) return false;
  shared_budget::SharedBudget& budget = owner->budget();
  // An order placed again under the same key gives its earlier room back first.
  give_room(key);
  if (!budget.try_take(value)) {
    lib::log_util::info(no_room_line(budget, value), true, true);
    return false;
  }
  rooms[key] = value;
  return true;
}

void BaseOneDca::give_room(const std::string& key) {
  const auto room = rooms.find(key);
  if (room == rooms.end()) return;
  const double value = room->second;
  rooms.erase(room);
  if (const std::shared_ptr<Manager> owner = manager.lock()) owner->budget().give_back(value);
}

void BaseOneDca::release_rooms() {
  const std::shared_ptr<Manager> owner = manager.lock();
  const double held = held_room();
  rooms.clear();
  booked_room = 0;
  if (owner && held > 0) owner->budget().give_back(held);
}

asio::awaitable<void> BaseOneDca::create_first_order(std::int64_t minute_time) {
  const auto self = shared_from_this();
  co_await DcaBody::create_first_order(minute_time);
  if (!open_order_id.is_null() || pending_order) co_return;
  // A signal still queued may start the round at a later pass.
  if (core.run_state && !signal_list.empty()) co_return;
  co_await exit_by_first_order_error();
}

asio::awaitable<void> BaseOneDca::finish_order(std::optional<Order> order, Json entry, bool first) {
  const auto self = shared_from_this();
  std::string key(FIRST_ROOM);
  if (!first) key = entry.is_object() ? lib::value_text::str(entry.value("key", Json(""))) : std::string();
  const double before = total_trade;
  co_await DcaBody::finish_order(std::move(order), std::move(entry), first);
  const double booked = lib::number_util::plain_round(total_trade - before, asset_precision);
  // The order's room goes back; what it bought stays counted until the round ends.
  give_room(key);
  if (booked <= 0) co_return;
  booked_room = lib::number_util::plain_round(booked_room + booked, asset_precision);
  if (const std::shared_ptr<Manager> owner = manager.lock()) owner->budget().add(booked);
}

asio::awaitable<void> BaseOneDca::finish_round() {
  const auto self = shared_from_this();
  lib::log_util::info(lib::pyformat("identifier %s 完成一个轮次，开始清理数据", identifier), true, true);
  if (const std::shared_ptr<Manager> owner = manager.lock()) owner->round_ended(one_win);
  co_await DcaBody::finish_round();
  release_rooms();
  is_finish = true;
  stop_by_self = true;
  core.run_state = false;
  lib::log_util::info(lib::pyformat("identifier %s 完成一个轮次，清理数据完成", identifier), true, true);
}

asio::awaitable<void> BaseOneDca::exit_by_first_order_error() {
  const auto self = shared_from_this();
  lib::log_util::info(lib::pyformat("identifier %s 首次开仓失败，退出当前轮次，开始清理数据", identifier), true, true);
  co_await cancel_dca_orders();
  one_win = 0;
  dca_index = 0;
  open_price = 0;
  release_rooms();
  is_finish = true;
  core.run_state = false;
  lib::log_util::info(lib::pyformat("identifier %s 首次开仓失败，退出当前轮次，清理数据完成", identifier), true, true);
  post_send_info(true);
}

asio::awaitable<Json> BaseOneDca::get_info() {
  Json record = co_await DcaBody::get_info();
  record["identifier"] = identifier;
  record["run"] = is_finish ? "0" : "1";
  co_return record;
}

void BaseOneDca::name_round_record(Json& record) const {
  Json named = Json::object();
  named["identifier"] = identifier;
  named["coinShow"] = one_order && one_order->coin_key ? Json(*one_order->coin_key) : Json(nullptr);
  for (const auto& item : record.items()) named[item.key()] = item.value();
  record = std::move(named);
}

std::string BaseOneDca::log_data() const { return lib::value_text::str(identifier); }

double BaseOneDca::reinvest_share() const {
  const std::shared_ptr<Manager> owner = manager.lock();
  if (!owner) return 0;
  const double won = owner->realised_win();
  if (!(reinvest_ratio > 0) || !(won > 0)) return 0;
  return won * reinvest_ratio / static_cast<double>(std::max<std::int64_t>(1, owner->coins_at_once()));
}

void BaseOneDca::reinvested(bool first, double amount, double base, double extra) const {
  const std::string line = first ? first_reinvest_line(amount, base, extra)
                                 : lib::pyformat("%s DCA加仓复投后金额 %s (原始金额: %s, 复投增加: %s)", log_data(),
                                                 amount, base, extra);
  lib::log_util::info(line, true, true);
}

std::string BaseOneDca::first_reinvest_line(double amount, double base, double extra) const {
  return lib::pyformat("%s 首单复投后金额 %s (原始金额: %s, 复投增加: %s)", log_data(), amount, base, extra);
}

std::string BaseOneDca::no_room_line(const shared_budget::SharedBudget& budget, double value) const {
  return lib::pyformat("%s 已达到最大投入金额 %s, 当前已用 %s, 需投入 %s", log_data(), budget.limit(), budget.used(),
                       value);
}

std::string FutureOneDca::no_room_line(const shared_budget::SharedBudget& budget, double value) const {
  const double leverage = static_cast<const usd_future_dca::FuturesPolicy&>(*market).leverage;
  const double invested = lib::number_util::plain_round(budget.limit() / leverage, asset_precision);
  return lib::pyformat("%s 已达到最大投入金额 %s, 当前已用 %s, 需投入 %s, 当前杠杆 %s", log_data(), invested,
                       budget.used(), value, leverage);
}

std::string FutureOneDca::first_reinvest_line(double amount, double base, double extra) const {
  return lib::pyformat("%s 首单复投: 原始金额 %s + 复投金额 %s = 最终金额 %s", log_data(), base, extra, amount);
}

SpotOneDca::SpotOneDca(Json params_, std::weak_ptr<StrategyMaster> master_, std::weak_ptr<Manager> manager_,
                       Json strategy_id_)
    : BaseOneDca(std::make_unique<spot_dca::SpotPolicy>(), std::move(params_), std::move(master_),
                 std::move(manager_), std::move(strategy_id_)) {}

FutureOneDca::FutureOneDca(Json params_, std::weak_ptr<StrategyMaster> master_, std::weak_ptr<Manager> manager_,
                           Json strategy_id_)
    : BaseOneDca(std::make_unique<WorkerFuturesPolicy>(), std::move(params_), std::move(master_),
                 std::move(manager_), std::move(strategy_id_)) {}

asio::awaitable<void> FutureOneDca::create_first_order(std::int64_t minute_time) {
  const auto self = shared_from_this();
  co_await change_account_type();
  co_await BaseOneDca::create_first_order(minute_time);
}

asio::awaitable<void> FutureOneDca::change_account_type() {
  const auto self = shared_from_this();
  if (!one_dao) co_return;
  const std::string mode = isolated_margin(isolated) ? "isolated" : "cross";
  co_await one_dao->adjust_margin_mode(mode);
  const double leverage = static_cast<const usd_future_dca::FuturesPolicy&>(*market).leverage;
  co_await one_dao->adjust_leverage(Json(leverage));
}

}  // namespace dao_v2::strategy::dca::base_one_dca
