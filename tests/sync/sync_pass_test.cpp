// What a sync pass decides, driven through the scripted transport: which
// outbox entries leave and which stay, how each received change is settled
// (ack, nak, term) and what a lost link does. The server's timing plays no
// part; the real server's wire is tested in nats_sync_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto/envelope.h"
#include "crypto/key_slot.h"
#include "db/program_database.h"
#include "support/scripted_transport.h"
#include "sync/lifecycle.h"
#include "sync/sync_pass.h"
#include "sync_device.h"

namespace devsync {
namespace {

using testing::Device;
using testing::ScriptedServer;
using testing::ScriptedTransport;
using testing::text_of;

class SyncPass : public ::testing::Test {
 protected:
  // A sets a new group up, B joins it; both speak to one scripted server.
  void SetUp() override {
    // Both devices share this process's key slot, as two devices set up
    // with the same password derive the same key.
    ASSERT_TRUE(crypto::set_encryption_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
    auto code = a.as([] {
      return sync_setup_primary("nats://scripted.invalid:4222",
                                NatsAuth{NatsAuth::UserPass{"pembrix", "secret"}}, "A");
    });
    ASSERT_TRUE(code) << code.error();
    auto joined = b.as([&] { return sync_join_with_code(code->pairing_code, "B"); });
    ASSERT_TRUE(joined) << joined.error();
    a.connect_through(a_link);
    b.connect_through(b_link);
  }
  void TearDown() override { crypto::lock_vault(); }

  // The seeded rows, with the customer's name encrypted as the interface does.
  static void seed(Device& d) {
    d.folder.seed();
    d.folder.exec("UPDATE customers SET name = ?", {crypto::encrypt_data("Kunde").value()});
  }

  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::shared_ptr<ScriptedTransport> a_link = std::make_shared<ScriptedTransport>(server);
  std::shared_ptr<ScriptedTransport> b_link = std::make_shared<ScriptedTransport>(server);
  Device a, b;
};

// The item waits in the database, its message acknowledged, and follows its
// invoice within the same pass; nothing goes back to the server.
TEST_F(SyncPass, AnItemAheadOfItsInvoiceWaitsForIt) {
  seed(a);
  a.queue("users", "user-1");
  a.queue("customers", "cust-1");
  a.queue("invoice_items", "item-1");
  a.queue("invoices", "inv-1");
  EXPECT_EQ(a.good_pass().sent, 4u);

  EXPECT_EQ(b.good_pass().errors, std::vector<std::string>{});
  const std::vector<std::pair<std::string, AckKind>> settled{
      {"user-1", AckKind::Ack}, {"cust-1", AckKind::Ack}, {"item-1", AckKind::Ack}, {"inv-1", AckKind::Ack}};
  EXPECT_EQ(b_link->settled, settled);
  EXPECT_EQ(server->unsettled(consumer_name(b.group(), b.device_id())), 0u);
  EXPECT_EQ(text_of(b.folder, "SELECT invoice_id FROM invoice_items WHERE uuid = 'item-1'"),
            text_of(b.folder, "SELECT id FROM invoices WHERE uuid = 'inv-1'"));
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
}

// Within one pass a row named by uuid may be deleted and come again under a
// new id here; a change after that names the row that is there now.
TEST_F(SyncPass, AReferenceAfterARowCameAgainNamesTheNewRow) {
  a.folder.exec("INSERT INTO users (id, name, uuid) VALUES (2, 'Ben', 'user-2')");
  for (const char* uuid : {"prod-1", "prod-2"}) {
    a.folder.exec("INSERT INTO products (user_id, name, created_at, updated_at, uuid) VALUES (2, 'Beratung', "
                  "'2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', ?)",
                  {std::string(uuid)});
  }
  a.queue("users", "user-2");
  a.queue("products", "prod-1");
  a.queue("products", "prod-1", "delete");
  a.queue("users", "user-2", "delete");
  a.queue("users", "user-2");
  a.queue("products", "prod-2");
  EXPECT_EQ(a.good_pass().sent, 6u);

  EXPECT_EQ(b.good_pass(), (SyncResult{0, 6, 0, {}}));
  EXPECT_EQ(b.folder.count("products"), 1);
  EXPECT_EQ(text_of(b.folder, "SELECT user_id FROM products WHERE uuid = 'prod-2'"),
            text_of(b.folder, "SELECT id FROM users WHERE uuid = 'user-2'"));
  EXPECT_EQ(text_of(b.folder, "SELECT id FROM users WHERE uuid = 'user-2'"), "2");  // the first one was 1
}

// The database's write lock is never held while the server is waited for:
// the page's own connection, which here does not wait for the lock at all,
// writes while a publish and a fetch wait for their answers.
TEST_F(SyncPass, ThePageWritesWhileAPassWaitsForTheServer) {
  seed(a);
  a.queue("users", "user-1");
  std::vector<std::string> writes;
  auto page_writes = [&writes](Device& d, std::string who) {
    d.folder.exec("CREATE TABLE page_probe (x)");
    return [&writes, &d, who] {
      db::OpenOptions no_wait;
      no_wait.busy_timeout = std::chrono::milliseconds(0);
      auto page = db::Connection::open(db::program_database_path(d.folder.path()), no_wait);
      ASSERT_TRUE(page) << page.error();
      auto w = page->execute("INSERT INTO page_probe VALUES (1)");
      writes.push_back(who + (w ? " wrote" : " could not write: " + w.error()));
    };
  };
  a_link->while_waiting = page_writes(a, "A");
  b_link->while_waiting = page_writes(b, "B");
  EXPECT_EQ(a.good_pass(), (SyncResult{1, 0, 0, {}}));  // a publish, then a fetch
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 1, 0, {}}));  // a fetch
  EXPECT_EQ(writes, (std::vector<std::string>{"A wrote", "A wrote", "B wrote"}));
}

