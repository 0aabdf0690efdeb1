#include "dao_v2/exchange/okex/v1/contract.h"

#include <cmath>
#include <functional>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::okex::v1::contract {

namespace constant = conf::constant_config;
using base::OkexV1BaseDao;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using order_intent::has_value;
using order_intent::Kind;
using order_intent::PositionSide;
using order_intent::Side;

namespace {

const std::string LONG{constant::POSITION_SIDE_LONG};
const std::string SHORT{constant::POSITION_SIDE_SHORT};
// The side of a one-way position.
const std::string BOTH{constant::POSITION_MODE_BOTH};

std::string trade_mode(bool isolated) {
  return std::string(isolated ? constant::MARGIN_MODE_ISOLATED : constant::MARGIN_MODE_CROSS);
}

// A figure of a reply entry; 0 when absent or unreadable.
double figure(const Json& entry, const char* key) {
  if (!has_value(entry, key)) return 0;
  const double value = lib::number_util::get_number(entry[key], 0.0).value_or(0.0);
  return std::isfinite(value) ? value : 0;
}

// A leverage that means one: a finite number above 0.
std::optional<double> usable_leverage(const Json& value) {
  std::optional<double> leverage = lib::number_util::get_number(value);
  if (!leverage || !std::isfinite(*leverage) || *leverage <= 0) return std::nullopt;
  return leverage;
}

// The parts of the refresh records, built outside the coroutines (GCC 12
// mishandles braced lists in them).
Json side_record(double total, double free, double average_price, double leverage) {
  return Json{{"total", std::fabs(total)}, {"free", std::fabs(free)}, {"averagePrice", average_price},
              {"leverage", leverage}};
}
Json empty_side_record() { return Json{{"total", 0}}; }
Json balance_record(double total, double free) { return Json{{"total", total}, {"free", free}}; }
Json missing_balance_record() { return Json{{"total", 0}, {"free", nullptr}}; }

[[noreturn]] void refuse_spot_mode() {
  throw CommonException({.message = std::string(SPOT_MODE_REFUSAL_TEXT),
                         .log_key = std::string(conf::log_key::OK_ACCOUNT_MODE_ERROR),
                         .params = Json::object()});
}

[[noreturn]] void refuse_conf_format(const std::string& name, const Json& reply) {
  throw LogException({.log_key = std::string(conf::log_key::ACCOUNT_CONF_FORMAT),
                      .params = Json{{"name", name}},
                      .print_str = lib::pyformat(ACCOUNT_CONF_FORMAT_TEXT, lib::value_text::str(reply))});
}

std::string api_type_of(Product product) {
  switch (product) {
    case Product::future:
      return "future";
    case Product::option:
      return "option";
    case Product::swap:
    case Product::spot:
      break;
  }
  return "swap";
}

}  // namespace

// ---- OkexDerivativeDao ------------------------------------------------------------

