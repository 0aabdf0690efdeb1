#include "dao_v2/strategy/maker_market/maker_market.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/leg_order.h"
#include "dao_v2/strategy/common/leg_task.h"
#include "dao_v2/strategy/common/multi_leg.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/decimal_util.h"
#include "conf/log_key.h"
#include "exceptions/log_exception.h"
#include "lib/log_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::maker_market::maker_market {

using lib::number_util::get_number;

namespace {

bool is_one_of(const Json& value, const char* first, const char* second) {
  return value.is_string() && (value.get<std::string>() == first || value.get<std::string>() == second);
}

}  // namespace

MakerMarket::MakerMarket(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "makerMarket";
}

asio::awaitable<void> MakerMarket::read_leg(MakerLeg& leg) {
  const std::string at = leg.name + ".";
  leg.identifier = get_params(at + "identifier", true);
  leg.api_key_id = get_params(at + "api_key_id", true);
  Json record = Json::object();
  if (get_params(leg.name).is_object()) record = get_params(leg.name);
  std::weak_ptr<void> owner = weak_from_this();
  leg.order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
      engine_context, owner, channel(), std::move(record), request_origin, true, order_factory);
  leg.dao = leg.order->dao;

  const Json& price_type = get_params(at + "price_type", true);
  if (!is_one_of(price_type, "limit", "maker")) param_error(at + "price_type");
  leg.price_type = price_type.get<std::string>();
  leg.price_number = get_number(get_params(at + "price_number"));
  leg.price = get_number(get_params(at + "price"));
  if (leg.price_type == "maker" && !leg.price_number) param_error(at + "price_number");
  if (leg.price_type == "limit" && !leg.price_number && !leg.price) {
    param_error(at + "price_number / " + at + "price");
  }
  const Json& side = get_params(at + "side", true);
  if (!is_one_of(side, "bid", "ask")) param_error(at + "side");
  leg.side = side.get<std::string>();
  const Json& op = get_params(at + "op", true);
  if (!is_one_of(op, "open", "close")) param_error(at + "op");
  leg.op = op.get<std::string>();
  const std::optional<double> amount = get_number(get_params(at + "amount", true));
  if (!amount) param_error(at + "amount");
  leg.amount = *amount;
  leg.bid_price = get_number(get_params(at + "price_bid"));
  leg.ask_price = get_number(get_params(at + "price_ask"));
}

asio::awaitable<void> MakerMarket::init_conf() {
  std::exception_ptr failure;
  try {
    co_await read_leg(primary);
    co_await read_leg(secondary);
    for (MakerLeg* leg : {&primary, &secondary}) {
      leg->state = LEG_OPEN;
      leg->log = Json{{"log_key", "orderStateCancel"},
                      {"name", leg->dao ? Json(leg->dao->name) : Json(nullptr)},
                      {"log_type", "log"},
                      {"amount", leg->amount},
                      {"filled", 0}};
    }
    primary_order = primary.order;
    primary_dao = primary.dao;
    secondary_order = secondary.order;
    secondary_dao = secondary.dao;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Nothing runs on a strategy that failed its start-up: the legs built so
  // far stop their own work too.
  for (MakerLeg* leg : {&primary, &secondary}) {
    if (leg->order) leg->order->close();
  }
  std::rethrow_exception(failure);
}

asio::awaitable<void> MakerMarket::sub_websocket_primary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), primary.order, primary.dao, true,
                                               "订阅主交易对WebSocket数据失败: ");
}
asio::awaitable<void> MakerMarket::sub_websocket_secondary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), secondary.order, secondary.dao, true,
                                               "订阅次交易对WebSocket数据失败: ");
}
asio::awaitable<void> MakerMarket::unsub_websocket_primary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), primary.order, primary.dao, false,
                                               "取消订阅主交易对WebSocket数据失败: ");
}
asio::awaitable<void> MakerMarket::unsub_websocket_secondary_order_data() {
  co_await common::multi_leg::leg_subscription(shared_from_this(), secondary.order, secondary.dao, false,
                                               "取消订阅次交易对WebSocket数据失败: ");
}

