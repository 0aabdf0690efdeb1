#include "lib/engine_context.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using lib::engine_context::EngineContext;
using lib::engine_context::EngineContextPtr;

struct Counter {
  std::atomic<int> value{0};
};

// Counts its constructions, slowly, so that racing first uses overlap.
struct SlowSlot {
  static inline std::atomic<int> made{0};
  SlowSlot() {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// Slots that note their end in a shared list; the later one leans on the earlier.
struct Ends {
  std::shared_ptr<std::vector<std::string>> list = std::make_shared<std::vector<std::string>>();
};
struct First {
  std::shared_ptr<std::vector<std::string>> list;
  ~First() {
    if (list) list->push_back("first");
  }
};
struct Second {
  First* first = nullptr;
  std::shared_ptr<std::vector<std::string>> list;
  ~Second() {
    // The earlier slot is still whole while a later one ends.
    if (list) list->push_back(first && first->list ? "second, first alive" : "second, first gone");
  }
};

// A slot whose construction reaches into the same context.
struct Dependent {
  Counter* counter;
  Dependent();
};
EngineContext* building = nullptr;
Dependent::Dependent() : counter(&building->get<Counter>()) {}

TEST(EngineContextTest, OneSlotPerTypeWhoseAddressStaysForTheContextsLife) {
  EngineContext context;
  Counter& counter = context.get<Counter>();
  EXPECT_FALSE(context.has<Ends>());
  for (int i = 0; i < 50; ++i) context.get<Ends>();
  EXPECT_TRUE(context.has<Ends>());
  EXPECT_EQ(&context.get<Counter>(), &counter);

  // Another context knows nothing of the first one's state.
  EngineContext other;
  EXPECT_NE(&other.get<Counter>(), &counter);
  counter.value = 7;
  EXPECT_EQ(other.get<Counter>().value, 0);
}

TEST(EngineContextTest, RacingFirstUsesOnManyThreadsBuildOneSlot) {
  EngineContext context;
  SlowSlot::made = 0;
  std::vector<SlowSlot*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &context.get<SlowSlot>(); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(SlowSlot::made, 1);
  for (SlowSlot* one : seen) EXPECT_EQ(one, seen[0]);
}

TEST(EngineContextTest, ASlotMayUseOthersAndSlotsEndInReverse) {
  auto list = std::make_shared<std::vector<std::string>>();
  {
    EngineContext context;
    building = &context;
    Dependent& dependent = context.get<Dependent>();
    building = nullptr;
    EXPECT_EQ(dependent.counter, &context.get<Counter>());

    First& first = context.get<First>();
    first.list = list;
    Second& second = context.get<Second>();
    second.first = &first;
    second.list = list;
  }
  EXPECT_EQ(*list, (std::vector<std::string>{"second, first alive", "first"}));
}

TEST(EngineContextTest, AHolderWithoutAContextIsALogicErrorNamingIt) {
  const EngineContextPtr none;
  try {
    lib::engine_context::slot<Counter>(none, "an order object");
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "an order object has no engine context");
  }
  const EngineContextPtr some = std::make_shared<EngineContext>();
  EXPECT_EQ(&lib::engine_context::slot<Counter>(some, "x"), &some->get<Counter>());
}

}  // namespace