template <class Layer, const ProductRow& Row>
OkexDerivativeDao<Layer, Row>::OkexDerivativeDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                                    std::string symbol, std::optional<std::string> api_key_id,
                                                    const Json& isolated_arg, Product product)
    : Layer(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)), product_(product) {
  this->api_type = api_type_of(product);
  this->api_version = "v6";
  isolated = isolated_arg == true;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexDerivativeDao<Layer, Row>::init() {
  const bool loaded = co_await Layer::init();
  if (!loaded) co_return false;
  client = shared_steps::attach_new_client<Client>(*this, Row);
  client->margin_type = margin_mode();
  const Json& underlying = this->underlying;
  if (underlying.is_string()) {
    client->underlying = underlying.get<std::string>();
  } else if (!underlying.is_null()) {
    client->underlying = lib::value_text::str(underlying);
  }
  co_return true;
}

template <class Layer, const ProductRow& Row>
std::string OkexDerivativeDao<Layer, Row>::margin_mode() const {
  return trade_mode(isolated);
}

template <class Layer, const ProductRow& Row>
Client& OkexDerivativeDao<Layer, Row>::require_client() const {
  if (!client) throw init_base::not_support_method();
  return *client;
}

template <class Layer, const ProductRow& Row>
std::string OkexDerivativeDao<Layer, Row>::size_td_mode() const {
  return margin_mode();
}

// ---- account configuration ---------------------------------------------------------

template <class Layer, const ProductRow& Row>
asio::awaitable<Json> OkexDerivativeDao<Layer, Row>::get_account_conf_details() {
  require_client();
  Json reply = co_await OkexV1BaseDao::get_account_conf_details(*this, *this);
  co_return reply;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<OkexV1BaseDao::Attempt> OkexDerivativeDao<Layer, Row>::account_conf_attempt() {
  ::dao_v2::exchange::base::ReturnCodeResult<Json> got = co_await this->get_account_conf_return_code();
  OkexV1BaseDao::Attempt attempt;
  attempt.code = got.code;
  const Json row = OkexV1BaseDao::first_conf_row(got.result);
  // A row without the account level cannot tell whether contracts may trade.
  if (!row.is_object() || !has_value(row, "acctLv")) co_return attempt;
  bool known = false;
  if (has_value(row, "posMode")) {
    const Json& mode = row["posMode"];
    if (mode.is_string()) {
      const std::string lowered = ::dao_v2::exchange::base::lower_text(mode.get<std::string>());
      if (lowered == NET_MODE || lowered == LONG_SHORT_MODE) {
        position_mode = lowered;
        known = true;
      }
    }
  }
  // The refusal wins over a mode that cannot be read, and comes after the mode is kept.
  if (refuses_spot_mode() && account_type == SPOT_MODE_LEVEL) refuse_spot_mode();
  if (!known) refuse_conf_format(this->name, got.result);
  attempt.learned = true;
  co_return attempt;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexDerivativeDao<Layer, Row>::init_account_conf() {
  std::function<asio::awaitable<OkexV1BaseDao::Attempt>()> attempt = [this] { return account_conf_attempt(); };
  auto retry = OkexV1BaseDao::retry_account_conf(*this, std::move(attempt));
  const bool done = co_await std::move(retry);
  co_return done;
}

// ---- client order ids and orders -------------------------------------------------------

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexDerivativeDao<Layer, Row>::init_broker_id() {
  require_client();
  std::shared_ptr<base::OkexBase> asking = client;
  auto refresh = OkexV1BaseDao::init_broker_id(this->engine_context(), std::move(asking));
  const bool answered = co_await std::move(refresh);
  co_return answered;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<std::optional<std::string>> OkexDerivativeDao<Layer, Row>::get_broker_id() {
  require_client();
  auto making = OkexV1BaseDao::get_broker_id(*this, client, product_);
  std::optional<std::string> id = co_await std::move(making);
  co_return id;
}

template <class Layer, const ProductRow& Row>
void OkexDerivativeDao<Layer, Row>::add_order_records(Json&) const {}

template <class Layer, const ProductRow& Row>
asio::awaitable<std::optional<Order>> OkexDerivativeDao<Layer, Row>::place_order_detail(OrderIntent intent) {
  require_client();
  Json body = order_body(intent);
  Json extra = intent.extra.is_object() ? intent.extra : Json::object();
  if (!extra.contains("orders") || !extra["orders"].is_object()) extra["orders"] = Json::object();
  add_order_records(extra["orders"]);
  OkexV1BaseDao::SendOrder send = OkexV1BaseDao::send_body(client, std::move(body), std::move(extra));
  auto placing = OkexV1BaseDao::place_order(*this, client, product_, std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

// ---- transfers and sizes ------------------------------------------------------------------

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexDerivativeDao<Layer, Row>::transfer_detail(std::string, Json,
                                                                         std::shared_ptr<init_base::InitBaseDao>,
                                                                         std::shared_ptr<init_base::InitBaseDao>) {
  co_return true;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<Json> OkexDerivativeDao<Layer, Row>::max_size_of(const char* key, Json price, bool is_update,
                                                                    Json leverage) {
  require_client();
  if (account_type != "4") {
    Json sizes = co_await OkexV1BaseDao::max_size_details(*this, *this, std::move(price), is_update);
    if (!sizes.is_object() || !sizes.contains(key)) co_return nullptr;
    co_return sizes[key];
  }
  const double at = lib::number_util::get_number(price, 0.0).value_or(0.0);
  if (!std::isfinite(at) || at <= 0) co_return nullptr;
  const std::optional<double> contract_value = this->contract_value;
  if (!contract_value) co_return nullptr;
  std::optional<double> times = DEFAULT_SIZE_LEVERAGE;
  if (!leverage.is_null()) times = lib::number_util::get_number(leverage);
  if (!times || !std::isfinite(*times)) co_return nullptr;
  Json free = co_await OkexV1BaseDao::max_free_size_details(*this, *this, is_update);
  if (!free.is_object() || !free.contains(key)) co_return nullptr;
  const std::optional<double> available = lib::number_util::get_number(free[key]);
  if (!available || !std::isfinite(*available)) co_return nullptr;
  const std::optional<std::string>& unit = this->unit;
  double size = 0;
  if (unit && unit == this->coin_key) {
    // The margin is quote value: the price makes it coins, the contract value contracts.
    size = ((*available * *times) / at) / *contract_value;
  } else if (unit && unit == this->currency_key) {
    // The margin is coins: the price makes it quote value.
    size = ((*available * *times) * at) / *contract_value;
  } else {
    co_return nullptr;
  }
  co_return Json(lib::number_util::digits_down(size, this->amount_precision));
}

template <class Layer, const ProductRow& Row>
asio::awaitable<Json> OkexDerivativeDao<Layer, Row>::max_buy(Json price, bool is_update, Json leverage, bool) {
  Json size = co_await max_size_of("max_buy", std::move(price), is_update, std::move(leverage));
  co_return size;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<Json> OkexDerivativeDao<Layer, Row>::max_sell(Json price, bool is_update, Json leverage, bool) {
  Json size = co_await max_size_of("max_sell", std::move(price), is_update, std::move(leverage));
  co_return size;
}

// ---- balance and positions ------------------------------------------------------------------

template <class Layer, const ProductRow& Row>
void OkexDerivativeDao<Layer, Row>::add_balance_fields(const Json&, Json&) const {}

template <class Layer, const ProductRow& Row>
void OkexDerivativeDao<Layer, Row>::add_missing_balance_fields(Json&) const {}

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexDerivativeDao<Layer, Row>::update_balance(bool is_update) {
  require_client();
  const std::string key = this->balance_key.value_or("");
  std::string coin = ::dao_v2::exchange::base::upper_text(key);
  Json reply = co_await OkexV1BaseDao::get_balance_info(*this, std::move(coin), is_update);
  if (!reply.is_object() || !has_value(reply, "balance") || !reply["balance"].is_object()) co_return false;
  const Json* own = nullptr;
  // A later key of the same asset in another letter case wins.
  for (const auto& [asset, entry] : reply["balance"].items()) {
    if (!key.empty() && ::dao_v2::exchange::base::lower_text(asset) == key) own = &entry;
  }
  const bool malformed =
      own && (!own->is_object() || !has_value(*own, "total") || !has_value(*own, "free"));
  OkexV1BaseDao::report_format(*this, balance_format_reported_, malformed, base::BALANCE_FORMAT,
                               base::BALANCE_FORMAT_TEXT, reply);
  if (malformed) co_return false;
  Json record;
  if (own) {
    record = balance_record(figure(*own, "total"), figure(*own, "free"));
    add_balance_fields(*own, record);
  } else {
    record = missing_balance_record();
    add_missing_balance_fields(record);
  }
  Json snapshot = Json::object();
  snapshot[key] = std::move(record);
  this->cache_balance_data = std::move(snapshot);
  co_return true;
}

template <class Layer, const ProductRow& Row>
void OkexDerivativeDao<Layer, Row>::note_position_leverage(const std::string&, double) {}

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexDerivativeDao<Layer, Row>::update_position(bool is_update) {
  require_client();
  Json own_symbol = this->symbol;
  Json reply = co_await OkexV1BaseDao::get_position_details(*this, is_update, std::move(own_symbol));
  bool malformed = !reply.is_object() || !has_value(reply, "positions") || !reply["positions"].is_array();
  const std::string mode = margin_mode();
  const bool one_way = position_mode == NET_MODE;
  Json sides = Json::object();
  if (!malformed) {
    for (const Json& row : reply["positions"]) {
      // Only this pair's rows of its margin mode are read: another's are its own object's to judge.
      if (!row.is_object() || !has_value(row, "symbol") || row["symbol"] != this->symbol) continue;
      if (!has_value(row, "side") || !has_value(row, "marginType") || !row["marginType"].is_string()) continue;
      if (::dao_v2::exchange::base::lower_text(row["marginType"].get<std::string>()) != mode) continue;
      if (!has_value(row, "total") || !has_value(row, "free")) {
        malformed = true;
        break;
      }
      const double total = figure(row, "total");
      const double leverage = figure(row, "leverage");
      Json record = side_record(total, figure(row, "free"), figure(row, "averagePrice"), leverage);
      const Json& side = row["side"];
      if (one_way) {
        if (leverage > 0) note_position_leverage(BOTH, leverage);
        if (side == BOTH) {
          sides[total > 0 ? LONG : SHORT] = std::move(record);
        }
      } else if (side == LONG || side == SHORT) {
        const std::string named = side.get<std::string>();
        if (leverage > 0) note_position_leverage(named, leverage);
        sides[named] = std::move(record);
      }
    }
  }
  OkexV1BaseDao::report_format(*this, position_format_reported_, malformed, conf::log_key::POSITION_FORMAT,
                               base::POSITION_FORMAT_TEXT, reply);
  if (malformed) co_return false;
  Json snapshot = Json::object();
  snapshot[LONG] = sides.contains(LONG) ? std::move(sides[LONG]) : empty_side_record();
  snapshot[SHORT] = sides.contains(SHORT) ? std::move(sides[SHORT]) : empty_side_record();
  this->cache_position_data = std::move(snapshot);
  co_return true;
}

// ---- OkexContractDao ------------------------------------------------------------------------

template <class Layer, const ProductRow& Row>
Json OkexContractDao<Layer, Row>::order_body(const OrderIntent& intent) const {
  return exchange_v2::okex::v1::okex_v1_order_params::contract_order_body(intent, this->isolated, this->position_mode);
}

template <class Layer, const ProductRow& Row>
void OkexContractDao<Layer, Row>::add_order_records(Json& orders) const {
  orders["isDual"] = this->position_mode == NET_MODE ? "false" : "true";
}

template <class Layer, const ProductRow& Row>
asio::awaitable<std::optional<std::string>> OkexContractDao<Layer, Row>::get_position_mode_str() {
  if (this->position_mode == LONG_SHORT_MODE) co_return std::string(constant::POSITION_MODE_DUAL);
  if (this->position_mode == NET_MODE) co_return std::string(BOTH);
  co_return std::nullopt;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<Json> OkexContractDao<Layer, Row>::get_position_isolated(bool, std::optional<std::int64_t>) {
  co_return Json(this->isolated);
}

template <class Layer, const ProductRow& Row>
Json& OkexContractDao<Layer, Row>::leverage_entry() {
  if (!cache_leverage.is_object()) cache_leverage = Json::object();
  Json& entry = cache_leverage[this->margin_mode()];
  if (!entry.is_object()) entry = Json::object();
  return entry;
}

template <class Layer, const ProductRow& Row>
void OkexContractDao<Layer, Row>::note_position_leverage(const std::string& side, double leverage) {
  Json& entry = leverage_entry();
  if (side == BOTH) {
    // A one-way position confirms the leverage of both sides.
    entry["time"] = lib::time_util::steady_whole_seconds();
    entry[LONG] = leverage;
    entry[SHORT] = leverage;
  } else {
    entry[side] = leverage;
  }
}

template <class Layer, const ProductRow& Row>
asio::awaitable<Json> OkexContractDao<Layer, Row>::get_leverage_detail(std::string side) {
  const std::string mode = this->margin_mode();
  if (cache_leverage.is_object() && cache_leverage.contains(mode) && cache_leverage[mode].is_object()) {
    const Json& entry = cache_leverage[mode];
    const std::optional<std::int64_t> confirmed =
        has_value(entry, "time") ? lib::number_util::get_int(entry["time"]) : std::nullopt;
    const std::optional<double> held = has_value(entry, side.c_str()) ? usable_leverage(entry[side]) : std::nullopt;
    if (confirmed && held && *confirmed + cache_leverage_timeout > lib::time_util::steady_whole_seconds()) {
      co_return Json(*held);
    }
  }
  Json asked_mode = mode;
  Json reply = co_await this->require_client().get_leverage(std::move(asked_mode));
  if (!reply.is_object() || !has_value(reply, "info") || !reply["info"].is_array() || reply["info"].empty()) {
    co_return nullptr;
  }
  const Json& rows = reply["info"];
  Json& entry = leverage_entry();
  if (rows[0].is_object() && rows[0].value("side", Json(nullptr)) == BOTH) {
    const std::optional<double> leverage = usable_leverage(rows[0].value("leverage", Json(nullptr)));
    if (!leverage) {
      // No leverage is no leverage: nothing older may stand in for it.
      entry.erase(LONG);
      entry.erase(SHORT);
      co_return nullptr;
    }
    entry["time"] = lib::time_util::steady_whole_seconds();
    entry[LONG] = *leverage;
    entry[SHORT] = *leverage;
    co_return Json(*leverage);
  }
  Json found = nullptr;
  entry["time"] = lib::time_util::steady_whole_seconds();
  for (const Json& row : rows) {
    if (!row.is_object() || !has_value(row, "side") || !row["side"].is_string()) continue;
    const std::string named = row["side"].get<std::string>();
    const std::optional<double> leverage = usable_leverage(row.value("leverage", Json(nullptr)));
    if (leverage) {
      entry[named] = *leverage;
    } else {
      entry.erase(named);
    }
    if (named == side) found = leverage ? Json(*leverage) : Json(nullptr);
  }
  co_return found;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexContractDao<Layer, Row>::adjust_leverage_detail(Json leverage,
                                                                             std::optional<std::string> side) {
  const std::string mode = this->margin_mode();
  Client& sender = this->require_client();
  const bool one_way = this->position_mode == NET_MODE;
  Json asked_mode = mode;
  // One-way: no position side.
  Json side_arg = nullptr;
  if (!one_way && side) side_arg = *side;
  co_await sender.adjust_leverage(std::move(asked_mode), leverage, std::move(side_arg));
  const std::optional<double> kept = usable_leverage(leverage);
  Json& entry = leverage_entry();
  const auto keep = [&entry, &kept](const std::string& named) {
    if (kept) {
      entry[named] = *kept;
    } else {
      entry.erase(named);
    }
  };
  if (one_way) {
    keep(LONG);
    keep(SHORT);
  } else if (side) {
    keep(*side);
  }
  co_return true;
}

template <class Layer, const ProductRow& Row>
asio::awaitable<bool> OkexContractDao<Layer, Row>::adjust_margin_mode_detail(std::string margin_mode) {
  Client& target = this->require_client();
  if (margin_mode.empty()) co_return false;
  this->isolated = margin_mode == constant::MARGIN_MODE_ISOLATED;
  target.margin_type = this->margin_mode();
  co_return true;
}

template class OkexDerivativeDao<::dao_v2::exchange::swap::SwapDao, OKEX_SWAP>;
template class OkexDerivativeDao<::dao_v2::exchange::future::FutureDao, OKEX_FUTURE>;
template class OkexDerivativeDao<::dao_v2::exchange::option::OptionDao, OKEX_OPTION>;
template class OkexContractDao<::dao_v2::exchange::swap::SwapDao, OKEX_SWAP>;
template class OkexContractDao<::dao_v2::exchange::future::FutureDao, OKEX_FUTURE>;

}  // namespace dao_v2::exchange::okex::v1::contract
