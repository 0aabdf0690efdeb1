// The implementing strategy classes that runners build, by class name. A
// runner names the class it chose; the class's module registers how to build
// it, so runners never include the implementations and a class that is not
// built yet is refused with "不支持该操作" rather than crashing the runner.
//
// Keys are the class names ("SpotDCA", "FuturesUsdt"); where two modules
// define a class of the same name, each registers under "module.Class".
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "strategy/strategy_base.h"

namespace strategy::impl_registry {

using lib::Json;
using strategy_base::ChannelPtr;
using strategy_base::StrategyContract;
using ImplementationPtr = std::shared_ptr<StrategyContract>;

// The arguments a runner builds an implementation with: (params, runner,
// strategy id) for most classes; some take only the first two, some one more
// argument, given by name in `options` (e.g. {"is_equal_amount": false}).
struct ConstructionArgs {
  Json params;
  // The runner: the object's master. An implementation that keeps it holds it
  // weakly; one below the server takes it as strategy_master() instead.
  std::shared_ptr<strategy_base::StrategyBase> master;
  // Absent for the classes built without the strategy id.
  std::optional<Json> strategy_id;
  Json options = Json::object();

  // The runner as its narrow master interface; empty without a runner.
  std::weak_ptr<strategy_base::StrategyMaster> strategy_master() const;
};

using Constructor = std::function<ImplementationPtr(const ConstructionArgs&)>;
// Gives a built object its request channel (the runner).
using ChannelBinder = std::function<void(StrategyContract&, ChannelPtr)>;

// Operations that some implementations add to the contract: the arbitrage
// classes close positions, the customized strategies also add to them, cancel
// take-profit and stop-loss orders and answer their script's requests. An
// operation a class does not offer is refused ("不支持该操作", 10030).
class OptionalOperations {
 public:
  virtual ~OptionalOperations() = default;
  virtual asio::awaitable<void> close_position(Json params);
  virtual asio::awaitable<void> add_position(Json params);
  virtual asio::awaitable<void> cancel_stop_order(Json params);
  virtual asio::awaitable<void> handler_script_request(ChannelPtr conn_dao, Json params);
  // Copy trading: closes every copied position, in the background.
  virtual asio::awaitable<void> close_all_position(Json params);
  // The multi-account stop: one account's monitoring ended, paused or resumed.
  // Each answers {"success", "message", ...}; a refusal is such an answer, not an error.
  virtual asio::awaitable<Json> stop_single_account(Json api_key_id);
  virtual asio::awaitable<Json> pause_single_account(Json api_key_id);
  virtual asio::awaitable<Json> resume_single_account(Json api_key_id);
};

// The object's optional operations; throws the refusal when it offers none.
OptionalOperations& optional_operations(StrategyContract& object);

// The refusal of an operation or a class that is not offered: "不支持该操作", 10030.
using exceptions::common_exception::not_support_method;

class ImplRegistry {
 public:
  // Replaces an earlier entry of the same name.
  void add(std::string class_name, Constructor construct, ChannelBinder bind_channel = {});

  // A class T with a `conn_dao` field that a ChannelPtr assigns to (a shared or
  // weak pointer) gets it set by the runner after construction.
  template <class T>
    requires std::derived_from<T, StrategyContract>
  void add_class(std::string class_name, std::function<std::shared_ptr<T>(const ConstructionArgs&)> construct) {
    ChannelBinder bind;
    if constexpr (requires(T& object, ChannelPtr channel) { object.conn_dao = channel; }) {
      bind = [](StrategyContract& object, ChannelPtr channel) {
        static_cast<T&>(object).conn_dao = std::move(channel);
      };
    }
    add(std::move(class_name),
        [construct = std::move(construct)](const ConstructionArgs& args) -> ImplementationPtr {
          return construct(args);
        },
        std::move(bind));
  }

  bool contains(std::string_view class_name) const;
  void remove(std::string_view class_name);
  void clear();

  // Builds the object. A class without an entry, or a constructor that gives
  // no object, is refused with CommonException "不支持该操作" (10030).
  ImplementationPtr construct(std::string_view class_name, const ConstructionArgs& args) const;
  // Hands `channel` to the object when its class takes one; nothing otherwise.
  void bind_channel(std::string_view class_name, StrategyContract& object, ChannelPtr channel) const;

 private:
  struct Entry {
    Constructor construct;
    ChannelBinder bind_channel;
  };
  std::optional<Entry> find(std::string_view class_name) const;

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process's registry: the implementation modules add their classes at start-up.
ImplRegistry& registry();

// What a runner gives a class as the third construction argument: its
// strategy id, nothing, or its strategy key (taken as the strategy id).
enum class IdArgument { strategy_id, none, strategy_key };

// Builds `class_name` from `classes` with (the runner's params, the runner[,
// the id argument], options), keeps it as the runner's strategy, makes the
// runner its channel and awaits its init (with `is_continue`, which only the
// first-generation classes read).
asio::awaitable<void> build_for(const ImplRegistry& classes, std::shared_ptr<strategy_base::StrategyBase> runner,
                                std::string class_name, Json options = Json::object(),
                                IdArgument id_argument = IdArgument::strategy_id, bool is_continue = false);

}  // namespace strategy::impl_registry
