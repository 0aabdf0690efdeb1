/*
 * Checks the process-wide settings record: its defaults, the reset that restores them in place,
 * the lookup in the table of strategy prefixes, and values shared between threads. The record is a
 * single object behind pc::get(), so one test's change would be seen by the next; the fixture
 * therefore resets it around each test. expect_defaults is the common yardstick for a fresh record
 * and a reset one. Fields that two threads touch at once are reached through load(), get() and
 * set(), while plain fields are left to the test's own thread.
 */
#include "conf/process_config.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace pc = conf::process_config;

namespace {

class ProcessConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::reset_for_tests(); }
  // Also covers tests outside this fixture that read the same record later in the process.
  void TearDown() override { pc::reset_for_tests(); }
};

// Every field at its default.
void expect_defaults(const pc::ProcessConfig& c) {
  EXPECT_TRUE(c.run_state.load());
  EXPECT_FALSE(c.check_state.load());
  EXPECT_TRUE(c.all_strategy_state.load());
  EXPECT_FALSE(c.data_server_port_update.load());
  EXPECT_FALSE(c.auto_quant_process.load());
  EXPECT_EQ(c.check_timeout, 30);
  EXPECT_EQ(c.request_timeout, 300);
  EXPECT_EQ(c.exit_time, 600);
  EXPECT_EQ(c.ping_max_time, 660);
  EXPECT_EQ(c.min_port, 1000);
  // Vectors compare element by element, so the order of the ports counts as well.
  EXPECT_EQ(c.filter_port, (std::vector<int>{2049, 3659, 4045, 6000, 6665, 6666, 6667, 6668, 6669, 6697}));
  // An optional value is nullopt until it is set; the list of socket URLs has no such state and
  // starts empty instead.
  EXPECT_EQ(c.log_path.get(), std::nullopt);
  EXPECT_EQ(c.db_path.get(), std::nullopt);
  EXPECT_EQ(c.app_version.get(), std::nullopt);
  EXPECT_TRUE(c.server_socket_url.get().empty());
  EXPECT_EQ(c.data_server_port.get(), std::nullopt);
  EXPECT_EQ(c.proxy_type.get(), std::nullopt);
  EXPECT_EQ(c.proxy_host.get(), std::nullopt);
  EXPECT_EQ(c.proxy_port.get(), std::nullopt);
  EXPECT_EQ(c.public_key.get(), std::nullopt);
  EXPECT_EQ(c.private_key.get(), std::nullopt);
  EXPECT_TRUE(c.auto_sync_position);
  EXPECT_TRUE(c.auto_imbalance_buy_next_op);
  EXPECT_EQ(c.process_mot, 600);
  EXPECT_FALSE(c.is_cal_fee);
  EXPECT_EQ(c.quick_close_ratio, 0.005);
  EXPECT_EQ(c.binance_position_mode_retry_max_number, 3);
  EXPECT_EQ(c.init_account_conf_retry_max_number, 3);
  EXPECT_EQ(c.get_coin_conf_retry_max_number, 5);
  EXPECT_TRUE(c.binance_auto_list.empty());
  EXPECT_TRUE(c.okex_auto_list.empty());
  EXPECT_TRUE(c.auto_quant_list.empty());
  EXPECT_EQ(c.auto_quant_dao, nullptr);
  EXPECT_EQ(c.last_send_time, std::nullopt);
  EXPECT_TRUE(c.customize_list.empty());
  EXPECT_TRUE(c.auto_lock_owner.empty());
  // Compared with a newly built table, so a row altered inside the record's own copy is noticed.
  EXPECT_EQ(c.strategy_type_prefix_list, pc::make_strategy_type_prefix_list());
}

TEST_F(ProcessConfigTest, FreshProcessDefaults) { expect_defaults(pc::get()); }

