// Construction, init, the legs, the start and its account checks, the
// spread pass's extras and the live reset of the first-generation hedges.
#include "dao_v2/strategy/common/hedge/first_gen_hedge.h"

#include <cctype>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/function_until.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::first_gen_hedge {

namespace {

using runtime::run_steps::Step;
using runtime::run_steps::Steps;

bool is_contract(const OrderPtr& order) { return order->trade_type == "future" || order->trade_type == "swap"; }

bool on_exchange(const OrderPtr& order, const char* name) { return order->market_type == Json(name); }

Json process_error_params(const std::string& message) {
  return Json{{"log_key", "processError"}, {"log_type", "processError"}, {"params", Json{{"error", message}}}};
}

}  // namespace

FirstGenHedge::FirstGenHedge(Json params_, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master_,
                             Json spot_currency_)
    : HedgingBase(std::move(params_), std::move(master_), std::move(spot_currency_)) {
  // Set after the engine's constructor, so these values replace its own. The interval is also the
  // length of the pause that start_steps adds.
  check_stop_interval = FIRST_GEN_CHECK_STOP_INTERVAL;
  long_no_open_key = std::string(conf::log_key::LONG_NO_OPEN);
  long_no_open_log = std::string(FIRST_GEN_LONG_NO_OPEN_LOG);
  position_zero_stops = true;
}

// ---- init and the legs ----

asio::awaitable<void> FirstGenHedge::init(bool is_continue) {
  co_await HedgingBase::init(is_continue);
  // A closing run starts with the flag unset, and ready_to_evaluate holds the evaluation back
  // until it is set.
  is_init_open_price = open;
}

asio::awaitable<OrderPtr> FirstGenHedge::create_leg_order(HedgeLeg& leg, std::string identifier) {
  return first_gen_legs::make_leg(*this, leg, std::move(identifier), dao_source);
}

first_gen_leg_order::LegOrderOwner FirstGenHedge::leg_order_owner() {
  // The hooks hold a weak pointer, so leg orders that outlive the hedge neither keep it alive nor
  // reach a dead object: each hook locks it first and handles null. The hedge must already be
  // owned by a shared pointer here, which rules out a call from the constructor.
  std::weak_ptr<HedgingBase> weak = weak_from_this();
  const auto hedge_of = [weak] { return std::static_pointer_cast<FirstGenHedge>(weak.lock()); };
  first_gen_leg_order::LegOrderOwner owner;
  owner.loop = leg_owner();
  owner.loop.unknown = [hedge_of] {
    if (const auto hedge = hedge_of()) hedge->order_trade_state = true;
  };
  // The phase decides the figure re-checked, whatever the leg's own intent.
  owner.check_ratio = [hedge_of](const OrderPtr& one_order, double cancel_ratio, bool) {
    const auto hedge = hedge_of();
    if (!hedge) return;
    // Read at the moment of the check, so a leg order that has been running for a while is judged
    // by the current ratios.
    const first_gen_leg_order::SpreadFigures figures{hedge->high_open_ratio, hedge->high_close_ratio,
                                                     hedge->low_open_ratio, hedge->low_close_ratio};
    first_gen_leg_order::regress_check(figures, hedge->high, hedge->low, !hedge->open, cancel_ratio,
                                       dao_v2::common::leg_policy::of(*one_order).ratio_precision);
  };
  owner.is_equal_amount = [hedge_of] {
    const auto hedge = hedge_of();
    return !hedge || hedge->is_equal_amount;
  };
  return owner;
}

first_gen_leg_order::FirstGenLegOrders FirstGenHedge::leg_orders(first_gen_leg_order::LegOrderStyle style) {
  return first_gen_leg_order::FirstGenLegOrders(style, leg_order_owner());
}

bool FirstGenHedge::use_real_open_prices(const DirectionBook& primary_book,
                                         const DirectionBook& secondary_book) const {
  return primary_book.real_open_price.value_or(0) > 0 && secondary_book.real_open_price.value_or(0) > 0;
}

std::vector<spread_engine::FundLeg> FirstGenHedge::fund_legs() {
  return first_gen_legs::fund_reads(HedgingBase::fund_legs());
}

// ---- the live reset ----

asio::awaitable<void> FirstGenHedge::reset_conf(Json reset) {
  if (reset.is_object()) {
    const auto it = reset.find("number");
    // A missing count is checked as null. A refusal drops the whole reset, not just the count.
    if (number_refused(it == reset.end() ? Json(nullptr) : *it)) co_return;
  }
  co_await HedgingBase::reset_conf(std::move(reset));
}

