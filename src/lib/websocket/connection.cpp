// The only translation unit that sees Beast: the handshakes, the read loop,
// the write queue and the closing handshake of every websocket connection.
#include "lib/websocket/connection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace lib::websocket {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

std::atomic<std::int64_t> open_timeout_ms{0};
std::atomic<std::int64_t> close_timeout_ms{0};

template <class Signature>
using Done = asio::any_completion_handler<Signature>;

// Wraps a caller's handler so that it resumes the caller on its own executor.
// A completion reported from within the caller's own call (`deferred`) is
// queued, so no caller resumes inside its call; any other resumes the caller
// at once when it already runs there, which spares a turn of its loop per
// frame. Until then the caller's loop counts the operation as pending work,
// so it does not run dry while it waits.
template <class Arg, class Handler>
Done<void(Arg, bool)> on_caller(Handler handler) {
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  return Done<void(Arg, bool)>([handler = std::move(handler), work = std::move(work)](Arg value, bool deferred) mutable {
    auto resume = [handler = std::move(handler), value = std::move(value)]() mutable {
      std::move(handler)(std::move(value));
    };
    if (deferred) {
      asio::post(work, std::move(resume));
    } else {
      asio::dispatch(work, std::move(resume));
    }
  });
}

// The loop under a connection's strand, when it is a plain io_context.
std::optional<asio::io_context::executor_type> loop_of(const asio::any_io_executor& strand) {
  if (const auto* own = strand.target<asio::strand<asio::any_io_executor>>()) {
    // The inner executor comes back by value: keep it alive while its target is read.
    const asio::any_io_executor inner_executor = own->get_inner_executor();
    if (const auto* inner = inner_executor.target<asio::io_context::executor_type>()) return *inner;
  }
  if (const auto* own = strand.target<asio::strand<asio::io_context::executor_type>>()) return own->get_inner_executor();
  return std::nullopt;
}

std::string endpoint_text(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "?";
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// The layer under a server or plain client websocket. Reads pass through.
// What the websocket writes synchronously (the frames of a batch, framed one
// by one) is kept in order and reported written at once; the next
// asynchronous write (the batch's last frame, or a control frame the stream
// sends on its own) sends what is kept and its own bytes with one write. A
// queue of frames framed this way leaves in one system call and costs one
// operation, and the bytes on the wire are those the frames make one by one.
template <class Next>
class GatherStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit GatherStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  bool holds() const { return !held_.empty(); }
  // Writes that reached the socket, for tests and benches.
  std::size_t socket_writes() const { return socket_writes_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return next_.read_some(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return next_.read_some(buffers, ec);
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // Kept for the next asynchronous write; never fails.
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    const std::size_t size = beast::buffer_bytes(buffers);
    const std::size_t kept = held_.size();
    held_.resize(kept + size);
    asio::buffer_copy(asio::buffer(held_.data() + kept, size), buffers);
    return size;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    ec = {};
    return write_some(buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) { start_write(buffers, std::move(handler)); }, token, buffers);
  }

  // Sends what is held (on a teardown, before the socket is shut).
  template <class Handler>
  void async_flush(Handler handler) {
    std::shared_ptr<std::string> held = take_held();
    ++socket_writes_;
    auto executor = asio::get_associated_executor(handler, next_.get_executor());
    asio::async_write(next_, asio::buffer(*held),
                      asio::bind_executor(executor, [held, handler = std::move(handler)](error_code ec, std::size_t) mutable {
                        held->clear();
                        std::move(handler)(ec);
                      }));
  }

 private:
  // Buffers above this are given back after their write.
  static constexpr std::size_t KEPT_CAPACITY = 1048576;

  // The kept bytes, to be written; what is kept next goes into the buffer of
  // the last write once that write is done with it, so that a steady stream
  // of batches reuses two buffers instead of growing a new one each time.
  std::shared_ptr<std::string> take_held() {
    if (!spare_ || spare_.use_count() > 1) spare_ = std::make_shared<std::string>();
    std::shared_ptr<std::string> out = std::move(spare_);
    out->swap(held_);
    held_.clear();
    if (held_.capacity() > KEPT_CAPACITY) held_.shrink_to_fit();
    spare_ = out;
    return out;
  }

  template <class Buffers, class Handler>
  void start_write(const Buffers& buffers, Handler handler) {
    const std::size_t size = beast::buffer_bytes(buffers);
    auto executor = asio::get_associated_executor(handler, next_.get_executor());
    ++socket_writes_;
    if (held_.empty()) {
      next_.async_write_some(buffers, std::move(handler));
      return;
    }
    // The kept bytes first, then these, all of them: the caller is told of its own.
    std::shared_ptr<std::string> held = take_held();
    asio::async_write(next_, beast::buffers_cat(asio::const_buffer(held->data(), held->size()), buffers),
                      asio::bind_executor(executor, [held, size, handler = std::move(handler)](
                                                        error_code ec, std::size_t) mutable {
                        held->clear();
                        std::move(handler)(ec, ec ? 0 : size);
                      }));
  }

  Next next_;
  std::string held_;
  // The buffer of the last write, shared with it while it is under way.
  std::shared_ptr<std::string> spare_;
  std::size_t socket_writes_ = 0;
};

