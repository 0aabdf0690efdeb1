// Runs one coroutine to its end on a loop, through LoopConfig so that the loop
// is the current one while it runs, and hands back its result or its error.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/loop_config.h"

namespace support {

template <class T>
T run_on(const conf::loop_config::Loop& loop, asio::awaitable<T> coroutine) {
  using conf::loop_config::Coroutine;
  using conf::loop_config::LoopConfig;
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    LoopConfig::run_until_complete(
        [](asio::awaitable<T> inner, std::exception_ptr& error) -> Coroutine {
          try {
            co_await std::move(inner);
          } catch (...) {
            error = std::current_exception();
          }
        }(std::move(coroutine), error),
        loop);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result;
    LoopConfig::run_until_complete(
        [](asio::awaitable<T> inner, std::optional<T>& result, std::exception_ptr& error) -> Coroutine {
          try {
            result = co_await std::move(inner);
          } catch (...) {
            error = std::current_exception();
          }
        }(std::move(coroutine), result, error),
        loop);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace support
