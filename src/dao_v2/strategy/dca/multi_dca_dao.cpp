/*
 * Runs one strategy over many coins by giving each coin its own worker and keeping the settings,
 * budget and totals in one manager. Signals are queued, taken up in the main loop, screened, and
 * then passed to a live worker or used to start a new one. A worker reaches the manager through
 * its link, which carries its requests and reports, adds up finished rounds and takes it off the
 * list when its run ends. All workers draw on one shared budget, so the parameters must be read
 * before a worker is made. The loops await while workers come and go, so they walk copies of the
 * list and look entries up again.
 */
#include "dao_v2/strategy/dca/multi_dca_dao.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <exception>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao/coin.h"
#include "dao_v2/strategy/dca/dca_conf_reading.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/request_channel.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::multi_dca_dao {

namespace status = conf::strategy_status_constant;
namespace nu = lib::number_util;
using dca_conf_reading::given;
using dca_conf_reading::int_of;
using dca_conf_reading::is_one_of;
using dca_conf_reading::number_of;
using lib::value_text::str;

// A worker's master and request channel, and its view of the manager: its
// reports go out through the manager's channel, its status record only tells
// the manager that a record of its own is due, and the end of its run is
// the worker's exit from the manager's list.
class WorkerLink : public StrategyMaster,
                   public lib::request_channel::RequestChannel,
                   public base_one_dca::Manager,
                   public std::enable_shared_from_this<WorkerLink> {
 public:
  // The manager is held weakly because the manager's list holds this link; a strong pointer back
  // would form a cycle and neither would be freed. The budget is shared, so it stays valid for the
  // worker even after the manager is gone.
  WorkerLink(std::weak_ptr<BaseStrategy> manager, std::shared_ptr<shared_budget::SharedBudget> budget,
             std::string identifier, lib::engine_context::EngineContextPtr context)
      : manager_(std::move(manager)),
        budget_(std::move(budget)),
        identifier_(std::move(identifier)),
        context_(std::move(context)) {}

  // ---- the master ----
  asio::awaitable<void> start_response(Json) override { co_return; }
  asio::awaitable<void> close_response(bool, Json) override {
    // one_exit erases the list entry that holds this link while this coroutine is still suspended
    // inside it, so the link keeps itself alive until the call is over.
    const auto keep = shared_from_this();
    const std::shared_ptr<MultiDcaDao> owner = manager();
    if (owner) co_await owner->one_exit(identifier_);
  }
  lib::engine_context::EngineContextPtr engine_context() const override { return context_; }

  // ---- the manager ----
  shared_budget::SharedBudget& budget() override { return *budget_; }
  // Books a worker's finished round into the manager's realised profit. A win that does not read
  // as a number counts as 0, and the sum is rounded at each booking: 12.5 held and a round of -2.5
  // leave 10. With the manager gone the round is booked nowhere.
  void round_ended(double round_win) override {
    const std::shared_ptr<MultiDcaDao> owner = manager();
    if (!owner) return;
    const double won = nu::get_number(owner->win, 0).value_or(0);
    owner->win = nu::plain_round(won + round_win, owner->asset_precision);
    owner->total_finish_number += 1;
  }
  // Realised profit of all coins together, not of this worker alone; 0 once the manager is gone.
  double realised_win() const override {
    const std::shared_ptr<MultiDcaDao> owner = manager();
    return owner ? nu::get_number(owner->win, 0).value_or(0) : 0;
  }
  // The configured cap runNumber, not the number of workers live at the moment. It follows a live
  // change at once because it is read off the manager on each call.
  std::int64_t coins_at_once() const override {
    const std::shared_ptr<MultiDcaDao> owner = manager();
    return owner ? owner->run_number : 1;
  }

 protected:
  asio::awaitable<Json> send_request_impl(Json data, std::string data_type, std::optional<double> timeout,
                                          bool is_need_response, lib::request_channel::ProcessPtr process) override {
    // A request needs an answer, so a missing channel throws here, while the report methods below
    // return false instead. The local pointer keeps the channel alive across the await.
    const auto channel = host();
    Json answer = co_await channel->send_request(std::move(data), std::move(data_type), timeout, is_need_response,
                                                 std::move(process));
    co_return answer;
  }
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double> timeout,
                                               lib::request_channel::ProcessPtr process) override {
    const std::shared_ptr<MultiDcaDao> owner = manager();
    // The worker's own status record lives in the manager's: the manager's next record is due.
    if (info_type == owner_info_type(owner)) {
      // The record itself is dropped: the main loop sees the flag on its next pass and builds the
      // manager's record, which asks this worker for its figures again. Any other kind of info
      // goes on to the host.
      if (owner) owner->must_send_info = true;
      co_return Json();
    }
    const auto channel = host();
    Json answer = co_await channel->connect_send_info(std::move(info), std::move(info_type), timeout,
                                                      std::move(process));
    co_return answer;
  }
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type,
                                                  lib::request_channel::ProcessPtr process) override {
    // The reports share this pattern: take the channel afresh, hold it over the await, and answer
    // false when manager or channel is gone, so that a late report from a worker winding down does
    // not turn into an exception.
    const auto channel = manager_channel();
    if (!channel) co_return false;
    const bool sent = co_await channel->connect_send_warning(std::move(info), std::move(info_type), std::move(process));
    co_return sent;
  }
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool is_log,
                                              lib::request_channel::ProcessPtr process) override {
    const auto channel = manager_channel();
    if (!channel) co_return false;
    const bool sent = co_await channel->connect_send_log(std::move(log), std::move(log_type), is_log, std::move(process));
    co_return sent;
  }
  asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool is_log,
                                                lib::request_channel::ProcessPtr process) override {
    const auto channel = manager_channel();
    if (!channel) co_return false;
    const bool sent =
        co_await channel->connect_send_state(std::move(log), std::move(log_type), is_log, std::move(process));
    co_return sent;
  }
  asio::awaitable<bool> send_data_and_not_response_impl(Json data, std::string data_type,
                                                        lib::request_channel::ProcessPtr process) override {
    const auto channel = manager_channel();
    if (!channel) co_return false;
    const bool sent = co_await channel->send_data_and_not_response(std::move(data), std::move(data_type),
                                                                   std::move(process));
    co_return sent;
  }
  bool queues_reports_impl() const override {
    // Without a channel nothing can be queued, so the answer is false.
    const auto channel = manager_channel();
    return channel && channel->queues_reports();
  }
  void queue_send_log_impl(Json log, std::string log_type, bool is_log) override {
    // A log line with no channel left is dropped without a sign to the caller, which gets no
    // result from this method.
    if (const auto channel = manager_channel()) channel->queue_send_log(std::move(log), std::move(log_type), is_log);
  }

 private:
  std::shared_ptr<MultiDcaDao> manager() const {
    // The cast is unchecked, so a link must be built with a MultiDcaDao as its manager, as
    // start_worker does. An expired pointer locks to null and the cast keeps it null, which
    // callers test for.
    return std::static_pointer_cast<MultiDcaDao>(manager_.lock());
  }
  static std::string owner_info_type(const std::shared_ptr<MultiDcaDao>& owner) {
    // The fallback equals the name the constructor sets plus "Info", so a worker's status record
    // is still recognised and swallowed after the manager is gone instead of running into the
    // throw in host().
    return owner ? owner->process_type_name + "Info" : std::string("multiDcaInfo");
  }
  std::shared_ptr<lib::request_channel::RequestChannel> manager_channel() const {
    const std::shared_ptr<MultiDcaDao> owner = manager();
    return owner ? owner->channel() : nullptr;
  }
  // The channel a request must go through: the manager's, which is gone only after its runner.
  std::shared_ptr<lib::request_channel::RequestChannel> host() const {
    auto channel = manager_channel();
    if (!channel) throw std::runtime_error("no report channel");
    return channel;
  }

  std::weak_ptr<BaseStrategy> manager_;
  std::shared_ptr<shared_budget::SharedBudget> budget_;
  std::string identifier_;
  lib::engine_context::EngineContextPtr context_;
};