// A server that is slow to send the rest of a batch does not keep the page
// from the database: what has arrived is committed and acknowledged, and
// the page writes, before the rest comes.
TEST_F(SyncPass, WhatHasArrivedIsCommittedWhileTheRestOfTheBatchIsAwaited) {
  a.folder.exec("INSERT INTO users (name, uuid) VALUES ('Anna', 'user-1'), ('Ben', 'user-2')");
  a.queue("users", "user-1");
  a.queue("users", "user-2");
  EXPECT_EQ(a.good_pass().sent, 2u);
  b.folder.exec("CREATE TABLE page_probe (x)");
  std::string seen;
  b_link->after_each = [&](std::size_t handed) {
    if (handed != 1) return;
    db::OpenOptions no_wait;
    no_wait.busy_timeout = std::chrono::milliseconds(0);
    auto page = db::Connection::open(db::program_database_path(b.folder.path()), no_wait);
    ASSERT_TRUE(page) << page.error();
    // The first change becomes visible once the pass has committed it; the
    // pass begins no other transaction before the next change comes.
    std::string users;
    for (int tries = 0; tries < 1000 && users.empty(); ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto rows = page->query("SELECT group_concat(uuid) FROM users");
      if (rows && !rows->empty()) {
        if (const auto* t = std::get_if<std::string>(&(*rows)[0].values[0])) users = *t;
      }
    }
    auto w = page->execute("INSERT INTO page_probe VALUES (1)");
    seen = users + (w ? " and the page wrote" : " and the page could not write: " + w.error());
  };
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 2, 0, {}}));
  EXPECT_EQ(seen, "user-1 and the page wrote");
  EXPECT_EQ(b_link->settled, (std::vector<std::pair<std::string, AckKind>>{{"user-1", AckKind::Ack},
                                                                            {"user-2", AckKind::Ack}}));
  EXPECT_EQ(b.folder.count("users"), 2);
}

struct PublishCase {
  const char* name;
  ScriptedTransport::PublishFault fault;
};

void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }

class PublishFailure : public SyncPass, public ::testing::WithParamInterface<PublishCase> {};

