#include "lib/engine_context.h"

#include <stdexcept>
#include <string>

namespace lib::engine_context {

EngineContext::~EngineContext() {
  while (!order_.empty()) order_.pop_back();
}

const EngineContextPtr& require(const EngineContextPtr& context, std::string_view holder) {
  if (!context) throw std::logic_error(std::string(holder) + " has no engine context");
  return context;
}

}  // namespace lib::engine_context