namespace {

constexpr const char* LOOP_NAME = "check_ratio";
// A strategy created at most this many seconds ago sends its first status record on the first pass
// instead of waiting for the status timer.
constexpr std::int64_t FRESH_START_SECONDS = 60;

// The signal kinds a multi-coin DCA takes (a price is none of them).
constexpr std::array<std::string_view, 7> SIGNAL_KINDS = dca_conf_reading::ADD_SIGNAL_TYPES;

// An unreadable value takes the fallback just like a missing one, so a check placed after this
// call judges the fallback and not the text that was sent.
double number_or(const Json& p, std::string_view key, double fallback) { return number_of(p, key).value_or(fallback); }
std::int64_t int_or(const Json& p, std::string_view key, std::int64_t fallback) {
  return int_of(p, key).value_or(fallback);
}
// Absent and null both come back as null, so callers need a single test for a missing setting.
Json as_sent(const Json& p, std::string_view key) {
  const Json* value = given(p, key);
  return value == nullptr ? Json(nullptr) : *value;
}
// The number under `key` when above 0; the parameter error of `key` otherwise.
double positive(const Json& p, std::string_view key) {
  // The fallback of 0 makes a missing or unreadable setting fail the same test as one that is zero
  // or negative.
  const double value = number_or(p, key, 0);
  if (!(value > 0)) BaseStrategy::param_error(std::string(key));
  return value;
}
std::int64_t positive_count(const Json& p, std::string_view key) {
  // The number is cut toward zero before the test: 2.7 counts as 2, while 0.9 becomes 0 and is
  // refused.
  const std::int64_t value = int_or(p, key, 0);
  if (value <= 0) BaseStrategy::param_error(std::string(key));
  return value;
}
std::string text_or_empty(const Json& p, std::string_view key) {
  const Json* value = given(p, key);
  return value == nullptr ? std::string() : dca_conf_reading::as_text(*value);
}

// The signal as a map: a map, or its JSON text; none otherwise.
Json signal_map(const Json& item) {
  if (item.is_object()) return item;
  if (!item.is_string()) return nullptr;
  // Text that does not decode gives null, and a decoded list or number is turned into null below,
  // so the caller needs one null check for every bad form.
  Json decoded = lib::json_util::decode(item.get<std::string>(), nullptr);
  return decoded.is_object() ? decoded : Json(nullptr);
}
// Maps are built in plain functions: GCC 12 rejects initializer lists inside coroutines.
Json signal_command(const Json& record) { return Json{{"sign", record}}; }
Json stop_command(const std::string& sell_when_stopped) { return Json{{"sellWhenStopped", sell_when_stopped}}; }
Json error_params(const std::string& error) { return Json{{"error", error}}; }
// Null parts become empty text. process_signal passes over entries with a null coin or type, and
// an empty type equals neither "swap" nor "spot", so such a pair is known to the catalogue but
// matches no signal.
Json pair_type(const Json& coin, const Json& type) {
  return Json{{"coin_type", coin.is_null() ? Json("") : coin}, {"trade_type", type.is_null() ? Json("") : type}};
}

// A missing key and a key holding null read alike, which lets process_signal test its fields with
// is_null alone.
Json key_of(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? Json(nullptr) : *it;
}

// The settings a worker reads, under the host's keys, copied from the
// manager's parameters over the worker's saved record.
constexpr std::array<std::string_view, 22> WORKER_SETTINGS{
    "api_key_id",    "trade_type",     "isolated",          "margin_coin",        "account_type",
    "priceRatio",    "priceRatioMul",  "profitRatio",       "firstTrade",         "dcaTrade",
    "dcaTradeMul",   "dcaNumber",      "reinvestRatio",     "lossRatio",          "limitOrderNumber",
    "openInterval",  "maxHoldPeriod",  "maxHoldNum",        "maxHoldUnit",        "minDailyVolumeBtc",
    "minDailyVolumeUsdt", "version"};

}  // namespace

MultiDcaDao::MultiDcaDao(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "multiDca";
  request_origin = conf::process_config::ProcessConfig::multi_dca_order_request_origin;
  send_info_interval = 300;
  send_info_lock_for_all = true;
  // Kept as a replaceable member so that start_worker does not name the worker classes. The market
  // is looked at when a worker is made, not here, because init_conf sets order_trade_type after
  // construction.
  make_worker = [this](Json worker_params_, std::weak_ptr<StrategyMaster> link,
                       std::weak_ptr<base_one_dca::Manager> manager) -> std::shared_ptr<BaseOneDca> {
    if (order_trade_type == "futures") {
      return std::make_shared<base_one_dca::FutureOneDca>(std::move(worker_params_), std::move(link),
                                                          std::move(manager), strategy_id);
    }
    return std::make_shared<base_one_dca::SpotOneDca>(std::move(worker_params_), std::move(link), std::move(manager),
                                                      strategy_id);
  };
}

// ---- parameters ----

