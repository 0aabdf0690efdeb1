#include "support/engine_test_dao_probe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "dao/exchange/socket_base.h"
#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/exchange/spot.h"
#include "dao_v2/strategy/common/hedge/single_leg.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/common/server_base.h"
#include "lib/event.h"
#include "lib/exception_util.h"
#include "lib/time_util.h"
#include "model/order_trade.h"
#include "model/order_model.h"
#include "dao_v2/exchange.h"

namespace support::engine_test_dao_probe {

namespace {

namespace asio = boost::asio;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::Channel;
using exceptions::common_exception::CommonException;
using exchange_v2::common::server_base::ServerBase;
using lib::Json;
using model::order_model::Order;

Json relay_descriptor(std::string_view method, std::string_view url, Json send_data) {
  Json descriptor = Json::object();
  descriptor["method"] = std::string(method);
  descriptor["url"] = std::string(url);
  descriptor["sign_data"] = Json{{"is_sign", true}};
  descriptor["send_data"] = std::move(send_data);
  return descriptor;
}

// The request bodies and results are built in plain functions: the compiler
// mishandles braced JSON literals in a coroutine frame.
Json place_descriptor(const Json& price, const Json& amount, const std::string& symbol) {
  return relay_descriptor("createOrder", PLACE_PATH, Json{{"price", price}, {"amount", amount}, {"symbol", symbol}});
}
Json order_descriptor(const Json& order_id) {
  return relay_descriptor("getOrder", ORDER_PATH, Json{{"orderId", order_id}});
}
Json fee_descriptor() { return relay_descriptor("tradeFee", FEE_PATH, Json::object()); }

Json probe_error(std::string message) {
  return Json{{"error", {{"code", nullptr}, {"request_code", nullptr}, {"message", std::move(message)}}}};
}

// A spot object whose exchange operations are plain relay requests to the
// probe's paths, as an exchange class would make them; everything else is
// the data-access base as it stands.
class ProbeDao : public dao_v2::exchange::spot::SpotDao {
 public:
  ProbeDao(Channel conn_dao, const std::string& identifier, const std::string& symbol,
           const std::optional<std::string>& api_key_id)
      : SpotDao(conn_dao, identifier, symbol, api_key_id),
        client_(std::make_shared<ServerBase>(conn_dao, Json(identifier), api_key_id)) {
    attach_exchange(client_);
  }

  bool parse_conf(const Json& conf) override {
    SpotDao::parse_conf(conf);
    client_->market = dao_v2::exchange::base::conf_text(conf, "market");
    if (trade_type) client_->trade_type = *trade_type;
    return true;
  }

  // The relay answers {"order": {"orderId", "clientId"}}; a refusal comes back
  // as the relay's error with the refused order (its code) in its data, as
  // the exchange classes hand it to the placement check.
  asio::awaitable<std::optional<Order>> taker_open_long_detail(Json price, Json amount, bool, bool,
                                                               Json) override {
    Json descriptor = place_descriptor(price, amount, symbol);
    Json reply;
    try {
      reply = co_await client_->send_request(std::move(descriptor));
    } catch (const CommonException& e) {
      Order refused;
      refused.code = e.get_code();
      CommonException carried = e;
      carried.data = refused;
      throw carried;
    }
    Order order;
    const Json record = reply.is_object() ? reply.value("order", Json::object()) : Json::object();
    order.order_id = record.value("orderId", Json(nullptr));
    if (record.contains("clientId") && record["clientId"].is_string()) {
      order.client_id = record["clientId"].get<std::string>();
    }
    co_return order;
  }

  asio::awaitable<Json> request_order_(Json order_id, bool, Json) override {
    Json descriptor = order_descriptor(order_id);
    co_return co_await client_->send_request(std::move(descriptor));
  }

  asio::awaitable<Json> request_trade_fee_() override {
    Json descriptor = fee_descriptor();
    co_return co_await client_->send_request(std::move(descriptor));
  }