// The closing handshake of the websocket over the gathering layer: what it
// holds goes out before the layer below is torn down.
template <class Next>
void teardown(beast::role_type role, GatherStream<Next>& stream, error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, GatherStream<Next>& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  if (!stream.holds()) return async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
  stream.async_flush([&stream, role, handler = std::forward<Handler>(handler)](error_code) mutable {
    async_teardown(role, stream.next_layer(), std::move(handler));
  });
}

template <class T>
struct is_gather : std::false_type {};
template <class Next>
struct is_gather<GatherStream<Next>> : std::true_type {};

}  // namespace

// What one outgoing frame is; a pong is a control frame with its payload.
enum class FrameKind { text, binary, pong };

// What Connection needs of a stream; BasicImpl below is the one for a given
// next layer (plain TCP today, TLS later).
class Connection::Impl : public std::enable_shared_from_this<Connection::Impl> {
 public:
  Impl(asio::any_io_executor strand, std::string remote)
      : strand_(std::move(strand)), loop_(loop_of(strand_)), remote_(std::move(remote)) {}
  virtual ~Impl() = default;

  // A caller on the connection's own loop thread enters at once: a loop is run
  // by one thread, so nothing of the strand can be running beside it.
  void read(Done<void(std::optional<Message>, bool)> done) {
    if (on_loop_thread()) return do_read(std::move(done));
    asio::post(strand_, [self = shared_from_this(), done = std::move(done)]() mutable {
      self->do_read(std::move(done));
    });
  }
  void send(std::string text, FrameKind kind, Done<void(bool, bool)> done) {
    if (on_loop_thread()) return do_send(std::move(text), kind, std::move(done));
    asio::post(strand_, [self = shared_from_this(), text = std::move(text), kind, done = std::move(done)]() mutable {
      self->do_send(std::move(text), kind, std::move(done));
    });
  }
  void close(Done<void(bool, bool)> done) {
    if (on_loop_thread()) return do_close(std::move(done));
    asio::post(strand_, [self = shared_from_this(), done = std::move(done)]() mutable {
      self->do_close(std::move(done));
    });
  }

  // A received message, when one can be handed over now to a caller on the
  // connection's own loop thread.
  std::optional<Message> try_read() {
    if (!on_loop_thread()) return std::nullopt;
    return do_try_read();
  }

  bool is_open() const { return open_.load(); }
  int close_code() const { return close_code_.load(); }
  std::string close_reason() const {
    std::lock_guard<std::mutex> lock(reason_mutex_);
    return close_reason_;
  }
  const std::string& remote_endpoint() const { return remote_; }
  const std::string& path() const { return path_; }
  std::size_t unsent_frames() const { return unsent_.load(); }
  std::size_t unread_messages() const { return unread_.load(); }
  std::size_t socket_writes() const { return socket_writes_.load(); }

 protected:
  virtual void do_read(Done<void(std::optional<Message>, bool)> done) = 0;
  virtual std::optional<Message> do_try_read() = 0;
  virtual void do_send(std::string text, FrameKind kind, Done<void(bool, bool)> done) = 0;
  virtual void do_close(Done<void(bool, bool)> done) = 0;

  bool on_loop_thread() const { return loop_ && loop_->running_in_this_thread(); }

