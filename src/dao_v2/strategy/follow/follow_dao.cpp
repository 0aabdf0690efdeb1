// Construction, the start parameters (which also restore a strategy the host
// restarts with its last status record), the live change of six settings and
// the one follower.
#include "dao_v2/strategy/follow/follow_dao.h"

#include <optional>
#include <string>
#include <utility>

#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/futures_follow.h"
#include "dao_v2/strategy/follow/spot_follow.h"
#include "dao_v2/strategy/handled_ids.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {

using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_margin_mode(const Json& value) { return is_text(value, "") || is_text(value, "cross") || is_text(value, "isolated"); }

// "0" or "1" as given; anything else "0".
std::string flag_of(const Json& value) { return is_text(value, "1") ? "1" : "0"; }

}  // namespace

FollowDao::FollowDao(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  send_info_interval = 10;
  process_type_name = std::string(PROCESS_TYPE_NAME);
}

FollowDao::~FollowDao() = default;

base_follow::BaseFollow* FollowDao::follower() const {
  if (follow_trade_type == "future") return futures_follow.get();
  if (follow_trade_type == "spot") return spot_follow.get();
  return nullptr;
}

FollowerPtr package_follower(FollowDao& master, const std::string& market) {
  if (market == "future") return std::make_shared<futures_follow::FuturesFollow>(master);
  if (market == "spot") return std::make_shared<spot_follow::SpotFollow>(master);
  return nullptr;
}

FollowerPtr FollowDao::make_follower(const std::string& market) {
  if (follower_factory) return follower_factory(*this, market);
  return package_follower(*this, market);
}

void FollowDao::read_start_settings(const Json& p) {
  api_key_id = value_of(p, "api_key_id");
  if (api_key_id.is_null()) param_error("api_key_id");
  float_profit = get_number(value_of(p, "floatProfit"), 0).value_or(0);
  total_margin = get_number(value_of(p, "totalMargin"), 0).value_or(0);
  total_stop_loss = get_number(value_of(p, "totalStopLoss"), 0).value_or(0);
  request_index = get_int(value_of(p, "requestId"), 0).value_or(0);
  const Json close_type_value = value_of(p, "closeType");
  close_type = close_type_value.is_string() ? std::optional<std::string>(close_type_value.get<std::string>())
                                            : std::nullopt;
  if (total_stop_loss > 0 && !(close_type == "market" || close_type == "follow" || close_type == "manual")) {
    param_error("closeType");
  }
  const double new_leverage = get_number(value_of(p, "leverage"), 0).value_or(0);
  Json new_margin_mode = value_of(p, "marginMode");
  if (new_margin_mode.is_null()) new_margin_mode = "";
  if (!is_margin_mode(new_margin_mode)) param_error("marginMode");
  const Json market = value_of(p, "followTradeType");
  if (!is_text(market, "spot") && !is_text(market, "future")) param_error("followTradeType");
  const double capital = get_number(value_of(p, "initCurrency"), 0).value_or(0);
  init_currency = capital;
  if (!(capital > 0)) param_error("initCurrency");
  const Json type = value_of(p, "followType");
  if (!is_text(type, "1") && !is_text(type, "2")) param_error("followType");
  profit_ratio = get_number(value_of(p, "profitRatio"), 0).value_or(0);
  loss_ratio = get_number(value_of(p, "lossRatio"), 0).value_or(0);
  sell_when_stopped = flag_of(value_of(p, "sellWhenStopped"));
  is_loss_close = flag_of(value_of(p, "isLossClose"));
  start_time = get_int(value_of(p, "startTime"));
  double new_open_ratio = 0;
  double new_open_trade = 0;
  if (is_text(type, "1")) {
    new_open_ratio = get_number(value_of(p, "openRatio"), 0).value_or(0);
    if (!(new_open_ratio > 0)) param_error("openRatio");
  } else {
    new_open_trade = get_number(value_of(p, "openTrade"), 0).value_or(0);
    if (!(new_open_trade > 0)) param_error("openTrade");
  }
  leverage = new_leverage;
  margin_mode = new_margin_mode.get<std::string>();
  follow_type = type.get<std::string>();
  open_trade = new_open_trade;
  open_ratio = new_open_ratio;
  follow_trade_type = market.get<std::string>();
  handled_signal_ids = handled_ids::restore(value_of(p, HANDLED_SIGNAL_IDS_KEY), max_handled_signal_ids);
}

asio::awaitable<void> FollowDao::init_conf() {
  const auto self = shared_from_this();
  read_start_settings(params);
  const Json positions = value_of(params, "positions");
  FollowerPtr made = make_follower(follow_trade_type);
  if (follow_trade_type == "future") {
    futures_follow = made;
  } else {
    spot_follow = made;
  }
  co_await made->decode_info(positions);
}

void FollowDao::apply_reset(const Json& p) {
  // A value absent or no number keeps the current setting and is not checked.
  const std::optional<double> ratio_value = get_number(value_of(p, "openRatio"));
  if (ratio_value && !(*ratio_value > 0)) param_error("openRatio");
  const std::optional<double> trade_value = get_number(value_of(p, "openTrade"));
  if (trade_value && !(*trade_value > 0)) param_error("openTrade");
  const std::optional<double> profit_value = get_number(value_of(p, "profitRatio"));
  const std::optional<double> loss_value = get_number(value_of(p, "lossRatio"));
  const std::optional<double> leverage_value = get_number(value_of(p, "leverage"));
  if (leverage_value && *leverage_value < 0) param_error("leverage");
  Json new_margin_mode = value_of(p, "marginMode");
  if (new_margin_mode.is_null()) new_margin_mode = margin_mode;
  if (!is_margin_mode(new_margin_mode)) param_error("marginMode");
  if (ratio_value) open_ratio = *ratio_value;
  if (trade_value) open_trade = *trade_value;
  if (profit_value) profit_ratio = *profit_value;
  if (loss_value) loss_ratio = *loss_value;
  if (leverage_value) leverage = *leverage_value;
  margin_mode = new_margin_mode.get<std::string>();
}

asio::awaitable<void> FollowDao::reset_conf(Json params_) {
  apply_reset(params_);
  co_return;
}

bool FollowDao::signal_seen(const Json& signal_id) {
  return handled_ids::seen_before(handled_signal_ids, signal_id, max_handled_signal_ids);
}

}  // namespace dao_v2::strategy::follow::follow_dao