// ---- the start ----

asio::awaitable<void> FirstGenHedge::start_run(Json start_params) {
  // Only while no run is up: a second start during a live run must not clear its unknown-outcome
  // mark or free its lock.
  if (!core.run_state) {
    order_trade_state = false;
    // The lock a failed hook kept ended that run, not this one.
    if (lock_kept) {
      lock_kept = false;
      if (order_locked()) unlock_for_order();
    }
  }
  co_await HedgingBase::start_run(std::move(start_params));
}

// Moves the engine's steps over in their order and slips one more in behind "start" and one behind
// "answer the start". The match is by name: if the engine renames one, its extra step silently
// drops out. The lambdas hold raw pointers, so the hedge and the run must outlive the steps.
Steps FirstGenHedge::start_steps(HedgeRun& run) {
  FirstGenHedge* h = this;
  HedgeRun* r = &run;
  Steps steps = HedgingBase::start_steps(run);
  Steps out;
  for (Step& step : steps) {
    const std::string_view name = step.name;
    out.push_back(std::move(step));
    if (name == "start") {
      out.push_back(Step{"pause", [h]() -> asio::awaitable<void> { co_await h->core.sleep(h->check_stop_interval); }});
    } else if (name == "answer the start") {
      out.push_back(Step{"account checks", [h, r]() -> asio::awaitable<void> {
                           // The run may have been stopped during the pause; its accounts are then
                           // not asked.
                           if (!h->core.run_state) co_return;
                           if (co_await h->init_set()) co_return;
                           // The start has been answered by now, so a refusal shows as the end of
                           // the run, with the reason init_set left in stop_params.
                           r->ready = false;
                           h->core.run_state = false;
                         }});
    }
  }
  return out;
}

Steps FirstGenHedge::wind_down_steps(HedgeRun& run) {
  FirstGenHedge* h = this;
  Steps steps = HedgingBase::wind_down_steps(run);
  steps.push_back(Step{"verdict", [h]() -> asio::awaitable<void> {
                         // The loop left on the error mark while the run was up: the run
                         // ends, as a stop of the hedge's own with a reason, instead of
                         // draining for as long as its other processes would run.
                         if (h->process_error && !h->stop_by_self) {
                           h->core.run_state = false;
                           h->stop_by_self = true;
                           // A reason already recorded is kept.
                           if (h->stop_params.empty()) h->stop_params = process_error_params(std::string());
                         }
                         co_return;
                       }});
  return steps;
}

// Walks a table of legs and exchanges, stops at the first refusal and turns an error into a
// refusal with its message as the reason. For a binance swap as primary and an okex future as
// secondary, the okex check of the secondary runs first, then the binance check of the primary. A
// spot leg is skipped.
asio::awaitable<bool> FirstGenHedge::init_set() {
  const auto self = shared_from_this();
  // Cleared so that a reason from an earlier run is not taken for this one's; the verdict step
  // tests whether it is empty.
  stop_params = Json::object();
  std::string message;
  try {
    using Check = asio::awaitable<bool> (*)(std::shared_ptr<lib::function_until::PositionModeReader>,
                                            std::shared_ptr<lib::function_until::OrderLogSender>, Json*);
    struct Row {
      HedgeLeg* leg;
      const char* exchange;
      Check check;
    };
    const Row rows[] = {{&primary, "okex", &lib::function_until::check_okex_account_mode},
                        {&secondary, "okex", &lib::function_until::check_okex_account_mode},
                        {&primary, "binance", &lib::function_until::get_binance_position_mode},
                        {&secondary, "binance", &lib::function_until::get_binance_position_mode}};
    for (const Row& row : rows) {
      const OrderPtr order = row.leg->order;
      if (!on_exchange(order, row.exchange) || !is_contract(order)) continue;
      first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(*row.leg);
      // Caught below, so a contract leg for which dao_of gives nothing refuses the start instead
      // of trading unchecked.
      if (!dao) throw std::runtime_error(row.leg->role + " has no position-mode read");
      const auto reader = std::make_shared<first_gen_legs::LegModeReader>(std::move(dao));
      const auto sender = std::make_shared<first_gen_legs::LegLogSender>(order);
      if (!co_await row.check(reader, sender, &stop_params)) co_return false;
    }
    co_return true;
  } catch (...) {
    // A cancellation has to travel on to the caller; swallowed here, it would be reported as an
    // account error.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    message = lib::exception_util::get_msg(std::current_exception());
  }
  log(Json("processError"), "processError", Json{{"error", message}},
      lib::pyformat(hedging_base::INNER_ERROR_LOG, message));
  stop_params = process_error_params(message);
  co_return false;
}