std::optional<double> MakerMarket::book_price(const MakerLeg& leg, double steps) const {
  if (!leg.order) return std::nullopt;
  std::optional<double> best;
  if (leg.dao) best = leg.is_bid() ? leg.dao->get_bid_price() : leg.dao->get_ask_price();
  if (!best) best = leg.is_bid() ? leg.bid_price : leg.ask_price;
  const auto& lot = leg.order->price_lot;
  const auto& places = leg.order->price_precision;
  if (!best || !lot || !places) return std::nullopt;
  const double moved = leg.is_bid() ? *best - steps * *lot : *best + steps * *lot;
  return lib::decimal_util::digits_round(lib::decimal_util::Value(moved), static_cast<int>(*places)).to_double();
}

bool MakerMarket::check_sizes(const std::optional<double>& primary_price,
                              const std::optional<double>& secondary_price) {
  for (MakerLeg* leg : {&primary, &secondary}) {
    const std::optional<double>& price = leg == &primary ? primary_price : secondary_price;
    try {
      if (!(leg->amount > 0)) {
        const Json floor = leg->order->min_amount ? Json(*leg->order->min_amount) : Json(nullptr);
        throw exceptions::log_exception::LogException(std::string(conf::log_key::CANCEL_BY_MIN_AMOUNT),
                                                      Json{{"sheet", leg->amount}, {"min_sheet", floor}});
      }
      leg->order->check_open_order(price ? lib::decimal_util::Value(*price) : lib::decimal_util::Value(),
                                   lib::decimal_util::Value(leg->amount));
    } catch (const exceptions::log_exception::LogException& e) {
      leg->log = Json{{"log_key", e.log_key},
                      {"name", leg->dao ? Json(leg->dao->name) : Json(nullptr)},
                      {"params", e.params},
                      {"log_type", "error"}};
      if (!e.print_str.empty()) lib::log_util::info(e.print_str);
      send_outcome();
      return false;
    }
  }
  return true;
}

void MakerMarket::send_outcome() {
  const bool success = primary.state == LEG_CLOSED && secondary.state == LEG_CLOSED;
  const Json record{{"primary", primary.log}, {"secondary", secondary.log}};
  primary.order->send_log(success ? "makerOrderSuccess" : "makerOrderFail", std::nullopt, success ? "log" : "error",
                          record);
}

namespace {

namespace leg = dao_v2::strategy::common::leg_order;
namespace loop_owner = dao_v2::strategy::runtime::loop_owner;

// Made by a plain function: GCC 12 warns falsely when a coroutine makes these tasks itself.
asio::awaitable<leg::LegResult> leg_of(leg::LegRun run, leg::LegRules rules, leg::LegOwner owner) {
  return leg::run_leg(std::move(run), std::move(rules), std::move(owner));
}

double filled_of(const leg::LegResult& result) {
  return lib::number_util::get_number(result.sheet).value_or(0);
}

}  // namespace

void MakerMarket::set_fail(MakerLeg& leg, const std::string& log_key, const Json& params, const std::string& log_type,
                           double filled) {
  is_cancel = true;
  leg.log = Json{{"log_key", log_key},
                 {"log_type", log_type},
                 {"name", leg.order ? Json(leg.order->name) : Json(nullptr)},
                 {"amount", leg.amount},
                 {"filled", filled}};
  if (!params.is_null()) leg.log["params"] = params;
  leg.state = LEG_CANCEL;
}

bool MakerMarket::is_complete(const MakerLeg& leg, double price, double filled) const {
  const int places = static_cast<int>(leg.order->amount_precision.value_or(8));
  const double left =
      lib::decimal_util::digits_round(lib::decimal_util::Value(leg.amount - filled), places).to_double();
  // Nothing left is done, whatever minimums the pair has.
  if (left <= 0) return true;
  try {
    leg.order->check_open_order(lib::decimal_util::Value(price), lib::decimal_util::Value(left));
  } catch (const exceptions::log_exception::LogException&) {
    return true;
  }
  return false;
}

void MakerMarket::settle_leg(MakerLeg& leg, double price, double filled, const leg::LegResult* failed) {
  if (failed) {
    // A placement that never stood (or stayed unknown) is the order not created.
    const bool placing = failed->error_key == conf::log_key::ORDER_ERROR;
    set_fail(leg, placing ? "createOrderError" : "processError", Json{{"error", failed->error}},
             placing ? "error" : "processError", filled);
  } else if (is_complete(leg, price, filled)) {
    leg.state = LEG_CLOSED;
    leg.log["log_key"] = "orderStateClose";
  } else if (!core.run_state) {
    // Stopped while it worked: the leg keeps its state, its record what it filled.
  } else {
    set_fail(leg, filled > 0 ? "orderStatePartial" : "orderStateCancel", nullptr, "error", filled);
  }
  leg.log["filled"] = filled;
}

