#include "support/tls_ws_server.h"

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

struct Key {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Key() {
    if (!key) throw std::runtime_error("cannot make a test key");
  }
  ~Key() { EVP_PKEY_free(key); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

struct Cert {
  X509* cert = X509_new();
  ~Cert() { X509_free(cert); }
  Cert() = default;
  Cert(const Cert&) = delete;
  Cert& operator=(const Cert&) = delete;
};

void add_extension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (!extension) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by issuer (self-signed when none).
void fill(Cert& out, const Key& key, const char* common_name, long serial, const Cert* issuer, const Key* issuer_key,
          bool authority) {
  X509* cert = out.cert;
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key.key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer->cert : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, &context, NID_subject_key_identifier, "hash");
  if (authority) {
    add_extension(cert, &context, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, &context, NID_basic_constraints, "CA:FALSE");
    add_extension(cert, &context, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, &context, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, &context, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &context, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  if (!X509_sign(cert, issuer_key ? issuer_key->key : key.key, EVP_sha256())) {
    throw std::runtime_error("cannot sign a test certificate");
  }
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string cert_pem(const Cert& cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.cert);
  return bio_text(bio);
}

std::string key_pem(const Key& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

struct TlsWsServer::State {
  asio::io_context loop;
  std::optional<asio::ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::vector<WsFrame> greeting;
  std::chrono::milliseconds first_upgrade_delay{0};
  int upgrade_requests = 0;  // loop thread only
  std::uint16_t port = 0;
  std::filesystem::path ca_file;
  std::filesystem::path other_ca_file;
  std::thread thread;

  mutable std::mutex mutex;
  int connections = 0;
  int open = 0;
  std::vector<std::string> targets;
  std::vector<std::string> server_names;
  std::vector<WsFrame> received;
  std::vector<std::string> pongs;
  std::function<std::vector<WsFrame>(const std::string&)> reply;
  // Loop thread only. A peer's writes go out one at a time, from its queue.
  struct Outgoing {
    WsFrame frame;
    bool ping = false;
  };
  struct Peer {
    std::function<void()> close;
    std::function<void(Outgoing)> queue;
  };
  std::map<int, Peer> closers;
  int next_id = 0;

  template <class Stream>
  static asio::awaitable<void> drain(std::shared_ptr<websocket::stream<Stream>> ws,
                                     std::shared_ptr<std::deque<Outgoing>> out, std::shared_ptr<bool> writing) {
    while (!out->empty()) {
      Outgoing next = std::move(out->front());
      out->pop_front();
      if (next.ping) {
        auto [ec] = co_await ws->async_ping(websocket::ping_data(next.frame.data), no_throw);
        if (ec) break;
      } else {
        ws->binary(next.frame.binary);
        auto [ec, written] = co_await ws->async_write(asio::buffer(next.frame.data), no_throw);
        if (ec) break;
      }
    }
    *writing = false;
  }

  template <class Stream>
  asio::awaitable<void> serve(std::shared_ptr<websocket::stream<Stream>> ws, std::string server_name) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, read_size] = co_await http::async_read(ws->next_layer(), buffer, request, no_throw);
    if (read_ec) co_return;
    if (upgrade_requests++ == 0 && first_upgrade_delay.count() > 0) {
      asio::steady_timer timer(loop);
      timer.expires_after(first_upgrade_delay);
      co_await timer.async_wait(no_throw);
    }
    auto [accept_ec] = co_await ws->async_accept(request, no_throw);
    if (accept_ec) co_return;
    const int id = ++next_id;
    auto out = std::make_shared<std::deque<Outgoing>>();
    auto writing = std::make_shared<bool>(false);
    auto queue = [this, ws, out, writing](Outgoing item) {
      out->push_back(std::move(item));
      if (*writing) return;
      *writing = true;
      asio::co_spawn(loop, drain(ws, out, writing), asio::detached);
    };
    closers[id] = Peer{[ws] { ws->async_close(websocket::close_code::normal, [ws](beast::error_code) {}); }, queue};
    ws->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard<std::mutex> lock(mutex);
      pongs.emplace_back(payload);
    });
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++connections;
      ++open;
      targets.emplace_back(request.target());
      server_names.push_back(std::move(server_name));
    }
    for (const WsFrame& frame : greeting) queue(Outgoing{frame, false});
    for (;;) {
      beast::flat_buffer message;
      auto [ec, size] = co_await ws->async_read(message, no_throw);
      if (ec) break;
      WsFrame got{beast::buffers_to_string(message.data()), ws->got_binary()};
      std::function<std::vector<WsFrame>(const std::string&)> answer;
      {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(got);
        answer = reply;
      }
      if (answer && !got.binary) {
        for (WsFrame& frame : answer(got.data)) queue(Outgoing{std::move(frame), false});
      }
    }
    closers.erase(id);
    std::lock_guard<std::mutex> lock(mutex);
    --open;
  }

  asio::awaitable<void> handle(tcp::socket socket) {
    if (!tls) {
      auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket));
      co_await serve(ws, "");
      co_return;
    }
    auto ws = std::make_shared<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), *tls);
    auto [ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, no_throw);
    if (ec) co_return;
    const char* name = SSL_get_servername(ws->next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    const std::string server_name = name ? name : "";
    co_await serve(ws, server_name);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(no_throw);
      if (ec) co_return;
      asio::co_spawn(loop, handle(std::move(socket)), asio::detached);
    }
  }
};

