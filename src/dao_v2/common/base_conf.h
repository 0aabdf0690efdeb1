// The root of the per-pair order object: the pair's configuration turned into
// typed members and kept current in the background, prices snapped to the
// pair's tick, the conversions between sheets, coin amounts and quote values
// with the pair's size limits, the pre-order limit check, stoppable sleeps,
// order-level log lines, and the run flags the strategy stops and restarts
// the object's work with. It knows nothing of accounts or orders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao/coin.h"
#include "lib/decimal_util.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/periodic.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::base {
class BaseDao;
}

namespace dao_v2::common::base_conf {

using lib::Json;
using lib::decimal_util::Value;

// Waits of the configuration refresh, in seconds: without a record or its
// end_time, and the least wait between two refreshes.
inline constexpr std::int64_t CONF_REFRESH_WAIT = 60;
inline constexpr std::int64_t CONF_REFRESH_MIN_WAIT = 5;

// Precisions that an owner keeps for itself: each parse raises them to the
// pair's, so an owner of several order objects ends with the largest.
struct MasterPrecisions {
  std::optional<std::int64_t> price_precision;
  std::optional<std::int64_t> amount_precision;
};

// What one pair record makes of the order object: every member here comes
// from the same record (a parse computes a fresh value and installs it whole).
struct PairConf {
  std::string name;                             // the pair's display name; the default trading name of log records
  std::optional<std::int64_t> price_precision;  // decimal places of prices
  std::optional<std::int64_t> amount_precision; // decimal places of sheets
  std::optional<double> price_lot;              // price tick
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::optional<double> max_amount;  // sheets
  std::optional<double> min_amount;  // sheets
  std::optional<double> max_cost;    // quote currency, as the record gives it
  std::optional<double> min_cost;
  std::optional<std::string> coin_key;  // lower case
  std::optional<std::string> coin_name; // upper case
  std::optional<std::string> currency_key;
  std::optional<std::string> currency_name;
  std::optional<std::string> unit_key;  // the asset one contract's value is expressed in; "" when none
  std::optional<std::string> unit_name;
  Json symbol = nullptr;       // the exchange's symbol of the pair
  Json market_type = nullptr;  // the exchange's name, lower case
  std::optional<std::int64_t> total_order_number;  // the exchange's limit on open orders
  bool is_cont = false;                  // positions are counted in contracts; never cleared by a parse
  std::optional<std::string> pos_unit;   // display unit of position sizes
  std::optional<std::string> balance_key;  // asset whose balance pays for orders
  std::string coin_type;
  std::string api_type;
  // "spot", "margin", "swap", "future", "option"; a margin object keeps "margin".
  std::string trade_type;
  std::optional<std::int64_t> leverage_max;
};

// The order limits of a pair, in the order check_open_order tests them.
enum class OrderLimit { none, min_amount, max_amount, min_price, max_price, min_trade, max_trade };

class BaseConf : public PairConf, public std::enable_shared_from_this<BaseConf> {
 public:
  using Channel = std::weak_ptr<lib::request_channel::RequestChannel>;

  // Held by std::shared_ptr: the refresh loop keeps the object alive while it runs.
  BaseConf(std::weak_ptr<void> master, Channel conn_dao, std::string identifier);
  virtual ~BaseConf();

  // ---- members, in the order the constructor sets them ------------------
  std::weak_ptr<void> master;  // the owning strategy
  // The owner's own precisions when it keeps them (set after construction).
  std::weak_ptr<MasterPrecisions> master_precisions;
  Channel conn_dao;  // the strategy's report channel
  std::string identifier;
  int asset_precision = 8;          // decimal places of coin amounts and quote values
  dao::coin::PairConfig coin_conf;  // the record last obtained
  bool is_stopping = false;         // set by the strategy; the order loops end when true
  bool run_state = true;            // false after close: ends the refresh and every sleep
  bool conf_update_state = true;    // the refresh runs only while true
  std::shared_ptr<dao_v2::exchange::base::BaseDao> dao;