  asio::any_io_executor strand_;
  std::optional<asio::io_context::executor_type> loop_;
  std::string remote_;
  std::string path_;
  std::atomic<bool> open_{false};
  std::atomic<int> close_code_{0};
  // Mirrors of the queue lengths, for callers on any thread.
  std::atomic<std::size_t> unsent_{0};
  std::atomic<std::size_t> unread_{0};
  std::atomic<std::size_t> socket_writes_{0};
  mutable std::mutex reason_mutex_;
  std::string close_reason_;
  // Whatever the stream needs to outlive it (the TLS context).
  std::shared_ptr<void> keep_;
};

namespace {

// Every member below is touched on the strand only.
template <class NextLayer>
class BasicImpl final : public Connection::Impl {
 public:
  template <class... Args>
  BasicImpl(asio::any_io_executor strand, std::string remote, Args&&... args)
      : Impl(strand, std::move(remote)),
        ws_(std::forward<Args>(args)...),
        space_(strand),
        write_idle_(strand),
        cut_timer_(strand) {}

  // Server side: the HTTP upgrade request, then the upgrade answer.
  asio::awaitable<void> accept() {
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.expires_after(detail::open_timeout());
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    co_await http::async_read(lowest, buffer, request, asio::use_awaitable);
    lowest.expires_never();
    path_ = std::string(request.target());
    configure();
    co_await ws_.async_accept(request, asio::use_awaitable);
    opened();
  }

  // Client side.
  asio::awaitable<void> handshake(std::string host, std::string path) {
    path_ = path;
    configure();
    co_await ws_.async_handshake(host, path, asio::use_awaitable);
    opened();
  }

