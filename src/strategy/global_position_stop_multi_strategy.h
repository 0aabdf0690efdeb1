// The runner of the profit and loss stop over the positions of several
// accounts. The one implementing class checks its own parameters; the runner
// passes on the host's commands that stop, pause or resume one account, and
// answers a change the implementation refuses as a failure with its message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "strategy/empt_strategy_v1.h"

namespace asio = boost::asio;

namespace strategy::global_position_stop_multi_strategy {

inline constexpr std::string_view GLOBAL_POSITION_STOP_MULTI = "GlobalPositionStopMulti";

// An account command without its account.
inline constexpr std::string_view LACK_PARAM_MSG = "缺少api_key_id参数";
exceptions::common_exception::CommonException lack_param();

class GlobalPositionStopMultiStrategy : public empt_strategy_v1::SingleClassRunner {
 public:
  GlobalPositionStopMultiStrategy(strategy_base::ChannelPtr conn_dao, lib::Json strategy_id,
                                  std::string strategy_type, lib::Json params,
                                  const std::shared_ptr<strategy_base::RunnerMaster>& master);

  // "stop_account", "pause_account" and "resume_account" with an "api_key_id",
  // served in every state of the instance; without an implementation only its
  // absence is reported.
  asio::awaitable<void> handler_other(lib::Json params) override;
};

}  // namespace strategy::global_position_stop_multi_strategy
