// The coin margin's funding income and its figures: funding paid in the coin
// is kept as coin until one sale turns it into the quote currency, and the
// record's figures value everything the hedge holds in coin at the spot
// leg's prices.
//
// The sale runs under the order lock, taken without waiting (a held lock
// skips it), and sells only coin that a confirmed move brought to spot: a
// move that never arrived sells nothing, so a sale never reaches the coin
// held against the short.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "dao_v2/strategy/common/one_click/one_click_first_gen_fees.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace {

using one_click_hedge::LegFigures;
using Value = lib::decimal_util::Value;
namespace sum = spot_swap_booking::arithmetic;

std::optional<double> finite_of(const Value& value) { return lib::decimal_util::finite_double(value); }
double number_in(const Json& response, const char* key) {
  return lib::number_util::get_number(response.value(key, Json(nullptr))).value_or(0);
}

// The order lock of one sale, freed however the sale ends.
class SaleLock {
 public:
  explicit SaleLock(SpotSwapHedge& hedge) : hedge_(hedge) {}
  SaleLock(const SaleLock&) = delete;
  SaleLock& operator=(const SaleLock&) = delete;
  ~SaleLock() { hedge_.unlock_for_order(); }

 private:
  SpotSwapHedge& hedge_;
};

}  // namespace

// ---- the sale of the funding coin ----

asio::awaitable<void> SpotSwapHedge::sell_fund_income() {
  const auto self = shared_from_this();
  // A balancing pass reads the swap account's coin without the lock: no coin
  // leaves it meanwhile.
  if (auto_balance || !lock_for_order()) co_return;
  const SaleLock held(*this);
  if (!(fund_income_left_coin > 0) || (!high && !low)) co_return;
  // Worth a sale: twice the spot pair's minimum, and a thousandth of the investment.
  const double min_trade = total_open_trade * 0.001;
  const one_click_hedge::Roles legs = roles();
  const hedging_base::OrderPtr spot = legs.spot.order;
  const std::optional<double> bid = best_of(legs.spot, false);
  if (!bid) co_return;
  const Value price(*bid);
  const std::optional<double> open_min_sheet = finite_of(spot->cal_sheet(price, nullptr, Value(min_trade)));
  const std::optional<double> min_sheet = finite_of(spot->get_min_sheet(price));
  if (!open_min_sheet || !min_sheet) co_return;
  const double threshold = std::max(*min_sheet * min_multiple, *open_min_sheet);
  const double fund_sheet = finite_of(spot->cal_sheet(price, Value(fund_income_left_coin), nullptr, true)).value_or(0);
  if (fund_sheet < threshold) co_return;
  const std::string coin_name = spot->coin_name.value_or("");
  send_sell_fund(fund_income_left_coin, coin_name);
  const double transfer_coin = finite_of(spot->cal_amount(price, Value(fund_sheet), nullptr, true)).value_or(0);
  const std::optional<double> moved = co_await move_coin_to_spot(transfer_coin, 0);
  if (!moved) co_return;
  // Only what the move brought is sold: the spot account's other coin is the hedge's.
  double sheet = fund_sheet;
  if (*moved < transfer_coin) sheet = finite_of(spot->cal_sheet(price, Value(*moved), nullptr, true)).value_or(0);
  if (!(sheet > 0)) co_return;
  const Json sold = co_await leg_orders.two_market_close_long(spot, Json(*bid), nullptr, nullptr, Json(sheet), false,
                                                              true);
  if (!filled(sold)) co_return;
  const one_click_first_gen::FeeBooking fee =
      co_await one_click_first_gen::one_order_finish(spot, sold, true, {}, {amount_precision, assets_precision});
  // The proceeds net of the fee, into the funding income and the spot leg's
  // currency; the coin sold (not the coin offered) off the unsold coin.
  const double use = number_in(sold, "use");
  const int assets = assets_precision;
  fund_income = sum::dec_add(sum::dec_add(fund_income, use, assets), fee.currency, assets);
  LegFigures& spot_figures = legs.spot_figures;
  spot_figures.currency_now = sum::dec_add(sum::dec_add(spot_figures.currency_now, use, assets), fee.currency, assets);
  fund_income_left_coin = sum::dec_sub(fund_income_left_coin, number_in(sold, "amount"), amount_precision);
  hand_off(send_info(), "send info");
}

