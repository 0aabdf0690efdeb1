// The position record, the unrealised profit, the signal filter and the
// answer to the user script's request for position data.
#include "dao_v2/strategy/customize/spot_customize.h"

#include <memory>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/customize/spot_customize_figures.h"
#include "lib/number_util.h"
#include "lib/response_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize::spot_customize {

void SpotCustomize::init_default_position() {
  // A resumed strategy keeps whatever record it saved, even one without "long".
  if (positions.is_object() && !positions.empty()) return;
  positions = Json::object();
  positions[LONG] = default_position();
}

Json SpotCustomize::default_position() {
  return Json{{"price", 0}, {"amount", 0},   {"sheet", 0},        {"trade", 0},
              {"balance", 0}, {"coin_fee", 0}, {"currency_fee", 0}, {"ucl", 0}};
}

asio::awaitable<void> SpotCustomize::cal_pnl() {
  if (!last_ticker_price) co_return;
  Json* record = long_record(positions);
  if (!record) co_return;
  (*record)["ucl"] = lib::number_util::plain_round(
      *last_ticker_price * figure(*record, "amount") - figure(*record, "trade"), asset_precision);
}

asio::awaitable<bool> SpotCustomize::check_signal_support(SignalAction signal_conf) {
  co_return signal_conf.key == "enter_long" || signal_conf.key == "exit_long" ||
      signal_conf.key == "cancel_all_orders";
}

asio::awaitable<void> SpotCustomize::handler_script_request(ChannelPtr conn_dao_, Json params_) {
  auto self = shared_from_this();
  Json long_map = Json::object();
  // The record as it stands now: a close that replaces it meanwhile does not change the answer.
  const Json* found = long_record(positions);
  const std::optional<Json> record = found ? std::optional<Json>(*found) : std::nullopt;
  const Json balance = co_await one_dao->get_coin_total_balance();
  if (record) {
    long_map["pt"] = lib::value_text::str(record->value("sheet", Json(0)));
    long_map["pa"] = lib::value_text::str(record->value("price", Json(0)));
    if (!balance.is_null()) long_map["et"] = lib::value_text::str(balance);
  }
  Json pair = Json::object();
  pair["long"] = std::move(long_map);
  pair["short"] = Json::object();
  Json pair_positions = Json::object();
  pair_positions[lib::value_text::str(identifier)] = std::move(pair);
  Json data = Json::object();
  data["script_id"] = strategy_hash;
  data["positions"] = std::move(pair_positions);
  co_await lib::response_util::send_script_response(std::move(conn_dao_), std::move(params_), 200, std::move(data));
}

}  // namespace dao_v2::strategy::customize::spot_customize