  // Client side, TLS first when the stream has it, all by the deadline.
  asio::awaitable<void> client_handshake(detail::ClientHandshake settings, std::shared_ptr<void> keep) {
    keep_ = std::move(keep);
    path_ = settings.target;
    auto remaining = [&settings] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settings.deadline -
                                                                              std::chrono::steady_clock::now());
      return std::max(left, std::chrono::milliseconds(1));
    };
    try {
      if constexpr (!std::is_same_v<NextLayer, beast::tcp_stream> && !is_gather<NextLayer>::value) {
        auto& tls = ws_.next_layer();
        if (!is_ip_literal(settings.server_name) &&
            !SSL_set_tlsext_host_name(tls.native_handle(), settings.server_name.c_str())) {
          throw boost::system::system_error(
              error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
        }
        tls.set_verify_mode(asio::ssl::verify_peer);
        tls.set_verify_callback(asio::ssl::host_name_verification(settings.server_name));
        auto& lowest = beast::get_lowest_layer(ws_);
        lowest.expires_after(remaining());
        co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        lowest.expires_never();
      }
      configure();
      set_handshake_timeout(remaining());
      co_await ws_.async_handshake(settings.host, settings.target, asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      if (e.code() == beast::error::timeout) throw boost::system::system_error(asio::error::timed_out);
      throw;
    }
    opened();
  }

 protected:
  void do_read(Done<void(std::optional<Message>, bool)> done) override {
    readers_.push_back(std::move(done));
    serve_readers(true);
  }

  std::optional<Message> do_try_read() override {
    // Readers already waiting come first.
    if (!readers_.empty() || incoming_.empty() || holding()) return std::nullopt;
    const bool was_full = incoming_.size() >= MAX_QUEUE;
    Message message = std::move(incoming_.front());
    incoming_.pop_front();
    unread_.store(incoming_.size());
    if (was_full) space_.cancel();
    return message;
  }

  void do_send(std::string text, FrameKind kind, Done<void(bool, bool)> done) override {
    if (!open_.load()) {
      if (done) std::move(done)(false, true);
      return;
    }
    Outgoing item{std::move(text), kind, std::move(done)};
    // Senders that found the queue full go first, in the order they came.
    if (queued() >= MAX_OUTGOING || !waiting_.empty()) {
      waiting_.push_back(std::move(item));
    } else {
      outgoing_.push_back(std::move(item));
    }
    count_unsent();
    if (!writing_) {
      writing_ = true;
      // The first write waits for the loop's turn, so the frames handed over
      // meanwhile (the reports of one pass over many strategies) go with it.
      asio::post(strand_, [keep = self()] { keep->write_front(); });
    }
  }

  void do_close(Done<void(bool, bool)> done) override {
    if (ended_) {
      if (done) std::move(done)(true, true);
      return;
    }
    if (done) closers_.push_back(std::move(done));
    if (close_started_) return;
    close_started_ = true;
    open_.store(false);
    asio::co_spawn(strand_, close_handshake(self()), asio::detached);
    // Nothing more will be sent: a reader held back for room goes on.
    serve_readers(true);
  }

 private:
  struct Outgoing {
    std::string text;
    FrameKind kind = FrameKind::text;
    Done<void(bool, bool)> done;  // empty for send_nowait
  };

  static bool is_ip_literal(const std::string& name) {
    error_code ec;
    asio::ip::make_address(name, ec);
    return !ec;
  }

  // Buffers above this are given back after their message. A market-data
  // connection receives frames of a few hundred kilobytes several times a
  // second: a buffer that fits them is kept, so it is not grown again, copy
  // by copy, for every frame.
  static constexpr std::size_t KEPT_BUFFER = 1048576;

  std::shared_ptr<BasicImpl> self() { return std::static_pointer_cast<BasicImpl>(shared_from_this()); }

  // Frames not yet written and within the bound: those queued and those held
  // for the write of their batch.
  std::size_t queued() const { return outgoing_.size() + held_senders_.size(); }
  void count_unsent() { unsent_.store(queued() + waiting_.size()); }

  // While the peer leaves MAX_OUTGOING frames unwritten, its next message
  // waits: whatever the reader would answer could only pile up here.
  bool holding() const { return open_.load() && queued() >= MAX_OUTGOING; }

  // Hands queued messages (then the end) to waiting readers, in order.
  // `deferred`: called from within a reader's own call.
  void serve_readers(bool deferred) {
    while (!readers_.empty()) {
      if (!incoming_.empty()) {
        if (holding()) return;
        const bool was_full = incoming_.size() >= MAX_QUEUE;
        Message message = std::move(incoming_.front());
        incoming_.pop_front();
        unread_.store(incoming_.size());
        auto reader = std::move(readers_.front());
        readers_.pop_front();
        // A reader resumed here may read, send or close at once: nothing is
        // held across the call.
        std::move(reader)(std::optional<Message>(std::move(message)), deferred);
        if (was_full) space_.cancel();
      } else if (read_ended_) {
        auto reader = std::move(readers_.front());
        readers_.pop_front();
        std::move(reader)(std::optional<Message>(), deferred);
      } else {
        return;
      }
    }
  }

  // Silence is judged by the application's own heartbeat: no idle limit and
  // no protocol pings. Beast bounds the handshakes by this one duration.
  void set_handshake_timeout(std::chrono::milliseconds limit) {
    ws_.set_option(ws::stream_base::timeout{limit, ws::stream_base::none(), false});
  }

  void configure() {
    set_handshake_timeout(detail::open_timeout());
    ws_.read_message_max(MAX_MESSAGE_SIZE);
    ws_.text(true);
    // Only a close frame matters here; Beast answers pings itself.
    ws_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::close) peer_closing();
    });
  }

  // The peer's close frame came (its own close, or the answer to ours).
  // Beast answers it and then waits for the peer to drop TCP, holding the
  // writes meanwhile: nothing more can go out, and a peer that never drops
  // is cut at the close time-out, which fails the write in flight and so
  // tells every queued frame it was not sent.
  void peer_closing() {
    close_received_ = true;
    open_.store(false);
    arm_cut();
  }

  // One deadline per connection for the whole closing, whichever side
  // started it.
  void arm_cut() {
    if (cut_armed_) return;
    cut_armed_ = true;
    cut_timer_.expires_after(detail::close_timeout());
    cut_timer_.async_wait([keep = self()](error_code ec) {
      if (!ec) keep->cut();
    });
  }

  // The code and reason of the peer's close frame; 1005 when it had no code.
  void record_received_close() {
    const ws::close_reason& reason = ws_.reason();
    close_code_.store(reason.code != ws::close_code::none ? static_cast<int>(reason.code)
                                                          : static_cast<int>(ws::close_code::no_status));
    std::lock_guard<std::mutex> lock(reason_mutex_);
    close_reason_ = std::string(reason.reason.data(), reason.reason.size());
  }

  void opened() {
    set_handshake_timeout(detail::close_timeout());
    open_.store(true);
    asio::co_spawn(strand_, read_loop(self()), asio::detached);
  }

  asio::awaitable<void> read_loop(std::shared_ptr<BasicImpl> keep) {
    error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
      while (incoming_.size() >= MAX_QUEUE && !ended_) {
        space_.expires_at(asio::steady_timer::time_point::max());
        co_await space_.async_wait(as_tuple_awaitable);
      }
      auto [read_ec, size] = co_await ws_.async_read(buffer, as_tuple_awaitable);
      if (read_ec) {
        ec = read_ec;
        break;
      }
      Message message{beast::buffers_to_string(buffer.data()), ws_.got_binary()};
      buffer.clear();
      if (buffer.capacity() > KEPT_BUFFER) buffer.shrink_to_fit();
      incoming_.push_back(std::move(message));
      unread_.store(incoming_.size());
      serve_readers(false);
    }
    read_ended_ = true;
    open_.store(false);
    if (close_code_.load() == 0) {
      if (close_received_) {
        record_received_close();
      } else {
        close_code_.store(sent_or_received_code(ec));
      }
    }
    // What was received before the end still goes out, then the end; a
    // reader resumed here may close the connection itself.
    serve_readers(false);
    // A close of our own finishes the socket itself; otherwise it is done now.
    if (!close_started_) finish();
  }

  // A failed connection carries the code Beast sent for the fault; a
  // connection that broke without a close frame has none.
  int sent_or_received_code(const error_code& ec) const {
    if (ec == ws::error::message_too_big) return static_cast<int>(ws::close_code::too_big);
    if (ec == ws::error::bad_frame_payload) return static_cast<int>(ws::close_code::bad_payload);
    if (ec == ws::condition::protocol_violation) return static_cast<int>(ws::close_code::protocol_error);
    return 0;
  }

  // Frames that leave in one write at most: this many, and no more bytes
  // (the frame that passes the bytes ends the batch).
  static constexpr std::size_t BATCH_FRAMES = 64;
  static constexpr std::size_t BATCH_BYTES = 65536;

  // The text and binary frames at the head of the queue that go out together.
  std::size_t batch_size() const {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    for (const Outgoing& item : outgoing_) {
      if (item.kind == FrameKind::pong || frames == BATCH_FRAMES || bytes >= BATCH_BYTES) break;
      ++frames;
      bytes += item.text.size();
    }
    return frames;
  }

  // One write in flight at a time, each started by the end of the one before.
  // Over the gathering layer all but the last frame of a batch are framed at
  // once, each by the websocket's own framing, into the layer, and the write
  // of the last sends them all; their senders hear of them with that write.
  void write_front() {
    if (outgoing_.front().kind == FrameKind::pong) {
      ws_.async_pong(ws::ping_data(outgoing_.front().text.substr(0, ws::ping_data::static_capacity)),
                     [keep = self()](error_code ec) { keep->written(ec); });
      return;
    }
    if constexpr (is_gather<NextLayer>::value) frame_ahead();
    ws_.binary(outgoing_.front().kind == FrameKind::binary);
    ws_.async_write(asio::buffer(outgoing_.front().text),
                    [keep = self()](error_code ec, std::size_t) { keep->written(ec); });
  }

  // Frames the batch at the head of the queue but its last frame. A stream
  // no longer open (a close under way) or failing takes no more: the front
  // frame's write then fails and ends the queue.
  void frame_ahead() {
    const std::size_t frames = batch_size();
    for (std::size_t i = 1; i < frames && ws_.is_open(); ++i) {
      Outgoing& item = outgoing_.front();
      ws_.binary(item.kind == FrameKind::binary);
      error_code ec;
      ws_.write(asio::buffer(item.text), ec);
      if (ec) break;
      held_senders_.push_back(std::move(item.done));
      outgoing_.pop_front();
    }
  }

  void count_writes() {
    if constexpr (is_gather<NextLayer>::value) {
      socket_writes_.store(ws_.next_layer().socket_writes());
    } else {
      socket_writes_.fetch_add(1);
    }
  }

  // The front frame's write is done, and with it those framed ahead of it.
  void written(error_code ec) {
    Outgoing item = std::move(outgoing_.front());
    outgoing_.pop_front();
    count_writes();
    if (ec) {
      broken_ = true;
      open_.store(false);
    }
    // Nothing more goes out on a broken or ended connection.
    std::deque<Outgoing> dropped;
    if (broken_ || ended_) {
      dropped.swap(outgoing_);
      for (auto& one : waiting_) dropped.push_back(std::move(one));
      waiting_.clear();
    }
    std::vector<Done<void(bool, bool)>> senders;
    senders.swap(held_senders_);
    while (!waiting_.empty() && queued() < MAX_OUTGOING) {
      outgoing_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    count_unsent();
    if (!outgoing_.empty()) {
      write_front();
    } else {
      writing_ = false;
      if (close_started_) write_idle_.cancel();
    }
    // The senders last: one resumed here may send again or close.
    const bool sent = !ec && !broken_;
    for (auto& done : senders) {
      if (done) std::move(done)(sent, false);
    }
    if (item.done) std::move(item.done)(!ec, false);
    for (auto& one : dropped) {
      if (one.done) std::move(one.done)(false, false);
    }
    // Room again, or no more sending: a reader held back goes on.
    serve_readers(false);
  }

  asio::awaitable<void> close_handshake(std::shared_ptr<BasicImpl> keep) {
    // One deadline for flushing and the handshake: a peer that reads nothing
    // must not hold the close forever.
    arm_cut();
    while (writing_) {
      write_idle_.expires_at(asio::steady_timer::time_point::max());
      co_await write_idle_.async_wait(as_tuple_awaitable);
    }
    if (!read_ended_ && !broken_ && ws_.is_open()) {
      auto [close_ec] = co_await ws_.async_close(ws::close_code::normal, as_tuple_awaitable);
      // Success means the peer's close frame came back.
      if (!close_ec) close_received_ = true;
      if (close_code_.load() == 0 && close_received_) record_received_close();
    }
    finish();
  }

  void cut() {
    broken_ = true;
    beast::get_lowest_layer(ws_).close();
  }

  // The connection has ended: socket closed, every waiter answered.
  void finish() {
    if (ended_) return;
    cut();
    cut_timer_.cancel();
    ended_ = true;
    open_.store(false);
    space_.cancel();  // a read loop held back by a full queue sees the end
    auto closers = std::move(closers_);
    closers_.clear();
    for (auto& closer : closers) std::move(closer)(true, false);
  }

  ws::stream<NextLayer> ws_;
  std::deque<Message> incoming_;
  std::deque<Done<void(std::optional<Message>, bool)>> readers_;
  std::deque<Outgoing> outgoing_;
  // Senders that found outgoing_ full; never non-empty while it has room.
  std::deque<Outgoing> waiting_;
  // The senders of the frames held for the write of their batch.
  std::vector<Done<void(bool, bool)>> held_senders_;
  std::vector<Done<void(bool, bool)>> closers_;
  asio::steady_timer space_;
  asio::steady_timer write_idle_;
  asio::steady_timer cut_timer_;
  bool read_ended_ = false;
  bool writing_ = false;
  bool broken_ = false;
  bool close_started_ = false;
  bool ended_ = false;
  bool close_received_ = false;
  bool cut_armed_ = false;
};

