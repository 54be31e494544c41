// Two devices syncing through a real "nats-server -js" on loopback: each
// device has its own data folder and its own copy of the process-wide sync
// slots, swapped in while it acts, so the pair behaves like two
// installations. The outbox is filled the way the interface fills it.
#include <gtest/gtest.h>

#include <nats/nats.h>

#include <array>
#include <map>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto/envelope.h"
#include "crypto/key_slot.h"
#include "support/nats_server.h"
#include "support/refusing_proxy.h"
#include "sync/identity.h"
#include "sync/lifecycle.h"
#include "sync/nats_transport.h"
#include "sync/nkey.h"
#include "sync/pairing.h"
#include "sync/record_json.h"
#include "sync/references.h"
#include "sync/row_text.h"
#include "sync/state.h"
#include "sync/sync_pass.h"
#include "sync_db_support.h"
#include "sync_device.h"

namespace devsync {
namespace {

using testing::DataFolder;
using testing::Device;
using testing::text_of;
using testing::NatsServer;

// A user seed made from fixed bytes; the server admits its public key.
std::string test_seed() {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return encode_user_seed(raw);
}

class NatsSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new NatsServer(nkey_public_key(test_seed()).value()); }
  // Both devices of a test share this process's key slot, as two devices
  // set up with the same password derive the same key.
  void SetUp() override {
    ASSERT_EQ(server_->error(), "");
    ASSERT_TRUE(crypto::set_encryption_key(kKey));
  }
  void TearDown() override { crypto::lock_vault(); }
  static constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  static constexpr const char* kOtherKey = "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=";

  // The seeded rows, with the customer's name encrypted as the interface does.
  static void seed(Device& d) {
    d.folder.seed();
    d.folder.exec("UPDATE customers SET name = ?", {crypto::encrypt_data("Kunde").value()});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static NatsAuth user_pass(std::string password = testing::kNatsPassword) {
    return NatsAuth{NatsAuth::UserPass{testing::kNatsUser, std::move(password)}};
  }

  // A sets a new group up and connects; B joins with A's code and connects.
  void pair(Device& a, Device& b) {
    auto code = a.as([] { return sync_setup_primary(server_->url(), user_pass(), "A"); });
    ASSERT_TRUE(code) << code.error();
    ASSERT_TRUE(a.connected());
    ASSERT_TRUE(b.as([&] { return sync_join_with_code(code->pairing_code, "B"); }));
    ASSERT_TRUE(b.connected());
  }

  // Users "User <i>" with the uuids "user-<i>", for i below n.
  static void insert_users(Device& d, int n) {
    std::string values;
    for (int i = 0; i < n; ++i) {
      values += std::string(i ? ", " : "") + "('User " + std::to_string(i) + "', 'user-" + std::to_string(i) + "')";
    }
    d.folder.exec("INSERT INTO users (name, uuid) VALUES " + values);
  }

  // A connection of the test's own to the server, for JetStream API requests.
  class ApiLink {
   public:
    ApiLink() {
      natsOptions_Create(&opts_);
      natsOptions_SetURL(opts_, server_->url().c_str());
      natsOptions_SetUserInfo(opts_, testing::kNatsUser, testing::kNatsPassword);
      EXPECT_EQ(natsConnection_Connect(&nc_, opts_), NATS_OK);
    }
    ApiLink(const ApiLink&) = delete;
    ApiLink& operator=(const ApiLink&) = delete;
    ~ApiLink() {
      natsConnection_Destroy(nc_);
      natsOptions_Destroy(opts_);
    }
    nlohmann::json ask(const std::string& subject, const std::string& body) {
      natsMsg* reply = nullptr;
      nlohmann::json out;
      if (natsConnection_Request(&reply, nc_, subject.c_str(), body.data(), static_cast<int>(body.size()), 5000) ==
          NATS_OK) {
        out = nlohmann::json::parse(std::string(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)), nullptr, false);
        natsMsg_Destroy(reply);
      }
      return out;
    }

   private:
    natsOptions* opts_ = nullptr;
    natsConnection* nc_ = nullptr;
  };

  // A request of the JetStream API straight from the test.
  static nlohmann::json api(const std::string& subject, const std::string& body) { return ApiLink().ask(subject, body); }

  static NatsServer* server_;
};

NatsServer* NatsSync::server_ = nullptr;

// For every reference column: each row's uuid with the uuid of the row it
// names, "-" when it names none here.
std::map<std::string, std::string> references_by_uuid(const DataFolder& f) {
  std::map<std::string, std::string> out;
  for (const auto& ref : reference_columns()) {
    const std::string table(ref.table), column(ref.column), target(ref.target);
    for (const auto& row : f.query("SELECT r.uuid, coalesce(t.uuid, '-') FROM " + table + " r LEFT JOIN " + target +
                                   " t ON t.id = r." + column + " WHERE r." + column + " IS NOT NULL")) {
      out[table + "." + column + " of " + std::get<std::string>(row.values[0])] = std::get<std::string>(row.values[1]);
    }
  }
  return out;
}