 private:
  std::shared_ptr<ServerBase> client_;
};

Json error_result(const std::exception_ptr& error) {
  Json out = Json::object();
  try {
    std::rethrow_exception(error);
  } catch (const CommonException& e) {
    out["code"] = e.get_code();
    out["request_code"] = e.get_request_code();
    out["message"] = e.get_message();
  } catch (...) {
    out["code"] = nullptr;
    out["request_code"] = nullptr;
    out["message"] = lib::exception_util::get_msg(std::current_exception());
  }
  return Json{{"error", std::move(out)}};
}

std::optional<std::string> optional_text(const Json& step, const char* key) {
  auto found = step.find(key);
  if (found == step.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> optional_bool(const Json& step, const char* key) {
  auto found = step.find(key);
  if (found == step.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

Json order_json(const std::optional<Order>& order) {
  if (!order) return nullptr;
  Json out = order->to_json();
  out["is_empty"] = order->is_empty;
  return out;
}

Json placement_json(const Json& code, const dao_v2::exchange::base::OrderWithMessage& placed) {
  return Json{{"code", code}, {"message", placed.message}, {"order", order_json(placed.order)}};
}

Json none_json() { return Json{{"none", true}}; }

// ---- steps of the simulated exchange (simex): orders named by "as", so a
// later step can refer to what an earlier one placed.

using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using LimitVerb = asio::awaitable<ReturnCodeResult<PlacementResult>> (BaseDao::*)(Json, Json, bool, std::optional<bool>,
                                                                                  bool, bool, bool, Json);
using MarketVerb = asio::awaitable<ReturnCodeResult<PlacementResult>> (BaseDao::*)(Json, Json, Json, bool,
                                                                                   std::optional<bool>, bool, bool,
                                                                                   bool, Json);

// The entry of `table` under `name`; none when it has none.
template <class T>
const T* probe_entry(const std::map<std::string, T>& table, const std::string& name) {
  auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

LimitVerb limit_verb(const std::string& name) {
  static const std::map<std::string, LimitVerb> verbs = {
      {"maker_open_long", &BaseDao::maker_open_long_return_code},
      {"taker_open_long", &BaseDao::taker_open_long_return_code},
      {"maker_close_long", &BaseDao::maker_close_long_return_code},
      {"taker_close_long", &BaseDao::taker_close_long_return_code},
      {"maker_open_short", &BaseDao::maker_open_short_return_code},
      {"taker_open_short", &BaseDao::taker_open_short_return_code},
      {"maker_close_short", &BaseDao::maker_close_short_return_code},
      {"taker_close_short", &BaseDao::taker_close_short_return_code},
  };
  const auto* found = probe_entry(verbs, name);
  return found ? *found : nullptr;
}

MarketVerb market_verb(const std::string& name) {
  static const std::map<std::string, MarketVerb> verbs = {
      {"market_open_long", &BaseDao::market_open_long_return_code},
      {"market_close_long", &BaseDao::market_close_long_return_code},
      {"market_open_short", &BaseDao::market_open_short_return_code},
      {"market_close_short", &BaseDao::market_close_short_return_code},
  };
  const auto* found = probe_entry(verbs, name);
  return found ? *found : nullptr;
}

Json orders_json(const std::optional<std::vector<Order>>& orders) {
  if (!orders) return nullptr;
  Json list = Json::array();
  for (const Order& order : *orders) list.push_back(order_json(order));
  return list;
}

Json fills_json(const std::vector<model::order_trade::OrderTradeModel>& fills) {
  Json list = Json::array();
  for (const auto& fill : fills) list.push_back(fill.to_json());
  return list;
}

Json cancel_json(const Json& code, const std::optional<Order>& order) {
  return Json{{"code", code}, {"order", order_json(order)}};
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json market_json(const std::optional<double>& last, const std::optional<double>& bid, const std::optional<double>& ask) {
  return Json{{"last", optional_number(last)}, {"bid", optional_number(bid)}, {"ask", optional_number(ask)}};
}

Json balance_json(const Json& coin, const Json& currency) { return Json{{"coin", coin}, {"currency", currency}}; }

Json futures_account_json(bool position_read, bool balance_read, const BaseDao& dao, const Json& margin_free) {
  return Json{{"position_read", position_read},
              {"balance_read", balance_read},
              {"position", dao.cache_position_data},
              {"balance", dao.cache_balance_data},
              {"margin_free", margin_free}};
}

bool is_finished(const std::optional<Order>& order) {
  static const std::vector<std::string> finished = {"closed", "canceled", "failed", "partial_canceled"};
  return order && order->state && std::find(finished.begin(), finished.end(), *order->state) != finished.end();
}

// ---- end of the steps of the simulated exchange

Json state_json(const BaseDao& dao) {
  return Json{{"create_order_state", dao.create_order_state},
              {"get_order_state", dao.get_order_state},
              {"fund_ratio_state_old", dao.fund_ratio_state_old},
              {"check_api_state", dao.check_api_state()}};
}

// ---- first-generation steps: the first-generation object's operations,
// each step named "fg_" and the operation's own name, run through a few
// tables of the operations that share a signature.

namespace fg = dao_v2::exchange::first_gen;
using fg::FirstGenDao;

using FgVerb = asio::awaitable<fg::Placement> (FirstGenDao::*)(Json, Json, bool, std::optional<bool>, bool);
using FgRead = asio::awaitable<Json> (FirstGenDao::*)(bool, std::optional<double>);
using FgLookup = asio::awaitable<std::optional<Order>> (FirstGenDao::*)(Json, std::optional<bool>, bool);
using FgAsk = asio::awaitable<Json> (FirstGenDao::*)(std::optional<bool>);
using FgAskValue = asio::awaitable<Json> (FirstGenDao::*)(Json, std::optional<bool>);

// A snapshot accessor and whether it reads the position snapshot.
struct FgReader {
  FgRead read = nullptr;
  bool position = false;
};

// The operations a step names, by their signature.
using FgOp = std::variant<FgVerb, FgReader, FgLookup, FgAsk, FgAskValue>;

// Each entry under the operation's own name.
#define FG_OP(op) {#op, &FirstGenDao::op},
#define FG_BALANCE(op) {#op, FgReader{&FirstGenDao::op, false}},
#define FG_POSITION(op) {#op, FgReader{&FirstGenDao::op, true}},
const FgOp* fg_op(const std::string& name) {
  static const std::map<std::string, FgOp> ops = {
      FG_OP(maker_open_long)
      FG_OP(taker_open_long)
      FG_OP(market_open_long)
      FG_OP(maker_close_long)
      FG_OP(taker_close_long)
      FG_OP(market_close_long)
      FG_OP(maker_open_short)
      FG_OP(taker_open_short)
      FG_OP(market_open_short)
      FG_OP(maker_close_short)
      FG_OP(taker_close_short)
      FG_OP(market_close_short)
      FG_BALANCE(get_coin_balance)
      FG_BALANCE(get_currency_balance)
      FG_BALANCE(get_coin_free_balance)
      FG_BALANCE(get_currency_free_balance)
      FG_BALANCE(get_coin_total_balance)
      FG_BALANCE(get_currency_total_balance)
      FG_BALANCE(get_coin_unrealised_pnl)
      FG_BALANCE(get_currency_unrealised_pnl)
      FG_BALANCE(get_free_balance)
      FG_BALANCE(get_total_balance)
      FG_BALANCE(get_balance_unrealised_pnl)
      FG_BALANCE(get_balance_max_withdraw)
      FG_BALANCE(get_crossed_leverage_from_balance)
      FG_BALANCE(get_crossed_margin_from_balance)
      FG_BALANCE(get_wallet_balance)
      FG_BALANCE(get_cross_wallet_balance)
      FG_POSITION(get_long_total_position)
      FG_POSITION(get_long_free_position)
      FG_POSITION(get_long_isolated)
      FG_POSITION(get_long_margin_ratio)
      FG_POSITION(get_long_last)
      FG_POSITION(get_long_liq_price)
      FG_POSITION(get_long_average_price)
      FG_POSITION(get_long_mark_price)
      FG_POSITION(get_long_unrealised_pnl)
      FG_POSITION(get_short_total_position)
      FG_POSITION(get_short_free_position)
      FG_POSITION(get_short_isolated)
      FG_POSITION(get_short_margin_ratio)
      FG_POSITION(get_short_last)
      FG_POSITION(get_short_liq_price)
      FG_POSITION(get_short_average_price)
      FG_POSITION(get_short_mark_price)
      FG_POSITION(get_short_unrealised_pnl)
      FG_OP(get_order)
      FG_OP(get_order_by_client_id)
      FG_OP(cancel_order)
      FG_OP(get_fund_ratio)
      FG_OP(get_leverage)
      FG_OP(get_margin_mode)
      FG_OP(adjust_margin_type_to_isolated)
      FG_OP(adjust_position_type_to_single)
      FG_OP(adjust_position_type_to_double)
      FG_OP(get_max_withdraw)
      FG_OP(get_fund_history)
      FG_OP(adjust_leverage)
  };
  return probe_entry(ops, name);
}
#undef FG_OP
#undef FG_BALANCE
#undef FG_POSITION

// The sixteen health flags in the operation table's order.
constexpr std::array<const char*, fg::KIND_COUNT> FG_FLAG_NAMES = {
    "balance_state",           "position_state",           "create_order_state",
    "delete_order_state",      "get_order_state",          "get_max_free_size_state",
    "transfer_state",          "fund_ratio_state",         "adjust_leverage_state",
    "get_leverage_state",      "get_margin_mode_state",    "get_max_withdraw_state",
    "adjust_margin_type_state", "adjust_position_type_state", "get_position_type_state",
    "fund_history_state",
};

Json fg_state_json(const FirstGenDao& dao) {
  Json out = Json::object();
  for (std::size_t i = 0; i < fg::KIND_COUNT; ++i) out[FG_FLAG_NAMES[i]] = dao.*fg::row(static_cast<fg::Kind>(i)).flag;
  out["check_api_state"] = dao.check_api_state();
  out["error_time"] = dao.error_time ? Json(*dao.error_time) : Json(nullptr);
  return out;
}

const char* fg_outcome_name(fg::PlacementOutcome outcome) {
  constexpr std::array<const char*, 3> names = {"placed", "refused", "unknown"};
  return names.at(static_cast<std::size_t>(outcome));
}

Json fg_placement_json(const fg::Placement& placement) {
  Json out = placement.record();
  out["outcome"] = fg_outcome_name(placement.outcome);
  return out;
}

const char* fg_class_name(const FirstGenDao& dao) {
  if (dynamic_cast<const fg::SpotDao*>(&dao)) return "SpotDao";
  if (dynamic_cast<const fg::SwapDao*>(&dao)) return "SwapDao";
  if (dynamic_cast<const fg::FutureDao*>(&dao)) return "FutureDao";
  return "FirstGenDao";
}

Json fg_dao_json(const FirstGenDao& dao) {
  Json out = Json::object();
  out["class"] = fg_class_name(dao);
  out["name"] = dao.name;
  out["coin_key"] = dao.coin_key ? Json(*dao.coin_key) : Json(nullptr);
  out["currency_key"] = dao.currency_key ? Json(*dao.currency_key) : Json(nullptr);
  return out;
}

Json fg_with_fail_data(const char* key, Json value, const std::optional<Json>& fail_data) {
  Json out = Json::object();
  out[key] = std::move(value);
  if (fail_data) out["fail_data"] = *fail_data;
  return out;
}

Json fg_refresh_json(bool result, const Json& cache, std::int64_t stamp) {
  return Json{{"result", result}, {"cache", cache}, {"update_time", stamp}};
}

Json fg_poll_json(int calls, const Json& refreshes, const Json& last) {
  return Json{{"calls", calls}, {"refreshes", refreshes}, {"last", last}};
}

// The step's "is_send", else the operation's own default.
std::optional<bool> fg_is_send(const Json& step, std::optional<bool> fallback) {
  auto found = step.find("is_send");
  if (found == step.end()) return fallback;
  return found->is_boolean() ? std::optional<bool>(found->get<bool>()) : std::nullopt;
}

// The caller's failure record: the step's "fail_data" map, none without one.
std::optional<Json> fg_fail_data(const Json& step) {
  auto found = step.find("fail_data");
  if (found == step.end() || !found->is_object()) return std::nullopt;
  return *found;
}

std::optional<double> fg_interval(const Json& step) {
  auto found = step.find("interval");
  if (found == step.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// The first-generation objects of a script and the orders their placements
// kept by name ("as").
class FirstGenSteps {
 public:
  explicit FirstGenSteps(lib::engine_context::EngineContextPtr engine, Channel channel)
      : engine_(std::move(engine)), channel_(std::move(channel)) {}

  // A plain function that picks the step's coroutine (see begin_exchange_step).
  asio::awaitable<Json> begin(const std::string& name, const Json& step) {
    if (name == "get_dao") return get_dao(step);
    std::shared_ptr<FirstGenDao> dao = find(step.value("dao", ""));
    if (!dao) return error_now("no such first-generation object");
    if (const FgOp* found = fg_op(name)) return by_signature(*found, name, step, std::move(dao));
    if (name == "get_position") return position(step, std::move(dao));
    if (name == "update_balance" || name == "update_position") return refresh(name, step, std::move(dao));
    if (name == "poll") return poll(step, std::move(dao));
    if (name == "get_max_free_size") return max_free_size(step, std::move(dao));
    if (name == "get_order_trade") return order_trade(order_value(step, "order_id"), std::move(dao));
    if (name == "get_trade_fee") return trade_fee(std::move(dao));
    if (name == "get_position_mode") return position_mode(step, std::move(dao));
    if (name == "adjust_margin_type_to_crossed") return margin_type_crossed(step, std::move(dao));
    if (name == "transfer") return transfer(step, std::move(dao));
    if (name == "state") return state(std::move(dao));
    return error_now("unknown op fg_" + name);
  }

  void clear() {
    for (auto& [name, dao] : daos_) dao->close();
    daos_.clear();
  }

 private:
  std::shared_ptr<FirstGenDao> find(const std::string& name) const {
    auto found = daos_.find(name);
    return found == daos_.end() ? nullptr : found->second;
  }

  // The step's order: the kept order's id (or client id) named by "order",
  // else the step's own "order_id"; null for neither.
  Json order_value(const Json& step, const char* id_key) const {
    auto named = orders_.find(step.value("order", ""));
    if (named == orders_.end()) return step.value("order_id", Json(nullptr));
    if (std::string_view(id_key) == "client_id") {
      return named->second.client_id ? Json(*named->second.client_id) : Json(nullptr);
    }
    return named->second.order_id;
  }

  // The step of an operation of the table, by its signature.
  asio::awaitable<Json> by_signature(const FgOp& op, const std::string& name, const Json& step,
                                     std::shared_ptr<FirstGenDao> dao) {
    if (const FgVerb* verb = std::get_if<FgVerb>(&op)) return place(*verb, name, step, std::move(dao));
    if (const FgReader* reader = std::get_if<FgReader>(&op)) return read(reader->read, step, std::move(dao));
    if (const FgLookup* lookup = std::get_if<FgLookup>(&op)) return look_up(*lookup, name, step, std::move(dao));
    if (const FgAsk* ask = std::get_if<FgAsk>(&op)) return ask_step(*ask, step, std::move(dao));
    return ask_value_step(std::get<FgAskValue>(op), step, std::move(dao));
  }

  static asio::awaitable<Json> error_now(std::string message) { co_return probe_error(std::move(message)); }

  asio::awaitable<Json> get_dao(Json step) {
    std::shared_ptr<FirstGenDao> dao = co_await FirstGenDao::get_dao(
        engine_, channel_, step.value("identifier", ""), optional_text(step, "api_key_id"));
    if (!dao) co_return none_json();
    daos_[step.value("as", dao->identifier)] = dao;
    co_return fg_dao_json(*dao);
  }

  asio::awaitable<Json> place(FgVerb verb, std::string name, Json step, std::shared_ptr<FirstGenDao> dao) {
    const fg::Placement placed = co_await ((*dao).*verb)(
        step.value("price", Json(nullptr)), step.value("amount", Json(nullptr)), step.value("is_retry", false),
        fg_is_send(step, std::nullopt), step.value("return_message", false));
    if (placed.order) orders_[step.value("as", name)] = *placed.order;
    co_return fg_placement_json(placed);
  }

  static asio::awaitable<Json> read(FgRead reader, Json step, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await ((*dao).*reader)(step.value("is_update", false), fg_interval(step));
  }

  asio::awaitable<Json> look_up(FgLookup lookup, std::string name, Json step, std::shared_ptr<FirstGenDao> dao) {
    const Json id = order_value(step, name == "get_order_by_client_id" ? "client_id" : "order_id");
    const std::optional<Order> order =
        co_await ((*dao).*lookup)(id, fg_is_send(step, true), step.value("is_send_by_empty", false));
    co_return order_json(order);
  }

  static asio::awaitable<Json> ask_step(FgAsk ask, Json step, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await ((*dao).*ask)(fg_is_send(step, true));
  }

  static asio::awaitable<Json> ask_value_step(FgAskValue ask, Json step, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await ((*dao).*ask)(step.value("value", Json(nullptr)), fg_is_send(step, true));
  }

  static asio::awaitable<Json> position(Json step, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await dao->get_position(step.value("is_update", false), fg_interval(step),
                                         optional_text(step, "side"));
  }

  // A refresh of the snapshot: {"result", "cache", "update_time"}.
  static asio::awaitable<Json> refresh(std::string name, Json step, std::shared_ptr<FirstGenDao> dao) {
    const bool balance = name == "update_balance";
    const bool is_update = step.value("is_update", false);
    asio::awaitable<bool> refreshing = balance ? dao->update_balance(is_update) : dao->update_position(is_update);
    const bool result = co_await std::move(refreshing);
    co_return fg_refresh_json(result, balance ? dao->cache_balance_data : dao->cache_position_data,
                              balance ? dao->balance_update_time : dao->position_update_time);
  }

  // Reads the accessor "read" every "every_ms" for "span_ms" of the engine's
  // steady time: {"calls", "refreshes" (the engine milliseconds from the
  // start at which a read renewed its snapshot), "last" (the last value)}.
  static asio::awaitable<Json> poll(Json step, std::shared_ptr<FirstGenDao> dao) {
    const FgOp* op = fg_op(step.value("read", ""));
    const FgReader* reader = op ? std::get_if<FgReader>(op) : nullptr;
    if (!reader) co_return probe_error("unknown accessor");
    const std::int64_t span = step.value("span_ms", std::int64_t{0});
    const auto every = std::chrono::milliseconds(step.value("every_ms", 100));
    const std::int64_t started = lib::time_util::steady_milliseconds();
    const std::int64_t& stamp = reader->position ? dao->position_update_time : dao->balance_update_time;
    Json refreshes = Json::array();
    Json last = nullptr;
    int calls = 0;
    for (std::int64_t at = 0; at <= span; at = lib::time_util::steady_milliseconds() - started) {
      const std::int64_t before = stamp;
      const FgRead read = reader->read;
      last = co_await ((*dao).*read)(false, std::nullopt);
      ++calls;
      if (stamp != before) refreshes.push_back(at);
      co_await lib::time_util::wait_for(every);
    }
    co_return fg_poll_json(calls, refreshes, last);
  }

  static asio::awaitable<Json> max_free_size(Json step, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await dao->get_max_free_size(step.value("is_update", true), fg_is_send(step, std::nullopt));
  }

  static asio::awaitable<Json> order_trade(Json order_id, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await dao->get_order_trade(std::move(order_id));
  }

  static asio::awaitable<Json> trade_fee(std::shared_ptr<FirstGenDao> dao) { co_return co_await dao->get_trade_fee(); }

  static asio::awaitable<Json> position_mode(Json step, std::shared_ptr<FirstGenDao> dao) {
    co_return co_await dao->get_position_mode(fg_is_send(step, true), step.value("return_origin", false));
  }

  // {"result", "fail_data"} (the record only when the step gave one).
  static asio::awaitable<Json> margin_type_crossed(Json step, std::shared_ptr<FirstGenDao> dao) {
    std::optional<Json> fail_data = fg_fail_data(step);
    Json* const record = fail_data ? &*fail_data : nullptr;
    Json result = co_await dao->adjust_margin_type_to_crossed(fg_is_send(step, true), record);
    co_return fg_with_fail_data("result", std::move(result), fail_data);
  }

  // The ends: "to"/"from" identifiers, or "to_dao"/"from_dao" objects of the
  // script. {"result", "fail_data"}; a raised failure is {"raised": its
  // error, "fail_data"}, so the record it left shows too.
  asio::awaitable<Json> transfer(Json step, std::shared_ptr<FirstGenDao> dao) {
    std::optional<Json> fail_data = fg_fail_data(step);
    const std::shared_ptr<FirstGenDao> to_dao = find(step.value("to_dao", ""));
    const std::shared_ptr<FirstGenDao> from_dao = find(step.value("from_dao", ""));
    Json* const record = fail_data ? &*fail_data : nullptr;
    std::exception_ptr raised;
    bool result = false;
    try {
      result = co_await dao->transfer(step.value("currency", Json(nullptr)), step.value("amount", Json(nullptr)),
                                      to_dao.get(), optional_text(step, "to"), from_dao.get(),
                                      optional_text(step, "from"), record, fg_is_send(step, true));
    } catch (const CommonException&) {
      raised = std::current_exception();
    }
    if (raised) co_return fg_with_fail_data("raised", error_result(raised)["error"], fail_data);
    co_return fg_with_fail_data("result", result, fail_data);
  }

  static asio::awaitable<Json> state(std::shared_ptr<FirstGenDao> dao) { co_return fg_state_json(*dao); }

  lib::engine_context::EngineContextPtr engine_;
  Channel channel_;
  std::map<std::string, std::shared_ptr<FirstGenDao>> daos_;
  std::map<std::string, Order> orders_;
};

// ---- end of the first-generation steps

// ---- first-generation leg steps: legs the first-generation factory builds,
// kept by name, and their twelve intents by name, run to their end or in the
// background while later steps go on.

namespace single_leg = dao_v2::strategy::common::single_leg;
using dao_v2::common::leg_policy::LegPolicy;
using dao_v2::common::order_base::OrderBase;
using dao_v2::common::order_base::OrderPtr;

using LegIntent = asio::awaitable<Json> (*)(OrderPtr, Json, Json, Json, Json, Json);

#define LEG_INTENT_ENTRY(name, is_bid, is_close, is_maker, price_type) {#name, &single_leg::name},
LegIntent leg_intent(const std::string& name) {
  static const std::map<std::string, LegIntent> intents = {SINGLE_LEG_INTENTS(LEG_INTENT_ENTRY)};
  const auto* found = probe_entry(intents, name);
  return found ? *found : nullptr;
}
#undef LEG_INTENT_ENTRY

// The leg fields a step may set, by type.
const std::map<std::string, bool LegPolicy::*> LEG_POLICY_FLAGS = {
    {"is_equal_amount", &LegPolicy::is_equal_amount},
    {"is_cal_fee", &LegPolicy::is_cal_fee},
    {"is_primary", &LegPolicy::is_primary},
};
const std::map<std::string, bool OrderBase::*> LEG_ORDER_FLAGS = {
    {"op_state", &OrderBase::op_state},
    {"is_stopping", &OrderBase::is_stopping},
};
const std::map<std::string, int LegPolicy::*> LEG_POLICY_COUNTS = {{"book_number", &LegPolicy::book_number}};
const std::map<std::string, int OrderBase::*> LEG_ORDER_COUNTS = {{"retry_max_number", &OrderBase::retry_max_number}};
const std::map<std::string, std::optional<double> LegPolicy::*> LEG_RATIOS = {
    {"high_open_ratio", &LegPolicy::high_open_ratio},
    {"high_close_ratio", &LegPolicy::high_close_ratio},
    {"low_open_ratio", &LegPolicy::low_open_ratio},
    {"low_close_ratio", &LegPolicy::low_close_ratio},
};

// The value into a field of its type; false for a value of another type.
bool assign(bool& field, const Json& value) {
  if (!value.is_boolean()) return false;
  field = value.get<bool>();
  return true;
}
bool assign(int& field, const Json& value) {
  if (!value.is_number_integer()) return false;
  field = value.get<int>();
  return true;
}
bool assign(std::optional<double>& field, const Json& value) {
  if (value.is_null()) {
    field.reset();
  } else if (value.is_number()) {
    field = value.get<double>();
  } else {
    return false;
  }
  return true;
}

// Whether the field of `table` named `name` took the value; none when the table has no such field.
template <class Object, class Field>
std::optional<bool> set_in(const std::map<std::string, Field Object::*>& table, Object& object,
                           const std::string& name, const Json& value) {
  const auto* member = probe_entry(table, name);
  if (!member) return std::nullopt;
  return assign(object.*(*member), value);
}

// Sets one field; false for a name none of the tables holds or a value of another type.
bool set_leg_field(OrderBase& leg, LegPolicy& policy, const std::string& name, const Json& value) {
  if (const std::optional<bool> set = set_in(LEG_POLICY_FLAGS, policy, name, value)) return *set;
  if (const std::optional<bool> set = set_in(LEG_ORDER_FLAGS, leg, name, value)) return *set;
  if (const std::optional<bool> set = set_in(LEG_POLICY_COUNTS, policy, name, value)) return *set;
  if (const std::optional<bool> set = set_in(LEG_ORDER_COUNTS, leg, name, value)) return *set;
  return set_in(LEG_RATIOS, policy, name, value).value_or(false);
}

// Sets every member of `step` but the step's own keys (`own`); the first
// field it cannot set, or none.
std::optional<std::string> set_leg_fields(OrderBase& leg, const Json& step, const std::vector<std::string>& own) {
  LegPolicy& policy = dao_v2::common::leg_policy::of(leg);
  for (const auto& [name, value] : step.items()) {
    if (name == "op" || std::find(own.begin(), own.end(), name) != own.end()) continue;
    if (!set_leg_field(leg, policy, name, value)) return name;
  }
  return std::nullopt;
}

const char* leg_class_name(const OrderBase& leg) {
  namespace fgl = dao_v2::common::first_gen_leg;
  if (dynamic_cast<const fgl::FirstGenSpotLeg*>(&leg)) return "FirstGenSpotLeg";
  if (dynamic_cast<const fgl::FirstGenSwapLeg*>(&leg)) return "FirstGenSwapLeg";
  if (dynamic_cast<const fgl::FirstGenFutureLeg*>(&leg)) return "FirstGenFutureLeg";
  return "OrderBase";
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optional_json(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// What a step tells of a leg: its class, pair fields, fee ratios, book and error marks.
Json leg_json(OrderBase& leg, int marks) {
  const LegPolicy& policy = dao_v2::common::leg_policy::of(leg);
  const Json fee{{"open_maker", optional_number(leg.open_maker_fee_ratio)},
                 {"open_taker", optional_number(leg.open_taker_fee_ratio)},
                 {"close_maker", optional_number(leg.close_maker_fee_ratio)},
                 {"close_taker", optional_number(leg.close_taker_fee_ratio)}};
  const std::optional<double> bid = leg.dao ? leg.dao->get_bid_price() : std::nullopt;
  const std::optional<double> ask = leg.dao ? leg.dao->get_ask_price() : std::nullopt;
  return Json{{"class", leg_class_name(leg)},
              {"trade_type", leg.trade_type},
              {"name", leg.name},
              {"symbol", leg.symbol},
              {"coin_key", optional_json(leg.coin_key)},
              {"currency_key", optional_json(leg.currency_key)},
              {"balance_key", optional_json(leg.balance_key)},
              {"price_precision", optional_json(leg.price_precision)},
              {"amount_precision", optional_json(leg.amount_precision)},
              {"price_lot", optional_number(leg.price_lot)},
              {"api_version", policy.api_version},
              {"op_state", leg.op_state},
              {"fee", fee},
              {"bid", optional_number(bid)},
              {"ask", optional_number(ask)},
              {"marks", marks}};
}

Json started_json(const std::string& run) { return Json{{"started", run}}; }

// Whether `event` was set within `limit` of the engine's steady time: the
// test build cuts every single wait short, so the wait is renewed until then.
asio::awaitable<bool> wait_set(lib::event::Event& event, std::chrono::milliseconds limit) {
  const std::int64_t deadline = lib::time_util::steady_milliseconds() + limit.count();
  while (!event.is_set()) {
    const std::int64_t left = deadline - lib::time_util::steady_milliseconds();
    if (left <= 0) co_return false;
    co_await event.wait_for(std::chrono::milliseconds(left));
  }
  co_return true;
}

// A leg ready to trade: its book and its fee ratios read.
bool leg_ready(const OrderBase& leg) {
  return leg.dao && leg.dao->get_bid_price() && leg.dao->get_ask_price() && leg.open_taker_fee_ratio &&
         leg.close_taker_fee_ratio;
}

// The legs of a script and the intents it runs in the background.
class LegSteps {
 public:
  LegSteps(lib::engine_context::EngineContextPtr engine, Channel channel)
      : engine_(std::move(engine)), channel_(std::move(channel)) {}

  // A plain function that picks the step's coroutine (see begin_exchange_step).
  asio::awaitable<Json> begin(const std::string& name, const Json& step) {
    if (name == "get_order_base") return get_order_base(step);
    if (name == "wait") return wait(step);
    const std::string as = step.value("leg", "");
    auto found = legs_.find(as);
    if (found == legs_.end()) return error_now("no such leg");
    if (const LegIntent intent = leg_intent(name)) return run_intent(intent, step, found->second);
    if (name == "set") return set(step, found->second, as);
    if (name == "state") return state(found->second, as);
    return error_now("unknown op fgl_" + name);
  }

  // Stops the legs whose intents still run, waits for those to end, and
  // closes every leg.
  asio::awaitable<void> finish() {
    for (auto& [name, run] : runs_) {
      run->leg->is_stopping = true;
      co_await wait_set(run->done, FINISH_WAIT);
    }
    runs_.clear();
    for (auto& [name, leg] : legs_) co_await end_leg(leg);
    legs_.clear();
  }

 private:
  static constexpr std::chrono::milliseconds FINISH_WAIT{60000};
  // The steps' own keys beside the fields they set.
  static inline const std::vector<std::string> BUILD_KEYS = {"identifier", "api_key_id", "as", "tries", "every_ms"};
  static inline const std::vector<std::string> SET_KEYS = {"leg"};

  struct Run {
    OrderPtr leg;
    lib::event::Event done;
    Json summary = nullptr;
    std::exception_ptr error;
  };

  static asio::awaitable<Json> error_now(std::string message) { co_return probe_error(std::move(message)); }

  // Its book released and the leg closed; a failed release keeps nothing open.
  static asio::awaitable<void> end_leg(OrderPtr leg) {
    std::exception_ptr ignored;
    try {
      if (leg->dao) co_await leg->dao->uncache_book();
    } catch (...) {
      ignored = std::current_exception();
    }
    if (ignored && lib::exception_util::is_cancellation(ignored)) std::rethrow_exception(ignored);
    leg->close();
  }

  int marks_of(const std::string& as) const {
    auto found = marks_.find(as);
    return found == marks_.end() ? 0 : *found->second;
  }

  // Built by the factory and kept, its fields set, its book subscribed as a
  // strategy of the leg subscribes it, and awaited until the book and the
  // fee ratios have come ("tries" looks "every_ms" apart).
  asio::awaitable<Json> get_order_base(Json step) {
    const std::string identifier = step.value("identifier", "");
    OrderPtr leg = co_await dao_v2::common::first_gen_leg::get_order_base(engine_, {}, channel_, identifier,
                                                                          optional_text(step, "api_key_id"));
    const std::string as = step.value("as", identifier);
    // A name given again replaces its leg, which ends first.
    if (auto kept = legs_.find(as); kept != legs_.end()) co_await end_leg(kept->second);
    legs_[as] = leg;
    auto marks = std::make_shared<int>(0);
    marks_[as] = marks;
    dao_v2::common::leg_policy::of(*leg).error_mark = [marks] { ++*marks; };
    const std::optional<std::string> refused = set_leg_fields(*leg, step, BUILD_KEYS);
    if (refused) co_return probe_error("no leg field " + *refused);
    co_await leg->dao->cache_book();
    const int tries = step.value("tries", 400);
    const auto every = std::chrono::milliseconds(step.value("every_ms", 100));
    for (int i = 0; i < tries && !leg_ready(*leg); ++i) co_await lib::time_util::wait_for(every);
    co_return leg_json(*leg, *marks);
  }

  // The intent's summary; with "background", the run's name at once, its
  // summary for "fgl_wait".
  asio::awaitable<Json> run_intent(LegIntent intent, Json step, OrderPtr leg) {
    asio::awaitable<Json> running =
        intent(leg, step.value("price", Json(nullptr)), step.value("amount", Json(nullptr)),
               step.value("trade", Json(nullptr)), step.value("cancel_ratio", Json(nullptr)),
               step.value("sheet", Json(nullptr)));
    const std::string background = step.value("background", "");
    if (background.empty()) co_return co_await std::move(running);
    if (runs_.count(background)) co_return probe_error("a run " + background + " is under way");
    auto run = std::make_shared<Run>();
    run->leg = std::move(leg);
    runs_[background] = run;
    // The executor in a statement of its own: GCC mishandles an awaited value among a call's arguments.
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, std::move(running), [run](std::exception_ptr error, Json summary) {
      run->error = std::move(error);
      run->summary = std::move(summary);
      run->done.set();
    });
    co_return started_json(background);
  }

  // A background run's summary once it has ended, within "timeout_ms" of
  // the engine's time; an error of the run is the step's.
  asio::awaitable<Json> wait(Json step) {
    const std::string name = step.value("run", "");
    auto found = runs_.find(name);
    if (found == runs_.end()) co_return probe_error("no such run");
    const std::shared_ptr<Run> run = found->second;
    const auto timeout = std::chrono::milliseconds(step.value("timeout_ms", std::int64_t{600000}));
    const bool ended = co_await wait_set(run->done, timeout);
    if (!ended) co_return probe_error("the run has not ended");
    runs_.erase(name);
    if (run->error) std::rethrow_exception(run->error);
    co_return run->summary;
  }

  asio::awaitable<Json> set(Json step, OrderPtr leg, std::string as) {
    const std::optional<std::string> refused = set_leg_fields(*leg, step, SET_KEYS);
    if (refused) co_return probe_error("no leg field " + *refused);
    co_return leg_json(*leg, marks_of(as));
  }

  asio::awaitable<Json> state(OrderPtr leg, std::string as) { co_return leg_json(*leg, marks_of(as)); }

  lib::engine_context::EngineContextPtr engine_;
  Channel channel_;
  std::map<std::string, OrderPtr> legs_;
  std::map<std::string, std::shared_ptr<int>> marks_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
};

// ---- end of the first-generation leg steps

class Probe {
 public:
  Probe(lib::engine_context::EngineContextPtr engine, Channel channel)
      : engine_(engine), channel_(channel), first_gen_(engine, channel), legs_(std::move(engine), std::move(channel)) {}

  asio::awaitable<Json> step(const Json& step) {
    const std::string op = step.value("op", "");
    if (op == "get_dao") co_return co_await get_dao(step);
    if (op == "report") co_return co_await report(step);
    if (op.starts_with("fgl_")) {
      asio::awaitable<Json> leg_step = legs_.begin(op.substr(4), step);
      co_return co_await std::move(leg_step);
    }
    if (op.starts_with("fg_")) {
      asio::awaitable<Json> first_gen_step = first_gen_.begin(op.substr(3), step);
      co_return co_await std::move(first_gen_step);
    }
    if (op == "account_dao" || op == "init_account_conf") {
      asio::awaitable<Json> futures_step = busd_step(op, step);
      co_return co_await std::move(futures_step);
    }
    std::shared_ptr<BaseDao> dao = find(step);
    if (!dao) co_return probe_error("no such object");
    if (op == "taker_open_long") {
      const Json price = step.value("price", Json(nullptr));
      const Json amount = step.value("amount", Json(nullptr));
      const bool is_retry = step.value("is_retry", false);
      auto placed = co_await dao->taker_open_long_return_code(price, amount, is_retry, std::nullopt, true);
      const auto& with_message = std::get<dao_v2::exchange::base::OrderWithMessage>(placed.result);
      co_return placement_json(placed.code, with_message);
    }
    if (op == "get_order") {
      const Json order_id = step.value("order_id", Json(nullptr));
      co_return order_json(co_await dao->get_order(order_id));
    }
    if (op == "kline") {
      dao_v2::exchange::market_cache::KlineList candles = co_await dao->get_server_kline();
      Json list = Json::array();
      for (const auto& candle : candles) list.push_back(candle.to_json());
      Json out = Json::object();
      out["candles"] = std::move(list);
      co_return out;
    }
    if (op == "fee") {
      auto fee = co_await dao->get_trade_fee();
      co_return fee ? fee->to_json() : Json(nullptr);
    }
    if (op == "fund_ratio_old") co_return co_await dao->get_fund_ratio_old();
    if (op == "fund_ratio") co_return co_await dao->get_fund_ratio();
    if (op == "state") co_return state_json(*dao);
    asio::awaitable<std::optional<Json>> pending = begin_exchange_step(op, step, std::move(dao));
    std::optional<Json> exchange_result = co_await std::move(pending);
    if (exchange_result) co_return std::move(*exchange_result);
    co_return probe_error("unknown op " + op);
  }

  // The legs end first: their runs may still use the objects below them.
  asio::awaitable<void> finish() { return legs_.finish(); }

  void clear() {
    daos_.clear();
    first_gen_.clear();
  }

  // A status record of the step's "method" to the host, awaited as a
  // strategy awaits its records: the answer and how long it took.
  asio::awaitable<Json> report(Json step) {
    const std::string method = step.value("method", "probeInfo");
    Json info = step.value("info", Json::object());
    const double timeout = step.value("timeout", 30.0);
    const auto started = std::chrono::steady_clock::now();
    Json answer = co_await channel_->connect_send_info(std::move(info), method, timeout);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Json out = Json::object();
    out["answer"] = std::move(answer);
    out["ms"] = took.count();
    co_return out;
  }

  // ---- steps of the simulated exchange (simex)
  // A plain function that picks the step's coroutine: GCC misreads the frame
  // allocator of one large coroutine making these tasks itself.
  asio::awaitable<std::optional<Json>> begin_exchange_step(const std::string& op, const Json& step,
                                                           std::shared_ptr<BaseDao> dao) {
    if (op == "place") return place_step(step, std::move(dao));
    if (op == "open_orders" || op == "balance") return account_step(op, std::move(dao));
    if (op == "market") return market_step(step, std::move(dao));
    if (op == "book") return book_step(step, std::move(dao));
    if (op == "futures_account") return futures_account_step(std::move(dao));
    if (op == "position_close") return position_close_step(std::move(dao));
    if (op == "borrow" || op == "repay" || op == "max_borrow" || op == "margin_balance") {
      return margin_step(op, step, std::move(dao));
    }
    return order_step(op, step, std::move(dao));
  }
  asio::awaitable<std::optional<Json>> place_step(Json step, std::shared_ptr<BaseDao> dao) {
    const std::string verb = step.value("verb", "");
    const Json price = step.value("price", Json(nullptr));
    const Json amount = step.value("amount", Json(nullptr));
    const Json trade = step.value("trade", Json(nullptr));
    const bool is_retry = step.value("is_retry", false);
    const bool auto_repay = step.value("auto_repay", false);
    const bool auto_borrow = step.value("auto_borrow", false);
    ReturnCodeResult<PlacementResult> placed;
    if (LimitVerb limit = limit_verb(verb)) {
      placed = co_await ((*dao).*limit)(price, amount, is_retry, std::nullopt, true, auto_repay, auto_borrow,
                                        Json::object());
    } else if (MarketVerb market = market_verb(verb)) {
      placed = co_await ((*dao).*market)(price, amount, trade, is_retry, std::nullopt, true, auto_repay, auto_borrow,
                                         Json::object());
    } else {
      co_return probe_error("unknown verb " + verb);
    }
    const auto& with_message = std::get<dao_v2::exchange::base::OrderWithMessage>(placed.result);
    if (with_message.order) placed_[step.value("as", verb)] = *with_message.order;
    co_return placement_json(placed.code, with_message);
  }
  static asio::awaitable<std::optional<Json>> account_step(std::string op, std::shared_ptr<BaseDao> dao) {
    if (op == "open_orders") co_return orders_json(co_await dao->get_open_orders());
    const Json coin = co_await dao->get_coin_balance(true);
    const Json currency = co_await dao->get_currency_balance(true);
    co_return balance_json(coin, currency);
  }
  // The whole position closed at market: the host's answer, null after a refusal.
  static asio::awaitable<std::optional<Json>> position_close_step(std::shared_ptr<BaseDao> dao) {
    Json reply = co_await dao->position_close();
    Json out = Json::object();
    out["reply"] = std::move(reply);
    co_return out;
  }
  // A contract object's position and balance caches, refreshed, and its free margin.
  static asio::awaitable<std::optional<Json>> futures_account_step(std::shared_ptr<BaseDao> dao) {
    const bool position_read = co_await dao->check_update_position(true);
    const bool balance_read = co_await dao->check_update_balance(true);
    // Null where the object reads no free margin of its own.
    Json margin_free = nullptr;
    try {
      margin_free = co_await dao->get_margin_free_balance(true);
    } catch (const exceptions::common_exception::CommonException& e) {
      if (e.get_code() != 10030) throw;
    }
    co_return futures_account_json(position_read, balance_read, *dao, margin_free);
  }
  // The borrowing operations of a margin object on "asset" (the pair's coin
  // when none is named).
  static asio::awaitable<std::optional<Json>> margin_step(std::string op, Json step, std::shared_ptr<BaseDao> dao) {
    const std::string asset = step.value("asset", dao->coin_key.value_or(""));
    const Json amount = step.value("amount", Json(nullptr));
    if (op == "borrow") {
      const bool lent = co_await dao->borrow(asset, amount);
      co_return result_json(lent);
    }
    if (op == "repay") {
      const bool repaid = co_await dao->repay(asset, amount);
      co_return result_json(repaid);
    }
    if (op == "max_borrow") {
      const Json max = co_await dao->max_borrow(asset, true);
      const Json limit = co_await dao->borrow_limit(asset);
      co_return borrow_json(max, limit);
    }
    const bool read = co_await dao->check_update_balance(true);
    const Json repay = co_await dao->get_need_repay(asset);
    const Json borrowed = co_await dao->get_borrowed_number(asset);
    co_return margin_balance_json(read, *dao, repay, borrowed);
  }
  static Json result_json(bool result) { return Json{{"result", result}}; }
  static Json borrow_json(const Json& max, const Json& limit) { return Json{{"max", max}, {"limit", limit}}; }
  static Json margin_balance_json(bool read, const BaseDao& dao, const Json& repay, const Json& borrowed) {
    return Json{{"balance_read", read}, {"balance", dao.cache_balance_data}, {"repay", repay}, {"borrowed", borrowed}};
  }
  // Subscribes the pair's ticker and book on the host's data server and waits
  // until both have come, `tries` times at most.
  static asio::awaitable<std::optional<Json>> market_step(Json step, std::shared_ptr<BaseDao> dao) {
    // "is_market": the exchange's own streams asked for as well.
    const bool is_market = step.value("is_market", false);
    co_await dao->cache_ticker(is_market);
    co_await dao->cache_book(is_market);
    const int tries = step.value("tries", 100);
    const auto every = std::chrono::milliseconds(step.value("every_ms", 50));
    for (int i = 0; i < tries && !(dao->get_ticker() && dao->get_bid_price()); ++i) {
      co_await lib::time_util::wait_for(every);
    }
    std::shared_ptr<const dao::exchange::socket_base::CachedTicker> ticker = dao->get_ticker();
    co_return market_json(ticker ? ticker->last() : std::nullopt, dao->get_bid_price(), dao->get_ask_price());
  }
  // Subscribes the pair's book on the host's data server and waits until one
  // stamped at "since" or later has come, `tries` times at most.
  static asio::awaitable<std::optional<Json>> book_step(Json step, std::shared_ptr<BaseDao> dao) {
    co_await dao->cache_book();
    const int tries = step.value("tries", 100);
    const auto every = std::chrono::milliseconds(step.value("every_ms", 50));
    const std::int64_t since = step.value("since", std::int64_t{0});
    auto arrived = [&] {
      const auto book = dao->get_book_price();
      return book && book->time >= since;
    };
    for (int i = 0; i < tries && !arrived(); ++i) co_await lib::time_util::wait_for(every);
    co_return book_json(*dao, step.value("timeout", Json(nullptr)));
  }
  static Json book_json(const BaseDao& dao, const Json& timeout) {
    const auto book = dao.get_book_price();
    if (!book) return Json(nullptr);
    Json out = book->to_json();
    if (timeout.is_number_integer()) out["fresh"] = dao.get_book_price(timeout.get<std::int64_t>()) != nullptr;
    return out;
  }
  asio::awaitable<std::optional<Json>> order_step(std::string op, Json step, std::shared_ptr<BaseDao> dao) {
    if (op != "detail" && op != "by_client_id" && op != "cancel" && op != "fills" && op != "wait_finished") {
      co_return std::nullopt;
    }
    auto named = placed_.find(step.value("order", ""));
    if (named == placed_.end()) co_return probe_error("no such order");
    const Order placed = named->second;
    if (op == "detail") co_return order_json(co_await dao->get_order(placed.order_id));
    if (op == "by_client_id") co_return order_json(co_await dao->get_order_by_client_id(placed.client_id.value_or("")));
    if (op == "fills") co_return fills_json(co_await dao->get_order_trade(placed.order_id));
    if (op == "cancel") {
      auto cancelled = co_await dao->cancel_order_return_code(placed.order_id);
      co_return cancel_json(cancelled.code, cancelled.result);
    }
    // Asks for the order until it has ended, or `tries` times.
    const int tries = step.value("tries", 100);
    const auto every = std::chrono::milliseconds(step.value("every_ms", 50));
    std::optional<Order> order;
    for (int i = 0; i < tries; ++i) {
      order = co_await dao->get_order(placed.order_id);
      if (is_finished(order)) break;
      co_await lib::time_util::wait_for(every);
    }
    co_return order_json(order);
  }
  std::map<std::string, Order> placed_;
  // ---- end of the steps of the simulated exchange

 private:
  std::shared_ptr<BaseDao> find(const Json& step) {
    const std::string name = step.value("dao", "");
    auto found = daos_.find(name);
    return found == daos_.end() ? nullptr : found->second;
  }

  asio::awaitable<Json> get_dao(const Json& step) {
    const std::string identifier = step.value("identifier", "");
    auto choice = std::make_shared<std::optional<BaseDao::DaoChoice>>();
    BaseDao::DaoConstructor construct;
    if (!step.value("binding", false)) {
      construct = [choice](const BaseDao::DaoChoice& chosen, Channel conn_dao, const std::string& id,
                           const std::string& symbol, const std::optional<std::string>& api_key_id) {
        *choice = chosen;
        return std::make_shared<ProbeDao>(std::move(conn_dao), id, symbol, api_key_id);
      };
    } else {
      // "class" hands the package another of its names in place of the chosen one.
      const std::string forced = step.value("class", "");
      construct = [choice, forced](const BaseDao::DaoChoice& chosen, Channel conn_dao, const std::string& id,
                                   const std::string& symbol, const std::optional<std::string>& api_key_id) {
        *choice = chosen;
        return dao_v2::exchange::construct(forced.empty() ? chosen.class_name : forced,
                                           dao_v2::exchange::DaoArgs{std::move(conn_dao), id, symbol, api_key_id,
                                                                     chosen.extra});
      };
    }
    std::shared_ptr<BaseDao> dao = co_await BaseDao::get_dao(
        engine_, channel_, identifier, optional_text(step, "api_key_id"), optional_text(step, "request_origin"),
        optional_text(step, "trade_type"), optional_bool(step, "isolated"), optional_text(step, "margin_coin"),
        optional_text(step, "key_type"), std::move(construct));
    if (!dao) co_return none_json();
    daos_[step.value("as", identifier)] = dao;
    Json out = Json::object();
    out["class"] = *choice ? Json((*choice)->class_name) : Json(nullptr);
    out["extra"] = *choice ? (*choice)->extra : Json(nullptr);
    out["name"] = dao->name;
    out["symbol"] = dao->symbol;
    co_return out;
  }

  // {"op": "account_dao", "identifier", "api_key_id", "as"}: the key's account
  // type as the Binance check reads it from the host, then the package's own
  // object for the pair and that type. Result: {"account_type", "class", "extra"}.
  // {"op": "init_account_conf", "dao"}: the object's account set-up.
  // Result: {"result": bool, "position_mode"}.
  asio::awaitable<Json> busd_step(std::string op, Json step) {
    if (op == "init_account_conf") {
      std::shared_ptr<BaseDao> dao = find(step);
      if (!dao) co_return probe_error("no such object");
      const bool result = co_await dao->init_account_conf();
      const std::optional<std::string> mode = co_await dao->get_position_mode_str();
      co_return busd_conf_json(result, mode);
    }
    const std::string identifier = step.value("identifier", "");
    const std::optional<std::string> key = optional_text(step, "api_key_id");
    const std::optional<std::string> account_type =
        co_await BaseDao::check_account_type(engine_, std::string("binance"), channel_, identifier, key);
    auto choice = std::make_shared<std::optional<BaseDao::DaoChoice>>();
    BaseDao::DaoConstructor construct = [choice](const BaseDao::DaoChoice& chosen, Channel conn_dao,
                                                 const std::string& id, const std::string& symbol,
                                                 const std::optional<std::string>& api_key_id) {
      *choice = chosen;
      return dao_v2::exchange::construct(chosen.class_name,
                                         dao_v2::exchange::DaoArgs{std::move(conn_dao), id, symbol, api_key_id,
                                                                   chosen.extra});
    };
    std::shared_ptr<BaseDao> dao = co_await BaseDao::get_dao(engine_, channel_, identifier, key, std::nullopt,
                                                             std::nullopt, std::nullopt, std::nullopt, account_type,
                                                             std::move(construct));
    if (!dao) co_return none_json();
    daos_[step.value("as", identifier)] = dao;
    co_return busd_account_dao_json(account_type, *choice);
  }
  static Json busd_conf_json(bool result, const std::optional<std::string>& mode) {
    return Json{{"result", result}, {"position_mode", mode ? Json(*mode) : Json(nullptr)}};
  }
  static Json busd_account_dao_json(const std::optional<std::string>& account_type,
                                    const std::optional<BaseDao::DaoChoice>& choice) {
    return Json{{"account_type", account_type ? Json(*account_type) : Json(nullptr)},
                {"class", choice ? Json(choice->class_name) : Json(nullptr)},
                {"extra", choice ? choice->extra : Json(nullptr)}};
  }

  lib::engine_context::EngineContextPtr engine_;
  Channel channel_;
  std::map<std::string, std::shared_ptr<BaseDao>> daos_;
  FirstGenSteps first_gen_;
  LegSteps legs_;
};

asio::awaitable<Json> guarded_step(Probe& probe, const Json& step) {
  std::exception_ptr error;
  try {
    co_return co_await probe.step(step);
  } catch (...) {
    error = std::current_exception();
  }
  co_return error_result(error);
}

}  // namespace

asio::awaitable<Json> run(lib::engine_context::EngineContextPtr engine,
                          std::shared_ptr<lib::request_channel::RequestChannel> channel, Json script) {
  Probe probe(std::move(engine), std::move(channel));
  Json results = Json::array();
  if (script.is_array()) {
    for (const Json& step : script) results.push_back(co_await guarded_step(probe, step));
  }
  // The objects hold the runner's channel: they go with the script.
  co_await probe.finish();
  probe.clear();
  co_return results;
}

}  // namespace support::engine_test_dao_probe
