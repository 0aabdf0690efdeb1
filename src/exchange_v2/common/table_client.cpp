#include "exchange_v2/common/table_client.h"

#include <utility>

#include "exceptions/common_exception.h"

namespace exchange_v2::common::table_client {

namespace rt = request_table;

TableClient::TableClient(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                         std::optional<std::string> api_key_id)
    : ServerBase(std::move(conn_dao), identifier, std::move(api_key_id)), symbol(std::move(symbol)) {}

rt::Inputs TableClient::inputs(Json args) const {
  rt::Inputs made;
  made.symbol = symbol ? Json(*symbol) : Json(nullptr);
  made.identifier = identifier ? Json(*identifier) : Json(nullptr);
  made.args = std::move(args);
  if (!made.args.is_object()) made.args = Json::object();
  add_state(made.args);
  return made;
}

const rt::Row& TableClient::row_of(rt::Op operation) const {
  const rt::Row* row = operations().find(operation);
  if (row == nullptr) throw exceptions::common_exception::not_support_method();
  return *row;
}

Json TableClient::describe(rt::Op operation, Json args) const {
  return rt::build(row_of(operation), inputs(std::move(args)));
}

asio::awaitable<Json> TableClient::send(const rt::Row& row, rt::Inputs inputs) {
  Json descriptor = rt::build(row, inputs);
  sending(row, descriptor);
  co_return co_await send_request(std::move(descriptor), row.timeout);
}

asio::awaitable<Json> TableClient::send(rt::Op operation, Json args) {
  const rt::Row& row = row_of(operation);
  rt::Inputs made = inputs(std::move(args));
  co_return co_await send(row, std::move(made));
}

asio::awaitable<Json> TableClient::transfer(std::string currency, Json amount, Json transfer_type,
                                            std::optional<std::string> from_symbol,
                                            std::optional<std::string> to_symbol) {
  Json args = {{"currency", currency}, {"amount", amount}, {"transfer_type", transfer_type}};
  if (from_symbol) args["from_symbol"] = *from_symbol;
  if (to_symbol) args["to_symbol"] = *to_symbol;
  return send(Op::transfer, std::move(args));
}

asio::awaitable<Json> TableClient::get_order_trade(std::optional<Json> order_id, std::optional<Json> limit) {
  Json args = Json::object();
  if (order_id) args["order_id"] = *order_id;
  if (limit) args["limit"] = *limit;
  return send(Op::get_order_trade, std::move(args));
}

}  // namespace exchange_v2::common::table_client
