// The scripted data-access object of the order-object tests, with what the
// OKX order classes ask beyond it: the exchange's largest buy and sell
// sizes, the amount owed in an asset and the position record (the test
// fills cache_position_data; each refresh is noted). With it a fixture that
// builds an order class of the seven constructor arguments on it, with the
// pair members of the ETH/USDT order fixture.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/base_conf.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/order_fixture.h"

namespace support::okx_order_dao {

using lib::Json;

class OkxOrderDao : public support::fake_order_dao::FakeOrderDao {
 public:
  // One request of a largest size or of the amount owed, as it was asked.
  struct Ask {
    std::string what;  // "max_buy", "max_sell", "need_repay"
    Json price;        // the asset for "need_repay"
    bool is_update;
    Json leverage;
    bool auto_leverage;
  };
  std::vector<Ask> asks;
  Json max_buy_answer = nullptr;
  Json max_sell_answer = nullptr;
  Json need_repay_answer = nullptr;
  // Every request of this object refuses as a data-access class without the figure does.
  bool refuses = false;

  asio::awaitable<Json> max_buy(Json price, bool is_update, Json leverage, bool auto_leverage) override {
    co_return answer({"max_buy", std::move(price), is_update, std::move(leverage), auto_leverage}, max_buy_answer);
  }
  asio::awaitable<Json> max_sell(Json price, bool is_update, Json leverage, bool auto_leverage) override {
    co_return answer({"max_sell", std::move(price), is_update, std::move(leverage), auto_leverage}, max_sell_answer);
  }
  asio::awaitable<Json> get_need_repay(std::string asset, bool is_update, std::optional<std::int64_t>) override {
    co_return answer({"need_repay", asset, is_update, nullptr, false}, need_repay_answer);
  }

  std::vector<bool> position_updates;  // is_update of each refresh
  asio::awaitable<bool> update_position(bool is_update) override {
    position_updates.push_back(is_update);
    co_return true;
  }

 private:
  Json answer(Ask ask, const Json& figure) {
    asks.push_back(std::move(ask));
    if (refuses) throw exceptions::common_exception::CommonException({.message = "not supported", .code = 10030});
    return figure;
  }
};

// An object of class T on an OkxOrderDao, with the pair members (and the
// loop and clock) of the ETH/USDT order fixture; its own market type stays.
template <class T>
class OkxOrderFixture : public support::order_fixture::OrderFixture<> {
 protected:
  void SetUp() override {
    dao = okx_dao;
    support::order_fixture::OrderFixture<>::SetUp();
    okx = std::make_shared<T>(std::weak_ptr<void>(), channel, "ethusdt:okex", std::string("key-1"), std::string("test"),
                              Json(false), std::nullopt);
    const std::string market_type = okx->trade_type;
    static_cast<dao_v2::common::base_conf::PairConf&>(*okx) = static_cast<dao_v2::common::base_conf::PairConf&>(*order);
    okx->trade_type = market_type;
    okx->dao = dao;
  }

  // The LogException the check raised; none when it passed.
  std::optional<exceptions::log_exception::LogException> refusal(asio::awaitable<void> check) {
    try {
      this->run(std::move(check));
    } catch (const exceptions::log_exception::LogException& e) {
      return e;
    }
    return std::nullopt;
  }

  std::shared_ptr<OkxOrderDao> okx_dao = std::make_shared<OkxOrderDao>();
  std::shared_ptr<T> okx;
};

}  // namespace support::okx_order_dao
