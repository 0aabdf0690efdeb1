#!/usr/bin/env python3
"""Writes src/conf/log_key.h and the name/value table its test reads.

A log key's value is its name in lower camel case, except for the keys the
host has always known under another text (EXCEPTIONS). Run from anywhere:
    python3 tools/gen_log_keys.py
"""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Declaration order is kept in the header.
NAMES = [
    "PROCESS_ERROR_INIT", "NOT_SUPPORT_METHOD", "INIT_ACCOUNT_INFO_ERROR", "KEY_ERROR",
    "KEY_INVALID", "EXPIRED", "STATUS_WARN", "NEED_LOGIN", "STRATEGY_NOT_EXIST",
    "PC_REQUEST_NETWORK_ERROR", "OK_ACCOUNT_MODE_ERROR", "SYMBOL_NOT_EXIST",
    "ADJUST_ACCOUNT_MODE", "ORDER_DETAILS_FAIL", "ORDER_DETAILS_SUCCESS", "STRATEGY_INIT_ERROR",
    "THE_SAME_ORDER_SIDE", "PARAMS_ERROR", "OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO",
    "TOTAL_TRADE_ERROR", "OPEN_TRADE_ERROR", "OPEN_TRADE_MORE_THAN_TOTAL_TRADE",
    "DECREASE_RATIO_ERROR", "OPEN_RATIO_LESS_THAN_CLOSE_RATIO",
    "OPEN_RATIO_MORE_THAN_CLOSE_RATIO", "CANCEL_CLOSE_STOP_ERROR", "OPEN_ERROR", "CLOSE_ERROR",
    "OPEN_HIGH_BY_RATIO_AND_FUND", "CLOSE_HIGH_BY_RATIO_AND_FUND", "OPEN_LOW_BY_RATIO_AND_FUND",
    "CLOSE_LOW_BY_RATIO_AND_FUND", "TRADING_OPEN_FINISH", "TRADING_CLOSE_FINISH", "AUTO_START",
    "AUTO_FINISH", "TRANSFER", "SELL_FUND", "FUND_INCOME", "PROCESS_ERROR",
    "GET_MARGIN_TYPE_FAIL", "ADJUST_MARGIN_TYPE", "ADD_ASSETS_ERROR", "SPOT_BALANCE_NOT_ENOUGH",
    "GET_POSITION_MODE_RETRY", "GET_MULTI_MARGIN_RETRY", "SPOT_COIN_BALANCE_HAS_POSITION",
    "FUTURE_HAS_POSITION", "ADJUST_LEVERAGE", "RATIO", "OPEN_START", "CLOSE_START",
    "STOP_FOR_NOT_ENOUGH", "STOP_BY_BALANCE", "OPEN_ONE_TOTAL_TRADE_ERROR",
    "AVERAGE_PRICE_ERROR", "CLOSE_SHEET_ERROR", "CANCEL_ORDER", "CANCEL_ORDER_FAIL",
    "NO_ORDERS_TO_CANCEL", "ORDER_DETAILS", "CREATE_ORDER", "CREATE_ORDER_RESPONSE_ERROR", "ORDER_ERROR",
    "CANCEL_BY_MIN_AMOUNT", "CANCEL_BY_MAX_AMOUNT", "CANCEL_BY_MIN_PRICE",
    "CANCEL_BY_MAX_PRICE", "CANCEL_BY_MIN_TRADE", "CANCEL_BY_MAX_TRADE", "RATIO_LOW",
    "RATIO_HIGH", "BALANCE_CAL_ERROR", "ORDER_STOP", "ORDER_CHECK_ERROR",
    "DEPTH_UPDATE_TIMEOUT", "DEPTH_UPDATE_RECOVER", "GET_API_RESTRICTIONS_SUCCESS",
    "GET_API_RESTRICTIONS_FAIL", "GET_API_RESTRICTIONS_ERROR",
    "BINANCE_FUTURES_TRADING_NO_POWER", "BINANCE_MARGIN_TRADING_NO_POWER",
    "BINANCE_MARGIN_BORROW_NO_POWER", "GET_ACCOUNT_CONF_SUCCESS", "GET_ACCOUNT_CONF_FAIL",
    "GET_ACCOUNT_CONF_ERROR", "ACCOUNT_CONF_FORMAT", "OK_REVERSE_ORMELO_SUPPORT_SINGLE",
    "BORROW_FAIL", "BORROW_FAIL_AND_CONTINUE", "BORROW_ERROR", "GET_MAX_BORROW_FAIL",
    "GET_MAX_BORROW_ERROR", "GET_BORROW_LIMIT_FAIL", "GET_BORROW_LIMIT_ERROR", "REPAY_FAIL",
    "REPAY_ERROR", "ADJUST_LEVERAGE_SUCCESS", "ADJUST_LEVERAGE_FAIL", "ADJUST_LEVERAGE_ERROR",
    "BORROW_NOT_ENOUGH", "POSITION_FORMAT", "POSITION_CURRENCY_IS_EMPTY",
    "POSITION_MODE_FORMAT", "INIT_ACCOUNT_CONF_FAIL", "INIT_ACCOUNT_RETRY", "BORROW_COIN",
    "REPAY_COIN", "REACH_MAX_BORROWABLE", "GET_MAX_SIZE_FAIL", "GET_MAX_SIZE_ERROR",
    "MAX_SIZE_FORMAT", "SIZE_NOT_ENOUGH", "POSITION_CLOSE_FAIL", "POSITION_CLOSE_ERROR",
    "POSITION_CLOSE", "ADJUST_MARGIN_MODE_FAIL", "ADJUST_MARGIN_MODE_ERROR",
    "SIZE_NOT_ENOUGH_AND_CONTINUE", "BORROW_LIMIT_FAIL_AND_CONTINUE", "NUMBER_ERROR",
    "LONG_NO_OPEN", "LONG_NO_OPEN_MARGIN", "OPENED", "TRIGGER_SUCCESS", "TRIGGER_FAIL",
    "TRIGGER_EXPIRE", "PRICE_ERROR", "ORDER_AMOUNT_ERROR", "POSITION_NOT_ENOUGH",
    "BALANCE_NOT_ENOUGH", "CREATE_ORDER_ERROR", "SPLIT_START", "SPLIT_LONG_NO_TRIGGER",
    "SPLIT_SUCCESS", "SPLIT_FAIL", "SPLIT_EXPIRE", "SPLIT_AMOUNT_TOO_SMALL",
    "SPLIT_TRADE_TOO_SMALL", "GRAB_OPEN_START", "GRAB_OPEN_SUCCESS", "GRAB_OPEN_PARTIAL",
    "GRAB_OPEN_CANCEL", "GRAB_OPEN_FAIL", "GRAB_OPEN_EXPIRE", "GRAB_OPEN_OPENED", "GRID_FAIL",
    "GRID_PRICE_LIMIT_ERROR", "GRID_PROFIT_LESS_THAN_LOSS_ERROR",
    "GRID_PROFIT_GREATER_THAN_LOSS_ERROR", "GRID_TYPE_ERROR", "GRID_BALANCE_ERROR",
    "INSUFFICIENT_ASSETS", "CUSTOMIZE_SIGN_TYPE_NOT_SUPPORT", "CUSTOMIZE_NOT_ENOUGH_POSITION",
    "CUSTOMIZE_NOT_ENOUGH_COIN", "CUSTOMIZE_PRICE_ERROR", "CUSTOMIZE_NOT_SUPPORT_UNIT_TYPE",
    "CUSTOMIZE_ORDER_AMOUNT_ERROR", "CUSTOMIZE_ORDER_ERROR", "CUSTOMIZE_NOT_HAVE_ORDER_CONFIG",
    "CUSTOMIZE_COIN_AMOUNT_ERROR", "CUSTOMIZE_POSITION_ERROR",
    "CUSTOMIZE_EXCHANGE_POSITION_NOT_ENOUGH", "CUSTOMIZE_EXCHANGE_COIN_NOT_ENOUGH",
    "CUSTOMIZE_MAX_ENTRY_NUMBER", "CUSTOMIZE_MAX_INVEST", "CUSTOMIZE_LIMIT_PRICE_EMPTY",
    "CUSTOMIZE_LIMIT_PRICE_ERROR", "FOLLOW_ORDER_ERROR", "FOLLOW_MAX_BALANCE",
    "NOT_SUPPORT_TRADING", "TAKE_PROFIT_SUCCESS", "STOP_LOSS_SUCCESS", "TAKE_PROFIT_FAIL",
    "STOP_LOSS_FAIL", "ICEBERG_SUCCESS", "ICEBERG_FAIL", "ICEBERG_EXPIRE", "TWAP_START",
    "TWAP_LONG_NO_TRIGGER", "TWAP_SUCCESS", "TWAP_FAIL", "TWAP_EXPIRE",
    "ARB_POSITION_IMBALANCE", "ARB_POSITION_BALANCE", "SIGNAL_ORDER_SUCCESS",
    "SIGNAL_ORDER_ERROR", "SIGNAL_FAIL", "TIME_ORDER_SUCCESS", "TIME_ORDER_FAIL",
    # The runners' own checks.
    "TRADING_CONF_ERROR", "STRATEGY_NOT_SUPPORT", "LACK_PARAM", "ONLY_RUN_ONE",
]

