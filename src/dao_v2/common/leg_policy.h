// The policy of the first-generation order leg: what the hedges of the first
// generation ask of today's order objects (SpotBase, SwapBase, FutureBase)
// beyond what those already do. It holds the leg's own fields (spread limits,
// the fee snapshot, the book depth of a taker price), the leg's price table,
// its placement table and how a placement whose answer was lost is resolved,
// the fill records with their fee estimate, and the fee measured from the
// balance change around an opening spot order. The leg classes
// (first_gen_leg.h) reach these bodies through today's virtuals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::common::leg_policy {

using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using lib::Json;
using model::order_model::Order;
using order_base::OrderBase;
using order_base::PlacementOutcome;

// The API generation the host speaks for a market ("okex" -> "v6", "huobi" ->
// "v2", ...), by the market's name in lower case; "" for any other.
std::string api_version_of(const Json& market);

// The relay codes after which a placement may have reached the exchange
// although its answer was lost (the channel failed, the request timed out, the
// network failed), and the acceptance that named only the client id.
bool answer_in_doubt(const Json& code);

// One order's fill as the leg records it: the fill and its price, and whether
// the fee was estimated from the fee ratio rather than reported.
struct LegFill {
  order_base::OrderFill fill;
  Json price = 0;
  bool is_fee_cal = false;
  // {"price", "sheet", "amount", "use", "fee", "rebate", "is_fee_cal"}.
  Json to_json() const;
};

// The balance and position figures the leg reads.
enum class Figure { coin_free, currency_free, coin_total, currency_total, free, long_free_position, short_free_position };

// One figure read from `dao`, either generation's object (their readers
// share the names; `interval` as the object takes it).
template <class Dao, class Interval>
asio::awaitable<Json> read_figure(Dao& dao, Figure figure, bool is_update, Interval interval) {
  using Reader = asio::awaitable<Json> (Dao::*)(bool, Interval);
  // In the order of Figure.
  static constexpr Reader READERS[] = {&Dao::get_coin_free_balance,    &Dao::get_currency_free_balance,
                                       &Dao::get_coin_total_balance,   &Dao::get_currency_total_balance,
                                       &Dao::get_free_balance,         &Dao::get_long_free_position,
                                       &Dao::get_short_free_position};
  const Reader reader = READERS[static_cast<std::size_t>(figure)];
  co_return co_await (dao.*reader)(is_update, interval);
}

// The order operations of a data-access object that keeps its own (the
// first generation's): each empty member leaves its operation to the order
// object's data-access object as every order object asks it.
struct OrderAccess {
  // One placement of the intent at `price` as given (see LegPolicy::place_intent).
  std::function<asio::awaitable<ReturnCodeResult<PlacementResult>>(Json price, Json sheet, bool is_bid, bool is_close,
                                                                    bool is_maker, std::string price_type)>
      place;
  std::function<asio::awaitable<std::optional<Order>>(Json order_id, bool is_send)> read;
  std::function<asio::awaitable<std::optional<Order>>(std::string client_id, bool is_send)> read_by_client_id;
  std::function<asio::awaitable<void>(Json order_id, bool is_send)> cancel;
  // One balance or position figure (none: not to be had).
  std::function<asio::awaitable<Json>(Figure figure, bool is_update, std::optional<std::int64_t> interval)> figure;
};

class LegPolicy {
 public:
  // `leg` is the order object this policy is part of.
  explicit LegPolicy(OrderBase& leg) : leg_(leg) {}
  virtual ~LegPolicy() = default;
  LegPolicy(const LegPolicy&) = delete;
  LegPolicy& operator=(const LegPolicy&) = delete;

