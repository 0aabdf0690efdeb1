// The engine's own requests to the host, through the real binary: the balance
// refresh that the "all_key" command starts asks the host over the channel of
// the commanding connection. The engine runs with its waits cut to 2 s, so
// its minute between refresh rounds passes quickly, and so are the channel's
// periods: a re-ask comes after 2 s instead of 10, then every 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"
#include "support/test_host.h"

using lib::Json;
using support::ReceivedFrame;
using support::Reply;
using support::Request;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr auto RELAXED_WAIT = 30s;
// The first re-ask and every gap after it, under the engine's cap.
constexpr auto REASK_GAP = 2s;
// The refresh's minute before its first round, under the same cap.
constexpr auto ROUND_WAIT = 2s;

TestHost::Options fast_engine() {
  TestHost::Options options;
  options.engine_wait_cap = 2000ms;
  return options;
}

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

bool is_balance_request(const ReceivedFrame& frame) {
  return frame.type() == "data" && frame.payload.is_object() &&
         frame.payload.value("method", Json(nullptr)) == "cache_balance";
}

bool is_receive(const ReceivedFrame& frame, const Json& id) {
  return frame.type() == "receive" && frame.frame.value("id", Json(nullptr)) == id;
}

// The expected payload of one refresh, in the engine's member order.
Json balance_payload(const std::string& api_type) {
  Json payload = Json::object();
  payload["method"] = "cache_balance";
  payload["api_key_id"] = "key-1";
  payload["market"] = "binance";
  payload["api_type"] = api_type;
  payload["version"] = "v1";
  return payload;
}

class EngineRequests : public ::testing::Test {
 protected:
  EngineRequests() : host(fast_engine()) {}

  // The engine up, the key exchange made and the refresh of one Binance key started.
  void start(const std::string& connect_id) {
    ASSERT_TRUE(host.start(connect_id));
    Json entry = {{"market", "binance"}, {"api_key", "key-1"}, {"version", "v1"}};
    commanded = std::chrono::steady_clock::now();
    const auto answer = host.send_command({{"method", "all_key"}, {"data", Json::array({entry})}});
    ASSERT_TRUE(answer) << "no answer to all_key";
    ASSERT_EQ(answer->value("success", Json()), true) << *answer;
  }

  // The first request frame with this id.
  std::optional<ReceivedFrame> request(const std::string& id) {
    return host.wait_frame([&id](const ReceivedFrame& f) { return is_balance_request(f) && f.id() == id; }, 0,
                           RELAXED_WAIT);
  }

  std::optional<ReceivedFrame> reask(const std::string& id, int connection = 0) {
    return host.wait_frame(
        [&](const ReceivedFrame& f) {
          return f.is_reask() && f.id() == id && (connection == 0 || f.connection == connection);
        },
        0, RELAXED_WAIT);
  }

  TestHost host;
  // When the command that starts the refresh went out: the engine asks
  // nothing of the refresh before it has the command.
  std::chrono::steady_clock::time_point commanded;
};

TEST_F(EngineRequests, RequestsAreNumberedFromOneAndEveryReplyIsAcknowledgedUnderItsId) {
  // "2" is answered under a numeric id: it must match the request all the same.
  host.on_method("cache_balance", [](const Request& r) -> std::optional<Reply> {
    Reply reply = Reply::ok(Json{{"balance", r.payload.value("api_type", Json())}});
    if (r.id == "2") reply.id = 2;
    return reply;
  });
  start("e2e-requests-numbering");

  // One round: the three account kinds of the key, numbered from "1" on this channel.
  const std::vector<std::string> kinds = {"spot", "usd", "coin"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    const auto frame = request(id);
    ASSERT_TRUE(frame) << "no request " << id;
    EXPECT_EQ(text(frame->payload), text(balance_payload(kinds[i]))) << id;
    EXPECT_EQ(frame->frame.value("attribute", Json()), "private");
    // The envelope's members in their order, the id a decimal text.
    EXPECT_EQ(frame->text.rfind("{\"type\": \"data\", \"id\": \"" + id + "\", \"attribute\": \"private\", \"data\": ",
                                0),
              0u)
        << frame->text;
  }
  // Each reply is acknowledged with the id exactly as the host sent it.
  for (const Json& id : {Json("1"), Json(2), Json("3")}) {
    const auto receive = host.wait_frame([&id](const ReceivedFrame& f) { return is_receive(f, id); }, 0, RELAXED_WAIT);
    ASSERT_TRUE(receive) << "no receive for " << text(id);
    EXPECT_EQ(receive->text, "{\"type\": \"receive\", \"id\": " + text(id) + "}");
  }
  // The next round goes on counting on the same channel.
  const auto next = request("4");
  ASSERT_TRUE(next) << "no second round";
  EXPECT_EQ(text(next->payload), text(balance_payload("spot")));
}

