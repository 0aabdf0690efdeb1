// The engine's process-wide state, made explicit: one object the server owns
// and hands down to every runner, strategy, order object and data-access
// object it builds, instead of stores hidden in function-local statics. Each
// package keeps its state in a slot type of its own (the pair-configuration
// cache, the candle and fee store, an exchange's per-key caches), so this
// foundation knows none of them, and a test that builds a fresh context starts
// from nothing without resetting anything.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lib::engine_context {

class EngineContext {
 public:
  EngineContext() = default;
  // Slots hand out their address; a copy would split the state it stands for.
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;
  // A slot made later may refer to one made earlier, so they go in reverse.
  ~EngineContext();

  // The context's one T, default-constructed on first use. Its address stays
  // the same for the context's life, so strategies on different loops share
  // it; T guards its own state. T's constructor may itself ask for other slots.
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    auto found = index_.find(std::type_index(typeid(T)));
    if (found != index_.end()) return *static_cast<T*>(found->second);
    auto made = std::make_shared<T>();
    T* address = made.get();
    order_.push_back(std::move(made));
    index_.emplace(std::type_index(typeid(T)), address);
    return *address;
  }

  // Whether T was made already; for tests that check nothing was touched.
  template <class T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return index_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::unordered_map<std::type_index, void*> index_;
  std::vector<std::shared_ptr<void>> order_;  // the owners, in the order made
};

using EngineContextPtr = std::shared_ptr<EngineContext>;

// `context` itself; a std::logic_error naming `holder` when it is none, since
// a holder without a context was built past the chain that hands one down.
const EngineContextPtr& require(const EngineContextPtr& context, std::string_view holder);

// The slot T of a context that must be there.
template <class T>
T& slot(const EngineContextPtr& context, std::string_view holder) {
  return require(context, holder)->get<T>();
}

}  // namespace lib::engine_context