// A failed publish keeps the entry for the next pass; one whose
// acknowledgement was lost after the stream stored it is sent again under
// the same message id, so the stream still holds it once.
TEST_P(PublishFailure, KeepsTheEntryAndSendsItOnceMore) {
  a.folder.exec("INSERT INTO users (name, uuid) VALUES ('Anna', 'user-1'), ('Ben', 'user-2')");
  a.queue("users", "user-1");
  a.queue("users", "user-2");
  a_link->publish_faults.push_back(GetParam().fault);

  SyncResult first = a.good_pass();
  EXPECT_EQ(first.sent, 1u);
  EXPECT_EQ(first.errors, std::vector<std::string>{"Failed to publish message: " + GetParam().fault.error});
  EXPECT_EQ(text_of(a.folder, "SELECT entity_uuid FROM sync_outbox"), "user-1");

  EXPECT_EQ(a.good_pass().sent, 1u);
  EXPECT_EQ(a.folder.count("sync_outbox"), 0);
  ASSERT_EQ(server->stream().size(), 2u);
  EXPECT_EQ(b.good_pass().received, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PublishFailure,
    ::testing::Values(PublishCase{"NotSent", {"Failed to publish message: Connection Closed", false}},
                      PublishCase{"AckLost", {"Failed to confirm message: Timeout", true}},
                      PublishCase{"AckRefused", {"Failed to confirm message: maximum messages exceeded", false}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string status_of(Device& d) {
  auto status = d.as([&] { return sync_status([&] { return util::Result<std::filesystem::path>(d.folder.path()); }); });
  return status ? status->status : status.error();
}

// While the server is away the status says so and a pass ends at once,
// touching nothing; once it is back the same connection serves the next
// pass, with no new connect.
TEST_F(SyncPass, AServerOutageFailsThePassAndTheLinkComesBackByItself) {
  seed(a);
  a.queue("users", "user-1");
  a.queue("products", "prod-1");
  server->up = false;
  EXPECT_EQ(status_of(a), "disconnected");
  auto pass = a.pass();
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), "Not connected to NATS");
  EXPECT_EQ(status_of(a), "error");
  EXPECT_EQ(a.folder.count("sync_outbox"), 2);

  server->up = true;
  EXPECT_EQ(a.good_pass(), (SyncResult{2, 0, 0, {}}));
  EXPECT_EQ(status_of(a), "connected");
  EXPECT_EQ(b.good_pass().received, 2u);
}

// A link lost in the middle of a push ends the push there: the entries not
// yet sent stay, and the fetch is not waited for.
TEST_F(SyncPass, ALinkLostDuringThePushKeepsTheRestForTheNextPass) {
  seed(a);
  a.queue("users", "user-1");
  a.queue("products", "prod-1");
  a.queue("customers", "cust-1");
  a_link->publish_faults.push_back({"Failed to confirm message: Connection Disconnected", false, true});
  const std::vector<std::string> errors{
      "Failed to publish message: Failed to confirm message: Connection Disconnected",
      "Failed to pull messages: Failed to fetch messages: Connection Disconnected"};
  EXPECT_EQ(a.good_pass(), (SyncResult{0, 0, 0, errors}));
  EXPECT_EQ(a.folder.count("sync_outbox"), 3);
  EXPECT_EQ(server->stream().size(), 0u);
  EXPECT_EQ(status_of(a), "disconnected");

  server->up = true;
  EXPECT_EQ(a.good_pass().sent, 3u);
  EXPECT_EQ(server->stream().size(), 3u);
}

// The received changes of a pass are written in one transaction, and none
// of them is acknowledged before that transaction is committed: a crash in
// between leaves them all to be delivered again.
TEST_F(SyncPass, NothingIsAcknowledgedBeforeItIsCommitted) {
  a.folder.exec("INSERT INTO users (name, uuid) VALUES ('Anna', 'user-1'), ('Ben', 'user-2'), ('Cem', 'user-3')");
  for (const char* uuid : {"user-1", "user-2", "user-3"}) a.queue("users", uuid);
  a.good_pass();
  std::vector<std::pair<std::size_t, std::int64_t>> seen;  // settled so far, users committed so far
  SyncPassOptions watch;
  watch.before_apply = [&](const PulledMessage&) {
    seen.emplace_back(b_link->settled.size(), b.folder.count("users"));
    return true;
  };
  EXPECT_EQ(b.pass(watch)->received, 3u);
  const std::vector<std::pair<std::size_t, std::int64_t>> nothing_yet{{0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(seen, nothing_yet);
  EXPECT_EQ(b_link->settled.size(), 3u);
  EXPECT_EQ(b.folder.count("users"), 3);
}

TEST_F(SyncPass, AFailedFetchAppliesNothingAndLosesNothing) {
  seed(a);
  a.queue("users", "user-1");
  a.good_pass();
  b_link->fetch_fault = "Failed to fetch messages: Timeout";
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {"Failed to pull messages: Failed to fetch messages: Timeout"}}));
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 1, 0, {}}));
}

using Settled = std::vector<std::pair<std::string, AckKind>>;

// Queues a change with the given payload text on A, as if the interface had.
void queue_raw(Device& d, const std::string& table, const std::string& uuid, const std::string& payload) {
  d.folder.exec(
      "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
      "hlc_logical, created_at) VALUES (?, ?, ?, 'upsert', ?, 0, 0, '2024-05-01T12:00:00.000Z')",
      {"raw-" + uuid, uuid, table, payload});
}

