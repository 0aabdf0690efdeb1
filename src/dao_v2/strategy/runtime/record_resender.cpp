#include "dao_v2/strategy/runtime/record_resender.h"

#include <exception>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::runtime::record_resender {

asio::awaitable<bool> resend_pause(const Delivery& delivery) {
  // On the coarse grain: the pauses of a thousand strategies share the loop's timers.
  const lib::periodic::StopToken token = delivery.stop_token();
  co_return co_await lib::periodic::sleep_coarse(RESEND_WAIT, token);
}

asio::awaitable<void> send(Json record, std::string info_type, Delivery delivery) {
  while (true) {
    const ChannelPtr channel = delivery.channel();
    if (!channel) co_return;
    try {
      co_await channel->connect_send_info(record, info_type);
      co_return;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (lib::exception_util::is_cancellation(error)) throw;
      lib::log_util::process_error(lib::exception_util::get_msg(error));
    }
    if (!delivery.running()) co_return;
    co_await resend_pause(delivery);
  }
}

}  // namespace dao_v2::strategy::runtime::record_resender