// ---- the spread pass ----

void FirstGenHedge::check_ratio_pass(bool& is_depth_timeout) {
  HedgingBase::check_ratio_pass(is_depth_timeout);
  // The legs' own spread checks read the engine's figures.
  first_gen_legs::copy_ratios(*this);
}

bool FirstGenHedge::ready_to_evaluate(const PassPrices& prices) {
  // check_init_open_price does not set the flag itself, it only calls init_sheet, so the flag is
  // read again afterwards. While it is false, each call tries again with that pass's prices.
  if (!is_init_open_price) check_init_open_price(prices);
  return is_init_open_price;
}

void FirstGenHedge::check_init_open_price(const PassPrices& prices) {
  if (!close || (!high && !low)) return;
  DirectionBook& primary_book = primary.book(high);
  DirectionBook& secondary_book = secondary.book(high);
  // The prices the position opened at: high sold the primary at its bid and bought the secondary at its ask.
  const auto fill = [](std::optional<double>& price, double from_book) {
    if (price.value_or(0) == 0) price = from_book;
  };
  // A price already set is kept, and a 0 from the books can be filled on a later pass. Closing a
  // high position with a primary bid of 100 and a secondary ask of 99 sets 100 and 99; a low one
  // takes the primary ask and the secondary bid.
  fill(primary_book.use_open_price, high ? prices.primary_bid_price : prices.primary_ask_price);
  fill(secondary_book.use_open_price, high ? prices.secondary_ask_price : prices.secondary_bid_price);
  if (primary_book.use_open_price.value_or(0) != 0 && secondary_book.use_open_price.value_or(0) != 0) init_sheet();
}

void FirstGenHedge::leg_finished() { hand_off(send_info(), "send info"); }

// ---- the opened warning ----

namespace {

std::string cased(const Json& value, int (*to)(int)) {
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  // The cast to unsigned char is needed: tolower and toupper are undefined for the negative values
  // a plain char can hold, as in non-ASCII text.
  for (char& c : text) c = static_cast<char>(to(static_cast<unsigned char>(c)));
  return text;
}

// A leg as the warning's cases read it.
struct OpenedShape {
  // The type is held in lower case and the other three in upper case, so the comparisons below do
  // not depend on the host's spelling.
  std::string type, currency, coin, unit;
  double total = 0;
  double side = 1;  // -1 sells, as the host's side says exactly "ask"
  double price = 0;
  double trade = 0;
  double rate = 0;  // a swap's funding rate

  bool is(const char* kind) const { return type == kind; }
  bool contract() const { return is("future") || is("swap"); }
  bool coin_sized() const { return unit == coin; }
  bool currency_sized() const { return unit == currency; }
  // What the position earns in funding: a short earns a positive rate.
  double fund() const { return is("swap") ? -side * trade * rate : 0; }
};

OpenedShape shape_of(const OpenedLeg& leg) {
  OpenedShape shape;
  const Json& conf = leg.conf;
  shape.type = cased(conf.value("type", Json(nullptr)), &::tolower);
  shape.currency = cased(conf.value("currency", Json(nullptr)), &::toupper);
  shape.coin = cased(conf.value("coin", Json(nullptr)), &::toupper);
  shape.unit = cased(conf.value("unit", Json(nullptr)), &::toupper);
  const Json& params = leg.params;
  const std::optional<double> total =
      lib::number_util::get_number(params.is_object() ? params.value("total_trade", Json(nullptr)) : Json(nullptr));
  // A missing total throws, as a 0 in its place would enter the amount unnoticed.
  if (!total) throw std::runtime_error("total_trade");
  shape.total = *total;
  shape.side = params.is_object() && params.value("side", Json(nullptr)) == Json("ask") ? -1 : 1;
  shape.price = leg.price;
  shape.trade = leg.trade;
  if (shape.is("swap")) {
    const std::optional<double> rate = lib::number_util::get_number(conf.value("funding_rate", Json(nullptr)));
    if (!rate) throw std::runtime_error("funding_rate");
    shape.rate = *rate;
  }
  return shape;
}

// The spread an opening of two legs without a swap earns once it closes back.
Json spread_income(const OpenedShape& p, const OpenedShape& s) {
  const auto rate = [](double high, double low) {
    if (low == 0) throw std::runtime_error("division by zero");
    return (high - low) / low;
  };
  // The sold leg's trade times the gap relative to the bought leg's price: primary bought at 100,
  // secondary sold at 101 and a trade of 1000 give 1000 * 1 / 100 = 10.
  if (p.side == 1 && s.side == -1) return s.trade * rate(s.price, p.price);
  if (p.side == -1 && s.side == 1) return p.trade * rate(p.price, s.price);
  // Two legs on the same side have no spread to earn, so the income is text here, not a number.
  return "";
}

}  // namespace