struct KeptCase {
  const char* name;
  const char* table;
  const char* uuid;
  std::string payload;
  std::string error;  // the start of the text every pass reports
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptChange : public SyncPass, public ::testing::WithParamInterface<KeptCase> {};

// A received change that does not apply, for a reason that may pass or for
// good, is kept in the database and its message acknowledged: it is never
// terminated, survives a restart, and every pass reports it.
TEST_P(KeptChange, IsAcknowledgedKeptAndReportedByEveryPass) {
  const auto& c = GetParam();
  a.folder.exec("INSERT INTO users (id, name, uuid) VALUES (1, 'Anna', 'user-1')");
  queue_raw(a, c.table, c.uuid, c.payload);
  EXPECT_EQ(a.good_pass().sent, 1u);
  for (int pass = 0; pass < 3; ++pass) {
    SyncResult r = b.good_pass();
    EXPECT_EQ(r.received, 0u);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].substr(0, c.error.size()), c.error) << r.errors[0];
    if (pass == 1) {
      b.restart();
      b.connect_through(b_link);
    }
  }
  EXPECT_EQ(b_link->settled, (Settled{{c.uuid, AckKind::Ack}}));
  EXPECT_EQ(server->unsettled(consumer_name(b.group(), b.device_id())), 0u);
  EXPECT_EQ(b.folder.count("sync_held_changes"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, KeptChange,
    ::testing::Values(
        KeptCase{"item_whose_invoice_never_came", "invoice_items", "item-9",
                 R"({"_invoice_uuid":"inv-9","description":"d","invoice_id":4,"position":1,"total":1.0,"unit_price":1.0,"uuid":"item-9"})",
                 "Failed to apply message: Failed to resolve invoice UUID: no invoice has the uuid inv-9"},
        KeptCase{"customer_of_a_user_not_here", "customers", "cust-9",
                 R"({"created_by":1,"name":"","uuid":"cust-9"})",
                 "Failed to apply message: Failed to resolve user UUID: no user has the uuid user-1"},
        KeptCase{"payload_not_json", "products", "prod-9", "{", "Failed to apply message: Failed to parse payload: "},
        KeptCase{"column_unknown_here", "products", "prod-9", R"({"colour":"red"})",
                 "Failed to apply message: Invalid column name: colour"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a change that could not be kept goes back to the server, to come again.
TEST_F(SyncPass, AChangeThatCannotBeKeptIsDeliveredAgain) {
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
  b.folder.exec("CREATE TRIGGER full BEFORE INSERT ON sync_held_changes BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  queue_raw(a, "invoice_items", "item-9",
            R"({"_invoice_uuid":"inv-9","description":"d","invoice_id":4,"position":1,"total":1.0,"unit_price":1.0})");
  a.good_pass();
  SyncResult r = b.good_pass();
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[1], "Failed to keep a change for later: disk full");
  EXPECT_EQ(b_link->settled, (Settled{{"item-9", AckKind::Nak}}));
  b.folder.exec("DROP TRIGGER full");
  EXPECT_EQ(b.good_pass().errors.size(), 1u);
  EXPECT_EQ(b_link->settled, (Settled{{"item-9", AckKind::Nak}, {"item-9", AckKind::Ack}}));
  EXPECT_EQ(b.folder.count("sync_held_changes"), 1);
}

// Messages fetched but not dealt with before a crash come again after the
// server's acknowledgement wait, and apply.
TEST_F(SyncPass, ChangesFetchedBeforeACrashArriveAfterIt) {
  seed(a);
  a.queue_seeded();
  a.good_pass();
  SyncPassOptions crash;
  int dealt = 0;
  crash.before_apply = [&](const PulledMessage&) { return ++dealt <= 3; };
  ASSERT_TRUE(b.pass(crash));
  b.restart();
  b.connect_through(b_link);
  server->expire_ack_wait();
  SyncResult after = b.good_pass();
  EXPECT_EQ(after.errors, std::vector<std::string>{});
  EXPECT_EQ(b.folder.count("invoice_items"), 2);
  EXPECT_EQ(b.folder.count("quote_items"), 1);
  EXPECT_EQ(text_of(b.folder, "SELECT COUNT(*) FROM invoices i JOIN customers c ON c.id = i.customer_id WHERE c.uuid = 'cust-1'"),
            "1");
}

// What leaves for a device that reads only the body: the message form as it
// is, the payload byte for byte; the uuids behind its ids and a document's
// items travel beside it, in headers.
TEST_F(SyncPass, ReferencesTravelBesideAnUnchangedBody) {
  seed(a);
  a.queue("invoices", "inv-1");
  const std::string payload = text_of(a.folder, "SELECT payload FROM sync_outbox");
  a.good_pass();
  ASSERT_EQ(server->stream().size(), 1u);
  const auto& stored = server->stream()[0];
  auto body = nlohmann::json::parse(stored.body);
  EXPECT_EQ(body.size(), 8u);
  EXPECT_EQ(body["encrypted_payload"], payload);
  EXPECT_EQ(header_value(stored.headers, "Pembrix-References"), R"({"customer_id":"cust-1","user_id":"user-1"})");
  auto items = nlohmann::json::parse(header_value(stored.headers, "Pembrix-Items").value());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["row"]["uuid"], "item-1");
  EXPECT_EQ(items[1]["references"], nlohmann::json::parse(R"({"invoice_id":"inv-1"})"));
}

}  // namespace
}  // namespace devsync
