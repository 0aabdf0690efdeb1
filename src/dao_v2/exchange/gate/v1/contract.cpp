#include "dao_v2/exchange/gate/v1/contract.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exchange_v2/gate/v1/gate_v1_order_params.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::gate::v1::contract {

namespace constant = conf::constant_config;
namespace params = ::exchange_v2::gate::v1::gate_v1_order_params;
using ::dao_v2::exchange::base::lower_text;
using exceptions::log_exception::LogException;
using order_intent::has_value;
using shared_steps::Attempt;

std::optional<std::string> position_mode_of(const Json& balances, const std::string& balance_key) {
  if (!balances.is_object()) return std::nullopt;
  for (const auto& [asset, entry] : balances.items()) {
    if (lower_text(asset) != balance_key || !entry.is_object() || !has_value(entry, "positionType")) continue;
    const Json& type = entry["positionType"];
    if (type == constant::POSITION_MODE_BOTH) return std::string(constant::POSITION_MODE_BOTH);
    if (type == "double") return std::string(constant::POSITION_MODE_DUAL);
  }
  return std::nullopt;
}

namespace {

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The side records of a contract's position entries. One-way: the one net
// entry ("both"), long when its signed size is above 0; hedge: "long" and
// "short". The running leverage is the last entry's, sided or not.
struct PositionSides {
  Json sides = Json::object();
  double leverage = 0;
};

void take_position(const std::optional<std::string>& mode, const Json& entry, PositionSides& found,
                   std::optional<std::string>& margin_type) {
  if (has_value(entry, "marginType")) {
    const Json& margin = entry["marginType"];
    if (margin == constant::MARGIN_MODE_ISOLATED || margin == constant::MARGIN_MODE_CROSS) {
      margin_type = margin.get<std::string>();
    }
  }
  found.leverage = shared_steps::figure(entry, "leverage");
  if (!has_value(entry, "side")) return;
  const double total = shared_steps::figure(entry, "total");
  Json record{{"total", std::fabs(total)},
              {"free", std::fabs(shared_steps::figure(entry, "free"))},
              {"averagePrice", shared_steps::figure(entry, "averagePrice")},
              {"leverage", found.leverage}};
  const Json& side = entry["side"];
  if (mode == constant::POSITION_MODE_BOTH) {
    if (side == constant::POSITION_MODE_BOTH) found.sides[total > 0 ? "long" : "short"] = std::move(record);
    return;
  }
  if (side == constant::POSITION_SIDE_LONG) found.sides["long"] = std::move(record);
  if (side == constant::POSITION_SIDE_SHORT) found.sides["short"] = std::move(record);
}

}  // namespace

template <class P>
GateV1ContractDao<P>::GateV1ContractDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                        std::string symbol, std::optional<std::string> api_key_id,
                                        std::optional<std::string> key_type_given)
    : P::Layer(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  this->api_type = std::string(P::API_TYPE);
  key_type = std::move(key_type_given);
  this->api_version = "v6";
}

template <class P>
std::shared_ptr<GateClient> GateV1ContractDao<P>::request_client() const {
  if (!client) throw std::logic_error("the Gate data-access object of " + this->identifier + " has no request client");
  return client;
}

// ---- set-up -------------------------------------------------------------------------

template <class P>
bool GateV1ContractDao<P>::parse_conf(const Json& conf) {
  // The pair's settlement currency ("usdt", "btc") names its contract family.
  P::Layer::parse_conf(conf);
  this->api_type = ::dao_v2::exchange::base::conf_optional_text(conf, "api_type");
  return true;
}

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::init() {
  const bool loaded = co_await P::Layer::init();
  // Without a settlement currency no request path can be written.
  if (!loaded || !this->api_type) co_return false;
  client = std::make_shared<GateClient>(P::product(), this->conn_dao, Json(this->identifier), this->symbol,
                                        this->api_key_id, text_or_null(key_type), *this->api_type);
  this->attach_exchange(client);
  co_return true;
}

template <class P>
asio::awaitable<Attempt> GateV1ContractDao<P>::account_attempt() {
  Attempt attempt;
  const auto got = co_await this->get_account_conf_return_code();
  attempt.code = got.code;
  const Json& record = got.result;
  // A failed read (logged by the core) or a record without balances: the next attempt.
  if (!record.is_object() || !has_value(record, "balance") || !record["balance"].is_object()) co_return attempt;
  std::optional<std::string> mode = position_mode_of(record["balance"], this->balance_key.value_or(""));
  if (!mode) {
    throw LogException({.log_key = std::string(conf::log_key::ACCOUNT_CONF_FORMAT),
                        .params = Json{{"name", this->name}},
                        .print_str = lib::pyformat(ACCOUNT_CONF_FORMAT_TEXT, lib::value_text::str(record))});
  }
  position_mode = std::move(mode);
  co_await update_position();
  attempt.learned = margin_type.has_value();
  co_return attempt;
}

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::init_account_conf() {
  std::function<asio::awaitable<Attempt>()> attempt = [this] { return account_attempt(); };
  LogException::Options exhausted{.log_key = std::string(conf::log_key::INIT_ACCOUNT_RETRY),
                                  .params = Json{{"name", this->name}},
                                  .print_str = std::string(shared_steps::INIT_ACCOUNT_RETRY_TEXT)};
  auto retries = shared_steps::retry_account_conf(*this, std::move(attempt), std::move(exhausted),
                                                  INIT_ACCOUNT_CONF_PAUSE);
  const bool done = co_await std::move(retries);
  co_return done;
}