  // The engine context of its strategy, handed on to its data-access object.
  // The factory sets it right after construction, so no order class's
  // constructor carries it; an object built by hand gets one from its
  // builder. Raises std::logic_error while none is set.
  const lib::engine_context::EngineContextPtr& engine_context() const;
  void set_engine_context(lib::engine_context::EngineContextPtr context) { engine_context_ = std::move(context); }

  // ---- configuration ------------------------------------------------------
  // Loads and parses the record and starts the refresh; false without a record.
  // A record that does not parse raises (std::invalid_argument), nothing installed.
  virtual asio::awaitable<bool> init();
  // Sets the members from coin_conf, all of them or none: a record that does
  // not parse raises and leaves the members of the previous record.
  virtual void parse_conf();
  // The members one record gives, starting from `current` (what the record
  // leaves unsaid stays). Raises std::invalid_argument for a record without a
  // required entry. The contract classes extend it.
  virtual PairConf parse_pair_conf(const Json& record, PairConf current) const;
  // The refresh loop: waits until the record expires (at least 5 s, 60 s
  // without one), fetches and parses again; ends after close.
  asio::awaitable<void> update_conf_thread();
  // The seconds the refresh waits before its next fetch, at Unix second `now`.
  std::int64_t conf_refresh_wait(std::int64_t now) const;
  // (funding rate, funding time) of a freshly obtained record; (null, null) without one.
  asio::awaitable<std::pair<Json, Json>> get_funding_rate();
  // The price moved onto the tick grid (down or up) and rounded to
  // price_precision places. Without a tick it is only rounded.
  double parse_price(const Value& price, bool is_down = true) const;

  // ---- run state, sleeps, logs -------------------------------------------
  // Sleeps total_time in whole slices of sleep_interval; ends at once on close.
  asio::awaitable<void> sleep(double total_time, double sleep_interval = 1);
  // The local line `log_str` (the process log for "processError", else the
  // info log) and, when `is_send` and `log_key` is set, the log record for
  // the host, handed to the loop without waiting. A trading name of none
  // sends "", the empty text sends `name`.
  virtual void send_log(const Json& log_key, const std::optional<std::string>& trading_name = std::string(),
                        const std::string& log_type = "log", const Json& params = nullptr,
                        const std::optional<std::string>& log_str = std::nullopt, const Json& op = nullptr,
                        bool is_send = true);
  // The record send_log gives the host.
  Json log_record(const Json& log_key, const std::optional<std::string>& trading_name, const std::string& log_type,
                  const Json& params, const Json& op) const;
  // Ready to work again: not stopping, running, the data-access object
  // restarted, and the configuration refresh resumed when init had started one.
  virtual void restart();
  // Ends the refresh and every sleep at once and closes the data-access object.
  virtual void close();

  // ---- sizes: sheets (the exchange's quantity), amounts (coin), trades (quote value)
  // Spot rules (one sheet is one coin); the contract classes replace them.
  // Directions: is_up away from zero (wins), is_down toward zero, neither
  // half up. A decimal amount gives a decimal, everything else a double;
  // none when the input is missing or a divisor is none or zero.
  virtual Value cal_sheet(const Value& price, const Value& amount = nullptr, const Value& trade = nullptr,
                          bool is_down = false, bool is_up = false, std::optional<int> precision = std::nullopt) const;
  virtual Value cal_amount(const Value& price, const Value& sheet = nullptr, const Value& trade = nullptr,
                           bool is_up = false, bool is_down = false) const;
  // A price of none counts as 0 here.
  virtual Value cal_trade(const Value& price, const Value& sheet = nullptr, const Value& amount = nullptr,
                          bool is_up = false, bool is_down = false) const;
  // The balance an order of that size ties up: its quote value on spot.
  virtual Value cal_use_balance(const Value& price, const Value& sheet = nullptr, const Value& amount = nullptr,
                                bool is_up = false, bool is_down = false) const;
  virtual std::optional<std::string> get_balance_key() const;