// Each field that expect_defaults checks gets a value other than its default, so one that the
// reset forgets shows up as a failure. A new field needs a line both here and in expect_defaults.
TEST_F(ProcessConfigTest, ResetBringsBackEveryFieldATestChanged) {
  pc::ProcessConfig& c = pc::get();
  c.run_state = false;
  c.check_state = true;
  c.check_timeout = c.request_timeout = c.exit_time = c.ping_max_time = 1;
  c.filter_port = {1};
  c.min_port = 0;
  c.all_strategy_state = false;
  c.log_path.set("/tmp");
  c.db_path.set("/tmp/db");
  c.app_version.set("9");
  c.server_socket_url.set({"ws://a"});
  c.data_server_port.set(1);
  c.data_server_port_update = true;
  c.proxy_type.set("socks5");
  c.proxy_host.set("h");
  c.proxy_port.set(2);
  c.public_key.set("pub");
  c.private_key.set("priv");
  c.auto_sync_position = c.auto_imbalance_buy_next_op = false;
  c.is_cal_fee = true;
  c.process_mot = 1;
  c.quick_close_ratio = 1;
  c.binance_position_mode_retry_max_number = c.init_account_conf_retry_max_number = 0;
  c.get_coin_conf_retry_max_number = 0;
  c.binance_auto_list["k"]["btc"] = "on";
  c.okex_auto_list["k"]["btc"] = "on";
  c.auto_lock_owner[{"binance", "k", "btc"}] = "1";
  c.auto_quant_list["1"] = std::make_shared<int>(1);
  c.auto_quant_dao = std::make_shared<int>(2);
  c.auto_quant_process = true;
  c.last_send_time = 5;
  c.customize_list["h"] = std::make_shared<int>(3);
  c.strategy_type_prefix_list = lib::Json::object();
  pc::reset_for_tests();
  // The address stays the same, so references taken before a reset remain usable, as c is below.
  EXPECT_EQ(&pc::get(), &c);
  expect_defaults(c);
}

// The reader may see a default or a complete value and nothing in between: log_path is unset or
// "/tmp/engine", and the URL list has 0 or 2 entries.
TEST_F(ProcessConfigTest, ResetWhileAnotherThreadReadsLeavesTheRecordWhole) {
  pc::ProcessConfig& c = pc::get();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // What other threads read while a test ends: the flags and the host values.
    while (!done.load()) {
      (void)c.run_state.load();
      (void)c.all_strategy_state.load();
      // Copied into a local so that the check and the dereference see one value; a second get()
      // could already meet the reset.
      const auto path = c.log_path.get();
      if (path && *path != "/tmp/engine") ADD_FAILURE() << *path;
      const auto urls = c.server_socket_url.get();
      if (!urls.empty() && urls.size() != 2) ADD_FAILURE() << urls.size();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    c.run_state = false;
    c.log_path.set("/tmp/engine");
    c.server_socket_url.set({"ws://a", "ws://b"});
    pc::reset_for_tests();
  }
  // Has to come before the join, as the reader loops until it sees the flag. The plain fields are
  // checked after the thread has ended.
  done = true;
  reader.join();
  expect_defaults(c);
}

TEST_F(ProcessConfigTest, ResetRestoresDefaultsInPlace) {
  pc::ProcessConfig& c = pc::get();
  c.run_state = false;
  c.log_path.set("/tmp");
  c.server_socket_url.set({"ws://a"});
  c.binance_auto_list["key"]["btc"] = "on";
  // Alters one cell inside the nested table, not the whole value. The reset has to undo this too,
  // which the lookup of QANT at the end shows.
  c.strategy_type_prefix_list["quant"]["str"] = "XXXX";
  pc::reset_for_tests();
  EXPECT_EQ(&pc::get(), &c);
  EXPECT_TRUE(c.run_state.load());
  EXPECT_EQ(c.log_path.get(), std::nullopt);
  EXPECT_TRUE(c.server_socket_url.get().empty());
  EXPECT_TRUE(c.binance_auto_list.empty());
  EXPECT_EQ(pc::strategy_type_prefix(c, "quant", "str"), "QANT");
}

