#include "exchange_v2/huobipro/v1/huobipro_v1_base.h"

#include <utility>

#include "lib/value_text.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_base {

using namespace rt;

const Table& account_table() {
  static const Table table{{
      // Answered by the host's relay service from its own settings: no exchange call.
      {Op::get_broker_info, "brokerInfo", "/huobipro/v2/getBrokerInfo", false},
      {Op::transfer, "transfer", "/huobipro/v2/transfer", true, "POST", "/v2/account/transfer", "body",
       {input("currency", "currency").via(upper), input("amount", "amount"), input("from", "from_type"),
        input("to", "to_type"), merge("extra_body")}},
  }};
  return table;
}

Field filter_hint() { return flag("filter", "is_filter").in("forward"); }
Field caller_hint(const char* group) { return merge("extra", group).in(group); }

Json contract_code_query(const Json& symbol) { return "contract_code=" + form_value(lib::value_text::str(symbol)); }

HuobiproBase::HuobiproBase(const Product& product, Channel conn_dao, const Json& identifier,
                           std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : ProductClient(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  market = MARKET;
}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_base
