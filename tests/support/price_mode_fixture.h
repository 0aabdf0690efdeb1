// The order fixture for the price modes: a book to set on the scripted
// data-access object, finished order records, the verb an intent came from,
// and the local info log in a fresh directory.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/common/orders/base_handler.h"
#include "exceptions/common_exception.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/log_util.h"
#include "model/market_data.h"
#include "support/order_fixture.h"
#include "lib/pyformat.h"
#include "support/temp_dir.h"

namespace support::price_mode_fixture {

using dao_v2::exchange::order_intent::OrderIntent;
using lib::Json;
using model::order_model::Order;

// A record the order chain counts as finished (or not), with its fill at
// `price`; its fee is charged in the quote currency, so accounting it asks
// the exchange nothing.
inline Order order_record(Json order_id, std::string state, Json filled = 0, Json price = 0) {
  Order order;
  order.order_id = std::move(order_id);
  order.state = std::move(state);
  order.filled = std::move(filled);
  order.average_price = price;
  order.price = std::move(price);
  order.side = "buy";
  order.fee = 0;
  order.fee_type = 1;
  return order;
}

// Whether `intent` is what the verb of that name asks for.
inline bool from_verb(const OrderIntent& intent, std::string_view verb) {
  const auto shape = dao_v2::exchange::order_intent::verb_shape(verb);
  return intent.kind == shape.kind && intent.side == shape.side && intent.position_side == shape.position_side &&
         intent.reduce_only == shape.reduce_only;
}

// One get_price: the book (bid, ask; none: empty sides), what else the case
// sets on the order object, the call and its answer.
struct PriceCase {
  const char* name;
  std::optional<std::pair<double, double>> book;
  bool is_bid;
  bool is_close;
  Json order_price;
  Json expected;
  std::function<void()> arrange = nullptr;
};

template <class OrderClass = dao_v2::common::order_base::OrderBase>
class PriceModeFixture : public support::order_fixture::OrderFixture<OrderClass> {
 protected:
  void SetUp() override {
    support::order_fixture::OrderFixture<OrderClass>::SetUp();
    conf::process_config::get().log_path.set(log_dir.path().string());
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  void book(double bid, double ask) {
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    this->dao->_handler_book(this->dao->identifier, snapshot);
  }
  // A book with both sides empty: no best price on either.
  void empty_book() { this->dao->_handler_book(this->dao->identifier, model::market_data::BookSnapshot()); }

  // Bodies of the info log's lines, without their time stamps.
  std::vector<std::string> info_lines() {
    lib::log_util::flush_for(std::chrono::seconds(5));
    std::ifstream in(log_dir.path() / "korvalin_log" / "info.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }

  // The handler the order object built for a mode, as its class.
  template <class Handler>
  Handler& mode(const dao_v2::common::order_base::PriceModeHandlerPtr& built) {
    auto* handler = dynamic_cast<Handler*>(built.get());
    EXPECT_NE(handler, nullptr);
    return *handler;
  }

  void expect_prices(dao_v2::common::orders::base_handler::BaseHandler& handler, const std::vector<PriceCase>& cases) {
    for (const PriceCase& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.book) {
        book(c.book->first, c.book->second);
      } else {
        empty_book();
      }
      if (c.arrange) c.arrange();
      EXPECT_EQ(this->run(handler.get_price(c.order_price, c.is_bid, c.is_close)), c.expected);
    }
  }

  // What every mode's create_order must do: the verb of each side and
  // intent, `verbs` in the order buy-open, buy-close, sell-close, sell-open,
  // handed the price and amount unchanged; the local line only for a
  // non-empty print_str, with the price and amount (`buy_text`/`sell_text`
  // as "%s" texts); a CommonException of the verb gives no order, any other
  // error passes.
  void expect_placement(dao_v2::common::orders::base_handler::BaseHandler& handler,
                        const std::vector<std::string>& verbs, std::string_view buy_text, std::string_view sell_text) {
    struct Intent {
      bool is_bid;
      bool is_close;
    };
    const std::vector<Intent> intents = {{true, false}, {true, true}, {false, true}, {false, false}};
    for (std::size_t i = 0; i < intents.size(); ++i) {
      SCOPED_TRACE(verbs[i]);
      const std::size_t before = this->dao->placed.size();
      const std::optional<Order> placed =
          this->run(handler.create_order(12.34, 0.5, intents[i].is_bid, intents[i].is_close, ""));
      ASSERT_EQ(this->dao->placed.size(), before + 1);
      const OrderIntent& intent = this->dao->placed.back();
      EXPECT_TRUE(from_verb(intent, verbs[i]));
      EXPECT_EQ(intent.price, 12.34);
      EXPECT_EQ(intent.amount, 0.5);
      EXPECT_EQ(intent.trade, nullptr);
      ASSERT_TRUE(placed.has_value());
      EXPECT_EQ(placed->order_id, "1");
    }
    // Only a non-empty print_str writes a line; its text is not in it.
    this->run(handler.create_order(12.34, 0.5, true, false, ""));
    this->run(handler.create_order(12.34, 0.5, true, false, " "));
    this->run(handler.create_order(12.34, 0.5, false, true, "label"));
    std::vector<std::string> mode_lines;
    const std::string buy_line = lib::pyformat(buy_text, 12.34, 0.5);
    const std::string sell_line = lib::pyformat(sell_text, 12.34, 0.5);
    for (const std::string& line : info_lines()) {
      if (line == buy_line || line == sell_line || line.find("label") != std::string::npos) mode_lines.push_back(line);
    }
    EXPECT_EQ(mode_lines, (std::vector<std::string>{buy_line, sell_line}));

    this->dao->on_place = [](const OrderIntent&) -> std::optional<Order> {
      throw exceptions::common_exception::CommonException("refused");
    };
    EXPECT_EQ(this->run(handler.create_order(12.34, 0.5, true, false, "")), std::nullopt);
    this->dao->on_place = [](const OrderIntent&) -> std::optional<Order> { throw std::runtime_error("broken"); };
    EXPECT_THROW(this->run(handler.create_order(12.34, 0.5, true, false, "")), std::runtime_error);
    this->dao->on_place = nullptr;
  }

  support::TempDir log_dir;
};

}  // namespace support::price_mode_fixture