double FirstGenHedge::opened_sheet(const HedgeLeg&, const DirectionBook& book) const { return book.real_open_sheet; }

// Reduces both legs to an OpenedShape, which throws on missing figures before anything is worked
// out, then lets one branch set the income, the amount and the units. Types that match no branch
// leave the amount at 0.
Json FirstGenHedge::opened_data(const OpenedLeg& primary_leg, const OpenedLeg& secondary_leg) const {
  const OpenedShape p = shape_of(primary_leg);
  const OpenedShape s = shape_of(secondary_leg);
  const double sum = p.total + s.total;
  Json income = "";
  double amount = 0;
  std::string currency;
  std::string amount_currency = p.currency;
  // Two legs of one kind: the amount in the primary's coin when both are sized in currency.
  const auto alike = [&] {
    amount = sum;
    currency = p.currency;
    amount_currency = p.currency_sized() && s.currency_sized() ? p.coin : p.currency;
  };
  const bool contracts = p.contract() && s.contract();
  // Has to come first: two swaps, one sized in coin and one in currency, would also match the next
  // branch, which adds the totals without converting either by price.
  if (contracts && ((p.coin_sized() && s.currency_sized()) || (p.currency_sized() && s.coin_sized()))) {
    // The coin-sized leg (`c`) and the currency-sized one (`u`), valued in the coin leg's currency.
    const OpenedShape& c = p.coin_sized() && s.currency_sized() ? p : s;
    const OpenedShape& u = &c == &p ? s : p;
    if (p.is("swap") || s.is("swap")) income = p.fund() + s.fund();
    // A coin-sized total of 1000 and a currency-sized total of 10 at a price of 100 give 1000 + 10
    // * 100 = 2000.
    amount = lib::number_util::plain_round(c.total + u.total * u.price, 8);
    currency = amount_currency = c.currency;
  } else if (p.is("swap") && s.is("swap")) {
    income = p.fund() + s.fund();
    alike();
  } else if (p.is("swap") || s.is("swap")) {
    // The swap leg (`a`) against the other (`b`): the same rules either way round.
    const OpenedShape& a = p.is("swap") ? p : s;
    const OpenedShape& b = p.is("swap") ? s : p;
    income = a.fund();
    currency = a.currency;
    amount = sum;
    if (a.currency_sized() && b.is("future")) {
      amount_currency = a.coin;
    } else if (a.currency_sized() && a.side < 0) {
      // The totals are not added here: a short swap of 10 against a spot leg of 1000 gives 1000,
      // in the spot leg's currency. A long swap falls to the next branch, which keeps the sum, in
      // the other leg's coin.
      amount = b.total;
      amount_currency = b.currency;
    } else if (a.currency_sized()) {
      amount_currency = b.coin;
    } else if (!b.is("future") && a.side > 0) {
      // Reached by a swap not sized in currency. Long against a leg that is no future, it takes
      // that leg's total alone, in its coin; otherwise the sum stands, in the other leg's
      // currency.
      amount = b.total;
      amount_currency = b.coin;
    } else {
      amount_currency = b.currency;
    }
  } else {
    income = spread_income(p, s);
    // Futures of mixed sizing were taken by the first branch, so alike can add these totals
    // directly.
    if (p.is("future") && s.is("future")) {
      alike();
    } else if (p.is("spot") || s.is("spot")) {
      // The spot leg (`a`) against the other (`b`).
      const OpenedShape& a = p.is("spot") ? p : s;
      const OpenedShape& b = p.is("spot") ? s : p;
      const bool buys = a.side > 0;
      // The spot total stands alone when a bought spot meets a currency-sized leg or a sold spot
      // meets one that is not. Spot bought for 1000 against a currency-sized future of 10 gives
      // 1000 in the spot's currency; spot of 10 sold against that future gives 10 + 10 = 20 in its
      // coin.
      amount = b.currency_sized() == buys ? a.total : sum;
      currency = a.currency;
      amount_currency = buys ? a.currency : a.coin;
    }
  }
  return Json{{"income", income}, {"amount", amount}, {"currency", currency}, {"amount_unit", amount_currency}};
}

}  // namespace dao_v2::strategy::common::first_gen_hedge