TEST_F(NatsSync, TwoDevicesConvergeOnTheSameRows) {
  Device a, b;
  seed(a);
  a.queue_seeded();
  // B has rows of its own, so A's rows get other ids there.
  b.folder.exec("INSERT INTO users (name, uuid) VALUES ('Ben', 'user-b')");
  b.folder.exec("INSERT INTO customers (name, created_by, uuid) VALUES ('enc:B', 1, 'cust-b')");
  b.folder.exec("INSERT INTO invoices (uuid, invoice_number, user_id, customer_name, invoice_date, total_amount) "
                "VALUES ('inv-b', 'RE-B-1', 1, 'x', '2024-01-01', 1.0)");
  b.folder.exec("INSERT INTO quotes (uuid, quote_number, user_id, customer_id, customer_name, quote_date, valid_until, "
                "total_amount, created_at, updated_at) VALUES ('quote-b', 'AN-B-1', 1, 1, 'x', '2024-01-01', '2024-02-01', "
                "1.0, 'x', 'x')");
  pair(a, b);

  SyncResult sent = a.good_pass();
  EXPECT_EQ(sent, (SyncResult{8, 0, 0, {}}));
  EXPECT_EQ(a.folder.count("sync_outbox"), 0);
  SyncResult got = b.good_pass();
  EXPECT_EQ(got, (SyncResult{0, 8, 0, {}}));

  for (const char* uuid : {"user-1", "cust-1", "prod-1"}) {
    EXPECT_EQ(b.folder.query("SELECT 1 FROM users WHERE uuid = ? UNION ALL SELECT 1 FROM customers WHERE uuid = ? "
                             "UNION ALL SELECT 1 FROM products WHERE uuid = ?",
                             {uuid, uuid, uuid}).size(), 1u) << uuid;
  }
  const std::string b_invoice = text_of(b.folder, "SELECT id FROM invoices WHERE uuid = 'inv-1'");
  EXPECT_EQ(b_invoice, "2");
  EXPECT_EQ(text_of(b.folder, "SELECT group_concat(invoice_id) FROM invoice_items"), "2,2");
  EXPECT_EQ(text_of(b.folder, "SELECT quote_id FROM quote_items WHERE uuid = 'qitem-1'"), "2");
  EXPECT_EQ(text_of(b.folder, "SELECT description FROM invoice_items WHERE uuid = 'item-2'"), "Reise \"Nord\"\n");
  // Every reference names, on B, the row with the same uuid as on A.
  auto on_b = references_by_uuid(b.folder);
  for (const auto& [what, target] : references_by_uuid(a.folder)) EXPECT_EQ(on_b[what], target) << what;
  // B's own customer and user gained no rows of A's.
  EXPECT_EQ(text_of(b.folder, "SELECT COUNT(*) FROM invoices WHERE customer_id = (SELECT id FROM customers WHERE uuid = 'cust-b')"), "0");
  EXPECT_EQ(text_of(b.folder, "SELECT COUNT(*) FROM customers WHERE created_by = (SELECT id FROM users WHERE uuid = 'user-b')"), "1");

  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
  EXPECT_EQ(a.good_pass(), (SyncResult{0, 0, 0, {}}));
  auto status = b.as([&] { return sync_status([&] { return util::Result<std::filesystem::path>(b.folder.path()); }); });
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (SyncStatusInfo{"connected", 0, true}));
}

TEST_F(NatsSync, ConcurrentEditsOfOneInvoiceConverge) {
  Device a, b;
  seed(a);
  a.queue_seeded();
  pair(a, b);
  a.good_pass();
  b.good_pass();

  a.folder.exec("UPDATE invoices SET status = 'paid', notes = 'from A' WHERE uuid = 'inv-1'");
  a.queue("invoices", "inv-1");
  b.folder.exec("UPDATE invoices SET status = 'sent', notes = 'from B' WHERE uuid = 'inv-1'");
  b.queue("invoices", "inv-1");
  for (int round = 0; round < 2; ++round) {
    a.good_pass();
    b.good_pass();
  }
  const std::string q = "SELECT status || ' ' || notes FROM invoices WHERE uuid = 'inv-1'";
  EXPECT_EQ(text_of(a.folder, q), text_of(b.folder, q));
  EXPECT_EQ(text_of(b.folder, q), "sent from B");  // B's change went out later
}

TEST_F(NatsSync, ARestartKeepsTheConsumerPosition) {
  Device a, b;
  seed(a);
  a.queue_seeded();
  pair(a, b);
  a.good_pass();
  EXPECT_EQ(b.good_pass().received, 8u);
  b.restart();
  ASSERT_TRUE(b.connected());
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
}