asio::awaitable<void> MultiDcaDao::init_conf() {
  // Reads the start parameters in a fixed order and raises the parameter error at the first bad
  // key, so the order decides which key is reported when several are bad. Members read before that
  // point keep their new values.
  const Json& p = params;
  api_key_id = as_sent(p, "api_key_id");
  if (api_key_id.is_null()) param_error("api_key_id");
  trade_type = as_sent(p, "trade_type");
  isolated = as_sent(p, "isolated");
  margin_coin = as_sent(p, "margin_coin");
  account_type = as_sent(p, "account_type");
  identifier_list = as_sent(p, "identifiers");
  if (!identifier_list.is_array()) param_error("identifiers");
  // The settings that must be above 0, each refused by its key, in the order they are read.
  const double limit = positive(p, "initCurrency");
  init_currency = limit;
  price_ratio = positive(p, "priceRatio");
  price_ratio_mul = positive(p, "priceRatioMul");
  profit_ratio = positive(p, "profitRatio");
  first_trade = positive(p, "firstTrade");
  dca_trade = positive(p, "dcaTrade");
  dca_trade_mul = positive(p, "dcaTradeMul");
  dca_number = positive_count(p, "dcaNumber");
  run_number = positive_count(p, "runNumber");
  reinvest_ratio = number_or(p, "reinvestRatio", 0);
  // Both ends are allowed: 0 reinvests nothing and 1 is the full share.
  if (reinvest_ratio < 0 || reinvest_ratio > 1) param_error("reinvestRatio");
  const Json* signal = given(p, "signalType");
  // The null test must come first, since the pointer is dereferenced in the second half and again
  // in the next line.
  if (signal == nullptr || !is_one_of(*signal, SIGNAL_KINDS)) param_error("signalType");
  signal_type = signal->get<std::string>();
  const Json* add_signal = given(p, "addSignalType");
  add_signal_type = add_signal == nullptr ? std::string() : dca_conf_reading::as_text(*add_signal);
  // Empty text is a valid choice and means that no second signal is set; anything else must be one
  // of the listed kinds.
  if (!add_signal_type.empty() && !is_one_of(Json(add_signal_type), SIGNAL_KINDS)) param_error("addSignalType");
  const Json* side = given(p, "sideType");
  if (side == nullptr || !(side->is_string() && (*side == "long" || *side == "short" || *side == "mix"))) {
    param_error("sideType");
  }
  side_type = side->get<std::string>();
  const Json* trade = given(p, "orderTradeType");
  if (trade == nullptr || !(trade->is_string() && (*trade == "spot" || *trade == "futures"))) {
    param_error("orderTradeType");
  }
  order_trade_type = trade->get<std::string>();
  name = as_sent(p, "name");
  coin_type_list = as_sent(p, "coinType");
  orders = as_sent(p, "orders");
  // Anything but a map is replaced by an empty one, so the status record sends a map under this
  // key.
  if (!orders.is_object()) orders = Json::object();
  open_interval = int_or(p, "openInterval", 1);
  const std::string sell = text_or_empty(p, "sellWhenStopped");
  // At the start anything other than "1" becomes "0" without an error, whereas stage_change
  // refuses texts other than these two.
  sell_when_stopped = sell == "1" ? "1" : "0";
  const std::string tag = text_or_empty(p, "version");
  // An unknown or missing tag falls back to "v1" instead of failing the start.
  version = (tag == "v1" || tag == "v2" || tag == "v3") ? tag : std::string("v1");
  loss_ratio = number_or(p, "lossRatio", 0);
  total_stop_loss_ratio = number_or(p, "totalStopLossRatio", 0);
  // A multi-coin leverage defaults to 1; a futures one must be above 0.
  const std::optional<double> asked_leverage = number_of(p, "leverage");
  leverage = asked_leverage ? Json(*asked_leverage) : Json(1);
  if (order_trade_type == "futures") {
    // Isolated may be a real boolean or one of the texts "true" and "false"; another form, such as
    // the number 1, is refused for futures. Spot does not look at it here.
    const bool flag = isolated.is_boolean() || (isolated.is_string() && (isolated == "true" || isolated == "false"));
    if (!flag) param_error("isolated");
    // Futures need a leverage that was really sent. The default of 1 set above does not satisfy
    // this, because the test is on the value asked for.
    if (!asked_leverage || !(*asked_leverage > 0)) param_error("leverage");
  }
  // The same key is written by get_info from the budget's used amount, so a strategy restarted
  // from its record goes on with the amount already committed instead of a full budget.
  const double committed = number_or(p, "totalUseTrade", 0);
  limit_order_number = int_or(p, "limitOrderNumber", 5);
  min_daily_volume_btc = number_or(p, "minDailyVolumeBtc", 0);
  if (min_daily_volume_btc < 0) param_error("minDailyVolumeBtc");
  min_daily_volume_usdt = number_or(p, "minDailyVolumeUsdt", 0);
  if (min_daily_volume_usdt < 0) param_error("minDailyVolumeUsdt");
  max_hold_period = number_or(p, "maxHoldPeriod", 0);
  max_hold_num = int_or(p, "maxHoldNum", 0);
  max_hold_unit = text_or_empty(p, "maxHoldUnit");

  // What one round of one coin may take.
  init_total = dca_body::round_investment(first_trade, dca_trade, dca_trade_mul, dca_number, asset_precision);
  // This must follow the reading of orderTradeType and leverage, because budget_limit uses both,
  // and it must precede the first start_worker, which hands this budget to the worker's link.
  budget = std::make_shared<shared_budget::SharedBudget>(budget_limit(limit), committed, asset_precision);
  core.run_state = true;
  co_await init_strategy_status();
}

// The amount the shared budget may commit, in order value. Futures multiply the invested currency
// by the leverage, so 1000 at leverage 5 gives 5000; spot returns the 1000 as it is, without
// rounding. A leverage that does not read counts as 1.
double MultiDcaDao::budget_limit(double invested) const {
  if (order_trade_type != "futures") return invested;
  return nu::plain_round(invested * nu::get_number(leverage, 1).value_or(1), asset_precision);
}

asio::awaitable<void> MultiDcaDao::init_strategy_status() {
  // A strategy loaded with the init-and-stop command keeps the status it came with. The method
  // runs at the end of init_conf and again when the main loop starts, so it must stay harmless
  // when repeated.
  if (last_method != Json(conf::constant_config::COMMAND_INIT_AND_STOP)) strategy_status = status::RUNNING;
  co_return;
}

