// Plays the desktop host against the real engine binary: launches it with
// pipes, proves itself on standard input, reads the launch line, connects over
// a websocket on 127.0.0.1, performs the key exchange, sends commands and
// answers the engine's requests and reports. Every wait is bounded, so a
// faulty engine fails a test instead of hanging it.
//
// The public operations block the calling thread; the connection itself runs
// on a loop thread of the host's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conf/loop_config.h"
#include "lib/json.h"

namespace lib::websocket {
class Connection;
}

namespace support {

using lib::Json;

inline constexpr std::chrono::milliseconds DEFAULT_WAIT{15000};

// The engine's single line on standard output.
struct LaunchLine {
  std::int64_t port = 0;
  std::int64_t pid = 0;
  std::string public_key;
  std::string text;  // the line as written, without its line end
};

// One message the engine sent on the host connection.
struct ReceivedFrame {
  std::string text;
  Json frame;              // the parsed message; null when it was no JSON
  Json payload = nullptr;  // the decrypted "data" of a "private" frame, else null
  int connection = 0;      // which of the host's connections it came on: 1 for the first
  std::chrono::steady_clock::time_point at;  // when the host read it
  // The frame's "type" and the payload's "strategy_id" (when it is text),
  // read once on arrival: tests look at them on every frame many times over.
  std::string kind;
  std::string strategy_id;
  const std::string& type() const { return kind; }
  // The "id" of a numbered frame as text; empty for frames without one.
  std::string id() const;
  // A re-ask of a waiting request: a "data" frame whose payload is {"method": "request"}.
  bool is_reask() const;
};

// The frames the host had read at one moment, in arrival order. They share
// the host's own records, so a look at thousands of them copies no frame.
class FrameList {
 public:
  using Items = std::vector<std::shared_ptr<const ReceivedFrame>>;
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ReceivedFrame;
    using difference_type = std::ptrdiff_t;
    using pointer = const ReceivedFrame*;
    using reference = const ReceivedFrame&;
    explicit const_iterator(Items::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    Items::const_iterator at_;
  };

  FrameList() = default;
  explicit FrameList(Items items) : items_(std::move(items)) {}
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const ReceivedFrame& operator[](std::size_t i) const { return *items_[i]; }
  const ReceivedFrame& back() const { return *items_.back(); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

 private:
  Items items_;
};

// The host's answer to one engine request.
struct Reply {
  bool success = true;
  Json status = 200;                   // null leaves "status" out
  Json data = nullptr;                 // null sends an empty "data"
  std::optional<std::string> message;  // absent leaves "message" out
  Json id = nullptr;                   // null answers under the request's own id (a text)
  // Above 0: the answer is sent this much late (re-asks meanwhile get none),
  // as from an exchange slow to answer.
  std::chrono::milliseconds delay{0};
  static Reply ok(Json data = nullptr);
  static Reply fail(int status, std::string message = "");
};

// Answers one request payload; absent sends no answer (the request then waits
// and re-asks).
using Handler = std::function<std::optional<Reply>(const Json& payload)>;

// One engine request as the host sees it each time it comes.
struct Request {
  std::string id;          // the engine's request id
  std::string frame_type;  // of the first frame: "data", "info", ...
  Json payload;            // of the first frame, also when answering a re-ask
  int asked = 1;           // 1 for the request itself, 2 for its first re-ask, ...
};
// Like Handler, with the request's id and how often it has been asked; it can
// withhold an answer until a later re-ask.
using RequestHandler = std::function<std::optional<Reply>(const Request& request)>;

// How the host answers the engine's reports ("info", "warning" and "log"
// frames) of one payload "method" ("signalStatus", "customizeInfo", ...):
// the next `refuse` of them are refused with `refusal`, and the `delayed`
// after those are answered `delay` late (re-asks meanwhile get no answer);
// the rest as usual.
struct ReportFault {
  int refuse = 0;
  Reply refusal = Reply::fail(500, "refused by the test host");
  std::chrono::milliseconds delay{0};
  int delayed = 0;
};

// How the engine's process ended.
struct ExitStatus {
  bool exited = false;    // returned from main or called exit
  int exit_code = 0;      // when exited
  bool signalled = false;
  int signal = 0;         // when signalled
};

class TestHost {
 public:
  struct Options {
    std::string binary = ENGINE_BINARY;
    std::string check_key = ENGINE_CHECK_KEY;
    std::chrono::milliseconds wait = DEFAULT_WAIT;
    // Answer "info", "warning" and "log" frames with a success reply, as the
    // host does; reports sent without waiting simply leave the reply unread.
    bool acknowledge_reports = true;
    // Engine's standard error: passed through when true, else discarded.
    bool show_engine_stderr = true;
    // Cuts every wait of the engine to at most this long, so that minute-long
    // periods pass in seconds (the test build of the binary is launched then);
    // the request channel's periods, its re-asks among them, are cut the same way.
    std::optional<std::chrono::milliseconds> engine_wait_cap;
    // Runs the engine's steady clock this many times as fast (the test build
    // again): its periods and time-outs pass that much sooner, the times the
    // host and the exchanges see stay real.
    std::optional<double> engine_time_scale;
  };