asio::awaitable<Json> MakerMarket::work_leg(MakerLeg& one, double price) {
  MakerLeg& other = &one == &primary ? secondary : primary;
  // A leg priced from its book takes the book's price of the moment it is placed.
  if (one.price_number) {
    const std::optional<double> found = book_price(one, *one.price_number);
    if (found) price = *found;
  }
  MakerMarket* self = this;
  // The resting order gives way once the other leg closed or the pair failed.
  leg::LegRules resting_rules;
  resting_rules.check_ratio = [self, &other] {
    if (other.state == LEG_CLOSED || self->is_cancel) {
      throw exceptions::log_exception::LogException(std::string(conf::log_key::CANCEL_ORDER));
    }
  };
  resting_rules.rest_once = true;
  resting_rules.caption_placement = false;
  leg::LegOwner owner{[self] { return !self->core.run_state; }, {}, leg::core_sleep(core)};
  leg::LegSize size;
  size.sheet = one.amount;
  const leg::LegResult resting =
      co_await leg_of(leg::leg_run(one.order, Json(price), one.is_bid(), one.is_close(), size, one.price_type),
                      resting_rules, owner);
  double filled = filled_of(resting);
  const leg::LegResult* failed = resting.failed ? &resting : nullptr;
  leg::LegResult market;
  // The other leg is complete: what this one still misses goes at market.
  if (!failed && other.state == LEG_CLOSED && core.run_state && !is_complete(one, price, filled)) {
    leg::LegSize rest;
    rest.sheet = lib::decimal_util::digits_round(lib::decimal_util::Value(one.amount - filled),
                                                 static_cast<int>(one.order->amount_precision.value_or(8)))
                     .to_double();
    leg::LegRules market_rules = leg::following_rules();
    market_rules.caption_placement = false;
    market = co_await leg_of(leg::leg_run(one.order, Json(price), one.is_bid(), one.is_close(), rest, "market"),
                             market_rules, owner);
    filled = lib::decimal_util::digits_round(lib::decimal_util::Value(filled + filled_of(market)),
                                             static_cast<int>(one.order->amount_precision.value_or(8)))
                 .to_double();
    if (market.failed) failed = &market;
  }
  settle_leg(one, price, filled, failed);
  co_return resting.to_json(false);
}

asio::awaitable<void> MakerMarket::_check_ratio() {
  std::optional<double> prices[2];
  MakerLeg* legs[2] = {&primary, &secondary};
  for (int i = 0; i < 2; ++i) {
    if (legs[i]->price_type == "limit") prices[i] = legs[i]->price;
  }
  // The price wait: a look a second until both legs have a price; a stop ends it.
  MakerMarket* self = this;
  const std::function<asio::awaitable<loop_owner::Try>()> look = [self, &prices,
                                                                    &legs]() -> asio::awaitable<loop_owner::Try> {
    for (int i = 0; i < 2; ++i) {
      if (!legs[i]->price_number) continue;
      const std::optional<double> found = self->book_price(*legs[i], *legs[i]->price_number);
      if (found) prices[i] = found;
    }
    co_return prices[0] && prices[1] ? loop_owner::Try::done : loop_owner::Try::waited;
  };
  const auto pause = std::chrono::milliseconds(std::llround(get_price_interval * 1000));
  co_await loop_owner::retry(core.flag(), loop_owner::UNBOUNDED, pause, look);
  // Stopped before both legs had a price: nothing was placed.
  if (!prices[0] || !prices[1]) {
    send_outcome();
    co_return;
  }
  if (!check_sizes(prices[0], prices[1])) {
    stop_process_by_finish();
    co_return;
  }
  common::leg_task::StartedLeg first = common::leg_task::start_leg(core.tasks, work_leg(primary, *prices[0]),
                                                                   "maker market primary");
  common::leg_task::StartedLeg second = common::leg_task::start_leg(core.tasks, work_leg(secondary, *prices[1]),
                                                                    "maker market secondary");
  std::exception_ptr failure;
  for (common::leg_task::StartedLeg* started : {&first, &second}) {
    try {
      co_await common::leg_task::finish_leg(*started);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  send_outcome();
  if (failure) std::rethrow_exception(failure);
  if (core.run_state) stop_process_by_finish();
}

}  // namespace dao_v2::strategy::maker_market::maker_market
