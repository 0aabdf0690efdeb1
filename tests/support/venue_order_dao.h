// The data-access object of the exchange order classes whose own data access
// is not built yet: the scripted object of the order chain's tests, with the
// further reads those classes make (free margin, positions, leverage, the
// exchange's largest size, the account's margin mode) answered from scripts
// and recorded; and a fixture that puts an order object of any such class on
// it, in virtual time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/order_fixture.h"

namespace support::venue_order_dao {

using lib::Json;

class VenueOrderDao : public support::fake_order_dao::FakeOrderDao {
 public:
  // The free margin (margin_free_balance of the base script): is_update of each read.
  std::vector<bool> margin_reads;
  asio::awaitable<Json> get_margin_free_balance(bool is_update, std::optional<std::int64_t> interval) override {
    margin_reads.push_back(is_update);
    co_return co_await FakeOrderDao::get_margin_free_balance(is_update, interval);
  }

  // Positions: the test fills cache_position_data ({"long": {"free": ...}, "short": ...});
  // each refresh is counted and succeeds while position_ok.
  int position_refreshes = 0;
  bool position_ok = true;
  asio::awaitable<bool> update_position(bool) override {
    ++position_refreshes;
    co_return position_ok;
  }

  // Leverage by side; a side without an entry answers none. Every side asked, in order.
  std::map<std::string, Json> leverage_of;
  std::vector<std::string> leverage_asks;
  asio::awaitable<Json> get_leverage_detail(std::string side) override {
    leverage_asks.push_back(side);
    auto found = leverage_of.find(side);
    co_return found == leverage_of.end() ? Json(nullptr) : found->second;
  }

  // The exchange's largest openable size: each request, and the answer.
  struct SizeRequest {
    Json open_price;
    Json open_amount;
    Json leverage;
  };
  std::vector<SizeRequest> size_requests;
  Json size_reply = nullptr;
  asio::awaitable<Json> max_size(Json open_price, Json open_amount, Json leverage) override {
    size_requests.push_back({open_price, open_amount, leverage});
    co_return size_reply;
  }

  // The account's margin mode (true isolated, false cross, none unknown);
  // the script may raise. Reads are counted.
  int margin_mode_reads = 0;
  std::function<Json()> margin_mode = [] { return Json(nullptr); };
  asio::awaitable<Json> get_position_isolated(bool, std::optional<std::int64_t>) override {
    ++margin_mode_reads;
    co_return margin_mode();
  }
};

// The order chain's fixture with the order object of the class under test
// in `venue`, built by the test through adopt() (the constructors differ).
class VenueFixture : public support::order_fixture::OrderFixture<> {
 protected:
  VenueFixture() {
    dao = venue_dao;
    venue_dao->set_engine_context(engine);
  }
  void SetUp() override {}

  // A contract pair of ETH/USDT whose contract is 0.01 ETH, on venue_dao.
  template <class Venue>
  std::shared_ptr<Venue> adopt(std::shared_ptr<Venue> venue) {
    venue->set_engine_context(engine);
    venue->dao = venue_dao;
    venue->name = "ETH/USDT";
    venue->coin_key = "eth";
    venue->coin_name = "ETH";
    venue->currency_key = "usdt";
    venue->currency_name = "USDT";
    venue->balance_key = "usdt";
    venue->unit = "eth";
    venue->price_precision = 2;
    venue->amount_precision = 0;
    venue->price_lot = 0.01;
    return venue;
  }
  // The LogException a check raised; none when it passed.
  std::optional<exceptions::log_exception::LogException> refusal(asio::awaitable<void> check) {
    try {
      run(std::move(check));
    } catch (const exceptions::log_exception::LogException& e) {
      return e;
    }
    return std::nullopt;
  }
  // The free balance of the pair's margin asset (the data-access object's balance_key).
  void free_balance(Json free) { venue_dao->cache_balance_data = Json{{"usdt", {{"free", std::move(free)}}}}; }

  std::shared_ptr<VenueOrderDao> venue_dao = std::make_shared<VenueOrderDao>();
};

}  // namespace support::venue_order_dao
