// Transfers, withdrawal limits, funding, fees and the account settings of the
// first-generation object: each is its row of the operation table asked
// with one value; only the transfer works out its value first.
#include <optional>
#include <string>
#include <utility>

#include "dao_v2/exchange/first_gen.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::first_gen {

asio::awaitable<bool> FirstGenDao::transfer(Json currency, Json amount, const FirstGenDao* to_dao,
                                            std::optional<std::string> to_identifier, const FirstGenDao* from_dao,
                                            std::optional<std::string> from_identifier, Json* fail_data,
                                            std::optional<bool> is_send) {
  if (!to_identifier && to_dao) to_identifier = to_dao->identifier;
  if (!from_identifier && from_dao) from_identifier = from_dao->identifier;
  bool refused = false;
  if (!to_identifier) {
    to_identifier = identifier;
    // Neither end given: the client would move the funds from this pair to itself.
    refused = !from_identifier;
  } else if (!from_identifier) {
    from_identifier = identifier;
  } else {
    refused = true;
  }
  if (refused || *from_identifier == *to_identifier) {
    // No request, but a transfer that failed before stays dated.
    if (!transfer_state) error_time = lib::time_util::steady_whole_seconds();
    co_return false;
  }
  Json value{{"currency", std::move(currency)},
             {"amount", std::move(amount)},
             {"from", *from_identifier},
             {"to", *to_identifier}};
  base::Outcome<Json> outcome =
      co_await ask_outcome(Kind::transfer, std::move(value), Call{.is_send = is_send, .fail_data = fail_data});
  co_return outcome.ok();
}

asio::awaitable<Json> FirstGenDao::get_max_withdraw(Json coin, std::optional<bool> is_send) {
  return ask(Kind::get_max_withdraw, std::move(coin), Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::get_fund_ratio(std::optional<bool> is_send) {
  return ask(Kind::fund_ratio, nullptr, Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::get_fund_history(Json start_time, std::optional<bool> is_send) {
  return ask(Kind::fund_history, std::move(start_time), Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::get_trade_fee() {
  return unlogged([](Market& m, std::string id, Json) { return m.get_trade_fee(std::move(id)); }, nullptr);
}

asio::awaitable<std::optional<market_cache::TradeFeeRecord>> FirstGenDao::get_trade_fee_detail() {
  const Json reply = co_await get_trade_fee();
  if (!reply.is_object()) co_return std::nullopt;
  co_return market_cache::TradeFeeRecord{reply.value("open_maker", Json(nullptr)),
                                               reply.value("open_taker", Json(nullptr)),
                                               reply.value("close_maker", Json(nullptr)),
                                               reply.value("close_taker", Json(nullptr))};
}

asio::awaitable<Json> FirstGenDao::get_leverage(std::optional<bool> is_send) {
  return ask(Kind::get_leverage, nullptr, Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::adjust_leverage(Json leverage, std::optional<bool> is_send) {
  if (leverage.is_null()) co_return false;
  co_return co_await ask(Kind::adjust_leverage, std::move(leverage), Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::adjust_margin_type_to_isolated(std::optional<bool> is_send) {
  return ask(Kind::adjust_margin_type, "ISOLATED", Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::adjust_margin_type_to_crossed(std::optional<bool> is_send, Json* fail_data) {
  return ask(Kind::adjust_margin_type, "CROSSED", Call{.is_send = is_send, .fail_data = fail_data});
}

asio::awaitable<Json> FirstGenDao::get_margin_mode(std::optional<bool> is_send) {
  return ask(Kind::get_margin_mode, nullptr, Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::get_position_mode(std::optional<bool> is_send, bool return_origin) {
  base::Outcome<Json> outcome = co_await ask_outcome(Kind::get_position_type, nullptr, Call{.is_send = is_send});
  if (!outcome.ok()) co_return false;
  if (return_origin) co_return std::move(*outcome.value);
  co_return true;
}

// The position model goes out as text: "false" one-way, "true" two-way.
asio::awaitable<Json> FirstGenDao::adjust_position_type_to_single(std::optional<bool> is_send) {
  return ask(Kind::adjust_position_type, "false", Call{.is_send = is_send});
}

asio::awaitable<Json> FirstGenDao::adjust_position_type_to_double(std::optional<bool> is_send) {
  return ask(Kind::adjust_position_type, "true", Call{.is_send = is_send});
}

}  // namespace dao_v2::exchange::first_gen
