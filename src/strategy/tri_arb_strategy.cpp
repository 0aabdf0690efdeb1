#include "strategy/tri_arb_strategy.h"

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <stdexcept>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/constant_config.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"
#include "lib/value_text.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"

namespace strategy::tri_arb_strategy {

namespace {

using empt_strategy_v1::is_contract;
using empt_strategy_v1::lowered_text;
using empt_strategy_v1::value_of;

const std::string& text_field(const Json& record, const char* key) {
  const auto found = record.is_object() ? record.find(key) : record.end();
  if (!record.is_object() || found == record.end() || !found->is_string()) {
    throw std::invalid_argument(std::string("pair configuration has no text ") + key);
  }
  return found->get_ref<const std::string&>();
}

bool valid_side(const Json& side) {
  return side == std::string(conf::constant_config::SIDE_BID) || side == std::string(conf::constant_config::SIDE_ASK);
}

constexpr const char* LEGS[] = {"primary", "secondary", "tertiary"};

// The coins that decide the arrangement, read in this order.
struct TriangleCoins {
  const std::string& primary_coin;
  const std::string& primary_currency;
  const std::string& secondary_coin;
  const std::string& tertiary_coin;
};

struct TriangleRule {
  bool (*when)(const TriangleCoins&);
  std::string_view class_name;
};
// First matching row wins: the spot pair's coin is settled by one contract and
// its quote currency by the other, in either order.
constexpr std::array<TriangleRule, 2> TRIANGLE_RULES{{
    {[](const TriangleCoins& c) {
       return c.primary_coin == c.secondary_coin && c.primary_currency == c.tertiary_coin;
     },
     SPOT_FUTURE_TRI_ARB},
    {[](const TriangleCoins& c) {
       return c.primary_coin == c.tertiary_coin && c.primary_currency == c.secondary_coin;
     },
     SPOT_FUTURE_TRI_ARB},
}};

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  base_strategy_link::add_kind<dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb::SpotFutureTriArb>(
      registry, std::string(SPOT_FUTURE_TRI_ARB));
}

bool types_supported(const Json& primary, const Json& secondary, const Json& tertiary) {
  const std::string p_type = lowered_text(primary, "type");
  const std::string s_type = lowered_text(secondary, "type");
  const std::string t_type = lowered_text(tertiary, "type");
  return p_type == "spot" && is_contract(s_type) && is_contract(t_type);
}

std::optional<std::string> choose_class(const Json& primary, const Json& secondary, const Json& tertiary) {
  const std::string& p_coin = text_field(primary, "coin");
  const std::string& p_currency = text_field(primary, "currency");
  const std::string& s_coin = text_field(secondary, "coin");
  const std::string& t_coin = text_field(tertiary, "coin");
  const TriangleCoins coins{p_coin, p_currency, s_coin, t_coin};
  for (const TriangleRule& rule : TRIANGLE_RULES) {
    if (rule.when(coins)) return std::string(rule.class_name);
  }
  return std::nullopt;
}

bool coins_form_triangle(const Json& primary, const Json& secondary, const Json& tertiary) {
  return choose_class(primary, secondary, tertiary).has_value();
}

TriArbStrategy::TriArbStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_, std::string strategy_type_,
                               Json params_, const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> TriArbStrategy::prepare(bool) {
  Json legs[3];
  for (int i = 0; i < 3; ++i) legs[i] = value_of(params, LEGS[i]);
  for (int i = 0; i < 3; ++i) {
    if (legs[i].is_null()) param_error(LEGS[i]);
  }
  for (const char* key : {"identifier", "side"}) {
    Json values[3];
    for (int i = 0; i < 3; ++i) {
      if (!legs[i].is_object()) throw std::invalid_argument(std::string("leg is no map: ") + LEGS[i]);
      values[i] = value_of(legs[i], key);
    }
    for (int i = 0; i < 3; ++i) {
      const bool bad = std::string(key) == "side" ? !valid_side(values[i]) : values[i].is_null();
      if (bad) param_error(std::string(LEGS[i]) + "." + key);
    }
  }

  Json identifiers[3];
  Json records[3];
  for (int i = 0; i < 3; ++i) {
    identifiers[i] = value_of(legs[i], "identifier");
    records[i] = co_await pair_config(lib::value_text::str(identifiers[i]));
  }
  for (int i = 0; i < 3; ++i) {
    if (records[i].is_null()) throw empt_strategy_v1::trading_conf_error(identifiers[i]);
  }
  if (!types_supported(records[0], records[1], records[2])) throw empt_strategy_v1::strategy_not_support();
  // Legs whose coins close no triangle would run nothing: the host is told the legs are wrong.
  const std::optional<std::string> class_name = choose_class(records[0], records[1], records[2]);
  if (!class_name) param_error("identifier");
  co_await build_implementation(*class_name);
}

asio::awaitable<bool> TriArbStrategy::check_strategy() {
  auto self = shared_from_this();
  if (strategy) co_return true;
  if (init_in_flight_) {
    auto waiting = init_in_flight_;
    boost::system::error_code ignored;
    co_await waiting->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return strategy != nullptr;
  }
  auto executor = co_await asio::this_coro::executor;
  auto in_flight = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  init_in_flight_ = in_flight;
  std::exception_ptr error;
  try {
    co_await init(false);
  } catch (...) {
    error = std::current_exception();
  }
  init_in_flight_.reset();
  in_flight->cancel();
  if (error) std::rethrow_exception(error);
  co_return strategy != nullptr;
}

asio::awaitable<void> TriArbStrategy::handler_other(Json) {
  auto self = shared_from_this();
  if (!co_await check_strategy()) co_return;
  throw impl_registry::not_support_method();
}

}  // namespace strategy::tri_arb_strategy