EXCEPTIONS = {
    "PROCESS_ERROR_INIT": "init_process_error",
    "STRATEGY_NOT_EXIST": "strategy_miss",
    "PC_REQUEST_NETWORK_ERROR": "networkError",
    "STRATEGY_INIT_ERROR": "strategy_init_error",
    "THE_SAME_ORDER_SIDE": "the_same_order_side",
    "PARAMS_ERROR": "params_error",
    "TRADING_CONF_ERROR": "trading_conf_error",
    "STRATEGY_NOT_SUPPORT": "strategy_not_support",
    "LACK_PARAM": "lack_param",
    "ONLY_RUN_ONE": "only_run_one",
    "OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO": "open_fund_ratio_less_than_close_fund_ratio",
    "TOTAL_TRADE_ERROR": "total_trade_error",
    "OPEN_TRADE_ERROR": "open_trade_error",
    "OPEN_TRADE_MORE_THAN_TOTAL_TRADE": "open_trade_more_than_total_trade",
    "DECREASE_RATIO_ERROR": "decrease_ratio_error",
    "OPEN_RATIO_LESS_THAN_CLOSE_RATIO": "open_ratio_less_than_close_ratio",
    "OPEN_RATIO_MORE_THAN_CLOSE_RATIO": "open_ratio_more_than_close_ratio",
    "SELL_FUND": "sell_fund",
    "OPEN_ONE_TOTAL_TRADE_ERROR": "open_one_total_trade_error",
    "AVERAGE_PRICE_ERROR": "average_price_error",
    "CLOSE_SHEET_ERROR": "close_sheet_error",
    "DEPTH_UPDATE_TIMEOUT": "depth_update_timeout",
    "DEPTH_UPDATE_RECOVER": "depth_update_recover",
    "CUSTOMIZE_EXCHANGE_POSITION_NOT_ENOUGH": "customizeMarketPositionNotEnough",
    "CUSTOMIZE_EXCHANGE_COIN_NOT_ENOUGH": "customizeMarketCoinNotEnough",
}


