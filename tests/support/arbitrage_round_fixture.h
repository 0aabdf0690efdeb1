// What the round tests of the arbitrage classes share: the orders a leg
// placed as plain figures, and a leg whose orders fill at their own price
// and size (in whole or in part, after resting a few polls).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"
#include "support/fake_order_dao.h"

namespace support::arbitrage_round_fixture {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;

inline double number(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

// What a leg placed: side, kind, price and size as numbers.
struct Placed {
  Side side;
  Kind kind;
  bool reduce_only;
  double price;
  double amount;
  bool operator==(const Placed&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << (p.side == Side::buy ? "buy " : "sell ") << (p.kind == Kind::maker ? "maker " : "limit ")
             << (p.reduce_only ? "reduce " : "") << p.price << " x " << p.amount;
}
inline std::vector<Placed> placed_on(const FakeOrderDao& leg) {
  std::vector<Placed> out;
  for (const OrderIntent& intent : leg.placed) {
    out.push_back({intent.side, intent.kind, intent.reduce_only, number(intent.price), number(intent.amount)});
  }
  return out;
}

// Each order `leg` places fills whole at its price, after `open_polls`
// polls that find it resting; `fill_share` of it fills when below 1. The
// fee is a tenth of a percent of the size, charged in the coin.
inline void fill_each_order(FakeOrderDao& leg, std::string prefix, int open_polls = 0, double fill_share = 1) {
  leg.on_place = [&leg, prefix, open_polls, fill_share, n = 0](const OrderIntent& intent) mutable {
    const std::string id = prefix + std::to_string(++n);
    Order resting = support::fake_order_dao::order_with(Json(id), "open");
    resting.price = intent.price;
    for (int i = 0; i < open_polls; ++i) leg.order_replies.push_back(resting);
    Order done = resting;
    done.state = fill_share < 1 ? "canceled" : "closed";
    done.filled = number(intent.amount) * fill_share;
    done.average_price = intent.price;
    done.side = intent.side == Side::buy ? "buy" : "sell";
    done.fee = -number(done.filled) * 0.001;
    done.fee_type = 2;
    leg.order_replies.push_back(done);
    return support::fake_order_dao::order_with(Json(id));
  };
}

}  // namespace support::arbitrage_round_fixture
