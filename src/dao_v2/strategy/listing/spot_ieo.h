// The subscription buy of a newly listed spot pair: on a buy signal from the
// host it buys the pair once for a fixed quote amount with a market buy,
// keeps a take-profit and a stop-loss price from the average buy price, sells
// the whole holding at market when one of them is reached (or when a stop
// asks for the holding to be sold), books both orders' fills and reports its
// position, fees and profit. Its status record is also the position record
// the host re-creates it from.
//
// One opening buy and one closing sell stand at a time: a signal is refused
// while an opening buy is still unbooked, and a placement whose answer
// carried no exchange id is asked for by its client id before anything is
// placed in its stead.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"

namespace dao_v2::strategy::listing::spot_ieo {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;

// The pass of the check loop, and the sub-work of its passes: the order check
// every eleventh pass, the status report every 121st.
inline constexpr std::chrono::milliseconds PASS_PERIOD{500};
inline constexpr std::chrono::milliseconds ORDER_CHECK_PERIOD{5500};
inline constexpr std::chrono::milliseconds STATUS_REPORT_PERIOD{60500};
// The pause between two attempts at one order, and between two looks at the
// sell of a sell-out.
inline constexpr std::chrono::milliseconds RETRY_PAUSE{1000};

// Local lines and texts of the strategy.
inline constexpr const char* SELL_ALL_LOG = "平掉所有持仓";
inline constexpr const char* SELL_ALL_END_LOG = "平掉所有持仓结束";

class SpotIeo : public BaseStrategy {
 public:
  SpotIeo(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- set-up and settings ----
  asio::awaitable<void> init_conf() override;
  // Changes the investment, the two ratios and the stop's sell option; every
  // value is checked before any is taken, then both prices are recomputed.
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<void> init_strategy_status() override;
  // The take-profit price from the average buy price, rounded up; the
  // stop-loss price, rounded down; each only with a ratio above 0.
  void update_profit_price();
  void update_loss_price();

  // ---- the run ----
  asio::awaitable<void> start_run_sync_process_list() override;
  // The stop time on the exchange's clock, then the sell-out when asked for.
  asio::awaitable<void> run_exit_sync_process_list() override;
  asio::awaitable<void> _check_ratio() override;
  // One pass of the check loop (the pass's sub-timers are the loop's).
  asio::awaitable<void> check_pass();

  // ---- signals and the opening buy ----
  asio::awaitable<void> handler_signal(Json params) override;
  asio::awaitable<void> handler_one_signal(Json one_signal);

  // ---- take-profit, stop-loss and the closing sell ----
  // The pass's prices and the latest candles against both thresholds (the
  // one watch of held positions); the first reached sells the holding.
  asio::awaitable<void> check_stop_order(std::optional<double> last_price, std::optional<double> max_price,
                                         std::optional<double> min_price, std::optional<std::int64_t> last_time);
  asio::awaitable<void> create_stop_order(Json last_price, std::string stop_type = "profit", bool check_run = true);

  // ---- following the two orders and booking their fills ----
  asio::awaitable<void> check_finish();

  // ---- status and notices ----
  void check_strategy_status();
  asio::awaitable<void> send_create_success(Json price, Json trade);
  asio::awaitable<void> send_create_error_warn(std::string msg, std::string side_type = "bid");
  void send_finish_warn();

  // ---- profit, record, sell-out and market data ----
  asio::awaitable<void> get_profit_data(std::optional<double> last_price = std::nullopt);
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> sell_all();
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;

  // ---- fields (the parameter each is restored from, in brackets) ----
  int max_retry_number = 2;
  std::string open_order_id;   // ["openOrderId"] the opening buy being watched
  std::string close_order_id;  // ["closeOrderId"] the closing sell being watched
  Json open_coin_fee = 0;      // ["openCoinFee"] a charge is negative
  Json open_currency_fee = 0;  // ["openCurrencyFee"]
  // "profit", "loss" or "exit" once the holding was closed, else empty ["processExitType"].
  std::string process_exit_type;
  Json profit_price = 0;  // ["profitPrice"] 0: none
  Json loss_price = 0;    // ["lossPrice"] 0: none
  std::int64_t open_time = 0;   // ["openTime"] exchange seconds of the latest booked buy
  std::int64_t close_time = 0;  // ["closeTime"] exchange seconds of the latest booked sell
  Json close_trade = 0;         // ["closeTrade"]
  Json close_sheet = 0;         // ["closeSheet"]
  Json close_amount = 0;        // ["closeAmount"]
  Json close_avg_price = 0;     // ["closeAvgPrice"]
  Json coin_show = "";          // ["coinShow"]
  // "open" and "close" summaries and the "win" figure ["orders", as JSON text].
  Json order_details = Json::object();
  // Signals received and not handled yet, oldest first.
  std::deque<Json> signal_list;
  // The client id of an opening buy or a closing sell whose answer carried
  // no exchange id and that no lookup has settled yet: it may stand, so
  // nothing is placed in its stead until the exchange tells.
  std::optional<std::string> pending_open_client_id;
  std::optional<std::string> pending_close_client_id;

  // How the order object is built; tests script it.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

 private:
  // What an order's placement came to, after its code went through the
  // strategy's policy: the order id, or the client id left pending.
  struct Placed {
    std::string order_id;
    std::optional<std::string> client_id;
    std::string message;
  };
  asio::awaitable<Placed> place_market(bool is_buy, Json price, Json amount, Json trade);
  // Asks for a pending client id; true once it is settled (placed: `order_id` set).
  asio::awaitable<bool> settle_pending(std::optional<std::string>& client_id, std::string& order_id, const char* what);
  // Books the finished opening buy or closing sell; false when the order has not ended.
  asio::awaitable<bool> book_open_order();
  asio::awaitable<bool> book_close_order();
  // After a booked sell: the strategy ends when what is left cannot be ordered at either price.
  asio::awaitable<void> end_check();
  // The pair's places.
  int price_places() const;
  int amount_places() const;
};

}  // namespace dao_v2::strategy::listing::spot_ieo
