// One accepted connection of the command server, the host's or the
// self-check's: heartbeat, key exchange, payload decoding and encryption, the
// frame loop, the command dispatch and the teardown.
//
// The frame and payload builders below do no I/O, so the wire format is
// tested on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <atomic>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/loop_config.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao/connect_dao.h"
#include "lib/json.h"

namespace lib::websocket {
class Connection;
}

namespace process::client {

using lib::Json;

// ---- fixed frames and texts -------------------------------------------------

inline constexpr std::string_view PING_TEXT = R"({"type":"ping"})";
inline constexpr std::string_view PONG_TEXT = R"({"type":"pong"})";

// The per-process token of the engine's own self-check: random, made on first
// use and held only in memory, so no other peer can pass for the self-check.
const std::string& check_token();
// {"type": "check", "token": check_token()}, the self-check's first frame.
std::string check_text();
// Whether a "check" frame carries this process's token.
bool is_own_check(const Json& frame);

inline constexpr std::string_view ATTRIBUTE_PLAINTEXT = "plaintext";
inline constexpr std::string_view ATTRIBUTE_PUBLIC = "public";
inline constexpr std::string_view ATTRIBUTE_PRIVATE = "private";

inline constexpr int SUCCESS_CODE = 200;
inline constexpr int DEFAULT_ERROR_CODE = 304;

// A refusal the frame loop or the dispatch answers with.
struct Refusal {
  std::string_view msg;
  int code;
  std::string_view log_key;
};

inline constexpr Refusal DECRYPT_ERROR{"解密失败", 10007, "decrypt_error"};
inline constexpr Refusal METHOD_ERROR{"请求数据方法有误", 10006, "method_error"};
inline constexpr Refusal SECRET_PARAMS_ERROR{"数据有误", 10008, conf::log_key::PARAMS_ERROR};
inline constexpr Refusal SECRET_LENGTH_ERROR{"密钥长度有误", 10009, "secret_length"};
inline constexpr Refusal IV_LENGTH_ERROR{"偏移量长度有误", 10010, "iv_length"};
inline constexpr Refusal CONNECT_ID_ERROR{"连接id有误", 10011, "connect_id_error"};
inline constexpr Refusal DATA_SERVER_PARAMS_ERROR{"参数有误", 10011, conf::log_key::PARAMS_ERROR};
inline constexpr Refusal SECRET_MISS{"需要先传密钥", 10001, "secret_miss"};
inline constexpr Refusal STRATEGY_MISS{"策略不存在", conf::log_code::STRATEGY_NOT_EXIST,
                                      conf::log_key::STRATEGY_NOT_EXIST};
inline constexpr Refusal STRATEGY_TYPE_MISS{"策略类型缺失", 10003, "strategy_type_miss"};
inline constexpr Refusal STRATEGY_ID_MISS{"策略id有误", 10004, "strategy_id_miss"};
inline constexpr std::string_view INIT_ERROR_MSG = "程序初始化有误";

// ---- heartbeat: fixed, not settings; tests drive the clocks instead ---------

inline constexpr std::chrono::milliseconds HEART_BEAT_PERIOD{2000};
inline constexpr std::chrono::milliseconds START_WAIT_PERIOD{2000};
inline constexpr std::int64_t PING_AFTER_SECONDS = 20;
inline constexpr std::int64_t KEY_DEADLINE_SECONDS = 60;
inline constexpr std::int64_t DEFAULT_PING_MAX_INTERVAL = 60;

// Commands of one connection that may run at once; at this bound the frame
// loop takes no further command until one has answered, so a peer that reads
// no answers cannot pile up tasks (its answers themselves wait in the
// connection's bounded queue).
inline constexpr std::size_t MAX_PENDING_COMMANDS = 1000;
// Received frames the frame loop handles in a row before it gives the loop a
// turn (a batch of the connection's writes).
inline constexpr std::size_t FRAMES_IN_A_ROW = 64;

// ---- frame builders ---------------------------------------------------------

// The fields of a CommandResponse after "type" and "id"; the defaults are the
// generic failure.
struct ResponseFields {
  std::string msg = {};
  Json log_key = nullptr;
  Json error_code = DEFAULT_ERROR_CODE;
  Json params = Json::object();
  std::string process_status = std::string(conf::process_status_constant::ERROR);
  std::string strategy_status = std::string(conf::strategy_status_constant::UNKNOWN);
};

// {"type": "response", "id", "success", "msg", "code", "log_key", "params",
// "processStatus", "strategyStatus"}, in this order.
Json response_frame(const Json& request_id, bool request_status, const ResponseFields& fields = {});
// frame_text(response_frame(...)), written straight from the fields.
std::optional<std::string> response_text(const Json& request_id, bool request_status,
                                         const ResponseFields& fields = {});
// The answer of a refusal row; "processStatus" given for rows that differ.
ResponseFields refusal_fields(const Refusal& refusal,
                              std::string_view process_status = conf::process_status_constant::ERROR);
// The success answer of the key exchange, "data_server" and the dispatch.
ResponseFields success_fields();
// {"type": "receive", "id": id as received}.
Json receive_frame(const Json& id);
// frame_text(receive_frame(id)), written straight from the id.
std::optional<std::string> receive_text(const Json& id);
// {"type": "data", "data": payload}, the frame without id and attribute.
Json encrypted_data_frame(std::string payload);

// The JSON text of a frame, as the host reads it; absent when it cannot be
// written (a text that is not UTF-8).
std::optional<std::string> frame_text(const Json& frame);

// ---- payload encodings --------------------------------------------------------

// The "private" form: AES-128-CBC of the UTF-8 text, base64. Absent when the
// key or IV is not 16 bytes.
std::optional<std::string> encrypt_private(std::string_view text, std::string_view secret, std::string_view iv);
// The text of a "private" payload; absent for data that is not base64, does
// not decipher, or is not UTF-8.
std::optional<std::string> decrypt_private(std::string_view data, std::string_view secret, std::string_view iv);
// The text of a "public" payload deciphered with the PEM private key; absent
// on any failure.
std::optional<std::string> decrypt_public(std::string_view data, std::string_view private_pem);

// The JSON value of a decoded payload text, white space stripped at both ends;
// absent when the text is no JSON.
std::optional<Json> parse_payload(std::string_view message);

// The 16 bytes written as 32 hexadecimal digits (either case); absent for any
// other value.
std::optional<std::string> hex_key(const Json& value);

// ---- settings and replies -------------------------------------------------------

// What a "data_server" command sets, once accepted.
struct DataServerSettings {
  std::optional<std::int64_t> port;
  Json version = nullptr;  // null: unchanged
  Json host = nullptr;     // a non-empty list, else null: unchanged
};
// Absent (the 10011 refusal, nothing changed) when neither "port" nor "host"
// is given, when a given port is not a whole number (or its text) in 1..65535,
// or when a given host is not a list of non-empty texts.
std::optional<DataServerSettings> parse_data_server(const Json& payload);
// A list of market-data addresses: every element a non-empty text.
bool is_host_list(const Json& host);
void apply_data_server(const DataServerSettings& settings);
// "log_path": each of its three settings on its own; a "host" that is not a
// list of non-empty texts leaves the addresses as they were.
void apply_log_path(const Json& frame);
// "data_path": the database file when it exists.
void apply_data_path(const Json& frame);

// "success" true or the text "true".
bool reply_success(const Json& frame);
// The "status" as a whole number, else 200 for a success and 304 otherwise.
std::int64_t reply_status(const Json& frame);

// How a frame is shown in a log line: its type, id, attribute and length,
// never its content, which may hold keys.
std::string frame_summary(const Json& frame, std::size_t length);
// How a command payload is shown: its method and size.
std::string payload_summary(const Json& payload);

// ---- the connection object ------------------------------------------------------

namespace asio = boost::asio;
using ChannelPtr = std::shared_ptr<dao::connect_dao::ConnectServer>;

// The websocket as the connection object uses it; the command server wraps
// each accepted lib::websocket::Connection, and tests play the peer with one.
class Transport {
 public:
  virtual ~Transport() = default;
  // The next message; nullopt once the connection has ended.
  virtual asio::awaitable<std::optional<std::string>> read() = 0;
  // One whole text frame; false when it did not go out. Never throws.
  virtual asio::awaitable<bool> send(std::string text) = 0;
  // The next message when one is received and can be handed over without a
  // wait; absent otherwise (then read() waits for it).
  virtual std::optional<std::string> try_read() { return std::nullopt; }
  // Queues one text frame behind the frames before it without waiting; its
  // outcome, whether it was written, is told later. Never throws.
  virtual void send_nowait(std::string text, std::function<void(bool)> outcome) = 0;
  // Queues one text frame without waiting; false, and nothing queued, when the
  // frames the peer leaves unwritten are at their bound or the connection is
  // closing. Never throws.
  virtual bool try_send(std::string text) = 0;
  // Whether messages of the peer wait to be read: held back while the peer
  // leaves the engine's answers unwritten, they are no silence of the peer's.
  virtual bool holds_unread() const = 0;
  // The closing handshake; returns when the connection has ended. Never throws.
  virtual asio::awaitable<void> close() = 0;
  // The close code of an ended connection, 0 when it broke without one.
  virtual int close_code() const = 0;
};
// Wraps an accepted websocket, whose bounded queues give the back-pressure: a
// sender waits for room, and no message is read while the peer leaves the
// queue of unwritten frames full.
std::shared_ptr<Transport> make_transport(std::shared_ptr<lib::websocket::Connection> connection);

// A closing handshake with these codes (1005: a close frame without a code) is a normal end.
bool is_normal_close(int close_code);

class Client;

// What a connection needs of the command server that accepted it.
class CommandServer {
 public:
  virtual ~CommandServer() = default;
  // The text of a "public" payload; absent on any failure, nothing raised.
  virtual asio::awaitable<std::optional<std::string>> decrypt(std::string data) = 0;
  // Removes the connection from the registry.
  virtual asio::awaitable<void> on_close(std::shared_ptr<Client> client) = 0;
  // The engine's process id, for log lines.
  virtual std::int64_t pid() const = 0;

