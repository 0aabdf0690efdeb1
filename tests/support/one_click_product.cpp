#include "support/one_click_product.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "dao_v2/strategy/common/multi_leg/leg_sizing.h"
#include "lib/number_util.h"
#include "strategy/auto_one_strategy.h"
#include "strategy/impl_registry.h"
#include "strategy/one_click_entry.h"
#include "support/engine_test_strategies.h"

namespace support::one_click_product {

namespace {

namespace common = dao_v2::strategy::common;
namespace auto_one = strategy::auto_one_strategy;
namespace impl_registry = strategy::impl_registry;
using common::one_click_hedge::LegFigures;
using lib::number_util::plain_round;

double number_of(const Json& response, const char* key) {
  if (!response.is_object()) return 0;
  return lib::number_util::get_number(response.value(key, Json(nullptr))).value_or(0);
}

// A size of the sizing, as the leg verbs take it (null when none).
Json size_of(const lib::decimal_util::Value& value) {
  const std::optional<double> number = lib::decimal_util::finite_double(value);
  return number ? Json(*number) : Json(nullptr);
}

Json positive_or_null(double value) { return value > 0 ? Json(value) : Json(nullptr); }

}  // namespace

OneStepProduct::OneStepProduct(Json params_, std::weak_ptr<StrategyMaster> master_, std::string_view market)
    : FirstGenOneClick(std::move(params_), std::move(master_), market) {}

asio::awaitable<void> OneStepProduct::init(bool is_continue) {
  const auto self = shared_from_this();
  co_await FirstGenOneClick::init(is_continue);
  if (primary_figures.currency_init > 0 || secondary_figures.currency_init > 0) co_return;
  const double half = plain_round(total_open_trade / 2, assets_precision);
  for (LegFigures* f : {&primary_figures, &secondary_figures}) {
    f->currency_init = half;
    f->currency_now = half;
  }
  if (!params.is_object() || !params.contains("version")) version = "v2";
  if (!create_time || *create_time <= 0) create_time = core.clocks.wall_ms();
}

// ---- the hooks

asio::awaitable<void> OneStepProduct::_open_high(Decision decision) { return act(decision, true); }
asio::awaitable<void> OneStepProduct::_close_high(Decision decision) { return act(decision, false); }
asio::awaitable<void> OneStepProduct::_open_low(Decision decision) { return act(decision, true); }
asio::awaitable<void> OneStepProduct::_close_low(Decision decision) { return act(decision, false); }

asio::awaitable<void> OneStepProduct::act(Decision decision, bool is_open) {
  // High sells the primary leg (the perpetual) at the decision's primary price, low the secondary.
  const bool sells_primary = decision.operation == common::hedging_base::Operation::open_high ||
                             decision.operation == common::hedging_base::Operation::close_high;
  HedgeLeg& seller = sells_primary ? primary : secondary;
  HedgeLeg& buyer = sells_primary ? secondary : primary;
  const double seller_price = sells_primary ? decision.primary_price : decision.secondary_price;
  const double buyer_price = sells_primary ? decision.secondary_price : decision.primary_price;
  if (is_open) {
    co_await open_step(decision, seller, buyer, seller_price, buyer_price);
  } else {
    co_await close_step(decision, seller, buyer, seller_price, buyer_price);
  }
}

bool OneStepProduct::holds_position() const {
  return primary_figures.open_sheet > 0 || secondary_figures.open_sheet > 0;
}

asio::awaitable<void> OneStepProduct::open_step(Decision decision, HedgeLeg& seller, HedgeLeg& buyer,
                                                double seller_price, double buyer_price) {
  const auto self = shared_from_this();
  // One step only: a hedge that holds its position opens no more.
  if (holds_position() || !open_trade) co_return;
  send_for_condition(decision);
  common::leg_sizing::LegSizingRequest request;
  request.primary_trade = *open_trade;
  request.is_equal_amount = true;
  const common::leg_sizing::LegSizingResult sizes = get_equal_data(seller.order, buyer.order, seller_price, buyer_price, request);
  const Json amount = size_of(sizes.amount);
  const Json seller_sheet = size_of(sizes.primary_sheet);
  const Json buyer_sheet = size_of(sizes.secondary_sheet);
  if (amount.is_null()) co_return;
  co_await phase([&]() -> asio::awaitable<void> {
    const Json sold = co_await leg_orders.one_taker_open_short(seller.order, Json(seller_price), amount, nullptr,
                                                               seller_sheet, decision.cancel_ratio);
    book(seller, sold, true);
    const Json sold_amount = positive_or_null(number_of(sold, "amount"));
    if (sold_amount.is_null()) co_return;
    const Json bought =
        co_await leg_orders.two_taker_open_long(buyer.order, Json(buyer_price), sold_amount, nullptr, buyer_sheet);
    book(buyer, bought, true);
  });
}

asio::awaitable<void> OneStepProduct::close_step(Decision decision, HedgeLeg& seller, HedgeLeg& buyer,
                                                 double seller_price, double buyer_price) {
  const auto self = shared_from_this();
  if (!holds_position()) co_return;
  send_for_condition(decision);
  const LegFigures& short_leg = figures(seller);
  const LegFigures& long_leg = figures(buyer);
  const Json short_amount = positive_or_null(short_leg.open_coin);
  const Json short_sheet = positive_or_null(short_leg.open_sheet);
  // The coins the buying leg holds: a fee paid in the coin came out of what it bought.
  const Json long_amount = positive_or_null(long_leg.open_coin + std::min(0.0, long_leg.open_coin_fee));
  const Json long_sheet = positive_or_null(long_leg.open_sheet);
  co_await phase([&]() -> asio::awaitable<void> {
    if (!short_sheet.is_null()) {
      const Json bought = co_await leg_orders.one_taker_close_short(seller.order, Json(seller_price), short_amount,
                                                                    nullptr, short_sheet, decision.cancel_ratio);
      book(seller, bought, false);
    }
    if (long_sheet.is_null()) co_return;
    const Json sold =
        co_await leg_orders.two_taker_close_long(buyer.order, Json(buyer_price), long_amount, nullptr, nullptr, true);
    book(buyer, sold, false);
  });
}

asio::awaitable<void> OneStepProduct::phase(std::function<asio::awaitable<void>()> legs) {
  const auto self = shared_from_this();
  co_await send_create_start();
  std::exception_ptr failure;
  try {
    co_await legs();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  co_await send_info();
}

void OneStepProduct::book(HedgeLeg& leg, const Json& response, bool is_open) {
  const double sheet = number_of(response, "sheet");
  if (!(sheet > 0)) return;
  LegFigures& f = figures(leg);
  const double amount = number_of(response, "amount");
  const double price = number_of(response, "price");
  if (is_open) {
    f.open_sheet = plain_round(f.open_sheet + sheet, amount_precision);
    f.open_coin = plain_round(f.open_coin + amount, amount_precision);
    f.open_currency = plain_round(f.open_currency + amount * price, assets_precision);
    f.open_price = f.open_coin > 0 ? plain_round(f.open_currency / f.open_coin, assets_precision) : price;
    open_finish(response, leg.identifier, leg.order);
  } else {
    f.close_coin = plain_round(f.close_coin + amount, amount_precision);
    f.close_currency = plain_round(f.close_currency + amount * price, assets_precision);
    f.close_price = price;
    // The step closes the whole position; what the pair's steps cannot sell stays on the account.
    f.open_sheet = f.open_coin = f.open_currency = f.open_price = 0;
    close_finish(response, leg.identifier, leg.order);
  }
  book_leg_fees(leg, response, !leg.is_swap());
}

asio::awaitable<std::optional<bool>> OneStepProduct::check_positions() {
  const double held = std::max(primary_figures.open_coin, secondary_figures.open_coin);
  const double gap = std::abs(primary_figures.open_coin - secondary_figures.open_coin);
  co_return gap <= held * auto_balance_ratio;
}

std::pair<double, double> OneStepProduct::get_now_currency_and_net_income() const {
  const double now = plain_round(primary_figures.currency_now + secondary_figures.currency_now, assets_precision);
  const double invested = primary_figures.currency_init + secondary_figures.currency_init;
  return {now, plain_round(now - invested, assets_precision)};
}

// ---- the registration

void register_classes() {
  using Hedge = strategy::one_click_entry::AutoHedgeOf<OneStepProduct>;
  auto& classes = impl_registry::registry();
  // The engine's own classes of these names, as registered, serve every other creation.
  auto own = std::make_shared<impl_registry::ImplRegistry>();
  auto_one::register_classes(*own);
  auto mine = std::make_shared<impl_registry::ImplRegistry>();
  const std::pair<std::string_view, std::string_view> names[] = {
      {auto_one::BINANCE_SPOT_SWAP_USDT, auto_one::BINANCE_MARKET},
      {auto_one::OKEX_SPOT_SWAP_USDT, auto_one::OKEX_MARKET},
  };
  for (const auto& [class_name, market_name] : names) {
    const std::string name(class_name);
    const std::string market(market_name);
    mine->add_class<Hedge>(name, [market](const impl_registry::ConstructionArgs& args) {
      return std::make_shared<Hedge>(args.params, args.strategy_master(), market);
    });
    classes.add(
        name,
        [own, mine, name](const impl_registry::ConstructionArgs& args) -> impl_registry::ImplementationPtr {
          const std::string key(engine_test_strategies::BEHAVIOUR_KEY);
          const bool asks = args.params.is_object() && args.params.value(key, Json()) == ONE_STEP;
          return asks ? mine->construct(name, args) : own->construct(name, args);
        },
        [own, mine, name](strategy::strategy_base::StrategyContract& object,
                          strategy::strategy_base::ChannelPtr channel) {
          if (dynamic_cast<Hedge*>(&object) != nullptr) {
            mine->bind_channel(name, object, std::move(channel));
          } else {
            own->bind_channel(name, object, std::move(channel));
          }
        });
  }
}

}  // namespace support::one_click_product
