#include "lib/websocket/server.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace lib::websocket {

namespace {

using tcp = asio::ip::tcp;

// After a failed accept that leaves the listener open (out of descriptors, a
// peer that reset before being accepted), so that a persistent failure does
// not spin the loop.
constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE{100};

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(asio::any_io_executor executor, Handler handler)
      : executor(executor), handler(std::move(handler)), acceptor(executor) {}

  asio::any_io_executor executor;
  Handler handler;
  tcp::acceptor acceptor;  // touched on the server's executor once listening
  std::atomic<std::uint16_t> port{0};
  bool listening = false;

  asio::awaitable<void> accept_loop(std::shared_ptr<State> keep) {
    asio::steady_timer pause(executor);
    for (;;) {
      // Each connection gets a strand of its own over the server's executor.
      auto connection_executor = asio::make_strand(executor);
      auto [ec, socket] = co_await acceptor.async_accept(connection_executor, asio::as_tuple(asio::use_awaitable));
      if (!acceptor.is_open()) co_return;
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        pause.expires_after(ACCEPT_RETRY_PAUSE);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      asio::co_spawn(executor, serve(handler, std::move(socket)), asio::detached);
    }
  }

  // Holds the handler, not the State: a closed listener leaves its
  // connections running.
  static asio::awaitable<void> serve(Handler handler, tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // small frames answer small frames
    std::shared_ptr<Connection> connection;
    try {
      connection = co_await detail::accept(std::move(socket));
    } catch (const std::exception&) {
      // Not a websocket peer, or one too slow to open: nothing to serve.
      co_return;
    }
    try {
      co_await handler(connection);
    } catch (const std::exception& e) {
      log_util::process_error(exception_util::get_msg(e));
    } catch (...) {
      log_util::process_error(exception_util::get_msg(std::current_exception()));
    }
    co_await connection->close();
  }
};

Server::Server(asio::any_io_executor executor, Handler handler)
    : state_(std::make_shared<State>(std::move(executor), std::move(handler))) {}

Server::~Server() { close(); }

std::uint16_t Server::listen(const std::string& host, std::uint16_t port) {
  if (state_->listening) throw std::logic_error("websocket server already listening");
  const tcp::endpoint endpoint(asio::ip::make_address(host), port);
  tcp::acceptor& acceptor = state_->acceptor;
  try {
    acceptor.open(endpoint.protocol());
#ifndef _WIN32
    // On POSIX this only allows a restart over connections in TIME_WAIT; on
    // Windows the same option would let two listeners share one port.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (...) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    throw;
  }
  state_->listening = true;
  state_->port = acceptor.local_endpoint().port();
  asio::co_spawn(state_->executor, state_->accept_loop(state_), asio::detached);
  return state_->port;
}

std::uint16_t Server::port() const { return state_->port; }

void Server::close() {
  asio::dispatch(state_->executor, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
}

}  // namespace lib::websocket