// A push keeps many publishes in flight at once: a full batch, more than
// one window of them, is stored in the order of the outbox, each once, and
// the other device applies every one of them.
TEST_F(NatsSync, AFullBatchIsStoredInOutboxOrderAndArrivesWhole) {
  Device a, b;
  pair(a, b);
  insert_users(a, 150);
  for (int i = 0; i < 150; ++i) a.queue("users", "user-" + std::to_string(i));

  EXPECT_EQ(a.good_pass(), (SyncResult{100, 0, 0, {}}));
  EXPECT_EQ(a.folder.count("sync_outbox"), 50);
  EXPECT_EQ(a.good_pass(), (SyncResult{50, 0, 0, {}}));
  unsigned received = 0;
  for (SyncResult r; (r = b.good_pass()).received != 0;) received += r.received;
  EXPECT_EQ(received, 150u);
  std::vector<std::string> expected, order;
  for (int i = 0; i < 150; ++i) expected.push_back("user-" + std::to_string(i));
  for (const auto& row : b.folder.query("SELECT uuid FROM users ORDER BY id")) {
    order.push_back(std::get<std::string>(row.values[0]));
  }
  EXPECT_EQ(order, expected);
}

// A pass that ends on a full batch asks for the next one at once. That
// answer tells what the server held then: a change sent after it still
// comes in the next pass, and a connection (or the program) that ends
// before that pass hands the batch back, so it does not wait out the
// server's wait for its acknowledgements.
TEST_F(NatsSync, TheBatchAskedForAfterAFullOneMissesNothingSentOrGivenBackMeanwhile) {
  const std::pair<const char*, std::function<void(Device&)>> meanwhile[] = {
      {"nothing", [](Device&) {}},
      {"disconnect and connect", [](Device& d) {
         EXPECT_TRUE(d.as([] { return sync_disconnect(); }));
         EXPECT_TRUE(d.connected());
       }},
      {"connect again", [](Device& d) { EXPECT_TRUE(d.connected()); }},
      {"the program ends and starts again", [](Device& d) {
         d.as([] {
           NATS_CLIENT.write()->reset();
           return 0;
         });
         EXPECT_TRUE(d.connected());
       }},
  };
  for (const auto& [name, between] : meanwhile) {
    SCOPED_TRACE(name);
    Device a, b;
    pair(a, b);
    insert_users(a, 151);
    for (int i = 0; i < 150; ++i) a.queue("users", "user-" + std::to_string(i));
    while (a.good_pass().sent != 0) {
    }
    ASSERT_EQ(b.good_pass().received, 100u);
    a.queue("users", "user-150");
    ASSERT_EQ(a.good_pass().sent, 1u);
    between(b);
    EXPECT_EQ(b.good_pass().received, 51u);
    EXPECT_EQ(b.folder.count("users"), 151);
  }
}

TEST_F(NatsSync, WrongPasswordFailsAtOnce) {
  Device a;
  auto code = a.as([] { return sync_setup_primary(server_->url(), user_pass("wrong"), std::nullopt); });
  ASSERT_TRUE(code);
  auto s = a.connect();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Failed to connect to NATS: ", 0), 0u) << s.error();
  auto status = a.as([&] { return sync_status([&] { return util::Result<std::filesystem::path>(a.folder.path()); }); });
  EXPECT_EQ(status->status, "error");
  auto pass = a.pass();
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), "Not connected to NATS");
}

// Polls `done` until it holds, for at most a minute; false when it never did.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string status_of(Device& d) {
  auto status = d.as([&] { return sync_status([&] { return util::Result<std::filesystem::path>(d.folder.path()); }); });
  return status ? status->status : status.error();
}

bool link_is_up(Device& d) {
  return d.as([] {
    auto slot = NATS_CLIENT.read();
    return slot->has_value() && link_up(**slot);
  });
}

// The server dies and comes back on the same port: the status says it is
// gone, a pass then ends at once without touching the outbox, the same
// connection comes back by itself, and an entry sent twice (its first
// acknowledgement lost) is stored once.
TEST_F(NatsSync, AServerOutageIsReportedAndTheConnectionComesBackByItself) {
  Device a, b;
  a.folder.exec("INSERT INTO users (name, uuid) VALUES ('Anna', 'user-1'), ('Ben', 'user-2')");
  pair(a, b);
  a.queue("users", "user-1");
  EXPECT_EQ(a.good_pass().sent, 1u);

  server_->kill_now();
  ASSERT_TRUE(eventually([&] { return status_of(a) == "disconnected"; })) << status_of(a);
  a.queue("users", "user-2");
  auto pass = a.pass();
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), "Not connected to NATS");
  EXPECT_EQ(status_of(a), "error");
  EXPECT_EQ(a.folder.count("sync_outbox"), 1);

  ASSERT_TRUE(server_->restart()) << server_->error();
  ASSERT_TRUE(eventually([&] { return link_is_up(a) && link_is_up(b); }));
  const std::string message_id = text_of(a.folder, "SELECT message_id FROM sync_outbox");
  EXPECT_EQ(a.good_pass(), (SyncResult{1, 0, 0, {}}));
  EXPECT_EQ(status_of(a), "connected");
  b.good_pass();
  EXPECT_EQ(text_of(b.folder, "SELECT name FROM users WHERE uuid = 'user-2'"), "Ben");

  const auto stored = api("$JS.API.STREAM.INFO.PEMBRIX_SYNC", "")["state"]["messages"];
  a.folder.exec("INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
                "hlc_logical, created_at) SELECT ?, 'user-2', 'users', 'upsert', '{}', 0, 0, 'x'",
                {message_id});
  EXPECT_EQ(a.good_pass().sent, 1u);
  EXPECT_EQ(api("$JS.API.STREAM.INFO.PEMBRIX_SYNC", "")["state"]["messages"], stored);
}

