// The end-to-end fixture of the two-leg hedges: the engine binary against
// the simulated exchange, a margin pair on a margin key and its USD-M
// perpetual on a futures key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

namespace support::hedge_e2e {

using lib::Json;
using namespace support::strategy_e2e;
using support::SimOrder;
using support::SimPair;

struct HedgeLegs {
  Market margin;
  Market swap;
};

class HedgeEndToEnd : public StrategyEndToEnd {
 protected:
  HedgeEndToEnd() : StrategyEndToEnd("3step") {}

  // The margin pair of `name` (USDT on the key's cross margin account) and
  // its perpetual (sheets of 0.1 coin) on a futures key, both at `price`.
  HedgeLegs legs(const std::string& name, double price) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HedgeLegs out{Market{name + "_usdt:binance", coin, "key-m-" + name, "hedge-" + name},
                  Market{name + "_usdt_swap:binance", coin, "key-f-" + name, "hedge-" + name}};
    SimPair spot;
    spot.identifier = out.margin.identifier;
    spot.symbol = coin + "USDT";
    spot.coin = coin;
    spot.currency = "USDT";
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    spot.base_coin_type = coin;
    exchange().add_pair(spot);
    SimPair swap = spot;
    swap.identifier = out.swap.identifier;
    swap.trade_type = "swap";
    swap.amount_precision = 1;
    swap.amount_min = 0.1;
    swap.contract_value = 0.1;
    exchange().add_pair(swap);
    exchange().set_margin_balance("USDT", 10000, out.margin.key);
    // The account knows the coin, holding and owing none of it.
    exchange().set_margin_balance(coin, 0, out.margin.key);
    exchange().set_borrow_limit(coin, 50, out.margin.key);
    exchange().set_futures_balance("USDT", 10000, out.swap.key);
    exchange().set_leverage(out.swap.identifier, 2, out.swap.key);
    exchange().set_price(out.margin.identifier, price);
    exchange().set_price(out.swap.identifier, price);
    publisher_->add(out.margin.identifier);
    publisher_->add(out.swap.identifier);
    return out;
  }

  // Opening in the high direction: the margin pair sells as the primary,
  // one round of 100 USDT above a 1 % spread.
  static Json params(const HedgeLegs& l) {
    return Json{{"op", "open"},
                {"open_ratio", 0.01},
                {"close_ratio", 0.002},
                {"number", 1},
                {"trade", 100},
                {"total_trade", 200},
                {"primary",
                 Json{{"identifier", l.margin.identifier},
                      {"api_key_id", l.margin.key},
                      {"side", "ask"},
                      {"trade_type", "margin"},
                      {"price_type", "market"},
                      {"leverage", 1},
                      {"total_trade", 100}}},
                {"secondary",
                 Json{{"identifier", l.swap.identifier},
                      {"api_key_id", l.swap.key},
                      {"side", "bid"},
                      {"price_type", "market"},
                      {"leverage", 2},
                      {"total_trade", 100}}}};
  }

  // A margin pair as its orders see it: they trade on the key's cross margin
  // wallet, not on its spot account.
  static Market margin_wallet(const Market& margin) {
    Market wallet = margin;
    wallet.key = support::SimExchange::margin_wallet(margin.key);
    return wallet;
  }

  // The margin leg's orders: the key's cross margin wallet's, not its spot ones.
  std::vector<SimOrder> margin_orders(const HedgeLegs& l, bool open_only = false) {
    return orders_of(exchange(), margin_wallet(l.margin), open_only);
  }

  // The hedge runs to its own end on `l` with `p`: the frames from its start on.
  std::size_t run_to_end(const HedgeLegs& l, const Json& p) {
    const std::size_t from = host().frame_count();
    start(l.margin, p);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processStop", from); }))
        << strategy_frames(l.margin.strategy_id, from);
    ended(l.margin);
    return from;
  }

  // The last status record from frame `from` on; null when none came.
  Json last_info(const HedgeLegs& l, std::size_t from) {
    const auto sent = records(host(), l.margin.strategy_id, "info", from);
    return sent.empty() ? Json(nullptr) : sent.back();
  }

  // The strategy's own frames from `from` on as "type key" lines in arrival
  // order: a log by its log key, a state record by its state, a warning by
  // its method; the status records, and the "ratio" frames unless asked
  // for, are left out.
  std::vector<std::string> milestones(const std::string& strategy_id, std::size_t from, bool with_ratio = false) {
    std::vector<std::string> out;
    const auto frames = host().strategy_frames(strategy_id, from);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Json& p = frames[i].payload;
      const std::string& type = frames[i].type();
      if (type == "log" && p.contains("log_key") && (with_ratio || p.value("log_key", Json()) != "ratio")) {
        out.push_back("log " + p.value("log_key", std::string()));
      } else if (type == "info" && p.value("method", Json()) == "state") {
        out.push_back("state " + p.value("state", std::string()));
      } else if (type == "warning") {
        out.push_back("warning " + p.value("method", std::string()));
      }
    }
    return out;
  }

  // How often `line` comes at or after `after`.
  static std::size_t count_of(const std::vector<std::string>& lines, const std::string& line, std::size_t after = 0) {
    if (after >= lines.size()) return 0;
    return static_cast<std::size_t>(std::count(lines.begin() + static_cast<std::ptrdiff_t>(after), lines.end(), line));
  }

  // Where `line` first comes at or after `after`; npos when it does not.
  static std::size_t index_of(const std::vector<std::string>& lines, const std::string& line, std::size_t after = 0) {
    for (std::size_t i = after; i < lines.size(); ++i) {
      if (lines[i] == line) return i;
    }
    return std::string::npos;
  }

  // Where `line` last comes; npos when it does not.
  static std::size_t last_index_of(const std::vector<std::string>& lines, const std::string& line) {
    const auto found = std::find(lines.rbegin(), lines.rend(), line);
    return found == lines.rend() ? std::string::npos : static_cast<std::size_t>(lines.rend() - found) - 1;
  }

  // Figures of a leg ("primary" or "secondary") in a status record.
  struct Figure {
    const char* role;
    const char* key;
    double value;
  };
  static void expect_figures(const Json& record, std::initializer_list<Figure> expected) {
    ASSERT_TRUE(record.is_object());
    for (const Figure& f : expected) {
      EXPECT_DOUBLE_EQ(figure(record[f.role], f.key), f.value) << f.role << "." << f.key << " in " << text(record);
    }
  }

  // Every frame of the strategy from `from` on, for a failure's message.
  std::string strategy_frames(const std::string& strategy_id, std::size_t from) {
    std::string out;
    for (const ReceivedFrame& frame : host().strategy_frames(strategy_id, from)) {
      out += frame.type() + " " + text(frame.payload) + "\n";
    }
    return out;
  }
};

}  // namespace support::hedge_e2e
