// Operations not built yet: each refuses with std::logic_error.
#include <stdexcept>

#include "dao_v2/strategy/customize/base_customize.h"

namespace dao_v2::strategy::customize {

namespace {
[[noreturn]] void not_built() { throw std::logic_error("not built yet"); }
}  // namespace

asio::awaitable<void> BaseCustomize::handler_op(double) {
  not_built();
  co_return;
}

asio::awaitable<void> BaseCustomize::check_stop_order(std::optional<double>, std::optional<double>,
                                                      std::optional<double>, std::optional<std::int64_t>) {
  not_built();
  co_return;
}

asio::awaitable<bool> BaseCustomize::handler_stop_order(Json, std::string) {
  not_built();
  co_return false;
}

asio::awaitable<void> BaseCustomize::create_stop_config(double, std::string, double, double, Json, double, bool) {
  not_built();
  co_return;
}

asio::awaitable<void> BaseCustomize::cancel_stop_config(std::string) {
  not_built();
  co_return;
}

asio::awaitable<void> BaseCustomize::check_and_update_stop_config(std::string, bool) {
  not_built();
  co_return;
}

}  // namespace dao_v2::strategy::customize