namespace {

// The settings of one live change, all read and checked before any is written.
struct StagedChange {
  // These zeros do not reach the manager: stage_change assigns every field before it returns, and
  // it throws otherwise.
  double profit_ratio = 0;
  double price_ratio = 0;
  double price_ratio_mul = 0;
  double dca_trade_mul = 0;
  std::int64_t dca_number = 0;
  std::int64_t run_number = 0;
  std::int64_t open_interval = 0;
  std::string sell_when_stopped;
  double loss_ratio = 0;
  double total_stop_loss_ratio = 0;
  double init_currency = 0;
  double min_daily_volume_btc = 0;
  double min_daily_volume_usdt = 0;
  double max_hold_period = 0;
  std::int64_t max_hold_num = 0;
  std::string max_hold_unit;
  double reinvest_ratio = 0;
  std::int64_t limit_order_number = 0;
  std::string add_signal_type;
};

// The keys a live change may carry; any other key of the command is left as it stands.
constexpr std::array<std::string_view, 19> CHANGEABLE{
    "profitRatio",   "priceRatio",         "priceRatioMul",      "dcaTradeMul",   "dcaNumber",
    "runNumber",     "openInterval",       "sellWhenStopped",    "lossRatio",     "totalStopLossRatio",
    "initCurrency",  "minDailyVolumeBtc",  "minDailyVolumeUsdt", "maxHoldPeriod", "maxHoldNum",
    "maxHoldUnit",   "reinvestRatio",      "limitOrderNumber",   "addSignalType"};

// A key absent or unreadable keeps the current value, and its check runs on that.
StagedChange stage_change(const MultiDcaDao& m, const Json& p) {
  // Writes only to the local copy, so a parameter error leaves the manager and its workers
  // untouched. A change that carries nothing but priceRatio still checks the current values of the
  // other keys where a check stands.
  StagedChange c;
  const auto above_zero = [](double value, const char* key) {
    if (!(value > 0)) BaseStrategy::param_error(key);
    return value;
  };
  // The current value is held as a loose value and may not be a number; it then counts as 0 and
  // the change is refused under this key unless a new one comes with it.
  c.profit_ratio = above_zero(number_or(p, "profitRatio", nu::get_number(m.profit_ratio, 0).value_or(0)), "profitRatio");
  c.price_ratio = above_zero(number_or(p, "priceRatio", m.price_ratio), "priceRatio");
  c.price_ratio_mul = above_zero(number_or(p, "priceRatioMul", m.price_ratio_mul), "priceRatioMul");
  c.dca_trade_mul = above_zero(number_or(p, "dcaTradeMul", m.dca_trade_mul), "dcaTradeMul");
  // The cut toward zero comes before the check, so a sent 0.5 becomes 0 and is refused instead of
  // keeping the current count.
  c.dca_number = int_or(p, "dcaNumber", m.dca_number);
  if (c.dca_number <= 0) BaseStrategy::param_error("dcaNumber");
  c.run_number = int_or(p, "runNumber", m.run_number);
  if (c.run_number <= 0) BaseStrategy::param_error("runNumber");
  c.open_interval = int_or(p, "openInterval", m.open_interval);
  if (c.open_interval <= 0) BaseStrategy::param_error("openInterval");
  const Json* sell = given(p, "sellWhenStopped");
  // The value is turned into text first, so the number 1 is taken like the text "1".
  c.sell_when_stopped = sell == nullptr ? m.sell_when_stopped : dca_conf_reading::as_text(*sell);
  if (c.sell_when_stopped != "0" && c.sell_when_stopped != "1") BaseStrategy::param_error("sellWhenStopped");
  c.loss_ratio = number_or(p, "lossRatio", nu::get_number(m.loss_ratio, 0).value_or(0));
  if (c.loss_ratio < 0) BaseStrategy::param_error("lossRatio");
  c.total_stop_loss_ratio = number_or(p, "totalStopLossRatio", m.total_stop_loss_ratio);
  if (c.total_stop_loss_ratio < 0) BaseStrategy::param_error("totalStopLossRatio");
  c.init_currency =
      above_zero(number_or(p, "initCurrency", nu::get_number(m.init_currency, 0).value_or(0)), "initCurrency");
  c.min_daily_volume_btc = number_or(p, "minDailyVolumeBtc", m.min_daily_volume_btc);
  c.min_daily_volume_usdt = number_or(p, "minDailyVolumeUsdt", m.min_daily_volume_usdt);
  c.max_hold_period = number_or(p, "maxHoldPeriod", m.max_hold_period);
  c.max_hold_num = int_or(p, "maxHoldNum", m.max_hold_num);
  const Json* unit = given(p, "maxHoldUnit");
  c.max_hold_unit = unit == nullptr ? m.max_hold_unit : dca_conf_reading::as_text(*unit);
  const std::optional<double> reinvest = number_of(p, "reinvestRatio");
  // Only a value that was sent is checked; without one the current ratio is carried over as it
  // stands.
  if (reinvest && (*reinvest < 0 || *reinvest > 1)) BaseStrategy::param_error("reinvestRatio");
  c.reinvest_ratio = reinvest.value_or(m.reinvest_ratio);
  c.limit_order_number = int_or(p, "limitOrderNumber", m.limit_order_number);
  // 0 is allowed and has its own meaning: hand_settings then leaves the workers' order counts as
  // they are.
  if (c.limit_order_number < 0) BaseStrategy::param_error("limitOrderNumber");
  const Json* add_signal = given(p, "addSignalType");
  // Empty text is a value and not an absence, so sending "" switches the second signal off, while
  // null or a missing key keeps the current kind.
  c.add_signal_type = add_signal == nullptr ? m.add_signal_type : dca_conf_reading::as_text(*add_signal);
  if (!c.add_signal_type.empty() && !is_one_of(Json(c.add_signal_type), SIGNAL_KINDS)) {
    BaseStrategy::param_error("addSignalType");
  }
  return c;
}

}  // namespace

asio::awaitable<void> MultiDcaDao::reset_conf(Json params_) {
  const auto self = shared_from_this();
  std::optional<StagedChange> staged;
  try {
    // A command that is no map is treated as an empty one: the current values are staged and
    // written back unchanged.
    staged = stage_change(*this, params_.is_object() ? params_ : Json::object());
  } catch (exceptions::common_exception::CommonException& error) {
    // The refusal reports the status the strategy keeps.
    error.strategy_status = strategy_status;
    throw;
  }
  const StagedChange& c = *staged;
  // Must be worked out before add_signal_type is overwritten below. It holds only for the step
  // from no signal to one: "" to "rsi" gives true, while "rsi" to "macd" gives false, as those
  // ladders were waiting already.
  const bool ladder_waits_now = add_signal_type.empty() && !c.add_signal_type.empty();
  // From here to the end nothing is awaited, so the change is written in one stretch. A suspension
  // put between these lines would let a worker run on a mix of old and new settings.
  profit_ratio = c.profit_ratio;
  price_ratio = c.price_ratio;
  price_ratio_mul = c.price_ratio_mul;
  dca_number = c.dca_number;
  run_number = c.run_number;
  open_interval = c.open_interval;
  sell_when_stopped = c.sell_when_stopped;
  loss_ratio = c.loss_ratio;
  total_stop_loss_ratio = c.total_stop_loss_ratio;
  dca_trade_mul = c.dca_trade_mul;
  init_currency = c.init_currency;
  // Needs the new limit but the present leverage, which a live change does not touch. With
  // leverage 5, raising initCurrency from 1000 to 1200 moves a futures limit from 5000 to 6000.
  budget->set_limit(budget_limit(c.init_currency));
  max_hold_period = c.max_hold_period;
  min_daily_volume_btc = c.min_daily_volume_btc;
  min_daily_volume_usdt = c.min_daily_volume_usdt;
  reinvest_ratio = c.reinvest_ratio;
  max_hold_num = c.max_hold_num;
  max_hold_unit = c.max_hold_unit;
  limit_order_number = c.limit_order_number;
  add_signal_type = c.add_signal_type;
  // A worker started later starts from the parameters as they now stand.
  if (params_.is_object()) {
    for (const std::string_view key : CHANGEABLE) {
      const auto it = params_.find(std::string(key));
      // Null is passed over because stage_change read it as absent; storing it would erase the
      // parameter that is still in force.
      if (it != params_.end() && !it->is_null()) params[std::string(key)] = *it;
    }
  }
  for (auto& entry : dao_list) {
    const std::shared_ptr<BaseOneDca> dca = entry.second.dca;
    // The worker gets its settings before the withdrawal is handed off, so the withdrawal already
    // runs with the new signal kind in place.
    hand_settings(*dca);
    // Handed off and not awaited, so the answer to the command does not wait for the cancellations
    // of all coins.
    if (ladder_waits_now) core.hand_off(dca->cancel_dca_orders_without_clear(), "withdraw the ladder");
  }
  must_send_info = true;
  co_return;
}

// Brings a live worker in line with the manager after a live change. The limits that concern all
// coins together, such as runNumber, initCurrency and totalStopLossRatio, stay with the manager
// and are not copied.
void MultiDcaDao::hand_settings(BaseOneDca& worker) const {
  worker.profit_ratio = profit_ratio;
  worker.price_ratio = price_ratio;
  worker.price_ratio_mul = price_ratio_mul;
  worker.dca_number = dca_number;
  worker.open_interval = open_interval;
  worker.sell_when_stopped = sell_when_stopped;
  const double stop_loss = nu::get_number(loss_ratio, 0).value_or(0);
  // A ratio of 0 or below is handed on as null, so the worker sees no ratio at all instead of a
  // stop at distance 0.
  worker.loss_ratio = stop_loss > 0 ? Json(stop_loss) : Json(nullptr);
  worker.dca_trade_mul = dca_trade_mul;
  worker.max_hold_period = max_hold_period;
  worker.min_daily_volume_btc = min_daily_volume_btc;
  worker.min_daily_volume_usdt = min_daily_volume_usdt;
  worker.reinvest_ratio = reinvest_ratio;
  worker.max_hold_num = max_hold_num;
  worker.max_hold_unit = max_hold_unit;
  // One count sets all three order numbers alike, for example 5, 5 and 5. With 0 the worker keeps
  // the numbers it has.
  if (limit_order_number > 0) {
    worker.limit_order_number = limit_order_number;
    worker.max_order_number = limit_order_number;
    worker.min_order_number = limit_order_number;
  }
  worker.add_signal_type = add_signal_type;
}