TEST_F(NatsSync, NkeySeedConnectsFromMemory) {
  Device a;
  auto code = a.as([] { return sync_setup_primary(server_->url(), NatsAuth{NatsAuth::NKey{test_seed()}}, "A"); });
  ASSERT_TRUE(code) << code.error();
  ASSERT_TRUE(a.connected());
  EXPECT_EQ(a.good_pass(), (SyncResult{0, 0, 0, {}}));
}

// The client library sends no signature when the nonce's signature begins
// with a zero byte, and the server refuses that connect; the test seed's
// signature of the first nonce here begins with one, of the second not.
TEST_F(NatsSync, AConnectWhoseSignatureBeginsWithZeroIsMadeAgainAndAWrongKeyIsNot) {
  struct Case {
    const char* refused_nonce;
    bool connects;
  };
  for (const Case& c : {Case{"Bewv00mP3_mjQVA", true}, Case{"vgWG3UUekDaKm6s", false}}) {
    SCOPED_TRACE(c.refused_nonce);
    testing::RefusingProxy proxy(server_->port(), {c.refused_nonce});
    Device a;
    auto code = a.as([&] { return sync_setup_primary(proxy.url(), NatsAuth{NatsAuth::NKey{test_seed()}}, "A"); });
    ASSERT_TRUE(code) << code.error();
    const util::Status connected = a.connect();
    EXPECT_EQ(proxy.refused().size(), 1u);
    if (!c.connects) {
      ASSERT_FALSE(connected);
      EXPECT_NE(connected.error().find("Authorization Violation"), std::string::npos) << connected.error();
      EXPECT_EQ(proxy.connections(), 1);
      continue;
    }
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ(a.good_pass(), (SyncResult{0, 0, 0, {}}));
  }
}

// Two refused reconnects in a row would make the client library give the
// link up for good; a signature it would leave out is held back instead.
TEST_F(NatsSync, ALinkLostWhileSignaturesBeginWithZeroComesBack) {
  testing::RefusingProxy proxy(server_->port(), {});
  Device a;
  ASSERT_TRUE(a.as([&] { return sync_setup_primary(proxy.url(), NatsAuth{NatsAuth::NKey{test_seed()}}, "A"); }));
  ASSERT_TRUE(a.connected());
  EXPECT_EQ(a.good_pass(), (SyncResult{0, 0, 0, {}}));
  // Both of the device's connections reconnect, each meeting two of these.
  proxy.refuse_next({"Bewv00mP3_mjQVA", "Z1vW4LvL5ANXN9Q", "Bewv00mP3_mjQVA", "Z1vW4LvL5ANXN9Q"});
  proxy.cut_links();
  ASSERT_TRUE(eventually([&] { return proxy.refused().size() == 4 && a.pass().ok(); }));
  EXPECT_EQ(a.good_pass(), (SyncResult{0, 0, 0, {}}));
}

TEST_F(NatsSync, AChangeFetchedButNotAppliedBeforeACrashArrivesAfterRestart) {
  Device a, b;
  seed(a);
  pair(a, b);
  // B's consumer exists before its first pass, with a short acknowledgement
  // wait, so the redelivery of an unacknowledged message comes within a
  // second instead of the server's default half minute.
  auto created = api("$JS.API.CONSUMER.CREATE.PEMBRIX_SYNC." + consumer_name(b.group(), b.device_id()) + ".pembrix." +
                         b.group() + ".>",
                     R"({"stream_name":"PEMBRIX_SYNC","config":{"durable_name":")" +
                         consumer_name(b.group(), b.device_id()) + R"(","deliver_policy":"all","ack_policy":"explicit",)"
                         R"("ack_wait":1000000000,"filter_subject":"pembrix.)" + b.group() + R"(.>"}})");
  ASSERT_FALSE(created.contains("error")) << created.dump();
  a.queue("users", "user-1");
  EXPECT_EQ(a.good_pass().sent, 1u);

  SyncPassOptions crash;
  crash.before_apply = [](const PulledMessage&) { return false; };
  ASSERT_TRUE(b.pass(crash));
  EXPECT_EQ(b.folder.count("users"), 0);
  b.restart();
  ASSERT_TRUE(b.connected());
  // The server delivers it again once its acknowledgement wait has run out,
  // which a loaded machine may reach late: passes until it comes.
  SyncResult after;
  ASSERT_TRUE(eventually([&] {
    after = b.good_pass();
    return after.received > 0;
  }));
  EXPECT_EQ(after, (SyncResult{0, 1, 0, {}}));
  EXPECT_EQ(text_of(b.folder, "SELECT name FROM users WHERE uuid = 'user-1'"), "Anna");
}

