// The host connection: the payload functions on the whole input, then one
// connection object reading the input's lines as the host's frames, on a
// transport and a command server played here. A line is a frame as it
// stands, or, by its first character, one built from the rest of the line:
//   '!'  a command, the rest as its payload under the key of the exchange below
//   '?'  a reply of the host, likewise
//   '%'  a command whose payload goes the "public" way
//   '#'  the key exchange (key and IV below) binding the rest as connect id
// Every command frame gets exactly one answer, which carries its id as sent,
// and everything the connection sends is a JSON object with a type.
#include <algorithm>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conf/process_config.h"
#include "dao/connect_dao.h"
#include "fuzz_support.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/rsa_util.h"
#include "lib/string_util.h"
#include "process/client.h"

namespace {

namespace asio = boost::asio;
namespace client = process::client;
using lib::Json;

constexpr std::string_view KEY = "0123456789abcdef";
constexpr std::string_view IV = "fedcba9876543210";
constexpr std::string_view HEX_KEY = "30313233343536373839616263646566";
constexpr std::string_view HEX_IV = "66656463626139383736353433323130";
constexpr std::size_t MAX_FRAMES = 64;

const lib::rsa_util::KeyPair& key_pair() {
  static const lib::rsa_util::KeyPair pair = lib::rsa_util::generate_key_pair();
  return pair;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += DIGITS[static_cast<unsigned char>(c) >> 4];
    out += DIGITS[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- the payload functions, on the whole input

// Accepted market-data settings hold a port the server can listen on and
// addresses that are all non-empty texts.
void check_data_server(const Json& payload) {
  const std::optional<client::DataServerSettings> settings = client::parse_data_server(payload);
  if (!settings) return;
  if (settings->port) FUZZ_CHECK(*settings->port >= 1 && *settings->port <= 65535);
  if (settings->host.is_null()) return;
  FUZZ_CHECK(settings->host.is_array() && !settings->host.empty());
  for (const Json& address : settings->host) FUZZ_CHECK(address.is_string() && !address.get<std::string>().empty());
}

void check_payload_functions(std::string_view input) {
  const std::optional<Json> value = client::parse_payload(input);
  const std::string padded = " \t" + std::string(input) + "\r\n";
  const std::optional<Json> padded_value = client::parse_payload(padded);
  FUZZ_CHECK(value.has_value() == padded_value.has_value());
  if (value) {
    FUZZ_CHECK(lib::json_util::encode(*value) == lib::json_util::encode(*padded_value));
    client::frame_summary(*value, input.size());
    client::payload_summary(*value);
    if (value->is_object()) {
      check_data_server(*value);
      client::reply_status(*value);
    }
  }

  const std::optional<std::string> key = client::hex_key(Json(std::string(input)));
  const bool all_hex = input.size() == 32 && std::all_of(input.begin(), input.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                       });
  FUZZ_CHECK(key.has_value() == all_hex);
  if (key) FUZZ_CHECK(key->size() == 16 && hex_of(*key) == lower(input));

  // Apart from the empty text (no cipher text, no plain text), an accepted
  // payload is the one encryption of what it gives.
  if (const std::optional<std::string> plain = client::decrypt_private(input, KEY, IV); plain && !input.empty()) {
    FUZZ_CHECK(client::encrypt_private(*plain, KEY, IV) == input);
  }
  if (const std::optional<std::string> plain = client::decrypt_public(input, key_pair().private_pem)) {
    FUZZ_CHECK(plain->size() <= lib::rsa_util::MAX_PLAIN_BYTES);
  }
}

// ---- the connection

class Transport final : public client::Transport {
 public:
  explicit Transport(std::vector<std::string> frames) : frames_(std::move(frames)) {}

  asio::awaitable<std::optional<std::string>> read() override {
    // One turn of the loop per frame, so the commands' own tasks run between frames.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (closed_ || next_ == frames_.size()) co_return std::nullopt;
    co_return frames_[next_++];
  }
  asio::awaitable<bool> send(std::string text) override {
    if (closed_) co_return false;
    sent.push_back(std::move(text));
    co_return true;
  }
  void send_nowait(std::string text, std::function<void(bool)> outcome) override { outcome(try_send(std::move(text))); }
  bool try_send(std::string text) override {
    if (closed_) return false;
    sent.push_back(std::move(text));
    return true;
  }
  bool holds_unread() const override { return false; }
  asio::awaitable<void> close() override {
    closed_ = true;
    co_return;
  }
  int close_code() const override { return 1000; }

  std::vector<std::string> sent;

 private:
  std::vector<std::string> frames_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

// Answers every command at once. The "public" payload is base64 of the text:
// the RSA step is fuzzed on its own above, and the key exchange behind it is
// reached only when the fuzzer need not break RSA.
class Server final : public client::CommandServer {
 public:
  asio::awaitable<std::optional<std::string>> decrypt(std::string data) override {
    std::optional<std::string> bytes = lib::base64::decode(data);
    if (!bytes) co_return std::nullopt;
    try {
      co_return lib::string_util::bytes_to_str(*bytes);
    } catch (const std::invalid_argument&) {
      co_return std::nullopt;
    }
  }
  asio::awaitable<void> on_close(std::shared_ptr<client::Client>) override {
    ++closed;
    co_return;
  }
  std::int64_t pid() const override { return 1; }
  asio::awaitable<void> pause_all(client::ChannelPtr) override { co_return; }
  asio::awaitable<void> script_request(client::ChannelPtr, Json) override { co_return; }
#define FUZZ_STRATEGY_COMMAND(name) \
  asio::awaitable<void> name(client::ChannelPtr, Json, Json, Json) override { co_return; }
  FUZZ_STRATEGY_COMMAND(init_strategy)
  FUZZ_STRATEGY_COMMAND(start_or_continue)
  FUZZ_STRATEGY_COMMAND(close_exit_strategy)
  FUZZ_STRATEGY_COMMAND(cancel_close_exit_strategy)
  FUZZ_STRATEGY_COMMAND(init_and_stop_strategy)
  FUZZ_STRATEGY_COMMAND(stop_strategy)
  FUZZ_STRATEGY_COMMAND(start_strategy)
  FUZZ_STRATEGY_COMMAND(pause_strategy)
  FUZZ_STRATEGY_COMMAND(reset_strategy)
  FUZZ_STRATEGY_COMMAND(quick_close)
  FUZZ_STRATEGY_COMMAND(stop_check_strategy)
  FUZZ_STRATEGY_COMMAND(add_assets_strategy)
  FUZZ_STRATEGY_COMMAND(trigger_strategy)
  FUZZ_STRATEGY_COMMAND(handler_other_or_init)
  FUZZ_STRATEGY_COMMAND(handler_other)
#undef FUZZ_STRATEGY_COMMAND

  int closed = 0;
};

std::string private_data(std::string_view payload) { return client::encrypt_private(payload, KEY, IV).value(); }

std::string text_of(const Json& frame) { return client::frame_text(frame).value(); }

// The frame a line stands for.
std::string frame_of(std::string_view line, std::size_t index) {
  const char kind = line.empty() ? '\0' : line.front();
  const std::string_view rest = line.empty() ? line : line.substr(1);
  const auto id = static_cast<std::int64_t>(index);
  switch (kind) {
    case '!':
      return text_of({{"type", "data"}, {"id", id}, {"attribute", "private"}, {"data", private_data(rest)}});
    case '?':
      return text_of({{"type", "response"}, {"id", id}, {"success", true}, {"attribute", "private"},
                      {"data", private_data(rest)}});
    case '%':
      return text_of({{"type", "data"}, {"id", id}, {"attribute", "public"}, {"data", lib::base64::encode(rest)}});
    case '#': {
      const Json secret = {{"method", "secret"}, {"secret", HEX_KEY}, {"iv", HEX_IV}};
      return text_of({{"type", "data"}, {"id", id}, {"attribute", "public"},
                      {"data", lib::base64::encode(text_of(secret))}, {"connect_id", private_data(rest)}});
    }
    default:
      return std::string(line);
  }
}

Json member(const Json& frame, const char* key) { return frame.value(key, Json(nullptr)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The id text the answer of a frame must carry, if the frame is a command:
// a number exactly as it was sent, anything else as it reads.
std::optional<std::string> command_id(std::string_view frame_text) {
  while (!frame_text.empty() && is_blank(frame_text.front())) frame_text.remove_prefix(1);
  while (!frame_text.empty() && is_blank(frame_text.back())) frame_text.remove_suffix(1);
  std::string_view id_text;
  const Json frame = lib::json_util::decode(frame_text, "id", id_text, Json(Json::value_t::discarded));
  if (!frame.is_object() || member(frame, "type") != "data") return std::nullopt;
  if (member(frame, "data").is_null() || member(frame, "attribute").is_null()) return std::nullopt;
  const Json id = member(frame, "id");
  if (id.is_null()) return std::nullopt;
  if (id.is_number()) return std::string(id_text);
  return lib::json_util::encode(id);
}

// A frame that would point the log files at a real directory: the run writes
// nothing outside its own memory.
bool moves_the_logs(const std::string& frame_text) {
  const std::optional<Json> frame = client::parse_payload(frame_text);
  return frame && frame->is_object() && member(*frame, "type") == "log_path";
}

void run_connection(std::string_view input) {
  std::vector<std::string> frames;
  std::map<std::string, int> unanswered;
  std::size_t start = 0;
  while (start <= input.size() && frames.size() < MAX_FRAMES) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string frame = frame_of(input.substr(start, end - start), frames.size());
    start = end + 1;
    if (moves_the_logs(frame)) continue;
    if (const std::optional<std::string> id = command_id(frame)) ++unanswered[*id];
    frames.push_back(std::move(frame));
  }

  // A loop of its own: what still waits on a timer when the frames are done
  // (re-asks, sweepers) ends with it, so nothing piles up from input to input.
  auto loop = std::make_shared<asio::io_context>();
  auto transport = std::make_shared<Transport>(frames);
  Server server;
  auto connection = std::make_shared<client::Client>(1, transport, server, loop);
  asio::co_spawn(*loop, connection->on_message(), asio::detached);
  while (loop->poll() > 0) {
  }
  FUZZ_CHECK(server.closed == 1);
  FUZZ_CHECK(!connection->run_state());

  for (const std::string& text : transport->sent) {
    const Json frame = lib::json_util::decode(text, Json(Json::value_t::discarded));
    FUZZ_CHECK(frame.is_object() && member(frame, "type").is_string());
    if (member(frame, "type") != "response") continue;
    std::string_view id_text;
    lib::json_util::decode(text, "id", id_text);
    const Json id = member(frame, "id");
    const std::optional<std::string> answered =
        id.is_number() ? std::optional<std::string>(id_text) : lib::json_util::encode(id);
    FUZZ_CHECK(answered && unanswered[*answered] > 0);
    --unanswered[*answered];
  }
  for (const auto& [id, count] : unanswered) FUZZ_CHECK(count == 0);

  // Channels and settings are process-wide; the next input starts without them.
  dao::connect_dao::ConnectServer::reset_for_tests();
  conf::process_config::get().db_path.set(std::nullopt);
  connection.reset();
  loop.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input = fuzz_support::text_of(bytes, size);
  check_payload_functions(input);
  run_connection(input);
  return 0;
}