Json MultiDcaDao::worker_params(const std::string& identifier, const Json& saved) const {
  // Built in layers, the later one winning: the worker's saved record with its round state, then
  // the shared settings, then the manager's own members. A changed setting therefore beats the one
  // saved with an old round.
  Json p = saved.is_object() ? saved : Json::object();
  p.erase("method");
  for (const std::string_view key : WORKER_SETTINGS) {
    const auto it = params.find(std::string(key));
    // A setting the manager's parameters lack is not cleared, so the value in the saved record
    // stays.
    if (it != params.end()) p[std::string(key)] = *it;
  }
  p["identifier"] = identifier;
  // These are taken from members and not from the raw parameters, so the worker gets the checked
  // values and defaults, such as a leverage of 1 when none was sent.
  p["api_key_id"] = api_key_id;
  p["signalType"] = signal_type;
  p["addSignalType"] = add_signal_type;
  // A worker is given one of two sides: "short" stays short, while "long" and "mix" are both
  // handed on as "long".
  p["sideType"] = side_type == "short" ? "short" : "long";
  p["leverage"] = leverage;
  p["triggerType"] = "";
  p["sellWhenStopped"] = sell_when_stopped;
  // A value in the saved record is kept; "0" fills in for a worker that has none.
  if (!p.contains("lossExit")) p["lossExit"] = "0";
  return p;
}

// ---- signals ----

asio::awaitable<void> MultiDcaDao::handler_signal(Json params_) {
  // Only queues the signal: take_signals screens it in the main loop, so signals are handled one
  // after another and the command returns quickly. A command that is no map or has no "sign" is
  // dropped without a log line.
  if (!params_.is_object()) co_return;
  const Json signal = key_of(params_, "sign");
  if (signal.is_null()) co_return;
  log_info(lib::pyformat("接收到信号: %s", signal), true);
  signal_list.push_back(signal);
}

asio::awaitable<void> MultiDcaDao::process_signal(Json item) {
  const auto self = shared_from_this();
  log_info(lib::pyformat("信号处理 %s", item), true);
  // The checks below run from the form of the record to its content, and each one that fails logs
  // its reason and ends the signal. Nothing has been changed by then.
  const Json record = signal_map(item);
  if (record.is_null()) {
    log_info(lib::pyformat("信号数据解析有误 %s", item), true);
    co_return;
  }
  const Json method = key_of(record, "method");
  const Json side = key_of(record, "side");
  const Json coin = key_of(record, "coin_type");
  const Json kind = key_of(record, "signal_type");
  // A missing or unreadable volume counts as 0, so once a minimum is set, a start signal that does
  // not name its volume is skipped.
  const double volume_btc = nu::get_number(key_of(record, "tra24HBtc"), 0).value_or(0);
  const double volume_usd = nu::get_number(key_of(record, "tra24HUsd"), 0).value_or(0);
  if (method != Json("signal_trigger")) {
    log_info(lib::pyformat("获取信号数据中的信号类型有误 %s", item), true);
    co_return;
  }
  if (coin.is_null()) {
    log_info(lib::pyformat("信号数据中的币种类型有误 %s", item), true);
    co_return;
  }
  if (side != Json("buy") && side != Json("sell")) {
    log_info(lib::pyformat("信号的开仓方向有误 %s", item), true);
    co_return;
  }
  // Buy belongs to long and sell to short. With "mix" neither half applies and both sides pass.
  if ((side_type == "long" && side != Json("buy")) || (side_type == "short" && side != Json("sell"))) {
    log_info(lib::pyformat("信号开仓方向和DCA设置方向不一致 %s", item), true);
    co_return;
  }
  // The two kinds may be the same, and then both flags are true and the volume minimum below
  // applies. A signal that is only of the second kind is let through without the volume check.
  const bool is_start = kind.is_string() && kind == Json(signal_type);
  const bool is_add = !add_signal_type.empty() && kind.is_string() && kind == Json(add_signal_type);
  if (!is_start && !is_add) {
    log_info(lib::pyformat("信号类型和设置类型不匹配 %s", item), true);
    co_return;
  }
  if (is_start) {
    if (min_daily_volume_btc > 0 && volume_btc < min_daily_volume_btc) {
      log_info(lib::pyformat("日交易量 %s 小于设置的最低日交易量 %s, 跳过信号 %s", volume_btc, min_daily_volume_btc, item),
               true);
      co_return;
    }
    if (min_daily_volume_usdt > 0 && volume_usd < min_daily_volume_usdt) {
      log_info(
          lib::pyformat("日交易量 %s 小于设置的最低日交易量 %s, 跳过信号 %s", volume_usd, min_daily_volume_usdt, item),
          true);
      co_return;
    }
  }
  // The coins running: the live workers and the saved ones that say they
  // run without a live worker yet.
  std::int64_t running = static_cast<std::int64_t>(dao_list.size());
  std::vector<std::string> running_ids;
  for (const auto& entry : total_info.items()) {
    if (!entry.value().is_object()) continue;
    // A record without "run" counts as running, because only the exact text "0" marks a coin as
    // stopped.
    if (entry.value().value("run", Json()) == Json("0")) continue;
    running_ids.push_back(entry.key());
    // The live workers are already in the starting count. With three live and a saved record list
    // of one of them, one that waits to be started and one marked "0", the count is 4.
    if (!dao_list.contains(entry.key())) ++running;
  }
  // Tells whether a pair holds a place already. Such a pair may be started even at the cap, as it
  // adds nothing to the count.
  const auto counted = [&running_ids](const std::string& id) {
    for (const std::string& one : running_ids) {
      if (one == id) return true;
    }
    return false;
  };
  bool matched = false;
  std::vector<std::string> catalogue;
  // The keys are copied because the loop below awaits, and update_conf may add pairs to the
  // catalogue meanwhile, which would upset an iterator over it.
  for (const auto& entry : all_identifier.items()) catalogue.push_back(entry.key());
  const std::string wanted_type = order_trade_type == "futures" ? std::string("swap") : std::string("spot");
  for (const std::string& identifier : catalogue) {
    // Looked up again on each turn, since the catalogue may have changed during the awaits of
    // earlier turns.
    const auto found = all_identifier.find(identifier);
    if (found == all_identifier.end() || !found->is_object()) continue;
    const Json entry_coin = key_of(*found, "coin_type");
    const Json entry_type = key_of(*found, "trade_type");
    if (entry_coin.is_null() || entry_coin != coin || entry_type.is_null()) continue;
    if (entry_type != Json(wanted_type)) continue;
    // Each worker counts as it is made: one signal never starts coins past the cap.
    if (running >= run_number && !counted(identifier)) {
      log_info(lib::pyformat("已达到最大持仓数 %s %s", run_number, item), true);
      continue;
    }
    matched = true;
    log_info(lib::pyformat("%s 交易对启动", identifier), true);
    const auto worker = dao_list.find(identifier);
    if (worker != dao_list.end()) {
      // A live worker gets every signal that passed the screening and decides itself what to do
      // with it; the manager does not ask whether it is in a round.
      co_await worker->second.dca->handler_signal(signal_command(record));
      continue;
    }
    const Json saved = total_info.contains(identifier) ? total_info[identifier] : Json(nullptr);
    const bool started = co_await start_worker(identifier, saved, record);
    if (!started) {
      log_info(lib::pyformat("初始化交易对数据失败 %s", item), true);
      continue;
    }
    // With runNumber 2 and one coin running, the first new pair raises the count to 2 and a second
    // new pair of the same signal is refused above. A pair counted from its saved record is not
    // counted twice.
    if (!counted(identifier)) {
      running_ids.push_back(identifier);
      ++running;
    }
  }
  if (!matched) log_info(lib::pyformat("未找到对应币种 %s", item), true);
}

