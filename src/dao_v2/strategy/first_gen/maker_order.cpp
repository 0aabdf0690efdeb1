/*
 * Runs two maker legs as one run, giving the pair logic of MakerPair its legs, its placements and
 * its rules. init builds the order objects that start relies on; build_run then lays out the
 * start, failure, release and report steps, and core.run carries them out. The run flag in core is
 * shared by these steps, the status hooks and close_process, which stops a run by lowering it. An
 * error text travels from the failure handler to the close report through a string in start's
 * frame.
 */
#include "dao_v2/strategy/first_gen/maker_order.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/init_failure.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::first_gen::maker_order {

namespace {

using runtime::run_steps::Step;

common::maker_pair::MakerPolicy maker_order_policy() {
  common::maker_pair::MakerPolicy policy;
  policy.sizes_at_init = true;
  policy.book_age_limit = BOOK_AGE_LIMIT_MS;
  policy.place_failure_limit = 1;
  policy.heeds_process_stop = true;
  policy.no_map_refused = false;
  return policy;
}

}  // namespace

// Members are built in the order the header declares them: master has to be set before
// engine_context is taken from it, and engine_context before core. status_hooks runs while core
// does not exist yet; that works because its lambdas only store the object's pointer and read core
// when called.
MakerOrder::MakerOrder(Json params_, std::weak_ptr<StrategyMaster> master_)
    : MakerPair(maker_order_policy()),
      params(std::move(params_)),
      master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      core(engine_context, status_hooks()) {}

// ---- parameters and init ----

const Json& MakerOrder::get_params(const std::string& data_key, bool is_must) const {
  return base_strategy::BaseStrategy::params_at(params, data_key, is_must, false);
}

void MakerOrder::param_error(const std::string& now_key) { base_strategy::BaseStrategy::param_error(now_key); }

asio::awaitable<void> MakerOrder::build_leg(MakerLeg& leg) {
  std::optional<std::string> api_key_id;
  // A null key id stays an empty optional, so the factory gets no key rather than the text of a
  // null.
  if (!leg.api_key_id.is_null()) api_key_id = lib::value_text::str(leg.api_key_id);
  // The order gets a weak handle because this object owns the legs; a strong one would tie the two
  // into a cycle.
  std::weak_ptr<void> owner = weak_from_this();
  leg.order = co_await dao_v2::common::first_gen_leg::get_order_base(engine_context, owner, conn_dao,
                                                                    lib::value_text::str(leg.identifier), api_key_id);
  leg.dao = leg.order->dao;
}

asio::awaitable<void> MakerOrder::init(bool) {
  std::exception_ptr failure;
  try {
    co_await read_legs();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) common::init_failure::raise(failure);
}

// ---- placements ----

asio::awaitable<dao_v2::common::order_base::PlacementOutcome> MakerOrder::place(MakerLeg& leg, Json price,
                                                                                Json sheet,
                                                                                std::string price_type) {
  dao_v2::common::leg_policy::LegPolicy& policy = dao_v2::common::leg_policy::of(*leg.order);
  co_return co_await policy.place_unannounced(std::move(price), std::move(sheet), std::move(price_type), leg.is_bid(),
                                              leg.is_close());
}

common::maker_pair::PlacementFailure MakerOrder::placement_failure(bool unknown, const std::string& text) const {
  // An unknown outcome may still have left an order on the exchange, so it is not told as a plain
  // refusal; its text also travels under "error" instead of "msg".
  if (unknown) return {"createOrderError", "processError", Json{{"error", text}}};
  return {"createOrderFail", "error", Json{{"msg", text}}};
}

// ---- the run ----

asio::awaitable<void> MakerOrder::subscribe_books(bool subscribe) {
  for (MakerLeg* leg : {&primary, &secondary}) {
    // A leg that was never built has no dao and is skipped, so the release step can call this
    // whatever state the legs are in.
    if (!leg->dao) continue;
    if (subscribe) {
      // The release step of an earlier run closes the order, so it is restarted before its book is
      // subscribed again.
      leg->order->restart();
      co_await leg->dao->cache_book();
    } else {
      co_await leg->dao->uncache_book();
    }
  }
}