TEST_F(ProcessConfigTest, PrefixTableHasEveryTagOnce) {
  const pc::ProcessConfig& c = pc::get();
  const lib::Json& table = c.strategy_type_prefix_list;
  ASSERT_TRUE(table.is_object());
  EXPECT_EQ(table.size(), 23u);
  std::set<std::string> strs, numbers;
  for (const auto& [tag, row] : table.items()) {
    // Two cells, both named in the next check, leave no room for a further key in the row.
    ASSERT_EQ(row.size(), 2u) << tag;
    ASSERT_TRUE(row["str"].is_string() && row["number"].is_string()) << tag;
    strs.insert(row["str"].get<std::string>());
    numbers.insert(row["number"].get<std::string>());
  }
  // A set drops duplicates, so 23 distinct values for 23 rows mean that no two tags share a prefix
  // or a number.
  EXPECT_EQ(strs.size(), 23u);
  EXPECT_EQ(numbers.size(), 23u);

  // Each tag field has its own row.
  for (const std::string* tag :
       {&c.default_request_origin, &c.arb_request_origin, &c.auto_request_origin, &c.reverse_request_origin,
        &c.tri_arb_request_origin, &c.draw_order_request_origin, &c.ray_line_order_request_origin,
        &c.stop_order_request_origin, &c.split_order_request_origin, &c.iceberg_order_request_origin,
        &c.twap_order_request_origin, &c.grab_open_request_origin, &c.grid_order_request_origin,
        &c.hedged_grid_order_request_origin, &c.spread_order_request_origin, &c.customize_order_request_origin,
        &c.dca_order_request_origin, &c.multi_dca_order_request_origin, &c.follow_order_request_origin,
        &c.ieo_order_request_origin, &c.signal_order_request_origin, &c.global_position_stop_request_origin,
        &c.timed_close_order_request_origin}) {
    // The list above names 23 fields, as many as the table has rows; a failure prints the tag that
    // has no row.
    EXPECT_TRUE(table.contains(*tag)) << *tag;
  }
}

TEST_F(ProcessConfigTest, StrategyTypePrefix) {
  struct Case {
    std::string_view origin, type, expected;
  };
  // The tag is matched whole and by case: "quant:unknown" does not fall back to the "quant" row,
  // and "QUANT" finds nothing. An empty or unknown tag or column gives an empty string, not an
  // error.
  const Case cases[] = {
      {"trigger", "number", "9051"},
      {"quant:hGrid", "str", "HGRD"},
      {"quant", "str", "QANT"},
      {"quant:timedClose", "number", "9211"},
      {"", "str", ""},
      {"quant:unknown", "str", ""},
      {"quant", "", ""},
      {"quant", "other", ""},
      {"QUANT", "str", ""},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(pc::strategy_type_prefix(pc::get(), k.origin, k.type), k.expected) << k.origin << " " << k.type;
  }
}

TEST_F(ProcessConfigTest, PrefixLookupToleratesAlteredCopy) {
  pc::ProcessConfig& c = pc::get();
  // The row becomes an array, so its columns can no longer be found by name.
  c.strategy_type_prefix_list["grid"] = lib::Json::array({1, 2});
  // Spoils one cell by its type. The number beside it still gives 9061, so a lookup judges the
  // cell it reads and not the whole row.
  c.strategy_type_prefix_list["split"]["str"] = 5;
  EXPECT_EQ(pc::strategy_type_prefix(c, "grid", "str"), "");
  EXPECT_EQ(pc::strategy_type_prefix(c, "split", "str"), "");
  EXPECT_EQ(pc::strategy_type_prefix(c, "split", "number"), "9061");
  // The constant table itself is untouched.
  EXPECT_EQ(pc::make_strategy_type_prefix_list()["grid"]["str"], "GRID");
}

TEST_F(ProcessConfigTest, WholeValueReplaceAcrossThreads) {
  pc::ProcessConfig& c = pc::get();
  // The two lists differ in length and in each entry, so a mixture of them would equal neither.
  const std::vector<std::string> a{"ws://a1", "ws://a2"};
  const std::vector<std::string> b{"ws://b1", "ws://b2", "ws://b3"};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The last i is 19999, an odd number, so the final write is a; the check after the join
    // depends on this.
    for (int i = 0; i < 20000; ++i) c.server_socket_url.set(i % 2 ? a : b);
    done = true;
  });
  while (!done) {
    auto seen = c.server_socket_url.get();
    // Empty is allowed because the record starts out reset and the first read may come before the
    // first write.
    ASSERT_TRUE(seen.empty() || seen == a || seen == b);
  }
  writer.join();
  EXPECT_EQ(c.server_socket_url.get(), a);
}

}  // namespace