// ---- workers ----

asio::awaitable<bool> MultiDcaDao::start_worker(std::string identifier, Json saved, Json signal) {
  const auto self = shared_from_this();
  // The link is passed twice below, as the worker's master and as its view of the manager, and
  // both parameters are weak. The list entry made further down is what holds it after this call.
  auto link = std::make_shared<WorkerLink>(weak_from_this(), budget, identifier, engine_context);
  std::shared_ptr<BaseOneDca> worker = make_worker(worker_params(identifier, saved), link, link);
  // Sends the worker's own requests and reports through the link and so through the manager's
  // channel.
  worker->conn_dao = link;
  std::exception_ptr failure;
  try {
    const bool ready = co_await worker->init();
    if (!ready) co_return false;
    // The signal is handed over after init has read the settings and before the run starts, so the
    // worker has it from its first pass.
    if (!signal.is_null()) co_await worker->handler_signal(signal_command(signal));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancellation belongs to the manager's own run and must go on up; treating it as a failed
    // start would swallow the stop.
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    // A worker that could not start leaves nothing behind: not listed, no room held.
    log_info(lib::pyformat("%s %s", identifier, lib::exception_util::get_msg(failure)), true, true);
    co_return false;
  }
  log_info(lib::pyformat("%s 添加程序", identifier), true);
  // Listed before the run is handed off, because one_exit finds the worker by this entry; a run
  // that ended at once would otherwise leave a dead entry behind.
  dao_list[identifier] = Worker{worker, link};
  const std::shared_ptr<BaseOneDca> started = worker;
  core.hand_off(started->start(nullptr), identifier);
  // True means that the worker is listed and its run handed off, not that the run has finished.
  co_return true;
}

asio::awaitable<void> MultiDcaDao::init_all_identifiers() {
  const auto self = shared_from_this();
  // The same key get_info writes, so a restart picks up the workers from the last record the host
  // kept. Without a map there is nothing to restore.
  const Json saved = as_sent(params, "totalInfo");
  if (!saved.is_object()) co_return;
  total_info = saved;
  std::vector<std::string> ids;
  // The identifiers are copied first because total_info can change while a worker is being
  // started.
  for (const auto& entry : saved.items()) ids.push_back(entry.key());
  for (const std::string& identifier : ids) {
    const Json one = total_info.value(identifier, Json());
    // Coins marked "0" stay stopped but their records remain in total_info, where get_info still
    // counts their finished rounds. The cap runNumber is not consulted here; it bounds what a
    // signal may start.
    if (!one.is_object() || one.value("run", Json()) == Json("0") || dao_list.contains(identifier)) continue;
    const bool started = co_await start_worker(identifier, one, nullptr);
    if (!started) log_info(lib::pyformat("初始化交易对数据失败 %s", identifier), true);
  }
}

std::vector<std::string> MultiDcaDao::unknown_pairs() const {
  std::vector<std::string> missing;
  for (const Json& one : identifier_list) {
    // An entry that is not text can never be found in the catalogue, so it is left out; counting
    // it as missing would keep update_conf looking for ever.
    if (!one.is_string()) continue;
    const std::string id = one.get<std::string>();
    if (!all_identifier.contains(id)) missing.push_back(id);
  }
  return missing;
}

asio::awaitable<void> MultiDcaDao::update_conf() {
  const auto self = shared_from_this();
  // The first two lookups come a second apart, the later ones far apart; the
  // loop ends with the run or once every pair is known.
  std::int64_t lookups = 0;
  bool complete = false;
  runtime::core::Every lookup = core.every("update_conf", periods.lookup_soon, {});
  runtime::loop_owner::Loop loop;
  loop.name = "update_conf";
  loop.period = periods.lookup_soon;
  runtime::loop_owner::Flag flag = core.flag();
  // The flag and the pass below refer to locals of this coroutine. That holds because the loop is
  // awaited to its end before the function returns.
  flag.on = [this, &complete] { return core.run_state && !complete; };
  const lib::periodic::Pass pass = [this, &lookups, &complete, &lookup]() -> asio::awaitable<void> {
    // The count is raised after this line, so lookups 0 and 1 take the short pause and everything
    // from 2 on the long one. The loop still wakes at the short period, and the timer turns the
    // early passes away.
    const std::chrono::milliseconds pause = lookups <= 1 ? periods.lookup_soon : periods.lookup_later;
    if (!lookup.due_after(pause) || !core.run_state) co_return;
    lookup.restart();
    // Counted before the request, so a lookup that fails also moves on toward the long pause.
    ++lookups;
    const std::vector<std::string> missing = unknown_pairs();
    if (missing.empty()) {
      complete = true;
      co_return;
    }
    const std::map<std::string, dao::coin::PairConfig> found =
        co_await dao::coin::Coin::get_conf_by_identifiers(engine_context, channel(), missing);
    for (const auto& entry : found) {
      // A pair without a usable configuration stays missing and is asked for again at the next
      // lookup.
      if (!entry.second || !entry.second->is_object()) continue;
      const Json& conf = *entry.second;
      const Json coin = conf.value("base_coin_type", Json(""));
      const Json type = conf.value("type", Json(""));
      all_identifier[entry.first] = pair_type(coin, type);
    }
    // Worked out afresh rather than from the answer, since the answer may cover only part of the
    // pairs asked for.
    complete = unknown_pairs().empty();
  };
  co_await runtime::loop_owner::run(runtime::loop_owner::Hold([] {}), std::move(loop), std::move(flag), pass);
}

asio::awaitable<void> MultiDcaDao::one_exit(std::string identifier) {
  const auto self = shared_from_this();
  const auto worker = dao_list.find(identifier);
  if (worker != dao_list.end()) {
    // Own hold on the worker: it must outlive the await and the erase below, which drops the
    // list's reference.
    const std::shared_ptr<BaseOneDca> dca = worker->second.dca;
    // The last record is saved before the entry goes, so the finished rounds of this coin stay in
    // the manager's totals and the record sent to the host.
    total_info[identifier] = co_await dca->get_info();
  }
  // Erased by key, because the iterator found above may no longer be valid after the await. This
  // erase is also what stop_workers waits for.
  dao_list.erase(identifier);
  must_send_info = true;
  log_info(lib::pyformat("%s 程序退出", identifier), true, true);
}

