// The multi-account profit-and-loss stop: the account stop's watch over the
// accounts of "config_list", one position monitor each, every account judged
// on its own total against the shared thresholds. An account that fires is
// closed (in "auto" mode) and reported while the others go on being watched;
// the host may stop, pause or resume one account by its API key.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/global_position_stop/global_position_stop.h"

namespace dao_v2::strategy::global_position_stop::global_position_stop_multi {

namespace asio = boost::asio;
using global_position_stop::Account;
using global_position_stop::GlobalPositionStop;
using lib::Json;

inline constexpr const char* MULTI_TRIGGER_WARNING_KEY = "globalPositionMultiAccountTrigger";
inline constexpr const char* MULTI_STOP_WARNING_KEY = "globalPositionMultiAccountStop";

// The refusals of the per-account commands.
inline constexpr const char* NO_ACCOUNT_TEXT = "账户不存在";
inline constexpr const char* NOT_STARTED_TEXT = "账户状态未初始化";

class GlobalPositionStopMulti : public GlobalPositionStop {
 public:
  GlobalPositionStopMulti(Json params, std::weak_ptr<base_strategy::StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  std::string log_data() const override;
  asio::awaitable<void> send_trigger_notification(Account& account, std::string action_type, double total_pnl,
                                                  Json close_result) override;

  // {"success", "message"[, "api_key_id", "account_name"]}: a refusal is a
  // record with "success" false, never an error.
  asio::awaitable<Json> stop_single_account(Json api_key_id);
  asio::awaitable<Json> pause_single_account(Json api_key_id);
  asio::awaitable<Json> resume_single_account(Json api_key_id);

 protected:
  std::string account_label(const Account& account) const override;

 private:
  // The account a command names, or its refusal in `refusal`.
  Account* commanded(const Json& api_key_id, Json& refusal);
  Json done(const Account& account, const char* message) const;
  // The fields both warnings of an account carry after their own.
  Json account_fields(const Account& account) const;
};

}  // namespace dao_v2::strategy::global_position_stop::global_position_stop_multi