TlsWsServer::TlsWsServer(Options options) : state_(std::make_shared<State>()) {
  state_->greeting = std::move(options.greeting);
  state_->first_upgrade_delay = options.first_upgrade_delay;
  state_->reply = std::move(options.reply);
  state_->ca_file = dir_.path() / "ca.pem";
  state_->other_ca_file = dir_.path() / "other_ca.pem";
  if (options.tls) {
    Key ca_key;
    Cert ca;
    fill(ca, ca_key, "Test CA", 1, nullptr, nullptr, true);
    Key other_key;
    Cert other;
    fill(other, other_key, "Test CA", 2, nullptr, nullptr, true);
    Key server_key;
    Cert server;
    fill(server, server_key, "localhost", 3, &ca, &ca_key, false);
    write_text(state_->ca_file, cert_pem(ca));
    write_text(state_->other_ca_file, cert_pem(other));
    state_->tls.emplace(asio::ssl::context::tls_server);
    const std::string chain = cert_pem(server);
    const std::string key = key_pem(server_key);
    state_->tls->use_certificate_chain(asio::buffer(chain));
    state_->tls->use_private_key(asio::buffer(key), asio::ssl::context::pem);
  }
  state_->acceptor.emplace(state_->loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  state_->port = state_->acceptor->local_endpoint().port();
  asio::co_spawn(state_->loop, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_] { state->loop.run(); });
}

TlsWsServer::~TlsWsServer() {
  state_->loop.stop();
  if (state_->thread.joinable()) state_->thread.join();
  // Coroutines still suspended on the loop are destroyed with it, on this thread.
  state_->closers.clear();
}

std::uint16_t TlsWsServer::port() const { return state_->port; }

std::string TlsWsServer::url(const std::string& host, const std::string& target) const {
  return std::string(state_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(state_->port) + target;
}

std::filesystem::path TlsWsServer::ca_file() const { return state_->ca_file; }
std::filesystem::path TlsWsServer::other_ca_file() const { return state_->other_ca_file; }

int TlsWsServer::connections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->connections;
}

std::vector<std::string> TlsWsServer::targets() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->targets;
}

std::vector<std::string> TlsWsServer::server_names() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->server_names;
}

std::vector<WsFrame> TlsWsServer::received() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->received;
}

int TlsWsServer::open_connections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->open;
}

void TlsWsServer::close_all() {
  asio::post(state_->loop, [state = state_] {
    auto closers = state->closers;
    for (auto& [id, peer] : closers) peer.close();
  });
}

void TlsWsServer::send_all(const WsFrame& frame) {
  asio::post(state_->loop, [state = state_, frame] {
    for (auto& [id, peer] : state->closers) peer.queue(State::Outgoing{frame, false});
  });
}

void TlsWsServer::ping_all(const std::string& payload) {
  asio::post(state_->loop, [state = state_, payload] {
    for (auto& [id, peer] : state->closers) peer.queue(State::Outgoing{WsFrame{payload, false}, true});
  });
}

std::vector<std::string> TlsWsServer::pongs() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pongs;
}

bool TlsWsServer::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace support