  // The smallest and largest order the pair allows at `price`, in sheets,
  // coin or quote value; none when the pair sets neither limit of the kind.
  // With is_now_price the cached best bid (minimums) or ask (maximums)
  // replaces `price` where a value limit is converted.
  Value get_min_sheet(const Value& price, bool is_now_price = true) const;
  Value get_min_amount(const Value& price, bool is_now_price = true) const;
  Value get_min_trade(const Value& price, bool is_now_price = true) const;
  Value get_max_sheet(const Value& price, bool is_now_price = true) const;
  Value get_max_amount(const Value& price, bool is_now_price = true) const;
  Value get_max_trade(const Value& price, bool is_now_price = true) const;

  // The first limit an order of `sheet` at `price` breaks: size, price, then
  // value (the minimum value not for a closing order). A missing size or one
  // of 0 or less breaks the minimum size and a missing price the minimum
  // price, limits set or not. For checks that only need the answer (a pass
  // that finds nothing to trade every second raises nothing).
  OrderLimit broken_limit(const Value& price, const Value& sheet, bool close = false) const;
  // Raises exceptions::log_exception::LogException for the limit
  // broken_limit finds, with its figures and text.
  void check_open_order(const Value& price, const Value& sheet, bool close = false) const;

 protected:
  // The params key under which the minimum-price refusal names its limit.
  virtual std::string_view min_price_limit_key() const { return "min_price"; }
  // The pair record of the identifier (the pair-configuration cache); none
  // when it cannot be had.
  virtual asio::awaitable<dao::coin::PairConfig> fetch_conf();
  // A refresh loop of the object: `pass` every `period` (the first at once
  // with first_run) while the object runs and `enabled` holds; a close ends
  // its wait at once. A pass's error is logged and the next pass comes.
  asio::awaitable<void> run_refresh(lib::periodic::Period period, bool first_run, std::function<bool()> enabled,
                                    lib::periodic::Pass pass);

 private:
  // Makes `record` the one in force through the most derived parse_conf;
  // one that does not parse raises and the previous one stays.
  void install_conf(dao::coin::PairConfig record);
  // Hands update_conf_thread to the loop unless one runs.
  void start_conf_refresh();
  // The cached best bid or ask in place of `price` when asked for and known.
  Value book_price(const Value& price, bool is_now_price, bool bid) const;

  lib::engine_context::EngineContextPtr engine_context_;
  bool conf_refresh_started_ = false;  // init started a refresh (restart resumes it)
  std::atomic<bool> conf_refresh_running_{false};
  lib::periodic::StopSource stop_source_;
};

using BaseConfPtr = std::shared_ptr<BaseConf>;

// ASCII letters raised: asset names are shown in upper case.
std::string upper_text(std::string text);
// A size or value as it goes into a record: null when absent, a decimal as its double.
Json value_json(const Value& value);

// The order-limit texts of check_open_order.
inline constexpr std::string_view MIN_AMOUNT_TEXT = "订单不满足条件，要求最小数量 %s, 当前数量 %s";
inline constexpr std::string_view MAX_AMOUNT_TEXT = "订单不满足条件，要求最大数量 %s, 当前数量 %s";
inline constexpr std::string_view MIN_PRICE_TEXT = "订单不满足条件，要求最小价格 %s, 当前价格 %s";
inline constexpr std::string_view MAX_PRICE_TEXT = "订单不满足条件, 要求最大价格 %s, 当前价格 %s";
inline constexpr std::string_view MIN_TRADE_TEXT = "订单不满足条件，要求最小金额 %s, 当前金额 %s";
inline constexpr std::string_view MAX_TRADE_TEXT = "订单不满足条件，要求最大金额 %s, 当前金额 %s";

}  // namespace dao_v2::common::base_conf