  TestHost();
  explicit TestHost(Options options);
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;
  // Drops the connection and kills the engine if it still runs.
  ~TestHost();

  // ---- the engine process

  // The proof a host writes: the current Unix time followed by the launch word.
  std::string valid_proof(std::int64_t offset_seconds = 0) const;
  // Starts the engine with pipes, writes `proof` to its standard input and
  // closes it, unless `close_input` is false (then close_input() does).
  // False when the process cannot be started.
  bool launch(const std::string& proof, bool close_input = true);
  void close_input();
  bool launch() { return launch(valid_proof()); }
  // The first line of standard output, parsed; absent when none comes in time
  // or it is not a launch line.
  std::optional<LaunchLine> read_launch_line(std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // launch() + read_launch_line() + connect() + key_exchange(); false at the
  // first step that fails.
  bool start(const std::string& connect_id = "test-connect-id");
  // Everything the engine writes to standard output after what was read so
  // far, up to its end of output or the wait.
  std::string read_stdout(std::chrono::milliseconds wait);
  // Waits for the engine to end by itself.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds wait);
  bool running();
  pid_t pid() const { return pid_; }
  const std::optional<LaunchLine>& launch_line() const { return launch_line_; }
  void kill_engine();

  // ---- the connection

  // Opens the websocket to the announced port (or `port`). False when it
  // cannot be opened in time.
  bool connect(std::optional<std::int64_t> port = std::nullopt);
  // Closes the connection with a closing handshake and waits for its end.
  void disconnect();
  bool connected() const;
  // Sends one text frame as it stands.
  bool send_raw(const std::string& text);
  // The key exchange in the "public" form with a fresh key and IV; the
  // engine's answer, absent when none came in time. An empty connect id sends
  // no "connect_id".
  std::optional<Json> key_exchange(const std::string& connect_id = "test-connect-id");
  // A new connection to the same port and the key exchange with the connect
  // id of the last one. The old connection is closed first, or, with
  // `close_first` false, only once the new one has made its key exchange.
  std::optional<Json> reconnect(bool close_first = true);
  // Sends a command ("data" frame) and waits for the "response" of its id.
  std::optional<Json> send_command(const Json& payload, const std::string& attribute = "private");
  // Sends a command without waiting; returns the id it used.
  Json send_command_nowait(const Json& payload, const std::string& attribute = "private");
  std::optional<Json> wait_response(const Json& id, std::optional<std::chrono::milliseconds> wait = std::nullopt);

  // ---- payload encodings with this connection's key

  std::string encrypt_private(const std::string& plain) const;
  std::string decrypt_private(const std::string& cipher_base64) const;
  // Base64 of the RSA cipher text under the announced public key.
  std::string encrypt_public(const std::string& plain) const;
  const std::string& secret() const { return secret_; }
  const std::string& iv() const { return iv_; }

  // ---- answering the engine

  // A request whose payload "method" is "forward" is matched by its "url"
  // (the relay path), else by its "method"; the first matching handler wins.
  void on_path(const std::string& url, Handler handler);
  void on_method(const std::string& method, Handler handler);
  void on_path(const std::string& url, RequestHandler handler);
  void on_method(const std::string& method, RequestHandler handler);
  // For requests that no handler takes; by default a failure with 304.
  void on_default(Handler handler);
  // Silent: no answers at all (requests, re-asks, pings, reports); frames are
  // still recorded. A request that came while silent is answered at its next
  // re-ask once the host speaks again.
  void set_silent(bool silent);
  // Refuses or delays the engine's reports of one method (see ReportFault);
  // a later call for the method replaces what is left of the earlier one.
  void fault_reports(const std::string& method, ReportFault fault);
  // How many reports of the method have been refused, and answered late, so far.
  int refused_reports(const std::string& method) const;
  int delayed_reports(const std::string& method) const;

  // ---- what the engine sent

  FrameList frames() const;
  // The frames whose payload names the strategy, from host index `from` on.
  FrameList strategy_frames(const std::string& strategy_id, std::size_t from = 0) const;
  std::size_t frame_count() const;
  // The first frame from index `from` on that satisfies `match`.
  std::optional<ReceivedFrame> wait_frame(const std::function<bool(const ReceivedFrame&)>& match,
                                          std::size_t from = 0,
                                          std::optional<std::chrono::milliseconds> wait = std::nullopt);
  // How many re-asks have come for the request id, on any connection.
  int reask_count(const std::string& id) const;
  // Called on the host's loop thread for every frame as it arrives.
  void on_frame(std::function<void(const ReceivedFrame&)> observer);
  // Whether the connection has ended (the engine closed it or it broke).
  bool wait_closed(std::optional<std::chrono::milliseconds> wait = std::nullopt);

 private:
  struct Shared;
  std::chrono::milliseconds wait_or_default(std::optional<std::chrono::milliseconds> wait) const;

  Options options_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  std::string stdout_buffer_;
  std::optional<LaunchLine> launch_line_;
  std::optional<ExitStatus> exit_status_;

  conf::loop_config::ThreadLoop loop_;
  std::shared_ptr<Shared> shared_;
  std::string connect_id_;
  std::string secret_;
  std::string iv_;
  std::int64_t next_id_ = 1;
};

}  // namespace support