// A copy that holds the workers strongly, so callers can await inside their loops while one_exit
// erases entries. Callers check the list again before they use a worker, since it may have left in
// the meantime.
std::vector<std::pair<std::string, std::shared_ptr<BaseOneDca>>> MultiDcaDao::listed_workers() const {
  std::vector<std::pair<std::string, std::shared_ptr<BaseOneDca>>> out;
  for (const auto& entry : dao_list) out.emplace_back(entry.first, entry.second.dca);
  return out;
}

asio::awaitable<void> MultiDcaDao::stop_workers() {
  const auto self = shared_from_this();
  const Json stop_params = stop_command(sell_when_stopped);
  if (is_exit) log_info("撤销所有订单开始", true, true);
  const auto listed = listed_workers();
  for (const auto& [identifier, dca] : listed) {
    if (!dao_list.contains(identifier)) continue;
    // A stop cancels the worker's orders and sells when asked (its own exit
    // does both); a pause leaves orders and positions as they stand.
    if (is_exit) {
      co_await dca->close_process(stop_params);
    } else {
      // Clearing the flag lets the worker's loops end by themselves, and nothing is cancelled or
      // sold from here.
      dca->core.run_state = false;
    }
  }
  std::chrono::milliseconds waited{0};
  // Workers leave the list through one_exit at the end of their own runs. The wait is bounded, so
  // a worker that hangs cannot hold up the manager's exit for ever; it counts pauses and not
  // measured time.
  while (!dao_list.empty() && waited < periods.workers_leave) {
    co_await core.clocks.wait(periods.pass);
    waited += periods.pass;
  }
  if (is_exit) log_info("撤销所有订单结束", true, true);
}

// ---- the main loop ----

asio::awaitable<void> MultiDcaDao::_check_ratio() {
  const auto self = shared_from_this();
  co_await init_strategy_status();
  if (!core.run_state) co_return;
  // Exactly 60 seconds still counts as fresh. Without a create_time the first record waits for the
  // timer.
  if (create_time && core.clocks.wall_seconds() - *create_time <= FRESH_START_SECONDS) must_send_info = true;
  // Made once and kept, so entering the loop again does not restart the wait for the next record.
  if (!status_timer) status_timer.emplace(core.every("status record", periods.status, {}));
  runtime::loop_owner::Hold hold([] {});
  runtime::loop_owner::Loop loop;
  loop.name = LOOP_NAME;
  loop.period = periods.pass;
  loop.first_passes = 0;
  const lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      // The interval is held in seconds, so 60 gives 60000 milliseconds. The shorter of this and
      // the status period decides when a record is due, so a point of the profit curve does not
      // come late.
      const std::chrono::milliseconds curve{win_percent_interval * 1000};
      if (must_send_info) {
        // Cleared before the record is built, so a request made while it is being built raises the
        // flag again and is answered by a further record.
        must_send_info = false;
        // Handed off, so slow sending does not hold up the signals and the stop check of this
        // pass.
        runtime::run_steps::hand_off(core.tasks, send_info(true), "send info");
      } else if (status_timer->due_after(std::min(periods.status, curve))) {
        status_timer->restart();
        runtime::run_steps::hand_off(core.tasks, send_info(false), "send info");
      }
      co_await take_signals();
      co_await check_all_stop();
    } catch (...) {
      // The exception is carried out of the handler because C++ does not allow co_await inside a
      // catch block, and the report below has to await.
      failure = std::current_exception();
    }
    if (!failure) co_return;
    // Cancellation is passed on so that the loop can end; other failures are reported and do not
    // leave the pass.
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    co_await report_pass_failure(lib::exception_util::get_msg(failure));
  };
  co_await core.loop(std::move(hold), std::move(loop), pass);
}

asio::awaitable<void> MultiDcaDao::take_signals() {
  using runtime::loop_owner::Try;
  // One signal a try, on the run flag: a stop leaves the rest queued, and a
  // signal that comes while another is screened is taken in the same pass.
  const std::function<asio::awaitable<Try>()> one = [this]() -> asio::awaitable<Try> {
    if (signal_list.empty()) co_return Try::done;
    Json item = std::move(signal_list.front());
    // Taken off the queue before it is processed, so a signal that throws is not tried again on
    // the next pass.
    signal_list.pop_front();
    if (!item.is_null()) co_await process_signal(std::move(item));
    // Asks for another try at once, as the pause is zero; the pass goes on until the queue is
    // empty or the run flag drops.
    co_return Try::waited;
  };
  co_await runtime::loop_owner::retry(core.flag(), runtime::loop_owner::UNBOUNDED, std::chrono::milliseconds(0), one);
}

asio::awaitable<void> MultiDcaDao::report_pass_failure(const std::string& fail_error) {
  const std::string text = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error);
  fail_message = text;
  // Tells the host first and then records the failure through process_fail with the same text.
  co_await send_log("processError", "processError", error_params(fail_error), text);
  process_fail(std::string(conf::log_key::PROCESS_ERROR), text, error_params(fail_error));
}

asio::awaitable<void> MultiDcaDao::check_all_stop() {
  const auto self = shared_from_this();
  // A ratio of 0 or below switches the total stop off.
  if (total_stop_loss_ratio <= 0) co_return;
  const double limit = nu::get_number(init_currency, 0).value_or(0);
  // The loss allowed over all coins, as an amount: initCurrency 1000 with a ratio of 0.1 allows
  // 100. It uses the invested currency and not the leveraged budget.
  const double loss_currency = nu::plain_round(limit * total_stop_loss_ratio, asset_precision);
  double total = nu::get_number(win, 0).value_or(0);
  const auto listed = listed_workers();
  for (const auto& [identifier, dca] : listed) {
    // A worker that left while an earlier one was awaited is passed over.
    if (!dao_list.contains(identifier)) continue;
    // Brings the worker's floating profit up to date at its last seen price before it is read in
    // the next line.
    co_await dca->get_profit_data(dca->last_ticker_price);
    total = nu::plain_round(total + nu::get_number(dca->float_profit, 0).value_or(0), asset_precision);
  }
  // Compared in whole units, so a shortfall of less than half a unit does not fire. With 100
  // allowed, a realised -60 and a floating -41 make -1 and stop the strategy; a floating -40.3
  // makes -0.3, which rounds to 0 and goes on.
  if (nu::plain_round(loss_currency + total, 0) >= 0) co_return;
  log_info(lib::pyformat("当前总盈利 %s, 触发止损处理 %s", total, loss_currency), true, true);
  co_await close_process(nullptr, false);
  sell_when_stopped = "0";
  // Set after close_process has returned, so this status replaces whatever was there before, and
  // the close report reads it from this member.
  strategy_status = status::LOSS_SUCCESS;
}

// ---- the status record ----

