// One installation for the sync tests: a data folder and its own copy of the
// process-wide sync slots, swapped in while it acts, so two or three of them
// in one test behave like separate installations. The outbox is filled the
// way the interface fills it.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scripted_transport.h"
#include "sync/identity.h"
#include "sync/lifecycle.h"
#include "sync/row_text.h"
#include "sync/state.h"
#include "sync/sync_pass.h"
#include "sync_db_support.h"

namespace devsync {

// A pass's result as a reader wants it in a failure message.
inline void PrintTo(const SyncResult& r, std::ostream* os) {
  *os << "{sent " << r.sent << ", received " << r.received << ", conflicts " << r.conflicts << ", errors [";
  for (const auto& e : r.errors) *os << "\n  " << e;
  *os << "]}";
}

}  // namespace devsync

namespace devsync::testing {

// One installation: a data folder and the sync slots of its own run.
class Device {
 public:
  template <class F>
  auto as(F&& f) {
    SYNC_CONFIG.set(config_);
    *NATS_CLIENT.write() = client_;
    DEVICE_ID.set(device_id_);
    SYNC_STATE.set(state_);
    auto result = f();
    config_ = SYNC_CONFIG.get();
    client_ = *NATS_CLIENT.read();
    device_id_ = DEVICE_ID.get();
    state_ = SYNC_STATE.get();
    SYNC_CONFIG.set(std::nullopt);
    NATS_CLIENT.write()->reset();
    DEVICE_ID.set(std::nullopt);
    SYNC_STATE.set(SyncState::disabled());
    return result;
  }

  util::Result<SyncResult> pass(SyncPassOptions options = {}) {
    return as([&] { return sync_now([this] { return util::Result<std::filesystem::path>(folder.path()); }, options); });
  }
  SyncResult good_pass() {
    auto r = pass();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : SyncResult{};
  }
  util::Status connect() { return as([] { return sync_connect(); }); }
  // For ASSERT_TRUE: a failed connect fails with its own error text, so a
  // run that could not reach the server says why.
  ::testing::AssertionResult connected() {
    auto s = connect();
    if (s) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the connect failed: " << s.error();
  }
  // Connects through a scripted transport instead of a server.
  void connect_through(std::shared_ptr<SyncTransport> transport) {
    as([&] {
      connect_scripted(std::move(transport));
      return 0;
    });
  }
  // A new run of the program: the connection and the run's device id are
  // gone, the saved configuration is loaded again.
  void restart() {
    auto closed = as([] { return sync_disconnect(); });
    EXPECT_TRUE(closed) << closed.error();
    device_id_.reset();
  }

  // Queues the row as the interface does after writing it.
  void queue(const std::string& table, const std::string& uuid, const std::string& operation = "upsert") {
    std::string payload;
    if (operation == "delete") {
      payload = nlohmann::json{{"uuid", uuid}}.dump();
    } else {
      auto rows = folder.query("SELECT * FROM " + table + " WHERE uuid = ?", {uuid});
      ASSERT_EQ(rows.size(), 1u) << table << " " << uuid;
      auto row = nlohmann::json::parse(row_to_json_text(rows[0]).value());
      if (table == "invoice_items") {
        row["_invoice_uuid"] = std::get<std::string>(
            folder.query("SELECT uuid FROM invoices WHERE id = ?", {rows[0].find("invoice_id") ? *rows[0].find("invoice_id") : db::Value(nullptr)})[0].values[0]);
      } else if (table == "quote_items") {
        row["_quote_uuid"] = std::get<std::string>(
            folder.query("SELECT uuid FROM quotes WHERE id = ?", {*rows[0].find("quote_id")})[0].values[0]);
      }
      payload = row.dump();
    }
    static std::atomic<int> sequence{0};
    const int n = ++sequence;
    char created[40];
    std::snprintf(created, sizeof created, "2024-05-01T12:%02d:%02d.%03dZ", (n / 60000) % 60, (n / 1000) % 60, n % 1000);
    folder.exec(
        "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
        "hlc_logical, created_at) VALUES (?, ?, ?, ?, ?, 0, 0, ?)",
        {"msg-" + std::to_string(n) + "-" + uuid, uuid, table, operation, payload, std::string(created)});
  }
  void queue_seeded() {
    for (auto [table, uuid] : std::initializer_list<std::pair<const char*, const char*>>{
             {"users", "user-1"}, {"customers", "cust-1"}, {"invoices", "inv-1"}, {"invoice_items", "item-1"},
             {"invoice_items", "item-2"}, {"quotes", "quote-1"}, {"quote_items", "qitem-1"}, {"products", "prod-1"}}) {
      queue(table, uuid);
    }
  }
  std::string device_id() const { return config_ ? config_->device_id : std::string(); }
  std::string group() const { return config_ ? sync_group_id(config_->sync_key) : std::string(); }

  DataFolder folder;

 private:
  std::optional<SyncConfig> config_;
  std::optional<NatsSyncClient> client_;
  std::optional<std::string> device_id_;
  SyncState state_ = SyncState::disabled();
};

inline std::string text_of(const DataFolder& f, const std::string& sql, std::vector<db::Value> params = {}) {
  auto rows = f.query(sql, std::move(params));
  if (rows.size() != 1) return "<" + std::to_string(rows.size()) + " rows>";
  const auto& v = rows[0].values[0];
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  return "NULL";
}

}  // namespace devsync::testing