  virtual asio::awaitable<void> pause_all(ChannelPtr conn_dao) = 0;
  // Submitted on its own; the answer has gone out before it runs.
  virtual asio::awaitable<void> script_request(ChannelPtr conn_dao, Json params) = 0;

  // The strategy commands, each with (channel, strategy id, strategy type, command data).
  virtual asio::awaitable<void> init_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> start_or_continue(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> close_exit_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> cancel_close_exit_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> init_and_stop_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> stop_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> start_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> pause_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> reset_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> quick_close(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> stop_check_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> add_assets_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> trigger_strategy(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> handler_other_or_init(ChannelPtr, Json, Json, Json) = 0;
  virtual asio::awaitable<void> handler_other(ChannelPtr, Json, Json, Json) = 0;
};

// The handler of a strategy command, by method (the first exact match; any
// other method goes to handler_other).
using StrategyHandler = asio::awaitable<void> (CommandServer::*)(ChannelPtr, Json, Json, Json);
StrategyHandler strategy_handler(std::string_view method);

class Client : public dao::connect_dao::HostSocket, public std::enable_shared_from_this<Client> {
 public:
  // Held by shared_ptr: its tasks keep it alive. `server` outlives it.
  Client(std::int64_t identifier, std::shared_ptr<Transport> ws, CommandServer& server,
         conf::loop_config::Loop loop = nullptr);

  // Runs the connection until it has ended.
  asio::awaitable<void> start();
  asio::awaitable<void> on_connect();
  asio::awaitable<void> heart_beat();
  // One pass of the heartbeat at the current time. The silence rule and the
  // key deadline are judged on every pass; the ping never waits for room.
  asio::awaitable<void> heart_beat_pass();
  // The closing handshake; the frame loop then runs the teardown.
  asio::awaitable<void> close();
  // The frame loop: the only reader of the websocket.
  asio::awaitable<void> on_message();
  // One host command, answered with one CommandResponse.
  asio::awaitable<void> handler_data(Json request_id, std::string method, Json request_data);
  // (true, value) or (false, null).
  asio::awaitable<std::pair<bool, Json>> get_decrypt_message(const Json& attribute, const Json& data);
  // A text goes unchanged, anything else as its JSON text. Never throws.
  asio::awaitable<bool> send_message(Json msg) override;
  // A text queued behind every frame before it, without waiting for its write:
  // the frame loop's acknowledgements, so that those of the replies read in
  // one turn leave together. A frame that does not go out is logged as by
  // send_message.
  void queue_message(std::string text) override;
  bool queues_messages() const override { return true; }
  asio::awaitable<void> send_response_message(Json request_id, bool request_status, ResponseFields fields = {},
                                              bool is_log = false);
  // The "private" payload of msg; absent without a key or when it cannot be written.
  std::optional<std::string> get_encrypt_message(const Json& msg) override;
  asio::awaitable<void> send_encrypt_message(Json msg);
  // The teardown, once: websocket, run flag, request channel, registry.
  asio::awaitable<void> ws_close();

  std::int64_t id() const { return id_; }
  bool run_state() const { return run_state_; }
  bool is_check() const { return is_check_; }
  std::int64_t ping_max_interval() const { return ping_max_interval_; }
  // Whole seconds of the steady clock: the silence and key deadlines are
  // measured on it, so no setting of the wall clock moves them.
  std::int64_t last_time() const { return last_time_; }
  std::int64_t connect_time() const { return connect_time_; }
  const ChannelPtr& connect_server() const { return connect_server_; }
  bool has_key() const { return secret_.has_value() && iv_.has_value(); }
  // Commands handed to their own tasks and not yet answered.
  std::size_t pending_commands() const { return pending_commands_.load(); }
  // The end of a submitted command's task, on whatever thread it ran.
  void command_finished();

 private:
  asio::awaitable<void> handle_frame(const std::string& message);
  // reply_id: the frame's "id" as the answer carries it back, a number as the
  // very token it came as.
  asio::awaitable<void> handle_command(const Json& frame, const Json& reply_id);
  asio::awaitable<void> handle_reply(const Json& frame, const Json& reply_id);
  // Hands a command to its own task (from a plain function: GCC 12 warns
  // falsely about coroutine frames made inside another coroutine).
  void submit_command(Json request_id, std::string method, Json payload);
  // Waits while MAX_PENDING_COMMANDS commands run, unless the connection closes.
  asio::awaitable<void> wait_command_room();
  // The key exchange: its refusal, or none when it is accepted.
  std::optional<Refusal> key_exchange(const Json& frame, const Json& payload);
  // The settings held back until the connection is keyed and bound.
  void apply_held_settings();
  bool is_bound() const { return has_key() && connect_server_ != nullptr; }

  std::int64_t id_;
  std::shared_ptr<Transport> ws_;
  CommandServer* server_;
  std::int64_t last_time_;
  bool run_state_ = true;
  conf::loop_config::Loop loop_;
  bool is_check_ = false;
  std::int64_t ping_max_interval_ = DEFAULT_PING_MAX_INTERVAL;
  ChannelPtr connect_server_;
  std::optional<std::string> secret_;
  std::optional<std::string> iv_;
  std::int64_t connect_time_;
  std::optional<Json> held_log_path_;
  std::optional<Json> held_data_path_;
  std::optional<DataServerSettings> held_data_server_;
  std::atomic<std::size_t> pending_commands_{0};
  std::atomic<bool> closing_{false};
  // Made on the frame loop's executor when it starts; cancelled when a
  // command ends at the bound.
  std::shared_ptr<asio::steady_timer> command_room_;
};

}  // namespace process::client