  // ---- fields -------------------------------------------------------------------
  // The leg's role in its hedge: the primary leg holds the spread limits as
  // they are, the other one mirrored.
  bool is_primary = true;
  // The spread ratios of the hedge (none: not known yet).
  std::optional<double> high_open_ratio;
  std::optional<double> high_close_ratio;
  std::optional<double> low_open_ratio;
  std::optional<double> low_close_ratio;
  int ratio_precision = 8;
  // The host's API generation of the pair's market; set by each parse.
  std::string api_version;
  // An opening is sized by its coin amount only (else by its quote value only).
  bool is_equal_amount = true;
  // How many price steps a taker price may reach past the best price.
  int book_number = 5;
  // A fee measured from the balance change counts only below this ratio.
  double max_fee = 0.002;
  // Total coin and currency before an opening spot order (none: no snapshot).
  Json coin_now = nullptr;
  Json currency_now = nullptr;
  bool is_cal_fee = true;
  // The owner's error mark, set when an order of the leg ends in an error; empty: none.
  std::function<void()> error_mark;
  // The data-access object's largest free sizes {"availBuy", "availSell",
  // "usable"} (forced with is_update) and one coin's largest withdrawal
  // {"maxWithdraw"}; the factory binds them to the first-generation
  // data-access object. Empty: none to be had.
  std::function<asio::awaitable<Json>(bool is_update)> max_free_size;
  std::function<asio::awaitable<Json>(std::string coin)> max_withdraw;
  OrderAccess access;

  // ---- configuration -----------------------------------------------------------
  // After each parse of the pair record: the API generation of its market,
  // kept when the record names none.
  void parse_policy_conf();

  // ---- prices ----------------------------------------------------------------------
  // From the opposite best price (the ask for a buy; `old_price` without one):
  // a maker rests one step inside it (a buy snapped down, a sell up), a market
  // or out-of-limit order takes it as it is, a taker goes no further than
  // book_number steps past it nor past the taker slip.
  Json get_price(Json old_price, bool is_bid, bool is_maker, bool is_market = false,
                 bool out_of_limit = false) const;
  // The same by the price types of the order loops ("maker", "market", else a taker).
  Json price_of_type(Json old_price, bool is_bid, const std::string& price_type) const;
  // The data-access object's price bounds are never set: every price passes.
  void check_bid_price(const Json&) const {}
  void check_ask_price(const Json&) const {}

  // ---- checks ------------------------------------------------------------------------
  // Raises LogException ("ratioLow" / "ratioHigh") when the spread ratio the
  // leg holds for its role, side and intent is past `cancel_ratio`; a ratio
  // of none always fails.
  void check_ratio(double cancel_ratio, bool is_bid, bool is_close) const;
  // The least size a closing order may have at the best bid (with
  // is_now_price and a bid, else at `price`): the minimum value with a tenth
  // to spare, rounded up, at least the minimum size.
  lib::decimal_util::Value get_close_min_sheet(const lib::decimal_util::Value& price, bool is_now_price = true) const;