TEST_F(NatsSync, AnItemAheadOfItsInvoiceIsKeptUntilItArrives) {
  Device a, b;
  seed(a);
  a.queue("users", "user-1");
  a.queue("customers", "cust-1");
  a.queue("invoice_items", "item-1");
  pair(a, b);
  a.good_pass();
  SyncResult first = b.good_pass();
  EXPECT_EQ(first.received, 2u);
  const std::vector<std::string> waiting{
      "Failed to apply message: Failed to resolve invoice UUID: no invoice has the uuid inv-1"};
  EXPECT_EQ(first.errors, waiting);
  // Kept in the database, acknowledged on the server: a new run of the
  // program still has it and reports it again.
  EXPECT_EQ(b.folder.count("sync_held_changes"), 1);
  b.restart();
  ASSERT_TRUE(b.connected());
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, waiting}));
  a.queue("invoices", "inv-1");
  a.good_pass();
  // The invoice comes with its item list; the kept item is then in place.
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 1, 0, {}}));
  EXPECT_EQ(b.folder.count("sync_held_changes"), 0);
  EXPECT_EQ(text_of(b.folder, "SELECT invoice_id FROM invoice_items WHERE uuid = 'item-1'"),
            text_of(b.folder, "SELECT id FROM invoices WHERE uuid = 'inv-1'"));
}

// The interface's edit of an invoice with new items: the old items' deletes,
// the new items' upserts, then the invoice.
void edit_items(Device& d, const std::vector<std::pair<std::string, double>>& items) {
  for (const auto& row : d.folder.query("SELECT uuid FROM invoice_items WHERE invoice_id = 1")) {
    const std::string uuid = std::get<std::string>(row.values[0]);
    d.folder.exec("DELETE FROM invoice_items WHERE uuid = ?", {uuid});
    d.queue("invoice_items", uuid, "delete");
  }
  double total = 0;
  int position = 0;
  for (const auto& [uuid, amount] : items) {
    d.folder.exec("INSERT INTO invoice_items (invoice_id, position, description, quantity, unit_price, total, uuid) "
                  "VALUES (1, ?, 'x', 1, ?, ?, ?)",
                  {static_cast<std::int64_t>(++position), amount, amount, uuid});
    d.queue("invoice_items", uuid);
    total += amount;
  }
  d.folder.exec("UPDATE invoices SET total_amount = ? WHERE id = 1", {total});
  d.queue("invoices", "inv-1");
}

std::string items_and_total(const DataFolder& f) {
  return text_of(f, "SELECT (SELECT group_concat(uuid || '=' || total) FROM (SELECT uuid, total FROM invoice_items "
                    "WHERE invoice_id = i.id ORDER BY position)) || ' total ' || total_amount FROM invoices i WHERE uuid = 'inv-1'");
}

TEST_F(NatsSync, ConcurrentItemEditsLeaveOneEditsItems) {
  Device a, b;
  seed(a);
  a.queue_seeded();
  pair(a, b);
  a.good_pass();
  b.good_pass();
  edit_items(a, {{"a-1", 10.0}, {"a-2", 20.0}});
  edit_items(b, {{"b-1", 100.0}});
  for (int round = 0; round < 2; ++round) {
    a.good_pass();
    b.good_pass();
  }
  // B's edit went out later and wins on both, with its total.
  EXPECT_EQ(items_and_total(a.folder), "b-1=100.0 total 100.0");
  EXPECT_EQ(items_and_total(b.folder), "b-1=100.0 total 100.0");
}

// A customer deleted on one device while the other wrote an invoice for it
// comes back from the other device, and the invoice arrives attached to it;
// nothing is kept back for good.
TEST_F(NatsSync, ACustomerDeletedWhileTheOtherDeviceInvoicedItComesBackWithTheInvoice) {
  Device a, b;
  a.folder.exec("INSERT INTO users (id, name, uuid) VALUES (1, 'Anna', 'user-1')");
  a.folder.exec("INSERT INTO customers (id, name, created_by, uuid) VALUES (1, ?, 1, 'cust-1')",
                {crypto::encrypt_data("Kunde").value()});
  a.queue("users", "user-1");
  a.queue("customers", "cust-1");
  pair(a, b);
  a.good_pass();
  b.good_pass();
  ASSERT_EQ(b.folder.count("customers"), 1);
  a.folder.exec("DELETE FROM customers WHERE uuid = 'cust-1'");
  a.queue("customers", "cust-1", "delete");
  b.folder.exec("INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, "
                "total_amount, status) VALUES ('inv-b', 'RE-0002', (SELECT id FROM users WHERE uuid = 'user-1'), "
                "(SELECT id FROM customers WHERE uuid = 'cust-1'), 'Kunde', '2024-05-02', 10.0, 'draft')");
  b.queue("invoices", "inv-b");
  std::vector<std::string> last;
  for (int round = 0; round < 3; ++round) {
    last = a.good_pass().errors;
    auto on_b = b.good_pass().errors;
    last.insert(last.end(), on_b.begin(), on_b.end());
  }
  EXPECT_EQ(last, std::vector<std::string>{});
  const std::string invoice_customer =
      "SELECT c.uuid FROM invoices i JOIN customers c ON c.id = i.customer_id WHERE i.uuid = 'inv-b'";
  EXPECT_EQ(text_of(a.folder, invoice_customer), "cust-1");
  EXPECT_EQ(text_of(b.folder, invoice_customer), "cust-1");
  EXPECT_EQ(text_of(a.folder, "SELECT name FROM customers WHERE uuid = 'cust-1'"),
            text_of(b.folder, "SELECT name FROM customers WHERE uuid = 'cust-1'"));
  EXPECT_EQ(a.folder.count("sync_held_changes") + b.folder.count("sync_held_changes"), 0);
}

