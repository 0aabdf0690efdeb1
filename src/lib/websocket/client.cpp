/*
 * Opens client connections in two stages: a TCP socket is resolved and connected in a race against
 * a timer, then handed to the handshake functions in detail, which yield the Connection.
 * parse_address splits a URL into the Address that settings_for later turns into handshake
 * settings. A caller may also bring its own connected socket, which skips the first stage.
 * Failures to open the socket, time-outs included, reach the caller as
 * boost::system::system_error.
 */
#include "lib/websocket/client.h"

#include <charconv>
#include <stdexcept>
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
  // Makes each operation return its error code in a tuple instead of throwing.
  constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
  tcp::resolver resolver(strand);
  tcp::socket socket(strand);
  const std::string service = std::to_string(port);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, service, no_throw);
  // The pair needs a socket even on failure, so callers must look at the code before using it.
  if (resolve_ec) co_return std::pair(resolve_ec, std::move(socket));
  auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, no_throw);
  if (connect_ec) co_return std::pair(connect_ec, std::move(socket));
  // Sending small frames without delay is only an optimisation, so a failure to set it does not
  // give up a working connection.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  co_return std::pair(boost::system::error_code(), std::move(socket));
}

}  // namespace

Address parse_address(std::string_view url) {
  Address address;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    address.secure = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    throw std::invalid_argument("not a websocket address: " + std::string(url));
  }
  // With none of these characters present, end is npos and the whole rest is the authority.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // A fragment has meaning only for the client and is not part of a websocket request.
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  // User information is dropped; searching from the right keeps an '@' inside it from ending up in
  // the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view port_text;
  // An IPv6 address contains colons itself, so its brackets must mark where the port may begin.
  // The host is stored without them, and settings_for puts them back.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("bad host in " + std::string(url));
    address.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (after.starts_with(":")) {
      port_text = after.substr(1);
    } else if (!after.empty()) {
      throw std::invalid_argument("bad host in " + std::string(url));
    }
  } else {
    const std::size_t colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (address.host.empty()) throw std::invalid_argument("no host in " + std::string(url));
  // A colon with nothing after it counts as no port, so the scheme's default applies.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [last, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The number must use up the whole text: "80a" stops early, "-1" does not parse as unsigned,
    // and 65536 is beyond the range.
    if (ec != std::errc() || last != port_text.data() + port_text.size() || value > 65535) {
      throw std::invalid_argument("bad port in " + std::string(url));
    }
    address.port = static_cast<std::uint16_t>(value);
    address.port_written = true;
  } else {
    address.port = address.secure ? 443 : 80;
  }
  address.target = target.empty() ? "/" : std::string(target);
  if (address.target.front() == '?') address.target.insert(0, "/");
  return address;
}

namespace {

detail::ClientHandshake settings_for(const Address& address, const ConnectOptions& options,
                                     std::chrono::steady_clock::time_point deadline) {
  detail::ClientHandshake settings;
  // A host from parse_address can hold a colon only if it was written in brackets.
  const bool ipv6 = address.host.find(':') != std::string::npos;
  settings.host = ipv6 ? "[" + address.host + "]" : address.host;
  const std::uint16_t default_port = address.secure ? 443 : 80;
  // Judged by the number, not by whether the URL spelled it out: a secure address with port 443
  // sends just the host, with 8443 it sends host:8443.
  if (address.port != default_port) settings.host += ":" + std::to_string(address.port);
  settings.target = address.target;
  if (options.tls) {
    settings.ca_file = options.tls->ca_file;
    settings.server_name = options.tls->server_name;
  }
  settings.deadline = deadline;
  return settings;
}

// A limit given for the one call takes precedence over the general one.
std::chrono::milliseconds limit_of(const ConnectOptions& options) {
  return options.open_timeout ? *options.open_timeout : detail::open_timeout();
}

}  // namespace

// address is held by reference across every wait, so the caller must keep it alive until the
// coroutine has finished; options is a copy.
asio::awaitable<std::shared_ptr<Connection>> Client::connect(const Address& address, ConnectOptions options) const {
  using namespace asio::experimental::awaitable_operators;
  const auto limit = limit_of(options);
  // Fixed before the socket is opened, so both stages share one limit: of 10 seconds, 4 spent
  // connecting leave 6 for the handshake.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto executor = co_await asio::this_coro::executor;
  // The strand keeps the socket's handlers from running at the same time, even where several
  // threads run the executor.
  asio::any_io_executor strand = asio::make_strand(executor);
  asio::steady_timer timer(executor);
  timer.expires_after(limit);
  // The first to finish cancels the other; index 0 is the socket, index 1 the timer.
  auto opened = co_await (open_socket(address.host, address.port, strand) || timer.async_wait(asio::use_awaitable));
  if (opened.index() != 0) throw boost::system::system_error(asio::error::timed_out);
  auto [ec, socket] = std::get<0>(std::move(opened));
  if (ec) throw boost::system::system_error(ec);
  co_return co_await detail::client_handshake(std::move(socket), settings_for(address, options, deadline));
}

asio::awaitable<std::shared_ptr<Connection>> Client::connect_over(asio::ip::tcp::socket socket, const Address& address,
                                                                  ConnectOptions options) const {
  // The socket is already connected, so the limit starts here and covers the handshake alone. The
  // address supplies only the host field and the target.
  const auto deadline = std::chrono::steady_clock::now() + limit_of(options);
  co_return co_await detail::client_handshake(std::move(socket), settings_for(address, options, deadline));
}

// The stream is built in layers: TCP, then TLS when asked for, then the
// websocket handshake.
asio::awaitable<std::shared_ptr<Connection>> Client::connect(std::string host, std::uint16_t port,
                                                             std::string path) const {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(executor);
  asio::steady_timer deadline(executor);
  // This timer bounds resolving and connecting only; no deadline is passed to the handshake below.
  deadline.expires_after(detail::open_timeout());
  auto opened = co_await (open_socket(host, port, strand) || deadline.async_wait(asio::use_awaitable));
  if (opened.index() != 0) throw boost::system::system_error(asio::error::timed_out);
  auto [ec, socket] = std::get<0>(std::move(opened));
  if (ec) throw boost::system::system_error(ec);
  std::string host_field = host;
  // The port is named only when it differs from 80, the default of an address without TLS.
  if (port != 80) host_field += ":" + std::to_string(port);
  co_return co_await detail::handshake(std::move(socket), std::move(host_field), std::move(path));
}

}  // namespace lib::websocket
