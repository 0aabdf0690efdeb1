#include "exchange_v2/common/market_hooks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace exchange_v2::common::market_hooks {

namespace {
const std::string NONE = "None";
}  // namespace

const std::string& identifier_of(const SocketDao& client) { return client.identifier ? *client.identifier : NONE; }

void log_not_subscribed(const SocketDao& client, const std::string& key) {
  lib::log_util::process_error(
      lib::pyformat("%s unsubscribe of %s: handler not subscribed", key, identifier_of(client)));
}

void log_failure(const SocketDao& client, const std::string& key, std::string_view what, std::exception_ptr error) {
  lib::log_util::process_error(
      lib::pyformat("%s %s of %s failed: %s", key, what, identifier_of(client), lib::exception_util::get_msg(error)));
}

void log_dropped(const SocketDao& client, const std::string& key, std::string_view what,
                 const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    lib::log_util::process_error(lib::pyformat("%s %s of %s dropped: %s", key, what, identifier_of(client), item));
  }
}

asio::awaitable<void> detail::refresh_beside(std::shared_ptr<MarketClient> client, Handover rest) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<lib::time_util::ServerTimeSource> source = std::move(client);
  asio::co_spawn(executor, lib::time_util::refresh_claimed_by_exchange(std::move(source)), asio::detached);
  if (!rest.done()) co_await std::move(rest).rest();
}

std::string_view symbol_json(std::string& text, const std::optional<std::string>& symbol) {
  text.clear();
  if (!symbol || !lib::json_util::append_string(text, *symbol)) text.assign("null");
  return text;
}

}  // namespace exchange_v2::common::market_hooks
