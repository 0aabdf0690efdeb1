/*
 * Checks the WebSocket client from the address it is given to the frames it carries. The address
 * parser is tested on its own; the other tests start a local server, run a coroutine on the
 * fixture's loop that connects to it, and compare what both ends saw. The TLS tests keep the
 * dialled address apart from the name the certificate must match, so the loopback address can be
 * reached while another name is verified. Failed openings are sorted by error code, because a
 * refusal and a missed deadline must not be mistaken for each other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/websocket/client.h"
#include "lib/websocket/connection.h"
#include "support/loop_runner.h"
#include "support/tls_ws_server.h"

using lib::websocket::Address;
using lib::websocket::Client;
using lib::websocket::ConnectOptions;
using lib::websocket::Connection;
using lib::websocket::TlsOptions;
using support::TlsWsServer;
using support::WsFrame;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

TEST(ParseAddress, TakesSchemeHostPortAndTargetApart) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    bool port_written;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"wss://stream.example.com", true, "stream.example.com", 443, false, "/"},
      {"ws://stream.example.com", false, "stream.example.com", 80, false, "/"},
      {"wss://stream.example.com:9443/ws/a?x=1&y=2", true, "stream.example.com", 9443, true, "/ws/a?x=1&y=2"},
      {"ws://127.0.0.1:8080?token=a", false, "127.0.0.1", 8080, true, "/?token=a"},
      {"ws://[::1]:81/p#frag", false, "::1", 81, true, "/p"},
      {"wss://user@host/p", true, "host", 443, false, "/p"},
  };
  for (const Case& one : cases) {
    const Address address = lib::websocket::parse_address(one.url);
    EXPECT_EQ(address.secure, one.secure) << one.url;
    EXPECT_EQ(address.host, one.host) << one.url;
    EXPECT_EQ(address.port, one.port) << one.url;
    EXPECT_EQ(address.port_written, one.port_written) << one.url;
    EXPECT_EQ(address.target, one.target) << one.url;
  }
  // Each of these breaks one rule: a foreign scheme, no host (with and without a port), a port
  // above 65535, a port with a letter in it, and a bracket that is never closed.
  for (const char* bad : {"http://host/", "ws://", "ws://:80/", "ws://host:99999/", "ws://host:8a/", "ws://[::1/"}) {
    EXPECT_THROW(lib::websocket::parse_address(bad), std::invalid_argument) << bad;
  }
}

class ClientTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }

  static ConnectOptions trusting(const std::filesystem::path& ca, std::string name) {
    ConnectOptions options;
    options.tls = TlsOptions{ca.string(), std::move(name)};
    return options;
  }

  // Members are destroyed in reverse order, so the loop outlives the client declared after it.
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  Client client;
};

TEST_F(ClientTest, TlsVerifiesTheChainAndNameSendsSniAndCarriesBothFrameKinds) {
  // The second greeting ends in a zero byte, so its length is given; built from the bare literal,
  // the string would stop after two bytes.
  TlsWsServer server({.tls = true, .greeting = {{"hello", false}, {std::string("\x1f\x8b\x00", 3), true}}});
  run([&]() -> asio::awaitable<void> {
    const Address address = lib::websocket::parse_address(server.url("127.0.0.1", "/stream?id=7"));
    std::shared_ptr<Connection> connection = co_await client.connect(address, trusting(server.ca_file(), "localhost"));
    EXPECT_EQ(connection->path(), "/stream?id=7");
    std::optional<lib::websocket::Message> first = co_await connection->read_message();
    std::optional<lib::websocket::Message> second = co_await connection->read_message();
    EXPECT_TRUE(first && first->data == "hello" && !first->binary);
    EXPECT_TRUE(second && second->data == std::string("\x1f\x8b\x00", 3) && second->binary);
    EXPECT_TRUE(co_await connection->send("text"));
    EXPECT_TRUE(co_await connection->send_binary(std::string("\x00\xff", 2)));
    // This wait is a plain call, not awaited, so the test's loop stands still meanwhile. It comes
    // before the close so that both frames are known to have been recorded.
    EXPECT_TRUE(TlsWsServer::wait_until([&] { return server.received().size() == 2; }));
    co_await connection->close();
    EXPECT_EQ(connection->close_code(), 1000);
  }());
  const std::vector<WsFrame> received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].data, "text");
  EXPECT_FALSE(received[0].binary);
  EXPECT_EQ(received[1].data, std::string("\x00\xff", 2));
  EXPECT_TRUE(received[1].binary);
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/stream?id=7"});
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
}

TEST_F(ClientTest, AnIpAddressIsVerifiedAgainstTheCertificateAndSendsNoSni) {
  TlsWsServer server({.tls = true, .greeting = {}});
  run([&]() -> asio::awaitable<void> {
    const Address address = lib::websocket::parse_address(server.url("127.0.0.1"));
    std::shared_ptr<Connection> connection = co_await client.connect(address, trusting(server.ca_file(), "127.0.0.1"));
    co_await connection->close();
  }());
  // One empty entry means that one handshake was recorded and it named no server. TLS allows only
  // DNS names in SNI, not address literals.
  EXPECT_EQ(server.server_names(), std::vector<std::string>{""});
}

TEST_F(ClientTest, AWrongNameOrAnUntrustedAuthorityFailsTheOpening) {
  TlsWsServer server({.tls = true, .greeting = {}});
  struct Case {
    const char* name;
    std::filesystem::path ca;
    std::string server_name;
  };
  const std::vector<Case> cases = {
      {"other host name", server.ca_file(), "example.com"},
      {"other address", server.ca_file(), "127.0.0.2"},
      {"untrusted authority", server.other_ca_file(), "localhost"},
  };
  for (const Case& one : cases) {
    const Address address = lib::websocket::parse_address(server.url());
    // Only an error other than a time-out counts, so an opening that merely hangs until its
    // deadline does not pass for a rejected certificate.
    bool failed = false;
    run([&]() -> asio::awaitable<void> {
      try {
        co_await client.connect(address, trusting(one.ca, one.server_name));
      } catch (const boost::system::system_error& e) {
        failed = e.code() != asio::error::timed_out;
      }
    }());
    EXPECT_TRUE(failed) << one.name;
  }
  EXPECT_EQ(server.connections(), 0);
}

// The client and address are held by reference across suspensions, so the caller must await this
// while both still exist.
asio::awaitable<std::shared_ptr<Connection>> connect_tcp_first(const Client& client, std::uint16_t port,
                                                               const Address& address) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  co_return co_await client.connect_over(std::move(socket), address, {});
}

TEST_F(ClientTest, APlainConnectionOverAGivenSocket) {
  TlsWsServer plain({.tls = false, .greeting = {{"over", false}}});
  // The TCP connection is made from the port alone; the address still matters, as its target must
  // reach the server in the upgrade request.
  const Address address = lib::websocket::parse_address(plain.url("127.0.0.1", "/a?b=c"));
  run([&]() -> asio::awaitable<void> {
    std::shared_ptr<Connection> connection = co_await connect_tcp_first(client, plain.port(), address);
    std::optional<std::string> text = co_await connection->read();
    EXPECT_EQ(text, std::optional<std::string>("over"));
    co_await connection->close();
  }());
  EXPECT_EQ(plain.targets(), std::vector<std::string>{"/a?b=c"});
}

// True only for a time-out. Another system error or an opening that succeeds gives false, and
// exceptions of other types pass through to the caller.
asio::awaitable<bool> opening_times_out(const Client& client, Address address, ConnectOptions options) {
  try {
    co_await client.connect(address, std::move(options));
  } catch (const boost::system::system_error& e) {
    co_return e.code() == asio::error::timed_out;
  }
  co_return false;
}

TEST_F(ClientTest, TheOpeningDeadlineCoversTls) {
  // This server is never dialled; it only supplies a CA file, so that the options are complete and
  // the deadline is what ends the opening.
  TlsWsServer secure({.tls = true, .greeting = {}});
  // A peer that accepts TCP and then says nothing: TLS never completes.
  tcp::acceptor silent(loop->get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ConnectOptions options = trusting(secure.ca_file(), "localhost");
  options.open_timeout = 200ms;
  // The acceptor was bound to port 0, so the port the system chose is read back. The kernel
  // completes the TCP handshake for a listening socket without an accept call, which leaves TLS as
  // the step that waits.
  const Address mute =
      lib::websocket::parse_address("wss://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/");
  EXPECT_TRUE(run(opening_times_out(client, mute, options)));
}

}  // namespace
