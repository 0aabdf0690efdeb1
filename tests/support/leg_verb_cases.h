// What each of the twenty leg verbs places on the spot leg from a book of
// 100 / 101, for the tests of the classes that offer them: a buy prices from
// the ask, a sell from the bid; "maker" rests one step inside, a taker slips
// twice, a market order once.
#pragma once

#include <vector>

#include "dao_v2/exchange/order_intent.h"

namespace support::leg_verb_cases {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;

struct VerbPlacement {
  const char* name;
  Side side;
  bool reduce_only;
  Kind kind;
  double price;  // as sent
};

inline const std::vector<VerbPlacement>& verb_placements() {
  static const std::vector<VerbPlacement> cases = {
      {"one_maker_open_long", Side::buy, false, Kind::maker, 100.99},
      {"one_maker_close_long", Side::sell, true, Kind::maker, 100.01},
      {"one_taker_open_long", Side::buy, false, Kind::limit, 101.11},
      {"one_taker_close_long", Side::sell, true, Kind::limit, 99.9},
      {"one_market_open_long", Side::buy, false, Kind::limit, 101.51},
      {"one_market_close_long", Side::sell, true, Kind::limit, 99.5},
      {"one_maker_open_short", Side::sell, false, Kind::maker, 100.01},
      {"one_maker_close_short", Side::buy, true, Kind::maker, 100.99},
      {"one_taker_open_short", Side::sell, false, Kind::limit, 99.9},
      {"one_taker_close_short", Side::buy, true, Kind::limit, 101.11},
      {"one_market_open_short", Side::sell, false, Kind::limit, 99.5},
      {"one_market_close_short", Side::buy, true, Kind::limit, 101.51},
      {"two_taker_open_long", Side::buy, false, Kind::limit, 101.11},
      {"two_taker_close_long", Side::sell, true, Kind::limit, 99.9},
      {"two_market_open_long", Side::buy, false, Kind::limit, 101.51},
      {"two_market_close_long", Side::sell, true, Kind::limit, 99.5},
      {"two_taker_open_short", Side::sell, false, Kind::limit, 99.9},
      {"two_taker_close_short", Side::buy, true, Kind::limit, 101.11},
      {"two_market_open_short", Side::sell, false, Kind::limit, 99.5},
      {"two_market_close_short", Side::buy, true, Kind::limit, 101.51},
  };
  return cases;
}

}  // namespace support::leg_verb_cases
