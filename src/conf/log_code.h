// Numeric codes of the failures the engine detects itself, each sent with the
// log key of the same name where there is one.
#pragma once

namespace conf::log_code {

inline constexpr int PROCESS_ERROR_INIT = 10000;
inline constexpr int STRATEGY_NOT_EXIST = 10005;
inline constexpr int STRATEGY_INIT_ERROR = 10012;
inline constexpr int TRADING_CONF_ERROR = 10013;
inline constexpr int THE_SAME_ORDER_SIDE = 10014;
inline constexpr int STRATEGY_NOT_SUPPORT = 10015;
inline constexpr int PARAMS_ERROR = 10016;
inline constexpr int OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO = 10017;
inline constexpr int TOTAL_TRADE_ERROR = 10018;
inline constexpr int OPEN_TRADE_ERROR = 10019;
inline constexpr int OPEN_TRADE_MORE_THAN_TOTAL_TRADE = 10020;
inline constexpr int DECREASE_RATIO_ERROR = 10021;
inline constexpr int OPEN_RATIO_LESS_THAN_CLOSE_RATIO = 10022;
inline constexpr int OPEN_RATIO_MORE_THAN_CLOSE_RATIO = 10023;
// Shares 10028 with GRID_PRICE_LIMIT_ERROR: the host tells them apart by log key.
inline constexpr int ADD_ASSETS_ERROR = 10028;
inline constexpr int OPEN_ONE_TOTAL_TRADE_ERROR = 10024;
inline constexpr int AVERAGE_PRICE_ERROR = 10025;
inline constexpr int CLOSE_SHEET_ERROR = 10026;
// A second one-click hedge of the same API key and coin on one exchange.
inline constexpr int ONLY_RUN_ONE = 10027;
inline constexpr int GRID_PRICE_LIMIT_ERROR = 10028;
inline constexpr int GRID_PROFIT_LESS_THAN_LOSS_ERROR = 10029;
// A runner was given a method it does not offer.
inline constexpr int NOT_SUPPORT_METHOD = 10030;
inline constexpr int INSUFFICIENT_ASSETS = 10031;
inline constexpr int NOT_SUPPORT_TRADING = 10033;
inline constexpr int GRID_PROFIT_GREATER_THAN_LOSS_ERROR = 10032;
// The investment does not cover a grid's new range or level count.
inline constexpr int GRID_BALANCE_ERROR = 10035;
// An account command without its "api_key_id" ("缺少api_key_id参数").
inline constexpr int LACK_PARAM = 10034;
inline constexpr int INIT_ORDER_DAO_ERROR = 9901;
inline constexpr int INIT_ACCOUNT_INFO_ERROR = 9902;
// Equals the relay code of the same name.
inline constexpr int PC_REQUEST_NETWORK_ERROR = 20504;
// A failed answer to a script's request.
inline constexpr int SCRIPT_REQUEST_ERROR = 20002;

}  // namespace conf::log_code
