#include "process/client.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/aes_util.h"
#include "lib/base64.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/rsa_util.h"
#include "lib/string_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"
#include "lib/websocket/connection.h"
#include "tasks/balance_task.h"

namespace process::client {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_blanks(std::string_view message) {
  while (!message.empty() && is_blank(message.front())) message.remove_prefix(1);
  while (!message.empty() && is_blank(message.back())) message.remove_suffix(1);
  return message;
}

// A frame as parse_payload reads it, and its "id" as the answers carry it
// back: a number keeps the token it came as, which a double would round (or,
// beyond its range, turn into null).
std::optional<Json> parse_frame(std::string_view message, Json& reply_id) {
  std::string_view id_text;
  Json value = lib::json_util::decode(trim_blanks(message), "id", id_text, Json(Json::value_t::discarded));
  if (value.is_discarded()) return std::nullopt;
  const Json id = value.is_object() ? value.value("id", Json(nullptr)) : Json(nullptr);
  reply_id = id.is_number() ? lib::json_util::verbatim(id_text) : id;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool path_exists(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty()) return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::u8path(text), error) && !error;
}

std::string setting_text(const Json& value) { return value.is_string() ? value.get<std::string>() : lib::value_text::str(value); }

constexpr std::int64_t LOWEST_PORT = 1;
constexpr std::int64_t HIGHEST_PORT = 65535;

bool port_in_range(std::int64_t port) { return port >= LOWEST_PORT && port <= HIGHEST_PORT; }

std::vector<std::string> host_urls(const Json& host) {
  std::vector<std::string> urls;
  for (const Json& one : host) urls.push_back(one.get<std::string>());
  return urls;
}

}  // namespace

const std::string& check_token() {
  static std::once_flag made;
  static std::string token;
  std::call_once(made, [] {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the self-check token");
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (unsigned char byte : bytes) {
      token += DIGITS[byte >> 4];
      token += DIGITS[byte & 0x0f];
    }
  });
  return token;
}

std::string check_text() {
  Json frame = Json::object();
  frame["type"] = "check";
  frame["token"] = check_token();
  return lib::json_util::encode(frame).value();
}

