// The package of the second-generation data-access classes: every class name
// that the factory and the account-type check look up, bound to its module
// and constructor. A per-exchange class that is not built yet is bound as a
// refusal ("不支持该操作", 10030), so every name of the table resolves.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "lib/json.h"

namespace dao_v2::exchange {

// What the factory hands a class: the four constructor arguments of every
// data-access class, and the class's own further ones by name ("isolated",
// "key_type", "ccy", ...).
struct DaoArgs {
  base::Channel conn_dao;
  std::string identifier;
  std::string symbol;
  std::optional<std::string> api_key_id;
  lib::Json extra = lib::Json::object();
};

using Construct = std::shared_ptr<base::BaseDao> (*)(const DaoArgs& args);

struct DaoClass {
  std::string_view class_name;
  std::string_view module;
  // Null while the class is not built.
  Construct construct;
};

// The package's names in the order it binds them. OptionDao is not among them.
extern const std::array<DaoClass, 32> DAO_CLASSES;

// The row of a class name; null when the package has no such name.
const DaoClass* find_class(std::string_view class_name);

// A new, not yet initialised object of the named class. Raises
// CommonException 10030 for a name that is not bound or not built yet.
std::shared_ptr<base::BaseDao> construct(std::string_view class_name, const DaoArgs& args);

// The account-type check of an API key ("normal" or "unified"), offered by
// the Binance base class and bound like the constructors: refused with 10030
// while that class is not built.
using CheckAccountType = asio::awaitable<std::optional<std::string>> (*)(lib::engine_context::EngineContextPtr context,
                                                                         base::Channel conn_dao,
                                                                         std::string identifier,
                                                                         std::optional<std::string> api_key_id);

struct AccountTypeCheck {
  std::string_view class_name;
  // Null while the class is not built.
  CheckAccountType check;
};

extern const std::array<AccountTypeCheck, 1> ACCOUNT_TYPE_CHECKS;

asio::awaitable<std::optional<std::string>> check_account_type(std::string_view class_name,
                                                               lib::engine_context::EngineContextPtr context,
                                                               base::Channel conn_dao,
                                                               std::string identifier,
                                                               std::optional<std::string> api_key_id);

}  // namespace dao_v2::exchange