runtime::status_sender::Hooks MakerOrder::status_hooks() {
  namespace sender = runtime::status_sender;
  sender::Hooks hooks;
  hooks.terms = [] {
    return sender::Terms{.info_type = "info",
                         .interval = std::chrono::milliseconds(0),
                         .family_spacing = false,
                         .fill_update_time = false};
  };
  // The pair keeps no status record: its outcome is its one report.
  hooks.record = []() -> asio::awaitable<Json> { co_return nullptr; };
  // The channel is looked up at each call because conn_dao is set only after the constructor has
  // made these hooks.
  hooks.delivery = {.channel = [this] { return conn_dao.lock(); },
                    .running = [this] { return static_cast<bool>(core.run_state); },
                    .stop_token = [this] { return core.run_state.token(); }};
  return hooks;
}

// The lambdas hold raw pointers to this object and to the caller's failure string, so both must
// outlive the sequence. start sees to that by keeping self and the string in its frame until
// core.run returns.
void MakerOrder::build_run(runtime::run_steps::Sequence& sequence, std::string& failure) {
  MakerOrder* h = this;
  std::string* failed = &failure;
  sequence.log_tag = lib::value_text::str(primary.identifier) + " " + lib::value_text::str(secondary.identifier);
  // A start while a run is under way changes nothing.
  sequence.admit = [h]() -> asio::awaitable<bool> { co_return !h->is_running; };
  sequence.start = {
      Step{"start",
           [h]() -> asio::awaitable<void> {
             // Must come before the pair: its legs run on this task group, and a flag left false
             // by the previous run would read as a stop.
             h->core.tasks.reopen();
             h->core.run_state = true;
             co_return;
           }},
      Step{"answer the start",
           [h]() -> asio::awaitable<void> {
             if (const auto runner = h->master.lock()) co_await runner->start_response(Json::object());
           }},
      Step{"books", [h]() -> asio::awaitable<void> { co_await h->subscribe_books(true); }},
      Step{"the pair",
           [h]() -> asio::awaitable<void> {
             co_await h->run_pair();
             // Lowered here too for a pair that ended without a stop, so that run_state() does not
             // show a finished run as running.
             h->core.run_state = false;
           }},
  };
  sequence.fail = [h, failed](const std::string& text) {
    h->core.run_state = false;
    *failed = text;
  };
  runtime::core::Exit ending;
  ending.log_tag = sequence.log_tag;
  // The legs run on the task group: they end before the books go.
  ending.hand_offs_first = true;
  ending.release = {
      Step{"release the legs",
           [h]() -> asio::awaitable<void> {
             // An error while unsubscribing must not leave orders open, so it is stored and
             // rethrown only after the closing loop. If the primary's uncache_book throws, the
             // secondary's book is not released by this call, yet both orders are closed.
             std::exception_ptr error;
             try {
               co_await h->subscribe_books(false);
             } catch (...) {
               error = std::current_exception();
             }
             for (MakerLeg* leg : {&h->primary, &h->secondary}) {
               if (leg->order) leg->order->close();
             }
             if (error) std::rethrow_exception(error);
           }},
  };
  ending.report = {
      Step{"close report",
           [h, failed]() -> asio::awaitable<void> {
             // An empty string means the run had no error. The log line needs the primary's order
             // to go through, while the close response below depends on the master alone.
             if (!failed->empty() && h->primary.order) {
               h->primary.order->send_log(Json("processError"), std::string(), "processError",
                                          Json{{"error", *failed}}, lib::pyformat(RUN_ERROR_LOG, *failed));
             }
             if (const auto runner = h->master.lock()) co_await runner->close_response(true, Json::object());
           }},
  };
  sequence.exit = core.exit_steps(std::move(ending));
}

asio::awaitable<void> MakerOrder::start(Json) {
  const auto self = shared_from_this();
  runtime::run_steps::Sequence sequence;
  std::string failure;
  build_run(sequence, failure);
  co_await core.run(is_running, sequence);
}

asio::awaitable<void> MakerOrder::close_process(Json) {
  // Lowers the flag and returns at once; the release and the close report happen in the task still
  // inside start, so this return does not mean the run is over.
  core.run_state = false;
  co_return;
}

}  // namespace dao_v2::strategy::first_gen::maker_order