// The longest header block the program lets through is one the stream
// stores; a byte more is refused.
TEST_F(NatsSync, HeadersUpToTheLimitAreStoredAndLongerOnesRefused) {
  Device a, b;
  pair(a, b);
  for (const std::size_t over : {std::size_t{0}, std::size_t{1}}) {
    const std::string id = "6f1c2a8e-93b4-4d6a-8f0e-2b7c9d1e5a4" + std::to_string(over);
    MessageHeaders headers{{std::string(kItemsHeader), ""}};
    headers[0].second.assign(kMaxHeaderBlockBytes + over - header_block_bytes(headers, id), 'x');
    ASSERT_EQ(header_block_bytes(headers, id), kMaxHeaderBlockBytes + over);
    const SyncMessage m{id, a.device_id(), SyncEntityType::User, "user-1", SyncOperation::Upsert,
                        HLC{1, 0, a.device_id()}, "{}", ""};
    auto sent = a.as([&] { return publish_message(**NATS_CLIENT.read(), a.group(), m, headers); });
    EXPECT_EQ(sent.ok(), over == 0) << (sent.ok() ? "stored" : sent.error());
  }
}

// An invoice of 200 long lines with umlauts: its item list would make
// headers longer than the stream stores, so the invoice goes out without it
// and its items arrive by their own changes.
TEST_F(NatsSync, AnInvoiceWhoseItemListOutgrowsTheHeadersArrivesWithAllItsItems) {
  Device a, b;
  seed(a);
  a.folder.exec("DELETE FROM invoice_items");
  for (int i = 1; i <= 200; ++i) {
    a.folder.exec("INSERT INTO invoice_items (invoice_id, position, description, quantity, unit_price, total, uuid) "
                  "VALUES (1, ?, ?, 1, 2.5, 2.5, ?)",
                  {static_cast<std::int64_t>(i), "Pos " + std::to_string(i) + ": Heizkörper-Montage in Küche, Flur und Bädern – Überstunden am Wochenende, Anfahrt Köln 🔧",
                   "item-" + std::to_string(i)});
  }
  a.queue("users", "user-1");
  a.queue("customers", "cust-1");
  a.queue("invoices", "inv-1");
  for (int i = 1; i <= 200; ++i) a.queue("invoice_items", "item-" + std::to_string(i));
  pair(a, b);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(a.good_pass().errors, std::vector<std::string>{});
    EXPECT_EQ(b.good_pass().errors, std::vector<std::string>{});
  }
  EXPECT_EQ(a.folder.count("sync_outbox"), 0);
  const std::string items =
      "SELECT group_concat(position || ' ' || description, '|') FROM (SELECT position, description FROM invoice_items "
      "WHERE invoice_id = (SELECT id FROM invoices WHERE uuid = 'inv-1') ORDER BY position)";
  EXPECT_EQ(text_of(b.folder, items), text_of(a.folder, items));
  EXPECT_EQ(b.folder.count("invoice_items"), 200);
}

TEST_F(NatsSync, ALockedInvoiceSurvivesAConcurrentOfflineEditWithItsPdf) {
  Device a, b;
  seed(a);
  a.queue_seeded();
  pair(a, b);
  a.good_pass();
  b.good_pass();
  // A issues the invoice; B, offline, edits it.
  a.folder.exec("UPDATE invoices SET locked_at = '2024-06-01T10:00:00.000Z', pdf_data = 'JVBERi0xLjQK' WHERE id = 1");
  a.queue("invoices", "inv-1", "lock");
  edit_items(b, {{"b-1", 5.0}});
  const std::string issued = items_and_total(a.folder);
  SyncResult a1 = a.good_pass();
  SyncResult b1 = b.good_pass();
  SyncResult a2 = a.good_pass();
  EXPECT_GT(a2.conflicts, 0u) << "B's edit loses on A";
  for (const DataFolder* f : {&a.folder, &b.folder}) {
    EXPECT_EQ(items_and_total(*f), issued);
    EXPECT_EQ(text_of(*f, "SELECT locked_at || ' ' || pdf_data FROM invoices WHERE uuid = 'inv-1'"),
              "2024-06-01T10:00:00.000Z JVBERi0xLjQK");
  }
  // A delete of the issued invoice loses too.
  b.queue("invoices", "inv-1", "delete");
  b.good_pass();
  EXPECT_EQ(a.good_pass().conflicts, 1u);
  EXPECT_EQ(a.folder.count("invoices"), 1);
  (void)a1;
  (void)b1;
}

