#include "strategy/impl_registry.h"

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"

namespace strategy::impl_registry {

using exceptions::common_exception::CommonException;


namespace {

[[noreturn]] void refuse() { throw not_support_method(); }

}  // namespace

asio::awaitable<void> OptionalOperations::close_position(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> OptionalOperations::add_position(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> OptionalOperations::cancel_stop_order(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> OptionalOperations::handler_script_request(ChannelPtr, Json) {
  refuse();
  co_return;
}

asio::awaitable<void> OptionalOperations::close_all_position(Json) {
  refuse();
  co_return;
}

asio::awaitable<Json> OptionalOperations::stop_single_account(Json) {
  refuse();
  co_return Json(nullptr);
}
asio::awaitable<Json> OptionalOperations::pause_single_account(Json) {
  refuse();
  co_return Json(nullptr);
}
asio::awaitable<Json> OptionalOperations::resume_single_account(Json) {
  refuse();
  co_return Json(nullptr);
}

OptionalOperations& optional_operations(StrategyContract& object) {
  auto* operations = dynamic_cast<OptionalOperations*>(&object);
  if (!operations) refuse();
  return *operations;
}

std::weak_ptr<strategy_base::StrategyMaster> ConstructionArgs::strategy_master() const {
  if (!master) return {};
  return master->strategy_master();
}

void ImplRegistry::add(std::string class_name, Constructor construct, ChannelBinder bind_channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[std::move(class_name)] = Entry{std::move(construct), std::move(bind_channel)};
}

bool ImplRegistry::contains(std::string_view class_name) const { return find(class_name).has_value(); }

void ImplRegistry::remove(std::string_view class_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(class_name);
  if (found != entries_.end()) entries_.erase(found);
}

void ImplRegistry::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::optional<ImplRegistry::Entry> ImplRegistry::find(std::string_view class_name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(class_name);
  if (found == entries_.end() || !found->second.construct) return std::nullopt;
  return found->second;
}

ImplementationPtr ImplRegistry::construct(std::string_view class_name, const ConstructionArgs& args) const {
  // Copied out so that a constructor may itself use the registry.
  const std::optional<Entry> entry = find(class_name);
  if (!entry) refuse();
  ImplementationPtr object = entry->construct(args);
  if (!object) refuse();
  return object;
}

void ImplRegistry::bind_channel(std::string_view class_name, StrategyContract& object, ChannelPtr channel) const {
  const std::optional<Entry> entry = find(class_name);
  if (entry && entry->bind_channel) entry->bind_channel(object, std::move(channel));
}

ImplRegistry& registry() {
  static ImplRegistry instance;
  return instance;
}

asio::awaitable<void> build_for(const ImplRegistry& classes, std::shared_ptr<strategy_base::StrategyBase> runner,
                                std::string class_name, Json options, IdArgument id_argument, bool is_continue) {
  std::optional<Json> strategy_id;
  if (id_argument == IdArgument::strategy_id) strategy_id = runner->strategy_id;
  if (id_argument == IdArgument::strategy_key) strategy_id = runner->strategy_key;
  ConstructionArgs args{
      .params = runner->params,
      .master = runner,
      .strategy_id = std::move(strategy_id),
      .options = std::move(options),
  };
  runner->strategy = classes.construct(class_name, args);
  auto implementation = runner->strategy;
  classes.bind_channel(class_name, *implementation, runner);
  co_await implementation->init(is_continue);
}

}  // namespace strategy::impl_registry