using TcpImpl = BasicImpl<GatherStream<beast::tcp_stream>>;
using TlsImpl = BasicImpl<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

void set_timeouts_for_tests(std::chrono::milliseconds open, std::chrono::milliseconds close) {
  open_timeout_ms.store(open.count());
  close_timeout_ms.store(close.count());
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  if (impl_->is_open()) impl_->close(Done<void(bool, bool)>());
}

asio::awaitable<std::optional<Message>> Connection::read_message() {
  auto impl = impl_;
  auto initiation = [impl](auto handler) { impl->read(on_caller<std::optional<Message>>(std::move(handler))); };
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<Message>)>(std::move(initiation),
                                                                                          asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> Connection::read() {
  std::optional<Message> message = co_await read_message();
  if (!message) co_return std::nullopt;
  co_return std::optional<std::string>(std::move(message->data));
}

namespace {
asio::awaitable<bool> send_frame(std::shared_ptr<Connection::Impl> impl, std::string data, FrameKind kind) {
  auto initiation = [impl](auto handler, std::string data, FrameKind kind) {
    impl->send(std::move(data), kind, on_caller<bool>(std::move(handler)));
  };
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(std::move(initiation), asio::use_awaitable,
                                                                         std::move(data), kind);
}
}  // namespace

asio::awaitable<bool> Connection::send(std::string text) { return send_frame(impl_, std::move(text), FrameKind::text); }

asio::awaitable<bool> Connection::send_binary(std::string bytes) {
  return send_frame(impl_, std::move(bytes), FrameKind::binary);
}

asio::awaitable<bool> Connection::send_pong(std::string payload) {
  return send_frame(impl_, std::move(payload), FrameKind::pong);
}

void Connection::send_nowait(std::string text) { impl_->send(std::move(text), FrameKind::text, Done<void(bool, bool)>()); }

void Connection::send_nowait(std::string text, std::function<void(bool)> outcome) {
  impl_->send(std::move(text), FrameKind::text,
              Done<void(bool, bool)>([outcome = std::move(outcome)](bool sent, bool) { outcome(sent); }));
}

std::optional<Message> Connection::try_read_message() { return impl_->try_read(); }

bool Connection::try_send(std::string text) {
  if (!impl_->is_open() || impl_->unsent_frames() >= MAX_OUTGOING) return false;
  send_nowait(std::move(text));
  return true;
}

asio::awaitable<void> Connection::close() {
  auto impl = impl_;
  auto initiation = [impl](auto handler) { impl->close(on_caller<bool>(std::move(handler))); };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(std::move(initiation),
                                                                           asio::use_awaitable);
}

bool Connection::is_open() const { return impl_->is_open(); }
const std::string& Connection::remote_endpoint() const { return impl_->remote_endpoint(); }
const std::string& Connection::path() const { return impl_->path(); }
int Connection::close_code() const { return impl_->close_code(); }
std::string Connection::close_reason() const { return impl_->close_reason(); }
std::size_t Connection::unsent_frames() const { return impl_->unsent_frames(); }
std::size_t Connection::unread_messages() const { return impl_->unread_messages(); }
std::size_t Connection::socket_writes() const { return impl_->socket_writes(); }

namespace detail {

std::chrono::milliseconds open_timeout() {
  const std::int64_t ms = open_timeout_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(OPEN_TIMEOUT);
}

std::chrono::milliseconds close_timeout() {
  const std::int64_t ms = close_timeout_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(CLOSE_TIMEOUT);
}

asio::awaitable<std::shared_ptr<Connection>> accept(tcp::socket socket) {
  auto strand = socket.get_executor();
  std::string remote = endpoint_text(socket);
  auto impl = std::make_shared<TcpImpl>(strand, std::move(remote), std::move(socket));
  co_await asio::co_spawn(strand, impl->accept(), asio::use_awaitable);
  co_return std::make_shared<Connection>(impl);
}

asio::awaitable<std::shared_ptr<Connection>> handshake(tcp::socket socket, std::string host, std::string path) {
  auto strand = socket.get_executor();
  std::string remote = endpoint_text(socket);
  auto impl = std::make_shared<TcpImpl>(strand, std::move(remote), std::move(socket));
  co_await asio::co_spawn(strand, impl->handshake(std::move(host), std::move(path)), asio::use_awaitable);
  co_return std::make_shared<Connection>(impl);
}

asio::awaitable<std::shared_ptr<Connection>> client_handshake(tcp::socket socket, ClientHandshake settings) {
  auto strand = socket.get_executor();
  std::string remote = endpoint_text(socket);
  if (!settings.ca_file) {
    auto impl = std::make_shared<TcpImpl>(strand, std::move(remote), std::move(socket));
    co_await asio::co_spawn(strand, impl->client_handshake(std::move(settings), nullptr), asio::use_awaitable);
    co_return std::make_shared<Connection>(impl);
  }
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  context->load_verify_file(*settings.ca_file);
  auto impl = std::make_shared<TlsImpl>(strand, std::move(remote), beast::tcp_stream(std::move(socket)), *context);
  co_await asio::co_spawn(strand, impl->client_handshake(std::move(settings), context), asio::use_awaitable);
  co_return std::make_shared<Connection>(impl);
}

}  // namespace detail

}  // namespace lib::websocket
