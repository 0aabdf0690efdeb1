// The fee settlement of a first-generation hedge after an opening: the fills
// of every order a leg placed are read back from the exchange's fill history
// (not the order records), their fees summed by the asset they were paid in,
// and the sums added to the direction's opening fees of that leg.
//
// Fees are summed as the exchange reports them, sign included, as the legs'
// own fill accounting takes them: a cost reported below 0 makes the figures
// more negative.
//
// The hedge binds each leg's reader (fill_source); tests bind their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::first_gen {
class FirstGenDao;
}

namespace dao_v2::strategy::common::first_gen_fills {

using hedging_base::HedgeLeg;
using lib::Json;

// Reads of one order's fills before it is given up; they follow one another
// without a pause.
inline constexpr int FILL_READS = 5;

// The fills of one leg's pair: the reader asks for one order's fills and
// answers the reply as it comes.
using FillReader = std::function<asio::awaitable<Json>(Json order_id)>;
struct FillSource {
  std::string identifier;  // the pair: the key of its fills in a keyed reply
  FillReader read;
};
// The leg's first-generation data access; std::invalid_argument for another kind.
FillSource fill_source(const std::shared_ptr<dao_v2::exchange::first_gen::FirstGenDao>& dao);
FillSource fill_source(const hedging_base::DaoPtr& dao);

// The fees of a leg's orders by the asset they were paid in.
struct FeeTally {
  double coin = 0;
  double currency = 0;
  // {'coin': C, 'currency': N}
  std::string text() const;
};

// The fills of one read: a list of fill records, or the relay's
// {"info": {identifier: [fills]}}; none for any other reply (a failed read).
std::optional<Json> fills_of(const Json& reply, std::string_view identifier);

// Whether a fill (a map) belongs to the order `order_id`: its id under
// "order_id" or "orderId", compared as text (a venue may send a number).
bool of_order(const Json& fill, const std::string& order_id);

// What a fill's fee was paid in, by its type under "feeType" or "fee_type":
// 1 or "1" the coin, 2 or "2" the currency, another type a third asset.
enum class FeeAsset { none, coin, currency, other };
FeeAsset fee_asset(const Json& fill);

// The fees of every order in the leg result's "order_list" (ids as text or
// numbers). An order is read until its fills of that id total an amount
// above 0, at most FILL_READS times; only the read that settles it counts,
// so an order whose fills never show adds nothing. Fees of type 1 ("feeType",
// else "fee_type") are the coin's, 2 the currency's, any other is dropped;
// every addition is rounded to `precision` places. A result without a list
// asks nothing. A fill of the order without "amount" or "fee" is an error
// (std::runtime_error); an error the reader raises passes through (the
// first-generation data access raises none: a failed request answers none,
// a failed read).
asio::awaitable<FeeTally> one_order_finish(FillSource source, Json response, int precision);

// One leg of a settlement: its figures, where its fills are read and its
// result (null: the leg is not settled and nothing is asked).
struct LegFills {
  HedgeLeg& leg;
  FillSource source;
  Json response;
};
// Sends the hedge's status record, once the figures are booked.
using StatusSend = std::function<asio::awaitable<void>()>;

// Books both legs' fees into their high (low) direction's opening fees, the
// primary first, then awaits send_info. An error leaves the figures already
// booked and sends nothing. Only the high settlement writes its lines to the
// info log.
asio::awaitable<void> high_finish(LegFills primary, LegFills secondary, int precision, StatusSend send_info);
asio::awaitable<void> low_finish(LegFills primary, LegFills secondary, int precision, StatusSend send_info);

}  // namespace dao_v2::strategy::common::first_gen_fills