asio::awaitable<Json> MultiDcaDao::get_info() {
  const auto self = shared_from_this();
  request_index += 1;
  // Most figures go out as text and not as JSON numbers; fields written without this helper are
  // sent as they are held.
  const auto text = [](const Json& value) { return Json(str(value)); };
  Json record = Json::object();
  record["api_key_id"] = api_key_id;
  record["identifiers"] = identifier_list;
  record["trade_type"] = trade_type;
  record["isolated"] = isolated;
  record["margin_coin"] = margin_coin;
  record["account_type"] = account_type;
  record["initCurrency"] = text(init_currency);
  record["priceRatio"] = text(price_ratio);
  record["priceRatioMul"] = text(price_ratio_mul);
  record["profitRatio"] = text(profit_ratio);
  record["firstTrade"] = text(first_trade);
  record["dcaTrade"] = text(dca_trade);
  record["dcaTradeMul"] = text(dca_trade_mul);
  record["dcaNumber"] = text(dca_number);
  record["runNumber"] = text(run_number);
  record["signalType"] = signal_type;
  record["addSignalType"] = add_signal_type;
  record["win"] = text(win);
  record["sideType"] = side_type;
  record["orderTradeType"] = order_trade_type;
  record["requestIndex"] = text(request_index);
  record["name"] = name;
  record["coinType"] = coin_type_list;
  record["totalFinisNumber"] = total_finish_number;
  record["orders"] = orders;
  record["sellWhenStopped"] = sell_when_stopped;
  record["lossRatio"] = text(loss_ratio);
  record["totalStopLossRatio"] = text(total_stop_loss_ratio);
  record["leverage"] = leverage.is_null() ? Json("") : text(leverage);
  // init_conf reads this key back as the committed amount, so its name and its meaning as used
  // budget must stay in step there.
  record["totalUseTrade"] = text(budget->used());
  record["limitOrderNumber"] = text(limit_order_number);
  record["openInterval"] = text(open_interval);
  record["version"] = version;
  record["reinvestRatio"] = text(reinvest_ratio);
  record["updateTime"] = text(core.clocks.wall_seconds());
  record["minDailyVolumeBtc"] = text(min_daily_volume_btc);
  record["minDailyVolumeUsdt"] = text(min_daily_volume_usdt);
  record["maxHoldPeriod"] = text(max_hold_period);
  record["maxHoldNum"] = text(max_hold_num);
  record["maxHoldUnit"] = max_hold_unit;

  double floating = 0;
  const auto listed = listed_workers();
  for (const auto& [identifier, dca] : listed) {
    // A worker that left while an earlier one was awaited is passed over.
    if (!dao_list.contains(identifier)) continue;
    total_info[identifier] = co_await dca->get_info();
    // Read after the worker's get_info has been awaited, so the profit belongs to the record just
    // stored. Coins that have left add nothing here, because their result is already in win.
    floating = nu::plain_round(floating + nu::get_number(dca->float_profit, 0).value_or(0), asset_precision);
  }
  float_profit = floating;
  std::int64_t finished = 0;
  for (const auto& entry : total_info.items()) {
    if (entry.value().is_null()) continue;
    // Goes over all saved records, including coins that have left, and a record without
    // finishNumber adds 0. The result replaces the count that round_ended keeps.
    finished += nu::get_int(entry.value().value("finishNumber", Json(0)), 0).value_or(0);
  }
  total_finish_number = finished;
  // Floating profit of the live workers plus realised profit: 15 floating and -5 realised make 10.
  // It is set before the yearly ratios are worked out.
  total_profit = nu::plain_round(floating + nu::get_number(win, 0).value_or(0), asset_precision);
  co_await cal_year_profit_ratio();
  // Copied only after the loop above, so the record carries the workers' fresh entries and not
  // those of the previous call.
  record["totalInfo"] = total_info;
  record["floatProfit"] = text(float_profit);
  record["totalProfit"] = text(total_profit);
  record["totalYearProfitRatio"] = text(total_year_profit_ratio);
  record["dcaYearProfitRatio"] = text(dca_year_profit_ratio);
  record["floatYearProfitRatio"] = text(float_year_profit_ratio);
  co_await add_win_ratio();
  record["winPercentInterval"] = text(win_percent_interval);
  // Sent as one JSON text, "[]" being the fallback; it is read after add_win_ratio has been
  // awaited.
  record["winPercentList"] = lib::json_util::encode(win_percent_list, "[]");
  record["runState"] = get_run_state_info();
  update_time_info(record);
  co_return record;
}

// ---- the run ----

// The tables are built in a plain function: GCC 12 rejects initializer lists
// inside coroutines.
void MultiDcaDao::build_run(Run& run) {
  using Step = runtime::run_steps::Step;
  // The steps capture plain pointers to the manager and the run, so both must outlive the sequence
  // built here.
  MultiDcaDao* s = this;
  Run* r = &run;
  runtime::run_steps::Sequence& seq = open_run(run);
  seq.start = {
      Step{"restore the workers", [s]() -> asio::awaitable<void> { co_await s->init_all_identifiers(); }},
      Step{"answer the start",
           [s, r]() -> asio::awaitable<void> {
             // The workers are restored before this answer goes out. An init-and-stop run sends no
             // start answer from this step.
             if (!r->init_and_stop) co_await s->send_start_response();
           }},
      Step{"catalogue",
           [s]() -> asio::awaitable<void> {
             // Runs beside the main loop, because the lookups may go on for long. Until a pair is
             // in the catalogue no signal can match it, though restored workers run without it.
             s->core.hand_off(s->update_conf(), "update_conf");
             co_return;
           }},
      Step{"main loop", [s]() -> asio::awaitable<void> { co_await s->check_ratio(); }},
      run_end_step(),
  };
  runtime::core::Exit ending;
  ending.log_tag = log_data();
  ending.finished = [s] { return s->exit_state || s->stop_by_self; };
  ending.stamp = [s] { return s->stamp_finish(); };
  // These steps end the work before the report below is made, and the workers are stopped last so
  // that their final figures are in total_info by then, as far as they leave within the wait.
  ending.wind_down = {
      Step{"drain", [s]() -> asio::awaitable<void> { co_await s->drain_processes(); }},
      Step{"stamp the stop",
           [s]() -> asio::awaitable<void> {
             // Only a stop is stamped; a pause keeps the stop time it had.
             if (s->is_exit) s->stop_time = s->core.clocks.wall_seconds();
             co_return;
           }},
      Step{"exit line",
           [s]() -> asio::awaitable<void> {
             s->log_info(lib::pyformat("程序退出 %s", s->is_exit), true);
             co_return;
           }},
      Step{"stop the workers", [s]() -> asio::awaitable<void> { co_await s->stop_workers(); }},
  };
  ending.report = {
      Step{"close report",
           [s, r]() -> asio::awaitable<void> {
             // The stop check may set the error stop's key first.
             const std::function<std::pair<bool, Json>()> verdict = [s] {
               const bool is_stop = s->check_stop();
               Json record{{"strategy_status", s->strategy_status}};
               if (s->stop_msg_key) {
                 // A stop message replaces the plain record as a whole, so its key is sent in
                 // place of the strategy status.
                 record = Json{{"error", true}, {"strategy_status", *s->stop_msg_key}, {"params", s->stop_params}};
               }
               return std::pair<bool, Json>(is_stop, std::move(record));
             };
             co_await s->report_close(*r, verdict);
           }},
      end_step(),
  };
  // The exit is moved into the sequence, so everything in it must be filled in before this line.
  seq.exit = core.exit_steps(std::move(ending));
}

}  // namespace dao_v2::strategy::dca::multi_dca_dao
