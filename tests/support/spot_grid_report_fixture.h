// The spot grid fixture with the order object set up directly rather than
// through init: the reports, warnings and profit figures need only the pair's
// figures and the data-access object, and a test sets the grid's fields itself.
#pragma once

#include <memory>
#include <vector>

#include "support/spot_grid_fixture.h"

namespace support::spot_grid_report_fixture {

using lib::Json;

class ReportFixture : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  void SetUp() override {
    SpotGridFixture::SetUp();
    make_grid();
    order = std::make_shared<support::spot_grid_fixture::ScriptedSpotOrder>(
        std::weak_ptr<void>(), channel, support::spot_grid_fixture::IDENTIFIER,
        std::string(support::spot_grid_fixture::API_KEY), "grid", nullptr, std::nullopt);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    grid->one_order = order;
    grid->one_dao = dao;
    grid->identifier = support::spot_grid_fixture::IDENTIFIER;
    grid->type = "1";
    grid->max_price = 110;
    grid->min_price = 90;
    grid->number = 10;
    grid->init_currency = 1000;
  }

  // The log records of one type the grid handed the host ("log", "profitInfo").
  std::vector<Json> logs_of(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.type == type) out.push_back(sent.data);
    }
    return out;
  }
  // The log keys of the "log" records, in order.
  std::vector<std::string> log_keys() const {
    std::vector<std::string> out;
    for (const Json& log : logs_of("log")) out.push_back(log.value("log_key", std::string()));
    return out;
  }
  std::vector<Json> warnings() const {
    std::vector<Json> out;
    for (const auto& sent : channel->warnings) out.push_back(sent.data);
    return out;
  }
};

}  // namespace support::spot_grid_report_fixture
