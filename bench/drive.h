// Turns a loop by hand until one coroutine has finished, for benchmarks whose
// loop is kept busy by a connection's read loop.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace bench {

template <class T>
T drive(boost::asio::io_context& context, boost::asio::awaitable<T> coroutine) {
  std::optional<T> result;
  bool done = false;
  boost::asio::co_spawn(
      context,
      [](boost::asio::awaitable<T> inner, std::optional<T>& result, bool& done) -> boost::asio::awaitable<void> {
        result = co_await std::move(inner);
        done = true;
      }(std::move(coroutine), result, done),
      boost::asio::detached);
  while (!done) context.run_one();
  return std::move(*result);
}

}  // namespace bench