TEST_F(EngineRequests, UnansweredRequestIsAskedAgainUnderItsIdUntilTheHostAnswers) {
  // "2" is withheld until its second re-ask; every other request is answered at once.
  host.on_method("cache_balance", [](const Request& r) -> std::optional<Reply> {
    if (r.id == "2" && r.asked < 3) return std::nullopt;
    return Reply::ok();
  });
  start("e2e-requests-reask");

  const auto first = request("2");
  ASSERT_TRUE(first) << "no request 2";
  const auto once = reask("2");
  ASSERT_TRUE(once) << "request 2 was never asked again";
  // Not before its time: the first round goes out a round's wait after the
  // engine had the command, and the re-ask REASK_GAP after the request. (The
  // host's stamps of the two frames may draw closer in transit.)
  EXPECT_GE(once->at - commanded, ROUND_WAIT + REASK_GAP);
  EXPECT_EQ(once->payload, Json({{"method", "request"}}));
  EXPECT_EQ(once->frame.value("attribute", Json()), "private");
  EXPECT_EQ(once->text.rfind("{\"type\": \"data\", \"id\": \"2\", \"attribute\": \"private\", \"data\": ", 0), 0u)
      << once->text;

  const auto second = host.wait_frame(
      [&](const ReceivedFrame& f) { return f.is_reask() && f.id() == "2" && f.at > once->at; }, 0, RELAXED_WAIT);
  ASSERT_TRUE(second) << "no second re-ask";
  const auto receive =
      host.wait_frame([](const ReceivedFrame& f) { return is_receive(f, Json("2")); }, 0, RELAXED_WAIT);
  ASSERT_TRUE(receive) << "the late answer was not acknowledged";

  // A re-ask the engine sent before it read the answer comes ahead of the
  // acknowledgement; answered, the request waits no more: its next re-ask
  // would have come REASK_GAP after the last.
  const int seen = host.reask_count("2");
  EXPECT_GE(seen, 2);
  std::this_thread::sleep_for(2 * REASK_GAP);
  EXPECT_EQ(host.reask_count("2"), seen);
  // No request, "2" or one answered at once, was asked again once its answer
  // had been taken.
  std::set<std::string> acknowledged;
  for (const auto& frame : host.frames()) {
    if (frame.type() == "receive") acknowledged.insert(frame.id());
    if (frame.is_reask()) {
      EXPECT_EQ(acknowledged.count(frame.id()), 0u) << frame.text;
    }
  }
}

TEST_F(EngineRequests, PendingRequestIsAnsweredOnTheNewConnectionOfTheSameConnectId) {
  // "2" is withheld on the first connection; its re-ask is answered wherever it comes.
  host.on_method("cache_balance", [](const Request& r) -> std::optional<Reply> {
    if (r.id == "2" && r.asked == 1) return std::nullopt;
    return Reply::ok();
  });
  start("e2e-requests-reconnect");
  const auto pending = request("2");
  ASSERT_TRUE(pending) << "no request 2";
  ASSERT_EQ(pending->connection, 1);

  // The host comes back under the same connect id and lets the old connection go.
  const auto again = host.reconnect(false);
  ASSERT_TRUE(again) << "no answer to the key exchange on the new connection";
  ASSERT_EQ(again->value("success", Json()), true) << *again;

  const auto asked = reask("2", 2);
  ASSERT_TRUE(asked) << "the pending request was not asked again on the new connection";
  const auto receive = host.wait_frame(
      [](const ReceivedFrame& f) { return f.connection == 2 && is_receive(f, Json("2")); }, 0, RELAXED_WAIT);
  ASSERT_TRUE(receive) << "the answer on the new connection was not acknowledged";
  const int seen = host.reask_count("2");

  // The channel carried on: its numbering goes on where it was, on the new connection.
  const auto later = host.wait_frame(
      [](const ReceivedFrame& f) { return is_balance_request(f) && f.connection == 2; }, 0, RELAXED_WAIT);
  ASSERT_TRUE(later) << "no request on the new connection";
  EXPECT_GT(std::stoll(later->id()), 3) << later->text;

  // Answered, the request is asked no more (its next re-ask was REASK_GAP away).
  std::this_thread::sleep_until(receive->at + 2 * REASK_GAP);
  EXPECT_EQ(host.reask_count("2"), seen);
}

TEST_F(EngineRequests, ChannelWithoutStrategiesEndsWithItsConnection) {
  // No strategy uses the channel, so it goes with the connection, and its
  // pending request with it: a new connection under the same connect id gets
  // a new channel that knows nothing of it.
  host.on_method("cache_balance", [](const Request& r) -> std::optional<Reply> {
    if (r.id == "2") return std::nullopt;
    return Reply::ok();
  });
  start("e2e-requests-dropped");
  const auto pending = request("2");
  ASSERT_TRUE(pending) << "no request 2";
  ASSERT_EQ(pending->connection, 1);
  const auto again = host.reconnect(true);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->value("success", Json()), true) << *again;
  // Its re-ask was due REASK_GAP after it; give it room.
  const auto until = pending->at + 2 * REASK_GAP;
  std::this_thread::sleep_until(until);
  for (const auto& frame : host.frames()) {
    if (frame.connection == 2) {
      EXPECT_FALSE(frame.is_reask()) << frame.text;
    }
  }
}

}  // namespace
