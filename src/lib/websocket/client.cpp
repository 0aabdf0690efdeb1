#include "lib/websocket/client.h"

#include <utility>
#include <tuple>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace lib::websocket {

namespace {

using tcp = asio::ip::tcp;

// Failures come back as a code: an awaitable that raised would not end the
// race with the deadline below.
asio::awaitable<std::pair<boost::system::error_code, tcp::socket>> open_socket(std::string host, std::uint16_t port,
                                                                              asio::any_io_executor strand) {
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  tcp::resolver resolver(strand);
  tcp::socket socket(strand);
  const std::string service = std::to_string(port);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, service, no_throw);
  if (resolve_ec) co_return std::pair(resolve_ec, std::move(socket));
  auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, no_throw);
  if (connect_ec) co_return std::pair(connect_ec, std::move(socket));
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  co_return std::pair(boost::system::error_code(), std::move(socket));
}

}  // namespace

// The stream is built in layers: TCP here; a proxy tunnel and TLS for the
// exchange streams belong between open_socket and the websocket handshake.
asio::awaitable<std::shared_ptr<Connection>> Client::connect(std::string host, std::uint16_t port,
                                                             std::string path) const {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(executor);
  asio::steady_timer deadline(executor);
  deadline.expires_after(detail::open_timeout());
  auto opened = co_await (open_socket(host, port, strand) || deadline.async_wait(asio::use_awaitable));
  if (opened.index() != 0) throw boost::system::system_error(asio::error::timed_out);
  auto [ec, socket] = std::get<0>(std::move(opened));
  if (ec) throw boost::system::system_error(ec);
  std::string host_field = host;
  if (port != 80) host_field += ":" + std::to_string(port);
  co_return co_await detail::handshake(std::move(socket), std::move(host_field), std::move(path));
}

}  // namespace lib::websocket
