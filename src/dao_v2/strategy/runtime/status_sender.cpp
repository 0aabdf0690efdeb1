#include "dao_v2/strategy/runtime/status_sender.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::runtime::status_sender {

namespace {

bool is_need_login(const Json& code) {
  return lib::number_util::get_int(code) == std::optional<std::int64_t>(conf::api_code_config::NEED_LOGIN);
}

// Errors of a run are logged; a cancellation ends it.
void log_failure(const std::exception_ptr& error) {
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  lib::log_util::process_error(lib::exception_util::get_msg(error));
}

// The spacing the hooks share; a run that keeps it cannot go without.
FamilySpacing& spacing_of(const Hooks& hooks) {
  if (!hooks.spacing) throw std::logic_error("a status sender keeping the family spacing was given none");
  return hooks.spacing();
}

}  // namespace

// ---- the turns of the info types

std::int64_t FamilySpacing::take_turn(const std::string& info_type, std::int64_t now_ms) {
  std::lock_guard hold(mutex_);
  const auto [found, fresh] = latest_.try_emplace(info_type, now_ms);
  if (fresh) return now_ms;
  found->second = std::max(now_ms, found->second + FAMILY_SPACING_MS + 1);
  return found->second;
}

void FamilySpacing::mark_start(const std::string& info_type, std::int64_t now_ms) {
  std::lock_guard hold(mutex_);
  const auto [found, fresh] = latest_.try_emplace(info_type, now_ms);
  if (!fresh) found->second = std::max(found->second, now_ms);
}

std::optional<std::int64_t> FamilySpacing::latest(const std::string& info_type) const {
  std::lock_guard hold(mutex_);
  const auto found = latest_.find(info_type);
  if (found == latest_.end()) return std::nullopt;
  return found->second;
}

std::function<FamilySpacing&()> spacing_in(const lib::engine_context::EngineContextPtr& context) {
  return [&context]() -> FamilySpacing& {
    return lib::engine_context::slot<FamilySpacing>(context, "a strategy's status records");
  };
}

// ---- one strategy's sender

StatusSender::StatusSender(Hooks hooks) : hooks_(std::move(hooks)), last_start_(lib::time_util::steady_milliseconds()) {}

asio::awaitable<void> StatusSender::send(bool must_send, bool log) {
  const std::uint64_t ticket = ++requested_;
  if (must_send) {
    urgent_ = true;
    send_now_.set();
  }
  if (busy_) {
    // The run under way serves this request. An urgent one is a record the
    // host must see (the final one of a run): its caller waits until a sent
    // record covered it or the run ended.
    if (must_send) {
      while (busy_ && covered_ < ticket) co_await pass_ended_.wait();
    }
    co_return;
  }
  busy_ = true;
  struct Idle {
    StatusSender& sender;
    ~Idle() {
      sender.busy_ = false;
      sender.pass_ended_.pulse();
    }
  } idle{*this};
  try {
    co_await run(log);
  } catch (...) {
    log_failure(std::current_exception());
  }
}

asio::awaitable<void> StatusSender::wait_interval(std::chrono::milliseconds interval) {
  while (!urgent_ && running()) {
    const std::int64_t due = last_start_ + interval.count();
    if (lib::time_util::steady_milliseconds() >= due) co_return;
    co_await send_now_.wait_until(due, stop_token());
  }
}

asio::awaitable<void> StatusSender::wait_turn(FamilySpacing& spacing, const std::string& info_type) {
  if (urgent_ || !running()) co_return;
  const std::int64_t turn = spacing.take_turn(info_type, lib::time_util::steady_milliseconds());
  while (!urgent_ && running() && lib::time_util::steady_milliseconds() < turn) {
    co_await send_now_.wait_until(turn, stop_token());
  }
}

asio::awaitable<void> StatusSender::run(bool log) {
  const Terms terms = hooks_.terms();
  FamilySpacing* const spacing = terms.family_spacing ? &spacing_of(hooks_) : nullptr;
  int need_login_fails = 0;
  while (true) {
    co_await wait_interval(terms.interval);
    if (spacing) co_await wait_turn(*spacing, terms.info_type);
    if (!running() && !urgent_) co_return;

    // From here to the record no suspension but the record's own: the
    // snapshot and the record describe one moment.
    const std::int64_t now = lib::time_util::steady_milliseconds();
    if (spacing) spacing->mark_start(terms.info_type, now);
    const std::uint64_t snapshot = requested_;
    urgent_ = false;
    send_now_.reset();
    last_start_ = now;
    Json record = co_await hooks_.record();
    if (record.is_null()) co_return;
    if (terms.fill_update_time && record.is_object() && !record.contains("updateTime")) {
      record["updateTime"] = std::to_string(lib::time_util::local_whole_seconds());
    }
    if (hooks_.save) hooks_.save(record, terms.info_type);

    const ChannelPtr channel = hooks_.delivery.channel();
    if (!channel) co_return;
    try {
      if (log && hooks_.log) hooks_.log(snapshot, requested_);
      co_await channel->connect_send_info(std::move(record), terms.info_type);
      covered_ = snapshot;
      pass_ended_.pulse();
      if (requested_ <= snapshot) co_return;
      need_login_fails = 0;
    } catch (const exceptions::common_exception::CommonException& e) {
      lib::log_util::process_error(lib::exception_util::get_msg(e));
      // The host has no session: the record would be refused on every try.
      if (is_need_login(e.get_request_code()) && ++need_login_fails > MAX_NEED_LOGIN_FAILS) co_return;
    } catch (...) {
      log_failure(std::current_exception());
      need_login_fails = 0;
    }

    if (!running()) {
      // An urgent request that came in during this send still goes out: it is
      // the strategy's last word to the host.
      if (!urgent_) co_return;
      continue;
    }
    co_await record_resender::resend_pause(hooks_.delivery);
  }
}

}  // namespace dao_v2::strategy::runtime::status_sender
