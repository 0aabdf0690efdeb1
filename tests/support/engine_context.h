// The engine context as the tests build it: each test its own, so nothing an
// earlier test cached is seen and nothing needs resetting.
#pragma once

#include <memory>

#include "lib/engine_context.h"

namespace support {

using lib::engine_context::EngineContext;
using lib::engine_context::EngineContextPtr;

inline EngineContextPtr fresh_engine() { return std::make_shared<EngineContext>(); }

// `object` (a data-access or order object built by hand, as the factory would
// not) living in `engine`.
template <class T>
std::shared_ptr<T> in_engine(std::shared_ptr<T> object, const EngineContextPtr& engine) {
  object->set_engine_context(engine);
  return object;
}

}  // namespace support