template <class P>
asio::awaitable<std::optional<std::string>> GateV1ContractDao<P>::get_broker_id() {
  std::optional<std::string> id = co_await base::GateV1BaseDao::client_id(*this);
  co_return id;
}

template <class P>
bool GateV1ContractDao<P>::modes_read(bool position_needed, bool margin_needed) {
  const bool read = (!position_needed || position_mode.has_value()) && (!margin_needed || margin_type.has_value());
  shared_steps::report_once(*this, position_mode_reported, !read, shared_steps::position_mode_unknown_log(*this));
  return read;
}

// ---- balances and positions -----------------------------------------------------------

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::update_balance(bool) {
  const std::string key = this->balance_key.value_or("");
  Json extra{{"forward", {{"coin", lib::value_text::str(text_or_null(this->balance_key))}}}};
  std::shared_ptr<GateClient> own_client = request_client();
  Json reply = co_await own_client->get_balance(std::move(extra));
  std::optional<Json> records =
      shared_steps::margin_asset_balance(*this, reply, balance_format_reported, other_balance_reported);
  if (!records) co_return false;
  std::optional<std::string> mode = position_mode_of(reply["balance"], key);
  if (mode) position_mode = std::move(mode);
  // No entry of the margin asset is an empty account.
  Json& record = (*records)[key];
  if (record["free"].is_null()) record["free"] = 0;
  this->cache_balance_data = std::move(*records);
  co_return true;
}

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::update_position(bool is_update) {
  // The mode names the request (perpetuals) and how the entries read: a
  // read before the set-up has learnt it would misread the sides.
  if (!modes_read(true, false)) co_return false;
  const std::string mode = *position_mode;
  std::shared_ptr<GateClient> own_client = request_client();
  shared_reply::KeyedReply::Fetch fetch = [own_client, mode]() { return own_client->get_position(Json(mode)); };
  Json reply = co_await base::GateV1BaseDao::get_position_details(*this, mode, std::move(fetch), is_update);
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  shared_steps::EntryWalk walk;
  PositionSides found;
  std::optional<std::string> margin = margin_type;
  if (well_formed) {
    auto own = [this](const std::string&, const Json& entry) {
      return entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == this->symbol;
    };
    auto take = [&mode, &found, &margin](const std::string&, const Json& entry) {
      take_position(mode, entry, found, margin);
    };
    walk = shared_steps::walk_entries(reply["positions"], own, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, position_format_reported, !well_formed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(*this, other_position_reported, walk.others_malformed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply, false);
  margin_type = std::move(margin);
  const Json filler{{"total", 0}, {"free", 0}, {"averagePrice", 0}, {"leverage", found.leverage}};
  this->cache_position_data = shared_steps::position_record(std::move(found.sides), filler);
  co_return true;
}

// ---- orders ---------------------------------------------------------------------------------

template <class P>
asio::awaitable<std::optional<Order>> GateV1ContractDao<P>::place_order_detail(OrderIntent intent) {
  // The host books an order by the account's mode ("isDual"): until the
  // set-up has read it the order waits, and says so once.
  if (!modes_read(true, false)) co_return std::nullopt;
  const std::optional<std::string> mode = position_mode;
  params::ContractOrder order;
  order.style = params::style_of(intent.kind);
  order.buy = intent.side == order_intent::Side::buy;
  // One-way mode lets a caller release a close from reduce-only.
  order.reduce_only = intent.reduce_only && !(mode == constant::POSITION_MODE_BOTH &&
                                              shared_steps::released_from_reduce_only(intent.extra));
  order.price = intent.price;
  order.amount = intent.amount;
  // A size of no whole contract goes nowhere, and draws no id: refused as
  // the exchange refuses an amount below its minimum.
  if (!params::whole_contracts(order.amount)) {
    Order refused;
    refused.code = conf::api_code_config::MIN_AMOUNT_FILTER;
    throw exceptions::common_exception::CommonException(
        {.message = "a Gate contract order counts whole contracts, and " + lib::value_text::str(order.amount) +
                    " holds none",
         .code = conf::api_code_config::MIN_AMOUNT_FILTER,
         .data = refused,
         .request_code = conf::api_code_config::MIN_AMOUNT_FILTER});
  }
  Json extra = shared_steps::order_extra(intent.extra, mode);
  std::shared_ptr<GateClient> own_client = request_client();
  shared_steps::SendOrder send = [own_client, order = std::move(order),
                                  extra = std::move(extra)](std::optional<std::string> client_id) mutable {
    order.text = std::move(client_id);
    return own_client->create_order(params::contract_order_params(order), extra);
  };
  auto id = get_broker_id();
  auto placing = shared_steps::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> placed = co_await std::move(placing);
  co_return placed;
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::position_close_detail() {
  throw init_base::not_support_method();
  co_return nullptr;
}

// ---- account settings --------------------------------------------------------------------------

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::transfer_detail(std::string currency, Json amount,
                                                            std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                            std::shared_ptr<init_base::InitBaseDao> from_dao) {
  std::shared_ptr<GateClient> own_client = request_client();
  const bool done = co_await base::GateV1BaseDao::transfer_detail(own_client, std::move(currency), std::move(amount),
                                                                 std::move(to_dao), std::move(from_dao));
  co_return done;
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::get_margin_free_balance(bool, std::optional<std::int64_t>) {
  co_return nullptr;
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::get_position_isolated(bool is_update, std::optional<std::int64_t>) {
  if (is_update || !margin_type) co_await init_account_conf();
  if (!margin_type) co_return nullptr;
  co_return *margin_type == constant::MARGIN_MODE_ISOLATED;
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::get_leverage_detail(std::string side) {
  Json leverage = co_await this->_get_leverage_detail_from_position(std::move(side));
  co_return leverage;
}

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  // Unknown, the margin mode would go as cross whatever the account is.
  if (!modes_read(P::MODE_IN_PATH, true)) co_return false;
  std::shared_ptr<GateClient> own_client = request_client();
  Json mode = text_or_null(position_mode);
  Json margin = text_or_null(margin_type);
  co_await own_client->adjust_leverage(leverage, std::move(mode), std::move(margin));
  if (!P::SENDS_CROSS_LEVERAGE && margin_type != constant::MARGIN_MODE_ISOLATED) co_return true;
  const Json figure = lib::number_util::get_number(leverage) ? Json(*lib::number_util::get_number(leverage))
                                                             : Json(nullptr);
  for (const char* side : {"long", "short"}) {
    if (this->cache_position_data.contains(side) && this->cache_position_data[side].is_object()) {
      this->cache_position_data[side]["leverage"] = figure;
    }
  }
  co_return true;
}

template <class P>
asio::awaitable<bool> GateV1ContractDao<P>::adjust_margin_mode_detail(std::string margin_mode) {
  Json leverage = nullptr;
  for (const char* side : {"long", "short"}) {
    const Json& positions = this->cache_position_data;
    if (leverage.is_null() && positions.contains(side) && positions[side].is_object() &&
        has_value(positions[side], "leverage")) {
      leverage = positions[side]["leverage"];
    }
  }
  if (leverage.is_null() || !modes_read(P::MODE_IN_PATH, false)) co_return false;
  std::shared_ptr<GateClient> own_client = request_client();
  Json mode = text_or_null(position_mode);
  co_await own_client->adjust_leverage(std::move(leverage), std::move(mode), Json(margin_mode));
  margin_type = std::move(margin_mode);
  co_return true;
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::get_account_conf_details() {
  std::shared_ptr<GateClient> own_client = request_client();
  shared_reply::KeyedReply::Fetch fetch = [own_client]() { return own_client->get_balance(); };
  Json record = co_await base::GateV1BaseDao::get_account_info_details(*this, std::move(fetch));
  co_return record;
}

template <class P>
asio::awaitable<std::optional<std::string>> GateV1ContractDao<P>::get_position_mode_str() {
  co_return position_mode;
}

// ---- fees and funding ----------------------------------------------------------------------------

template <class P>
asio::awaitable<std::optional<market_cache::TradeFeeRecord>> GateV1ContractDao<P>::get_trade_fee_detail() {
  std::shared_ptr<GateClient> own_client = request_client();
  const Json reply = co_await own_client->get_trade_fee();
  // The account's rates come first; later entries are not read.
  if (!reply.is_object() || !has_value(reply, "info") || !reply["info"].is_array() || reply["info"].empty() ||
      !reply["info"][0].is_object()) {
    co_return std::nullopt;
  }
  co_return market_cache::TradeFeeRecord::from_item(reply["info"][0]);
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::get_fund_ratio_detail() {
  if constexpr (!P::FUNDING) {
    co_return nullptr;
  } else {
    std::shared_ptr<GateClient> own_client = request_client();
    const Json reply = co_await own_client->get_fund_ratio();
    co_return shared_steps::fund_ratio_of(reply, this->symbol);
  }
}

template <class P>
asio::awaitable<Json> GateV1ContractDao<P>::get_fund_history_detail() {
  if constexpr (!P::FUNDING) {
    Json none = co_await P::Layer::get_fund_history_detail();
    co_return none;
  } else {
    std::shared_ptr<GateClient> own_client = request_client();
    Json reply = co_await own_client->get_fund_history();
    co_return reply;
  }
}

template class GateV1ContractDao<SwapProduct>;
template class GateV1ContractDao<FutureProduct>;

}  // namespace dao_v2::exchange::gate::v1::contract