bool is_own_check(const Json& frame) {
  if (!frame.is_object()) return false;
  const auto member = frame.find("token");
  if (member == frame.end() || !member->is_string()) return false;
  const std::string& given = member->get_ref<const std::string&>();
  const std::string& token = check_token();
  // Compared in constant time: the time taken tells nothing of the token.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

Json response_frame(const Json& request_id, bool request_status, const ResponseFields& fields) {
  Json frame = Json::object();
  frame["type"] = "response";
  frame["id"] = request_id;
  frame["success"] = request_status;
  frame["msg"] = fields.msg;
  frame["code"] = fields.error_code;
  frame["log_key"] = fields.log_key;
  frame["params"] = fields.params;
  frame["processStatus"] = fields.process_status;
  frame["strategyStatus"] = fields.strategy_status;
  return frame;
}

std::optional<std::string> response_text(const Json& request_id, bool request_status, const ResponseFields& fields) {
  namespace json_util = lib::json_util;
  std::string text;
  text.reserve(192 + fields.msg.size());
  text += "{\"type\": \"response\", \"id\": ";
  // Each member stands one level inside the frame, as in the frame's own text.
  if (!json_util::append_json(text, request_id, 1)) return std::nullopt;
  text += request_status ? ", \"success\": true, \"msg\": " : ", \"success\": false, \"msg\": ";
  if (!json_util::append_string(text, fields.msg)) return std::nullopt;
  text += ", \"code\": ";
  if (!json_util::append_json(text, fields.error_code, 1)) return std::nullopt;
  text += ", \"log_key\": ";
  if (!json_util::append_json(text, fields.log_key, 1)) return std::nullopt;
  text += ", \"params\": ";
  if (!json_util::append_json(text, fields.params, 1)) return std::nullopt;
  text += ", \"processStatus\": ";
  if (!json_util::append_string(text, fields.process_status)) return std::nullopt;
  text += ", \"strategyStatus\": ";
  if (!json_util::append_string(text, fields.strategy_status)) return std::nullopt;
  text += '}';
  return text;
}

ResponseFields refusal_fields(const Refusal& refusal, std::string_view process_status) {
  ResponseFields fields;
  fields.msg = std::string(refusal.msg);
  fields.log_key = std::string(refusal.log_key);
  fields.error_code = refusal.code;
  fields.process_status = std::string(process_status);
  return fields;
}

ResponseFields success_fields() {
  ResponseFields fields;
  fields.error_code = SUCCESS_CODE;
  fields.process_status = "";
  return fields;
}

Json receive_frame(const Json& id) {
  Json frame = Json::object();
  frame["type"] = "receive";
  frame["id"] = id;
  return frame;
}

std::optional<std::string> receive_text(const Json& id) {
  std::string text = "{\"type\": \"receive\", \"id\": ";
  if (!lib::json_util::append_json(text, id, 1)) return std::nullopt;
  text += '}';
  return text;
}

Json encrypted_data_frame(std::string payload) {
  Json frame = Json::object();
  frame["type"] = "data";
  frame["data"] = std::move(payload);
  return frame;
}

std::optional<std::string> frame_text(const Json& frame) { return lib::json_util::encode(frame); }

std::optional<std::string> encrypt_private(std::string_view text, std::string_view secret, std::string_view iv) {
  try {
    return lib::base64::encode(lib::aes_util::encrypt(text, secret, iv));
  } catch (const lib::aes_util::AesError&) {
    return std::nullopt;
  }
}

std::optional<std::string> decrypt_private(std::string_view data, std::string_view secret, std::string_view iv) {
  const std::optional<std::string> cipher = lib::base64::decode(data);
  if (!cipher) return std::nullopt;
  try {
    return lib::aes_util::decrypt(*cipher, secret, iv);
  } catch (const lib::aes_util::AesError&) {
    return std::nullopt;
  }
}

std::optional<std::string> decrypt_public(std::string_view data, std::string_view private_pem) {
  const std::optional<std::string> cipher = lib::base64::decode(data);
  if (!cipher) return std::nullopt;
  try {
    return lib::string_util::bytes_to_str(lib::rsa_util::decrypt(*cipher, private_pem));
  } catch (const lib::rsa_util::RsaError&) {
    return std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::optional<Json> parse_payload(std::string_view message) {
  Json value = lib::json_util::decode(trim_blanks(message), Json(Json::value_t::discarded));
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string> hex_key(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 32) return std::nullopt;
  std::string bytes;
  bytes.reserve(16);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

bool is_host_list(const Json& host) {
  if (!host.is_array()) return false;
  for (const Json& one : host) {
    if (!one.is_string() || one.get_ref<const std::string&>().empty()) return false;
  }
  return true;
}

std::optional<DataServerSettings> parse_data_server(const Json& payload) {
  DataServerSettings settings;
  const Json port = payload.value("port", Json(nullptr));
  const Json host = payload.value("host", Json(nullptr));
  if (port.is_null() && host.is_null()) return std::nullopt;
  // A value given for either must be usable: a port the host's server can
  // listen on, addresses as texts. Anything else changes nothing.
  if (!port.is_null()) {
    if (port.is_boolean()) return std::nullopt;
    settings.port = lib::number_util::get_int(port);
    if (!settings.port || !port_in_range(*settings.port)) return std::nullopt;
  }
  if (!host.is_null()) {
    if (!is_host_list(host)) return std::nullopt;
    if (!host.empty()) settings.host = host;
  }
  settings.version = payload.value("version", Json(nullptr));
  return settings;
}

void apply_data_server(const DataServerSettings& settings) {
  auto& config = conf::process_config::get();
  std::optional<int> port;
  if (settings.port && port_in_range(*settings.port)) port = static_cast<int>(*settings.port);
  config.data_server_port.set(port);
  config.data_server_port_update = true;
  if (!settings.version.is_null()) config.app_version.set(setting_text(settings.version));
  if (is_host_list(settings.host) && !settings.host.empty()) config.server_socket_url.set(host_urls(settings.host));
}

void apply_log_path(const Json& frame) {
  auto& config = conf::process_config::get();
  const Json data = frame.value("data", Json(nullptr));
  if (path_exists(data)) config.log_path.set(data.get<std::string>());
  const Json version = frame.value("version", Json(nullptr));
  if (!version.is_null()) config.app_version.set(setting_text(version));
  const Json host = frame.value("host", Json(nullptr));
  if (is_host_list(host) && !host.empty()) config.server_socket_url.set(host_urls(host));
}

void apply_data_path(const Json& frame) {
  const Json data = frame.value("data", Json(nullptr));
  if (path_exists(data)) conf::process_config::get().db_path.set(data.get<std::string>());
}

bool reply_success(const Json& frame) {
  const Json success = frame.value("success", Json(nullptr));
  return (success.is_boolean() && success.get<bool>()) || (success.is_string() && success.get<std::string>() == "true");
}

std::int64_t reply_status(const Json& frame) {
  const std::optional<std::int64_t> status = lib::number_util::get_int(frame.value("status", Json(nullptr)));
  if (status) return *status;
  return reply_success(frame) ? SUCCESS_CODE : DEFAULT_ERROR_CODE;
}

std::string frame_summary(const Json& frame, std::size_t length) {
  auto member = [&](const char* key) {
    if (!frame.is_object() || !frame.contains(key)) return std::string("None");
    const Json& value = frame[key];
    // An id or a type is short; anything else is shown by its kind only.
    if (value.is_number() || value.is_boolean() || value.is_null()) return lib::value_text::str(value);
    if (value.is_string() && value.get_ref<const std::string&>().size() <= 64) return lib::value_text::repr(value);
    return std::string("<") + value.type_name() + ">";
  };
  return "type=" + member("type") + " id=" + member("id") + " attribute=" + member("attribute") +
         " length=" + std::to_string(length);
}

std::string payload_summary(const Json& payload) {
  std::string method = "None";
  if (payload.is_object() && payload.contains("method")) {
    const Json& value = payload["method"];
    method = value.is_string() && value.get_ref<const std::string&>().size() <= 64 ? lib::value_text::repr(value)
                                                                                   : "<" + std::string(value.type_name()) + ">";
  }
  // The length of the payload's JSON text (0 when it has none), counted without writing it.
  const std::size_t length = lib::json_util::encoded_size(payload).value_or(0);
  return "method=" + method + " length=" + std::to_string(length);
}

}  // namespace process::client

// ---- the connection object ------------------------------------------------------

namespace process::client {

namespace {

using conf::loop_config::Coroutine;
using conf::loop_config::LoopConfig;
namespace log_util = lib::log_util;

using lib::time_util::steady_whole_seconds;

// A whole response line is longer than one outside value, but still bounded.
constexpr std::size_t RESPONSE_LOG_LIMIT = 4 * lib::string_util::LOG_TEXT_LIMIT;

// The text of an outside value as a log line carries it.
std::string log_text(const Json& value) { return lib::string_util::clip_text(lib::value_text::str(value)); }

class WebsocketTransport final : public Transport {
 public:
  explicit WebsocketTransport(std::shared_ptr<lib::websocket::Connection> connection)
      : connection_(std::move(connection)) {}
  asio::awaitable<std::optional<std::string>> read() override {
    co_return text_of(co_await connection_->read_message());
  }
  std::optional<std::string> try_read() override { return text_of(connection_->try_read_message()); }
  asio::awaitable<bool> send(std::string text) override { return connection_->send(std::move(text)); }
  void send_nowait(std::string text, std::function<void(bool)> outcome) override {
    connection_->send_nowait(std::move(text), std::move(outcome));
  }
  bool try_send(std::string text) override { return connection_->try_send(std::move(text)); }
  bool holds_unread() const override { return connection_->unread_messages() > 0; }
  asio::awaitable<void> close() override { return connection_->close(); }
  int close_code() const override { return connection_->close_code(); }

 private:
  // The host speaks in text frames only: a binary one is handed on as a text
  // that is no JSON, so it is dropped like any other malformed frame.
  static std::optional<std::string> text_of(std::optional<lib::websocket::Message> message) {
    if (!message) return std::nullopt;
    if (message->binary) return std::string();
    return std::move(message->data);
  }

  std::shared_ptr<lib::websocket::Connection> connection_;
};

// A task handed to a loop keeps its connection alive and reports what escapes it.
Coroutine guarded(std::shared_ptr<Client> self, asio::awaitable<void> work, std::string_view what) {
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    log_util::process_error(lib::pyformat("%s %s %s", self->id(), what, lib::exception_util::get_msg(e)));
  }
}

// A submitted command's task, counted until it has ended whichever way.
Coroutine counted(std::shared_ptr<Client> self, Coroutine work) {
  try {
    co_await std::move(work);
  } catch (...) {
    self->command_finished();
    throw;
  }
  self->command_finished();
}

// A submitted coroutine of another service: it runs after the answer went out.
Coroutine detached_work(asio::awaitable<void> work, std::string_view what) {
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    log_util::process_error(lib::pyformat("%s %s", what, lib::exception_util::get_msg(e)));
  }
}

std::string reply_data_summary(const Json& data) {
  if (data.is_null()) return "None";
  return "<" + std::string(data.type_name()) + ", " + std::to_string(lib::json_util::encoded_size(data).value_or(0)) +
         " bytes>";
}

// The line "id: <id>, success: <flag>, status: <code>, data: <summary>" of
// every reply, put together in one buffer.
std::string reply_line(const Json& request_id, const Json& success, std::int64_t status, const Json& data) {
  std::string line = "id: ";
  line += log_text(request_id);
  line += ", success: ";
  line += log_text(success);
  line += ", status: ";
  line += std::to_string(status);
  line += ", data: ";
  line += reply_data_summary(data);
  return line;
}

ResponseFields fields_of(const exceptions::common_exception::CommonException& e) {
  ResponseFields fields;
  fields.msg = e.get_message();
  fields.log_key = e.get_log_key() ? Json(*e.get_log_key()) : Json(nullptr);
  fields.params = e.get_params();
  fields.error_code = e.get_code();
  fields.process_status = e.get_process_status();
  fields.strategy_status = e.get_strategy_status();
  return fields;
}

ResponseFields init_error_fields(const std::string& text) {
  ResponseFields fields;
  fields.msg = std::string(INIT_ERROR_MSG);
  fields.params = Json{{"error", text}};
  fields.log_key = std::string(conf::log_key::PROCESS_ERROR_INIT);
  fields.error_code = conf::log_code::PROCESS_ERROR_INIT;
  return fields;
}

}  // namespace

std::shared_ptr<Transport> make_transport(std::shared_ptr<lib::websocket::Connection> connection) {
  return std::make_shared<WebsocketTransport>(std::move(connection));
}

bool is_normal_close(int close_code) { return close_code == 1000 || close_code == 1001 || close_code == 1005; }

StrategyHandler strategy_handler(std::string_view method) {
  struct Row {
    std::string_view method;
    StrategyHandler handler;
  };
  static constexpr Row TABLE[] = {
      {"strategy", &CommandServer::init_strategy},
      {"start_or_continue", &CommandServer::start_or_continue},
      {"close_and_exit", &CommandServer::close_exit_strategy},
      {"cancel_close_exit", &CommandServer::cancel_close_exit_strategy},
      {"init_and_stop", &CommandServer::init_and_stop_strategy},
      {"stop", &CommandServer::stop_strategy},
      {"start", &CommandServer::start_strategy},
      {"pause", &CommandServer::pause_strategy},
      {"reset", &CommandServer::reset_strategy},
      {"quick_close", &CommandServer::quick_close},
      {"stop_check", &CommandServer::stop_check_strategy},
      {"add_assets", &CommandServer::add_assets_strategy},
      {"trigger", &CommandServer::trigger_strategy},
      {"resume_account", &CommandServer::handler_other_or_init},
  };
  for (const Row& row : TABLE) {
    if (row.method == method) return row.handler;
  }
  return &CommandServer::handler_other;
}

Client::Client(std::int64_t identifier, std::shared_ptr<Transport> ws, CommandServer& server,
               conf::loop_config::Loop loop)
    : id_(identifier),
      ws_(std::move(ws)),
      server_(&server),
      last_time_(steady_whole_seconds()),
      loop_(std::move(loop)),
      connect_time_(last_time_) {
  log_util::info(lib::pyformat("客户端 %s 连接上", id_));
}

asio::awaitable<void> Client::start() {
  co_await on_connect();
  auto self = shared_from_this();
  LoopConfig::run_coroutine_thread_safe(guarded(self, heart_beat(), "heart_beat"), loop_);
  LoopConfig::run_coroutine_thread_safe(guarded(self, on_message(), "on_message"), loop_);
  while (run_state_) co_await lib::time_util::wait_for(START_WAIT_PERIOD);
}

asio::awaitable<void> Client::on_connect() { co_return; }

asio::awaitable<void> Client::heart_beat() {
  while (run_state_) {
    co_await lib::time_util::wait_for(HEART_BEAT_PERIOD);
    if (!run_state_) break;
    try {
      co_await heart_beat_pass();
    } catch (const std::exception&) {
      // A failed pass is dropped; the next one tries again.
    }
  }
}

asio::awaitable<void> Client::heart_beat_pass() {
  const std::int64_t now = steady_whole_seconds();
  auto ws = ws_;
  // Frames of the peer's that wait for the frame loop were sent: while the
  // engine holds them back for the answers the peer leaves unread, the peer
  // is not silent.
  const std::int64_t seen = ws && ws->holds_unread() ? now : last_time_;
  if (seen + ping_max_interval_ < now) {
    log_util::info(lib::pyformat("客户端 %s 心跳检查超时", id_));
    co_await close();
  } else if (!is_check_ && !has_key() && connect_time_ + KEY_DEADLINE_SECONDS < now) {
    log_util::info(lib::pyformat("客户端 %s 密钥传输超时", id_));
    co_await close();
  } else if (seen + PING_AFTER_SECONDS < now && ws) {
    // Never waits: a ping that finds the peer's unwritten frames at their
    // bound is dropped, and the next pass judges the peer all the same.
    ws->try_send(std::string(PING_TEXT));
  }
}

asio::awaitable<void> Client::close() {
  // A frame loop waiting for a command to end goes on to see the end.
  closing_ = true;
  if (auto room = command_room_) asio::post(room->get_executor(), [room] { room->cancel(); });
  // The transport's close never throws; a second one waits for the first.
  if (auto ws = ws_) co_await ws->close();
}

asio::awaitable<void> Client::ws_close() {
  if (auto ws = ws_) co_await ws->close();
  ws_ = nullptr;
  run_state_ = false;
  if (connect_server_) connect_server_->socket_close(this);
  co_await server_->on_close(shared_from_this());
}

namespace {

constexpr const char* SEND_FAILED_LOG = "客户端 %s 发送失败 %s";
constexpr const char* NOT_SENT = "the frame was not sent";
constexpr const char* CONNECTION_CLOSED = "the connection is closed";

}  // namespace

void Client::queue_message(std::string text) {
  auto ws = ws_;
  if (!ws) {
    log_util::process_error(lib::pyformat(SEND_FAILED_LOG, id_, CONNECTION_CLOSED));
    return;
  }
  ws->send_nowait(std::move(text), [id = id_](bool sent) {
    if (!sent) log_util::process_error(lib::pyformat(SEND_FAILED_LOG, id, NOT_SENT));
  });
}

asio::awaitable<bool> Client::send_message(Json msg) {
  try {
    std::string text;
    if (msg.is_string()) {
      text = std::move(msg.get_ref<std::string&>());
    } else {
      std::optional<std::string> encoded = frame_text(msg);
      if (!encoded) throw std::invalid_argument("the frame cannot be written as JSON");
      text = std::move(*encoded);
    }
    auto ws = ws_;
    if (!ws) throw std::runtime_error(CONNECTION_CLOSED);
    if (!co_await ws->send(std::move(text))) throw std::runtime_error(NOT_SENT);
    co_return true;
  } catch (const std::exception& e) {
    log_util::process_error(lib::pyformat(SEND_FAILED_LOG, id_, lib::exception_util::get_msg(e)));
  }
  co_return false;
}

asio::awaitable<void> Client::send_response_message(Json request_id, bool request_status, ResponseFields fields,
                                                    bool is_log) {
  if (!request_status) {
    log_util::info(lib::pyformat("客户端 %s 接收数据失败 %s", id_, lib::string_util::clip_text(fields.msg)));
  }
  // Written once, for the log line and the wire.
  std::optional<std::string> text = response_text(request_id, request_status, fields);
  if (is_log) {
    log_util::info(lib::pyformat("响应数据 %s", lib::string_util::clip_text(text.value_or("None"), RESPONSE_LOG_LIMIT)));
  }
  if (text) {
    co_await send_message(Json(std::move(*text)));
  } else {
    // Unwritable: the sending step reports it as for any frame.
    co_await send_message(response_frame(request_id, request_status, fields));
  }
}

std::optional<std::string> Client::get_encrypt_message(const Json& msg) {
  if (!has_key()) return std::nullopt;
  std::optional<std::string> text = msg.is_string() ? std::optional<std::string>(msg.get<std::string>()) : frame_text(msg);
  std::optional<std::string> payload = text ? encrypt_private(*text, *secret_, *iv_) : std::nullopt;
  if (!payload) log_util::process_error(lib::pyformat("客户端 %s 加密失败", id_));
  return payload;
}

asio::awaitable<void> Client::send_encrypt_message(Json msg) {
  if (!has_key()) co_return;
  std::optional<std::string> payload = get_encrypt_message(msg);
  if (!payload) co_return;
  co_await send_message(encrypted_data_frame(std::move(*payload)));
}

asio::awaitable<std::pair<bool, Json>> Client::get_decrypt_message(const Json& attribute, const Json& data) {
  const std::pair<bool, Json> failure{false, nullptr};
  if (!attribute.is_string() || !data.is_string()) co_return failure;
  const std::string& form = attribute.get_ref<const std::string&>();
  const std::string& text = data.get_ref<const std::string&>();
  std::optional<std::string> message;
  if (form == ATTRIBUTE_PLAINTEXT) {
    message = text;
  } else if (form == ATTRIBUTE_PUBLIC) {
    message = co_await server_->decrypt(text);
  } else if (form == ATTRIBUTE_PRIVATE) {
    // A payload that does not decipher is refused like any other, not fatal.
    if (has_key()) message = decrypt_private(text, *secret_, *iv_);
  }
  if (!message) co_return failure;
  std::optional<Json> value = parse_payload(*message);
  if (!value) co_return failure;
  co_return std::pair<bool, Json>{true, std::move(*value)};
}

asio::awaitable<void> Client::on_message() {
  std::exception_ptr failure;
  bool ended = false;
  if (!command_room_) command_room_ = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  try {
    // Messages already received are handled in a row, up to a bound, without
    // a turn of the loop each: what they answer then leaves in one write.
    std::size_t in_a_row = 0;
    while (run_state_) {
      auto ws = ws_;
      if (!ws) break;
      std::optional<std::string> message;
      if (++in_a_row <= FRAMES_IN_A_ROW) message = ws->try_read();
      if (!message) {
        in_a_row = 0;
        message = co_await ws->read();
      }
      if (!message) {
        ended = true;
        break;
      }
      last_time_ = steady_whole_seconds();
      co_await handle_frame(*message);
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (ended) {
    const int code = ws_ ? ws_->close_code() : 0;
    const char* line = is_normal_close(code) ? "Velqor客户端 %s 正常退出 %s %s" : "Velqor客户端 %s 异常退出 %s %s";
    log_util::info(lib::pyformat(line, id_, code, ""));
    co_await ws_close();
  } else if (failure) {
    co_await ws_close();
    log_util::info(lib::exception_util::get_msg(failure));
  }
}

asio::awaitable<void> Client::handle_frame(const std::string& message) {
  Json reply_id;
  const std::optional<Json> parsed = parse_frame(message, reply_id);
  // A frame that is not a JSON object is dropped; the connection lives.
  if (!parsed || !parsed->is_object()) co_return;
  const Json& frame = *parsed;
  const Json type = frame.value("type", Json(nullptr));
  if (!type.is_string()) co_return;
  const std::string& kind = type.get_ref<const std::string&>();
  if (kind == "pong") {
  } else if (kind == "ping") {
    co_await send_message(std::string(PONG_TEXT));
  } else if (kind == "check") {
    // Only the engine's own self-check escapes the key deadline; any other
    // peer's "check" is dropped like a frame of no known type.
    if (!is_own_check(frame)) co_return;
    ping_max_interval_ = static_cast<std::int64_t>(conf::process_config::get().ping_max_time) * 2;
    is_check_ = true;
  } else if (kind == "log_path") {
    held_log_path_ = frame;
    apply_held_settings();
  } else if (kind == "data_path") {
    held_data_path_ = frame;
    apply_held_settings();
  } else if (kind == "data") {
    co_await handle_command(frame, reply_id);
  } else if (kind == "response") {
    co_await handle_reply(frame, reply_id);
  }
}

void Client::apply_held_settings() {
  // Settings change what the whole process writes; only the host, who has the
  // key that bound this connection, may change them.
  if (!is_bound()) return;
  if (held_log_path_) apply_log_path(*std::exchange(held_log_path_, std::nullopt));
  if (held_data_path_) apply_data_path(*std::exchange(held_data_path_, std::nullopt));
  if (held_data_server_) apply_data_server(*std::exchange(held_data_server_, std::nullopt));
}

asio::awaitable<void> Client::handle_command(const Json& frame, const Json& reply_id) {
  const Json data = frame.value("data", Json(nullptr));
  const Json request_id = frame.value("id", Json(nullptr));
  const Json attribute = frame.value("attribute", Json(nullptr));
  if (data.is_null() || request_id.is_null() || attribute.is_null()) co_return;

  const std::pair<bool, Json> decoded = co_await get_decrypt_message(attribute, data);
  const Json& payload = decoded.second;
  std::optional<Refusal> refusal;
  // The key exchange in the clear would hand the key to anyone on the wire.
  const bool clear_key = decoded.first && payload.is_object() && attribute == ATTRIBUTE_PLAINTEXT &&
                         payload.value("method", Json(nullptr)) == "secret";
  const Json method = payload.is_object() ? payload.value("method", Json(nullptr)) : Json(nullptr);
  if (!decoded.first || !payload.is_object() || clear_key || method.is_null()) {
    const std::size_t length = data.is_string() ? data.get_ref<const std::string&>().size() : 0;
    log_util::info(lib::pyformat("receive %s %s", server_->pid(), frame_summary(frame, length)));
    refusal = method.is_null() && decoded.first && payload.is_object() ? METHOD_ERROR : DECRYPT_ERROR;
  } else {
    if (log_util::info_enabled()) {
      log_util::info(lib::pyformat("%s %s %s", id_, log_text(request_id), payload_summary(payload)));
    }
    if (method == "secret") {
      refusal = key_exchange(frame, payload);
    } else if (method == "data_server") {
      std::optional<DataServerSettings> settings = parse_data_server(payload);
      if (!settings) {
        refusal = DATA_SERVER_PARAMS_ERROR;
      } else {
        held_data_server_ = std::move(*settings);
        apply_held_settings();
      }
    } else {
      // Commands run as tasks of their own: a command that asks the host for
      // something needs this loop to read the host's reply. Their number is
      // bounded, so a peer that never reads its answers cannot pile them up.
      co_await wait_command_room();
      submit_command(reply_id, method.is_string() ? method.get<std::string>() : lib::value_text::str(method),
                     payload);
      co_return;
    }
  }
  const bool accepted = !refusal;
  ResponseFields fields = accepted ? success_fields() : refusal_fields(*refusal);
  co_await send_response_message(reply_id, accepted, std::move(fields));
}

asio::awaitable<void> Client::wait_command_room() {
  // The timer is cancelled on this executor after the count dropped below the
  // bound, so the check and the wait below cannot miss that moment.
  while (pending_commands_.load() >= MAX_PENDING_COMMANDS && !closing_.load() && command_room_) {
    command_room_->expires_at(asio::steady_timer::time_point::max());
    co_await command_room_->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void Client::command_finished() {
  if (pending_commands_.fetch_sub(1) != MAX_PENDING_COMMANDS) return;
  if (auto room = command_room_) asio::post(room->get_executor(), [room] { room->cancel(); });
}

void Client::submit_command(Json request_id, std::string method, Json payload) {
  ++pending_commands_;
  Coroutine work = counted(shared_from_this(),
                           guarded(shared_from_this(),
                                   handler_data(std::move(request_id), std::move(method), std::move(payload)),
                                   "handler_data"));
  // On the connection's own loop the task starts at once, without the
  // hand-over that a caller on another thread needs.
  if (loop_ && loop_->get_executor().running_in_this_thread()) {
    asio::co_spawn(*loop_, std::move(work), [](std::exception_ptr) {});
    return;
  }
  LoopConfig::run_coroutine_thread_safe(std::move(work), loop_);
}

std::optional<Refusal> Client::key_exchange(const Json& frame, const Json& payload) {
  const Json secret = payload.value("secret", Json(nullptr));
  const Json iv = payload.value("iv", Json(nullptr));
  // A key that is not a text of 32 hexadecimal digits is refused, never fatal.
  if (secret.is_null() || iv.is_null() || !secret.is_string()) return SECRET_PARAMS_ERROR;
  if (secret.get_ref<const std::string&>().size() != 32) return SECRET_LENGTH_ERROR;
  std::optional<std::string> secret_bytes = hex_key(secret);
  if (!secret_bytes) return SECRET_PARAMS_ERROR;
  if (!iv.is_string()) return SECRET_PARAMS_ERROR;
  if (iv.get_ref<const std::string&>().size() != 32) return IV_LENGTH_ERROR;
  std::optional<std::string> iv_bytes = hex_key(iv);
  if (!iv_bytes) return SECRET_PARAMS_ERROR;
  // Key and IV are stored together: a refused exchange leaves the old pair
  // whole, never a new key with the old IV.
  secret_ = std::move(secret_bytes);
  iv_ = std::move(iv_bytes);

  const Json connect_id = frame.value("connect_id", Json(nullptr));
  if (!connect_id.is_null() && !connect_server_) {
    std::optional<std::string> id_text =
        connect_id.is_string() ? decrypt_private(connect_id.get_ref<const std::string&>(), *secret_, *iv_)
                               : std::nullopt;
    if (!id_text) return CONNECT_ID_ERROR;
    try {
      connect_server_ = dao::connect_dao::ConnectServer::get_server(*id_text, shared_from_this(), id_);
    } catch (const std::exception& e) {
      log_util::process_error(lib::pyformat("客户端 %s 绑定连接失败 %s", id_, lib::exception_util::get_msg(e)));
      return CONNECT_ID_ERROR;
    }
    if (!connect_server_) return CONNECT_ID_ERROR;
  }
  apply_held_settings();
  return std::nullopt;
}

asio::awaitable<void> Client::handle_reply(const Json& frame, const Json& reply_id) {
  const Json success = frame.value("success", Json(nullptr));
  const Json request_id = frame.value("id", Json(nullptr));
  const Json attribute = frame.value("attribute", Json(nullptr));
  if (success.is_null() || request_id.is_null() || !connect_server_ || attribute.is_null()) co_return;
  const std::int64_t status = reply_status(frame);
  Json reply_data = nullptr;
  Json reply_message = nullptr;
  // The reply's payload is read where it lies in the frame: it is the bulk of the frame.
  static const Json absent = nullptr;
  const auto data_member = frame.find("data");
  const Json& data = data_member != frame.end() ? *data_member : absent;
  const bool has_data = !data.is_null() && !(data.is_string() && data.get_ref<const std::string&>().empty()) &&
                        !((data.is_array() || data.is_object()) && data.empty());
  if (has_data) {
    auto [ok, value] = co_await get_decrypt_message(attribute, data);
    if (!ok) co_return;
    reply_data = std::move(value);
  }
  const Json message = frame.value("message", Json(nullptr));
  if (!message.is_null()) reply_message = message;
  const bool state = reply_success(frame);
  if (log_util::info_enabled()) {
    log_util::info(reply_line(request_id, success, status, reply_data));
  }
  ChannelPtr channel = connect_server_;
  // The payload is handed over, not copied: nothing below reads it again.
  co_await channel->receive_message(request_id, state, status, std::move(reply_data), reply_message);
  // Sent for every reply: its text is written straight from the id, and the
  // loop reads on while it goes out.
  if (std::optional<std::string> ack = receive_text(reply_id)) {
    queue_message(std::move(*ack));
  } else {
    co_await send_message(receive_frame(reply_id));
  }
  if (reply_message == "Syntax Error") {
    try {
      log_util::request_error(lib::pyformat("客户端 %s 接收到的原数据 %s", log_text(request_id),
                                            frame_summary(frame, data.is_string() ? data.get_ref<const std::string&>().size() : 0)));
    } catch (const std::exception&) {
    }
  }
}

asio::awaitable<void> Client::handler_data(Json request_id, std::string method, Json request_data) {
  bool state = true;
  ResponseFields fields;
  bool is_log = false;
  ChannelPtr channel = connect_server_;
  try {
    if (!channel) {
      state = false;
      fields = refusal_fields(SECRET_MISS);
    } else if (method == "has_strategy") {
      if (channel->has_use()) {
        fields = success_fields();
      } else {
        state = false;
        fields = refusal_fields(STRATEGY_MISS, "");
      }
    } else if (method == "pause_all") {
      co_await server_->pause_all(channel);
      fields = success_fields();
    } else if (method == "all_key") {
      LoopConfig::run_coroutine_thread_safe(
          detached_work(tasks::balance_task::BalanceTask::balanceThread(channel, request_data), "all_key"), loop_);
      fields = success_fields();
    } else if (method == "script_request") {
      LoopConfig::run_coroutine_thread_safe(detached_work(server_->script_request(channel, request_data), "script_request"),
                                            loop_);
      fields = success_fields();
    } else {
      const Json strategy_type = request_data.value("strategy_type", Json(nullptr));
      const Json strategy_id = request_data.value("strategy_id", Json(nullptr));
      if (strategy_type.is_null()) {
        state = false;
        fields = refusal_fields(STRATEGY_TYPE_MISS);
      } else if (strategy_id.is_null()) {
        state = false;
        fields = refusal_fields(STRATEGY_ID_MISS);
      } else {
        const StrategyHandler handler = strategy_handler(method);
        co_await (server_->*handler)(channel, strategy_id, strategy_type, request_data);
        fields = success_fields();
      }
    }
  } catch (const exceptions::common_exception::CommonException& e) {
    state = false;
    fields = fields_of(e);
    is_log = true;
  } catch (const std::exception& e) {
    // A cancelled command ends its task: nobody waits for its answer any more.
    if (const auto* failure = dynamic_cast<const boost::system::system_error*>(&e);
        failure != nullptr && failure->code() == asio::error::operation_aborted) {
      throw;
    }
    const std::string text = lib::exception_util::get_msg(e);
    log_util::process_error(text);
    state = false;
    fields = init_error_fields(text);
    is_log = true;
  }
  // Every success is written to the info log, like every handler failure.
  if (state) is_log = true;
  co_await send_response_message(request_id, state, std::move(fields), is_log);
}

}  // namespace process::client
