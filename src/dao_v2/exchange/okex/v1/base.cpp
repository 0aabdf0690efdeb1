#include "dao_v2/exchange/okex/v1/base.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/okex/v1/base_caches.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::base {

namespace {

using Product = OkexV1BaseDao::Product;

caches::BrokerCodes& codes_of(const lib::engine_context::EngineContextPtr& context) {
  return caches::shared(context).codes;
}

std::optional<std::string>& code_slot(caches::BrokerCodes& codes, Product product) {
  switch (product) {
    case Product::future:
      return codes.future;
    case Product::swap:
      return codes.swap;
    case Product::option:
      return codes.option;
    case Product::spot:
      break;
  }
  return codes.spot;
}

// The reply member of each product's own code.
const char* own_member(Product product) {
  switch (product) {
    case Product::future:
      return "futuresBrokerid";
    case Product::swap:
      return "swapBrokerid";
    case Product::option:
      return "optionBrokerid";
    case Product::spot:
      break;
  }
  return "spotBrokerid";
}

std::optional<std::string> code_of(const Json& reply, const char* own_key) {
  const Json* value = nullptr;
  if (order_intent::has_value(reply, own_key)) {
    value = &reply[own_key];
  } else if (order_intent::has_value(reply, "brokerid")) {
    value = &reply["brokerid"];
  }
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return lib::value_text::str(*value);
}

// Lets the next due caller refresh again however the refresh ended.
struct RefreshMark {
  caches::BrokerCodes& codes;
  ~RefreshMark() {
    std::lock_guard<std::mutex> lock(codes.mutex);
    codes.refreshing = false;
  }
};

}  // namespace

std::optional<std::string> OkexV1BaseDao::broker_id(const lib::engine_context::EngineContextPtr& context,
                                                    Product product) {
  {
    caches::BrokerCodes& codes = codes_of(context);
    std::lock_guard<std::mutex> lock(codes.mutex);
    if (const std::optional<std::string>& code = code_slot(codes, product)) return code;
  }
  std::string setting = conf::process_config::get().okex_broker_id.get();
  if (setting.empty()) return std::nullopt;
  return setting;
}

std::int64_t OkexV1BaseDao::broker_id_expire(const lib::engine_context::EngineContextPtr& context) {
  caches::BrokerCodes& codes = codes_of(context);
  std::lock_guard<std::mutex> lock(codes.mutex);
  return codes.expire;
}

asio::awaitable<bool> OkexV1BaseDao::init_broker_id(lib::engine_context::EngineContextPtr context,
                                                    std::shared_ptr<OkexBase> exchange) {
  caches::BrokerCodes& codes = codes_of(context);
  Json reply;
  bool answered = false;
  try {
    reply = co_await exchange->get_broker_info();
    answered = reply.is_object();
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
  bool wrote = false;
  {
    std::lock_guard<std::mutex> lock(codes.mutex);
    const std::int64_t now = lib::time_util::steady_whole_seconds();
    if (answered) {
      for (Product product : {Product::spot, Product::future, Product::swap, Product::option}) {
        if (std::optional<std::string> code = code_of(reply, own_member(product))) {
          code_slot(codes, product) = std::move(code);
          wrote = true;
        }
      }
    }
    if (wrote) {
      codes.expire = now + broker_id_interval;
    } else {
      // The codes held serve meanwhile; the host is not asked at every order.
      codes.expire = std::max(codes.expire, now + broker_id_retry);
    }
  }
  if (wrote) {
    lib::log_util::info(lib::pyformat("[OkexV1BaseDao] init_broker_id spot=%s, swap=%s",
                                      broker_id(context, Product::spot), broker_id(context, Product::swap)),
                        true);
  }
  co_return answered;
}

std::optional<std::string> OkexV1BaseDao::client_order_id(const std::string& code, const std::string& strategy_type,
                                                          const ClientIdStamp& stamp) {
  const std::string index = std::to_string(stamp.index);
  const std::size_t fixed = code.size() + strategy_type.size() + 1 + index.size();
  if (fixed > CLIENT_ID_MAX) return std::nullopt;
  std::string clock = stamp.clock;
  const std::size_t room = CLIENT_ID_MAX - fixed;
  // The leading digits go first: the last ones change fastest.
  if (clock.size() > room) clock = clock.substr(clock.size() - room);
  return lib::pyformat("%s%ss%s%s", code, strategy_type, clock, index);
}

asio::awaitable<std::optional<std::string>> OkexV1BaseDao::get_broker_id(Dao& dao, std::shared_ptr<OkexBase> exchange,
                                                                         Product product) {
  const lib::engine_context::EngineContextPtr context = dao.engine_context();
  caches::BrokerCodes& codes = codes_of(context);
  bool refresh = false;
  {
    std::lock_guard<std::mutex> lock(codes.mutex);
    if (codes.expire < lib::time_util::steady_whole_seconds() && !codes.refreshing) {
      codes.refreshing = true;
      refresh = true;
    }
  }
  if (refresh) {
    RefreshMark mark{codes};
    co_await init_broker_id(context, std::move(exchange));
  }
  std::optional<std::string> code = broker_id(context, product);
  if (!code) co_return std::nullopt;
  const ClientIdStamp stamp = client_id_stamp(product);
  const std::string strategy_type =
      co_await dao.get_client_id_strategy_type(std::string(conf::constant_config::CLIENT_ID_TYPE_STR));
  co_return client_order_id(*code, strategy_type, stamp);
}

OkexV1BaseDao::SendOrder OkexV1BaseDao::send_body(std::shared_ptr<OkexBase> exchange, Json body, Json extra) {
  return [exchange = std::move(exchange), body = std::move(body), extra = std::move(extra)](
             std::optional<std::string> client_id, std::optional<std::string> tag) {
    Json params = body;
    if (client_id) params["clOrdId"] = *client_id;
    if (tag) params["tag"] = *tag;
    return exchange->create_order(std::move(params), extra);
  };
}

asio::awaitable<std::optional<model::order_model::Order>> OkexV1BaseDao::place_order(Dao& dao,
                                                                                     std::shared_ptr<OkexBase> exchange,
                                                                                     Product product, SendOrder send) {
  lib::engine_context::EngineContextPtr context = dao.engine_context();
  // The code is read as the id arrives, with no wait between, so the tag
  // and the id's start carry the same one.
  shared_steps::SendOrder with_tag = [context, product, send = std::move(send)](std::optional<std::string> client_id) {
    return send(std::move(client_id), broker_id(context, product));
  };
  auto client_id = get_broker_id(dao, std::move(exchange), product);
  return shared_steps::place_order(dao, std::move(client_id), std::move(with_tag));
}

void OkexV1BaseDao::report_format(Dao& dao, bool& reported, bool malformed, std::string_view log_key,
                                  std::string_view log_text, const Json& reply) {
  shared_steps::report_format(dao, reported, malformed, log_key, log_text, reply);
}

}  // namespace dao_v2::exchange::okex::v1::base