  // ---- balances ------------------------------------------------------------------
  // The spot free currency (a buy's) and coin (a sell's): on OKX, what the
  // largest free sizes allow when the order may borrow, else the account's free figure.
  asio::awaitable<Json> currency_free(bool is_update, std::optional<std::int64_t> balance_interval, bool auto_borrow);
  asio::awaitable<Json> coin_free(bool is_update, std::optional<std::int64_t> balance_interval, bool auto_borrow);
  // What a closing may take: the free coin (a sell) or currency (a buy) as
  // held on spot, the free long or short position on a contract.
  asio::awaitable<Json> get_close_long_balance(bool is_update = false,
                                               std::optional<std::int64_t> balance_interval = std::nullopt);
  asio::awaitable<Json> get_close_short_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt);
  // A contract's free margin for an opening of that side: on OKX, and on
  // Binance when the record says it is usable, the largest free size (in
  // the coin on a coin-margined Binance pair, converted at `price`); else
  // the account's free figure. None on spot.
  asio::awaitable<Json> margin_of(bool is_update, std::optional<std::int64_t> balance_interval, bool is_bid,
                                  lib::decimal_util::Value price);
  // The largest order the free balance allows, rounded down: spot from the
  // free currency or coin (borrowing only for an opening), a contract's
  // closing from the free position, its opening from the free margin times the leverage.
  asio::awaitable<lib::decimal_util::Value> max_free_sheet(lib::decimal_util::Value price, bool is_bid, bool is_close,
                                                           bool is_update);
  // The most of `coin` that may be withdrawn (none: the margin asset on a contract).
  asio::awaitable<Json> get_max_withdraw(Json coin = nullptr);

  // ---- placing --------------------------------------------------------------------
  // The data-access verb of the intent, at `price` as given: maker wins,
  // then "market", everything else a taker limit order; a buy closes the
  // short, a sell the long.
  asio::awaitable<ReturnCodeResult<PlacementResult>> place_intent(Json price, Json sheet, bool is_bid, bool is_close,
                                                                  bool is_maker, std::string price_type);
  // One placement of the order loop, after its host line (`caption`: the
  // leg's prefix): an answer with the order's id is placed; one with only
  // the client id is looked up by it; one whose answer was lost (see
  // answer_in_doubt) and cannot be found is unknown, never refused, so that
  // nothing is placed in its stead.
  asio::awaitable<PlacementOutcome> place_leg_order(Json price, Json sheet, std::string price_type, bool is_bid,
                                                    bool is_close, std::string caption);
  // The same placement and resolution without the host line.
  asio::awaitable<PlacementOutcome> place_unannounced(Json price, Json sheet, std::string price_type, bool is_bid,
                                                      bool is_close);

  // ---- fills and fees ------------------------------------------------------------
  // The fill of `order` (priced at its average, else its price, else
  // `price`), its fee estimated from `fee_ratio` where the exchange reported none.
  LegFill fill_of(const std::optional<Order>& order, std::optional<double> fee_ratio, Json price, bool is_bid) const;
  // The fee ratio of an order by its role.
  std::optional<double> fee_ratio_of(bool is_maker, bool is_close) const;
  // Before an opening spot order: the total coin and currency; a contract leg keeps none.
  asio::awaitable<void> init_balance();
  // After the order: `summary` with the fee measured from the balance change
  // where it can be ("is_fee_for_balance" says whether it was); the snapshot is cleared.
  asio::awaitable<Json> cal_order(Json summary, bool is_bid, bool is_close);
  // The fee of one fill record of the exchange: {"fee", "rebate"}.
  Json cal_fee_by_trade(const Json& trade) const;

  // ---- reporting ----------------------------------------------------------------------
  // The host line of an order whose state cannot be told.
  void send_order_state_unknown() const;
  // The host line of a finished order.
  void print_order(const Order& order) { leg_.send_order_details(order); }
  // Cancels the order after its host line (with its price) and follows it
  // until it has finished, the leg stops or the cancel's bound has passed.
  asio::awaitable<std::optional<Order>> cancel_print_order(Json order_id, Json price);
  // The exchange id of `order`: its own, else as its client id finds it
  // (retry_max_number repeats); none when neither tells.
  asio::awaitable<Json> client_order_id(std::optional<Order> order);

 protected:
  bool is_spot() const;
  // One figure, from the data-access object's own reads where it keeps them.
  asio::awaitable<Json> read(Figure figure, bool is_update = false,
                             std::optional<std::int64_t> balance_interval = std::nullopt);
  // The record max_free_size gives; none without one.
  asio::awaitable<Json> free_sizes(bool is_update);
  // The free currency (is_bid) or coin of a spot leg.
  asio::awaitable<Json> spot_free(bool is_bid, bool is_update, std::optional<std::int64_t> balance_interval,
                                  bool auto_borrow);
  OrderBase& leg_;
};

// The policy of an order object built as a first-generation leg;
// std::logic_error for any other object.
LegPolicy& of(OrderBase& order);

}  // namespace dao_v2::common::leg_policy