asio::awaitable<void> SpotSwapHedge::sell_fund_income_thread() {
  if (fund_sale_failed) co_return;
  const auto self = shared_from_this();
  std::optional<std::string> error;
  try {
    co_await sell_fund_income();
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    if (lib::exception_util::is_cancellation(failed)) throw;
    error = lib::exception_util::get_msg(failed);
  }
  // Told once; the periodic sale ends for the run, the funding passes still sell.
  if (!error) co_return;
  fund_sale_failed = true;
  tell_process_error(*error);
}

asio::awaitable<void> SpotSwapHedge::fund_sale_process() {
  fund_sale_failed = false;
  return run_process(
      "sell_fund_income", fund_income_sell_interval, [this] { return sell_fund_income_thread(); },
      fund_income_sell_interval);
}

void SpotSwapHedge::start_processes() {
  FirstGenOneClick::start_processes();
  if (funding.in_coin) hand_off(fund_sale_process(), "sell_fund_income");
}

asio::awaitable<void> SpotSwapHedge::fund_income_pass() {
  const auto self = shared_from_this();
  co_await FirstGenOneClick::fund_income_pass();
  // Funding just booked in the coin may be worth a sale now.
  if (funding.in_coin) co_await sell_fund_income();
}

// ---- the coin margin's figures ----

spot_swap_booking::Places SpotSwapHedge::figure_places() const {
  return {amount_precision, assets_precision, price_precision};
}

std::pair<double, double> SpotSwapHedge::coin_now_currency_and_net_income() const {
  if (const std::optional<FigureLegs> legs = figure_legs()) {
    const spot_swap_booking::OrderUnits swap_units(*legs->swap.order);
    const std::optional<spot_swap_margin::ValueAndIncome> valued = spot_swap_margin::coin_value_and_net_income(
        legs->swap_figures, swap_units, legs->spot_figures, mid_of(legs->swap), mid_of(legs->spot), fee_cost,
        {fund_income, fund_income_left_coin}, figure_places());
    if (valued) {
      now_currency = valued->now_currency;
      net_income = valued->net_income;
    }
  }
  return {now_currency, net_income};
}

double SpotSwapHedge::coin_total_income() const {
  const std::optional<FigureLegs> legs = figure_legs();
  if (!legs) return fund_income;
  return spot_swap_margin::coin_total_income({fund_income, fund_income_left_coin}, best_of(legs->spot, false),
                                             figure_places());
}

double SpotSwapHedge::coin_left_trade() const {
  const std::optional<FigureLegs> legs = figure_legs();
  return legs ? spot_swap_margin::coin_left_trade(legs->spot_figures) : 0;
}

std::optional<double> SpotSwapHedge::get_fund(double fund) const {
  if (margin.equal_amount) return FirstGenOneClick::get_fund(fund);
  const std::optional<FigureLegs> legs = figure_legs();
  if (!legs) return 0;
  return spot_swap_margin::coin_value_at_bid(fund, best_of(legs->spot, false), legs->spot_figures, figure_places());
}

double SpotSwapHedge::get_total_use() const {
  if (margin.equal_amount) return FirstGenOneClick::get_total_use();
  const std::optional<FigureLegs> legs = figure_legs();
  return legs ? spot_swap_margin::coin_total_use(legs->spot_figures) : 0;
}

double SpotSwapHedge::get_income_24H(std::int64_t now_seconds) const {
  // The engine's sum of the day's payments, here in the coin.
  const double paid = FirstGenOneClick::get_income_24H(now_seconds);
  if (margin.equal_amount) return paid;
  const std::optional<FigureLegs> legs = figure_legs();
  if (!legs) return 0;
  return spot_swap_margin::coin_value_at_bid(paid, best_of(legs->spot, false), legs->spot_figures, figure_places());
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