TEST_F(NatsSync, TheSameNumberOnTwoDevicesKeepsBothAndIsReportedUntilRenumbered) {
  Device a, b;
  seed(a);
  a.queue("users", "user-1");
  pair(a, b);
  a.good_pass();
  b.good_pass();
  // B's own invoice takes the number A's invoice has, before it arrives.
  b.folder.exec("INSERT INTO invoices (uuid, invoice_number, user_id, customer_name, invoice_date, total_amount) "
                "VALUES ('inv-b', 'RE-0001', 1, 'x', '2024-01-01', 1.0)");
  a.queue("customers", "cust-1");
  a.queue("invoices", "inv-1");
  a.queue("invoice_items", "item-1");
  a.good_pass();
  const std::string collision = "Failed to apply message: Invoice number RE-0001 is used by two invoices: one on this "
                                "device and inv-1 from device " + a.device_id();
  for (int pass = 0; pass < 2; ++pass) {
    SyncResult r = b.good_pass();
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].substr(0, collision.size()), collision);
    EXPECT_EQ(r.errors[1], "Failed to apply message: Failed to resolve invoice UUID: no invoice has the uuid inv-1");
  }
  EXPECT_EQ(text_of(b.folder, "SELECT group_concat(uuid) FROM invoices"), "inv-b");
  // The user renumbers B's invoice: A's comes in with its item.
  b.folder.exec("UPDATE invoices SET invoice_number = 'RE-0002' WHERE uuid = 'inv-b'");
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 2, 0, {}}));
  EXPECT_EQ(text_of(b.folder, "SELECT group_concat(invoice_number) FROM (SELECT invoice_number FROM invoices ORDER BY 1)"),
            "RE-0001,RE-0002");
}

TEST_F(NatsSync, ACustomerUnderAnotherPasswordIsKeptOutOfTheList) {
  Device a, b;
  seed(a);
  a.queue("users", "user-1");
  a.queue("customers", "cust-1");
  pair(a, b);
  a.good_pass();
  ASSERT_TRUE(crypto::set_encryption_key(kOtherKey));
  SyncResult r = b.good_pass();
  EXPECT_EQ(r.received, 1u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("the devices' passwords differ"), std::string::npos) << r.errors[0];
  EXPECT_EQ(b.folder.count("customers"), 0);
  // Once this device reads it (the same password again), it arrives.
  ASSERT_TRUE(crypto::set_encryption_key(kKey));
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 1, 0, {}}));
}

// A device that speaks only the plain message form: bodies without headers,
// its own ids in the payloads.
TEST_F(NatsSync, APlainSendersReferencesNameTheRowsItSent) {
  Device a, b;
  pair(a, b);
  b.folder.exec("INSERT INTO users (name, uuid) VALUES ('Ben', 'user-b')");
  auto send = [&](const char* kind, const char* table, const char* uuid, std::uint64_t wall, const std::string& payload) {
    SyncMessage m{std::string("plain-") + uuid, "plain-device", *entity_type_from_table(table), uuid,
                  SyncOperation::Upsert, HLC{wall, 0, "plain-device"}, payload, ""};
    auto ack = api("pembrix." + b.group() + "." + table + ".upsert", write_json(m));
    ASSERT_TRUE(ack.contains("seq")) << kind << ack.dump();
  };
  send("user", "users", "user-p", 1000, R"({"id":7,"name":"Pia","uuid":"user-p"})");
  send("customer", "customers", "cust-p", 1001, R"({"created_by":7,"id":3,"name":"","uuid":"cust-p"})");
  send("invoice", "invoices", "inv-p", 1002,
       R"({"customer_id":3,"customer_name":"x","id":9,"invoice_date":"2024-01-01","invoice_number":"RE-P","total_amount":1.0,"user_id":7,"uuid":"inv-p"})");
  send("item", "invoice_items", "item-p", 1003,
       R"({"_invoice_uuid":"inv-p","description":"d","id":4,"invoice_id":9,"position":1,"total":1.0,"unit_price":1.0,"uuid":"item-p"})");
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 4, 0, {}}));
  auto refs = references_by_uuid(b.folder);
  EXPECT_EQ(refs["customers.created_by of cust-p"], "user-p");
  EXPECT_EQ(refs["invoices.user_id of inv-p"], "user-p");
  EXPECT_EQ(refs["invoices.customer_id of inv-p"], "cust-p");
  EXPECT_EQ(refs["invoice_items.invoice_id of item-p"], "inv-p");
}

TEST_F(NatsSync, ABodyThatIsNoChangeIsDroppedForGood) {
  Device a, b;
  pair(a, b);
  auto ack = api("pembrix." + b.group() + ".users.upsert", "not a change");
  ASSERT_TRUE(ack.contains("seq")) << ack.dump();
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
  EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
  auto info = api("$JS.API.CONSUMER.INFO.PEMBRIX_SYNC." + consumer_name(b.group(), b.device_id()), "");
  EXPECT_EQ(info["num_ack_pending"], 0) << info.dump();
}