def camel(name):
    words = name.split("_")
    return words[0].lower() + "".join(w[:1].upper() + w[1:].lower() for w in words[1:])


def value(name):
    return EXCEPTIONS.get(name, camel(name))


def check():
    assert len(NAMES) == len(set(NAMES)), "duplicate name"
    assert set(EXCEPTIONS) <= set(NAMES), "exception for an unknown name"
    values = [value(n) for n in NAMES]
    assert len(values) == len(set(values)), "two keys share a value"


def header():
    out = [
        "// Generated by tools/gen_log_keys.py; edit the script, not this file.",
        "// The keys under which the host finds the text of a log line, a warning or",
        "// an error. The host receives the values, never the names.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace conf::log_key {",
        "",
    ]
    out += [f'inline constexpr std::string_view {n} = "{value(n)}";' for n in NAMES]
    out += ["", "}  // namespace conf::log_key", ""]
    return "\n".join(out)


def table():
    out = [
        "// Generated by tools/gen_log_keys.py: every log key as {name, value}, in",
        "// declaration order.",
    ]
    out += [f'{{"{n}", conf::log_key::{n}}},' for n in NAMES]
    return "\n".join(out) + "\n"


def main():
    check()
    (ROOT / "src/conf/log_key.h").write_text(header(), encoding="utf-8")
    (ROOT / "tests/support/log_key_table.inc").write_text(table(), encoding="utf-8")


if __name__ == "__main__":
    main()
