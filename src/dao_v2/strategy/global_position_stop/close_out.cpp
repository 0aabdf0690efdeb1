#include "dao_v2/strategy/global_position_stop/close_out.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::global_position_stop::close_out {

namespace gp = ::dao_v2::common::global_position_dao;

namespace {

struct Placed {
  std::string side;
  std::string symbol;
};

struct Tally {
  int success = 0;
  int fail = 0;
  int skip = 0;
  std::vector<std::string> errors;
  void failed(std::string text) {
    ++fail;
    if (!text.empty()) errors.push_back(std::move(text));
  }
};

void info(const std::string& prefix, const std::string& text) { lib::log_util::info(prefix + " " + text, true, true); }
void error(const std::string& prefix, const std::string& text) { lib::log_util::process_error(prefix + " " + text); }

Json side_map(const Json& snapshot, const char* side) {
  if (!snapshot.is_object() || !snapshot.contains(side) || !snapshot[side].is_object()) return Json::object();
  return snapshot[side];
}

}  // namespace

Json failed_whole(const std::string& text) { return Json{{"success", 0}, {"fail", 1}, {"skip", 0}, {"error", text}}; }

asio::awaitable<Json> close_all_positions(gp::GlobalPositionDaoPtr dao, bool spot, std::string prefix,
                                          std::string action_name) {
  if (!dao) {
    error(prefix, NO_MONITOR_TEXT);
    co_return failed_whole(NO_MONITOR_TEXT);
  }
  const std::string kind = spot ? "现货持仓" : "合约持仓";
  const std::string word = spot ? "持仓" : "仓位";
  const std::string unit = spot ? "" : "手";
  // Without the account's mode a close could open a position instead.
  if (!co_await dao->ready_to_close()) {
    error(prefix, MODE_UNKNOWN_TEXT);
    co_return failed_whole(MODE_UNKNOWN_TEXT);
  }
  lib::log_util::info(prefix + " 更新持仓数据...", true);
  // A listing with a failed part would leave positions open while the
  // close-out reported the account closed: nothing is sent then.
  if (!co_await dao->update_positions()) {
    error(prefix, LISTING_FAILED_TEXT);
    co_return failed_whole(LISTING_FAILED_TEXT);
  }
  const Json snapshot = dao->cache_position_details;
  const Json longs = side_map(snapshot, "long");
  const Json shorts = side_map(snapshot, "short");
  info(prefix, "获取到" + kind + "明细: long=" + std::to_string(longs.size()) + ", short=" + std::to_string(shorts.size()));
  Tally tally;
  std::vector<Placed> placed;
  // Named, not a braced list: the passes' order outlives every await inside them.
  const std::array<std::pair<const char*, const Json*>, 2> passes{{{"long", &longs}, {"short", &shorts}}};
  for (const auto& pass : passes) {
    const std::string side = pass.first;
    for (auto it = pass.second->begin(); it != pass.second->end(); ++it) {
      const std::string symbol = it.key();
      const Json& entry = it.value();
      std::string failure;
      bool failed = false;
      try {
        const std::optional<double> amount =
            entry.is_object() ? lib::number_util::get_number(entry.value("total", Json(nullptr))) : std::nullopt;
        if (!amount) throw std::invalid_argument("持仓数量缺失");
        const std::string margin_type =
            entry.is_object() && entry.contains("marginType") && entry["marginType"].is_string()
                ? entry["marginType"].get<std::string>()
                : std::string();
        info(prefix, "开始平掉" + symbol + " " + side + word + ": " + gp::plain_text(*amount) + unit);
        const Json result = co_await dao->over_price_close_position(symbol, side, *amount, margin_type);
        if (gp::skipped(result)) {
          ++tally.skip;
          info(prefix, symbol + " " + side + word + "跳过粉尘: " + result.dump());
        } else if (gp::placed(result)) {
          placed.push_back({side, symbol});
          info(prefix, symbol + " " + side + word + "平仓下单成功: " + result.dump());
        } else if (result.is_null()) {
          if (spot) {
            ++tally.skip;
            info(prefix, symbol + " " + side + word + "跳过: 无法平仓(可能无法获取价格或已下架)");
          } else {
            // An open contract that could not be priced is still open.
            failed = true;
            failure = symbol + " 无法获取价格，未平仓";
            error(prefix, symbol + " " + side + word + "平仓失败: " + failure);
          }
        } else {
          failed = true;
          failure = gp::close_failure_text(result);
          error(prefix, symbol + " " + side + word + "平仓失败: " + result.dump());
        }
      } catch (const std::exception& e) {
        failed = true;
        failure = lib::exception_util::get_msg(e);
        error(prefix, symbol + " " + side + word + "平仓异常: " + failure);
      }
      if (failed) tally.failed(failure);
    }
  }
  if (!placed.empty()) {
    // An IOC may fill nothing or only part: what the account still holds decides.
    const bool reread = co_await dao->update_positions();
    const Json after = dao->cache_position_details;
    for (const Placed& one : placed) {
      if (!reread) {
        tally.failed(one.symbol + " 平仓结果无法确认");
        continue;
      }
      const Json left = side_map(after, one.side.c_str());
      if (!left.contains(one.symbol)) {
        ++tally.success;
        continue;
      }
      const Json remaining = left[one.symbol].is_object() ? left[one.symbol].value("total", Json(nullptr)) : Json();
      const std::optional<double> size = lib::number_util::get_number(remaining);
      tally.failed(one.symbol + " " + one.side + " 未完全成交，剩余 " + (size ? gp::plain_text(*size) : lib::value_text::str(remaining)));
    }
  }
  if (longs.empty() && shorts.empty()) info(prefix, "当前没有" + kind + "需要平仓");
  info(prefix, action_name + "平仓操作完成: 成功 " + std::to_string(tally.success) + ", 失败 " +
                   std::to_string(tally.fail) + ", 跳过 " + std::to_string(tally.skip));
  Json joined = nullptr;
  for (const std::string& text : tally.errors) {
    joined = joined.is_null() ? Json(text) : Json(joined.get<std::string>() + "; " + text);
  }
  co_return Json{{"success", tally.success}, {"fail", tally.fail}, {"skip", tally.skip}, {"error", joined}};
}

}  // namespace dao_v2::strategy::global_position_stop::close_out