// A pass's acknowledgements are gathered on a connection of their own and
// written a moment later; a disconnect, or a connect that replaces the
// connection, right after the pass still hands every one to the server, so
// nothing comes again once the consumer's wait for them runs out.
TEST_F(NatsSync, AcknowledgementsReachTheServerWhenTheConnectionEndsRightAfterThePass) {
  const std::pair<const char*, std::function<void(Device&)>> endings[] = {
      {"disconnect", [](Device& d) { EXPECT_TRUE(d.as([] { return sync_disconnect(); })); }},
      {"connect again", [](Device& d) { EXPECT_TRUE(d.connected()); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    Device a, b;
    seed(a);
    a.queue_seeded();
    pair(a, b);
    a.good_pass();
    ApiLink link;  // connected before, so the question follows the ending at once
    ASSERT_EQ(b.good_pass().received, 8u);
    end(b);
    auto info = link.ask("$JS.API.CONSUMER.INFO.PEMBRIX_SYNC." + consumer_name(b.group(), b.device_id()), "");
    EXPECT_EQ(info["num_ack_pending"], 0) << info.dump();
  }
}

// A pass asks the server for its batch before it opens the database; one
// that ends before it reads the batch leaves nothing waiting on the server:
// the next pass receives the change at once, and it is applied once.
TEST_F(NatsSync, APassThatEndsBeforeItsFetchLeavesTheBatchToTheNext) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(Device&)> break_it;  // the folder the failing pass is given
    std::function<void(Device&)> mend;
    const char* error_start;
  };
  const Case cases[] = {
      {"database missing", [](Device& d) { return d.folder.path() / "missing"; }, [](Device&) {},
       "Failed to connect to database: "},
      {"outbox unreadable",
       [](Device& d) {
         d.folder.exec("ALTER TABLE sync_outbox RENAME TO kept_outbox");
         return d.folder.path();
       },
       [](Device& d) { d.folder.exec("ALTER TABLE kept_outbox RENAME TO sync_outbox"); }, "Failed to query outbox: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device a, b;
    seed(a);
    pair(a, b);
    a.queue("users", "user-1");
    ASSERT_EQ(a.good_pass().sent, 1u);

    const std::filesystem::path folder = c.break_it(b);
    auto failed = b.as([&] { return sync_now([&] { return util::Result<std::filesystem::path>(folder); }); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind(c.error_start, 0), 0u) << failed.error();
    c.mend(b);

    EXPECT_EQ(b.good_pass(), (SyncResult{0, 1, 0, {}}));
    EXPECT_EQ(text_of(b.folder, "SELECT name FROM users WHERE uuid = 'user-1'"), "Anna");
    EXPECT_EQ(b.good_pass(), (SyncResult{0, 0, 0, {}}));
  }
}

TEST_F(NatsSync, AConnectionToAnotherServerCountsAsNone) {
  Device a;
  ASSERT_TRUE(a.as([] { return sync_setup_primary(server_->url(), user_pass(), std::nullopt); }));
  ASSERT_TRUE(a.connected());
  ASSERT_TRUE(a.as([] { return sync_setup_primary("nats://127.0.0.1:1", user_pass(), std::nullopt); }));
  auto pass = a.pass();
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), "Not connected to NATS");
}

TEST_F(NatsSync, TheStreamIsCreatedWithTheGivenLimits) {
  Device a;
  ASSERT_TRUE(a.as([] { return sync_setup_primary(server_->url(), user_pass(), std::nullopt); }));
  ASSERT_TRUE(a.connected());
  auto info = api("$JS.API.STREAM.INFO.PEMBRIX_SYNC", "");
  const auto& config = info["config"];
  EXPECT_EQ(config["subjects"], nlohmann::json::array({"pembrix.>"}));
  EXPECT_EQ(config["max_msgs"], 100000);
  EXPECT_EQ(config["max_age"], 2592000000000000ull);
  EXPECT_EQ(config["retention"], "limits");
  EXPECT_EQ(config["discard"], "old");
  EXPECT_EQ(config["storage"], "file");
}

TEST_F(NatsSync, DisconnectAndDisableEmptyTheSlots) {
  Device a;
  ASSERT_TRUE(a.as([] { return sync_setup_primary(server_->url(), user_pass(), std::nullopt); }));
  ASSERT_TRUE(a.connected());
  EXPECT_TRUE(a.as([] { return sync_disconnect(); }));
  EXPECT_EQ(a.pass().error(), "Not connected to NATS");
  ASSERT_TRUE(a.connected());
  std::ofstream(a.folder.path() / "sync-config.enc") << "x";
  auto dir = [&] { return util::Result<std::filesystem::path>(a.folder.path()); };
  EXPECT_TRUE(a.as([&] { return sync_disable(dir); }));
  EXPECT_TRUE(a.as([&] { return sync_disable(dir); }));
  EXPECT_FALSE(std::filesystem::exists(a.folder.path() / "sync-config.enc"));
  auto status = a.as([&] { return sync_status(dir); });
  EXPECT_EQ(*status, (SyncStatusInfo{"disabled", 0, false}));
  EXPECT_EQ(a.pass().error(), "Sync not configured");
}

}  // namespace
}  // namespace devsync
