#pragma once

// The fixture of the first-generation objects: one object of the product
// `Dao` (SpotDao, SwapDao, FutureDao) on the recording channel, its market
// client's requests answered per "method" from a script, time on the
// fixture's manual clock.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/first_gen.h"

namespace first_gen_fixture {

// What the tests of the family name, in one place.
using dao_test_support::raise_step;
using dao_test_support::record;
using dao_test_support::reply_step;
using namespace dao_v2::exchange::first_gen;
using exceptions::common_exception::CommonException;
using lib::Json;

inline constexpr const char* IDENTIFIER = "ethswapusdt:okex";
inline constexpr const char* OTHER = "ethspotusdt:okex";
inline constexpr double START = 1700000000.4;

// The product with the constructor the shared fixture calls (the symbol is
// not one of the first generation's).
template <class Dao>
class Made : public Dao {
 public:
  Made(Channel conn_dao, std::string identifier, std::string, std::string api_key_id)
      : Dao(std::move(conn_dao), std::move(identifier), std::move(api_key_id)) {}
};

template <class Dao>
class FirstGenFixture : public dao_test_support::DaoFixture<Made<Dao>> {
 protected:
  using Base = dao_test_support::DaoFixture<Made<Dao>>;
  explicit FirstGenFixture(std::string identifier = IDENTIFIER) : Base(std::move(identifier), START) {}

  void SetUp() override {
    Base::SetUp();
    this->dao->coin_key = "eth";
    this->dao->currency_key = "usdt";
    this->channel->fallback = [this](const support::FakeChannel::Call& call) {
      auto found = by_method.find(call.data.value("method", std::string()));
      if (found == by_method.end() || found->second.empty()) return support::FakeChannel::Step{};
      support::FakeChannel::Step step = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
      return step;
    };
  }

  // Answers to one method, the last one repeated.
  void answer(const std::string& method, std::vector<support::FakeChannel::Step> steps) {
    by_method[method] = std::deque<support::FakeChannel::Step>(steps.begin(), steps.end());
  }
  void answer(const std::string& method, support::FakeChannel::Step step) {
    answer(method, std::vector<support::FakeChannel::Step>{std::move(step)});
  }
  // A refusal whose relay code is `code`, with a map of data (a placement's client id).
  static support::FakeChannel::Step refusal(Json code, Json data = nullptr) {
    support::FakeChannel::Step step = dao_test_support::raise_step(std::move(code));
    step.data = std::move(data);
    return step;
  }

  // The requests of one method, in order.
  std::vector<Json> sent(const std::string& method) const {
    std::vector<Json> found;
    for (const auto& call : this->channel->calls) {
      if (call.data.value("method", std::string()) == method) found.push_back(call.data);
    }
    return found;
  }
  std::vector<std::string> log_keys() const {
    std::vector<std::string> keys;
    for (const Json& log : this->channel->logs) keys.push_back(log.value("log_key", std::string()));
    return keys;
  }

  std::map<std::string, std::deque<support::FakeChannel::Step>> by_method;
};

}  // namespace first_gen_fixture
