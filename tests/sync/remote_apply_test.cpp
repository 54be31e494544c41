// The apply decisions for one received change, on a real migrated database:
// the clock rule, a pending local change, references resolved by uuid, locked
// invoices, document items and numbers, unreadable customers, and the
// refusals, each a row of one table. And the stamps a pass makes.
#include <gtest/gtest.h>

#include "crypto/key_slot.h"
#include "sync/held_changes.h"
#include "sync/remote_apply.h"
#include "sync/sync_pass.h"
#include "sync_db_support.h"

namespace devsync {
namespace {

using Kind = ApplyOutcome::Kind;
using testing::DataFolder;

// Builds the received message for a test row. The message id is the fixed "m-1" and the sending
// device the fixed "peer", so "peer" is the name that turns up in expected error texts and in the
// sync_peer_ids rows. The stamp's node id comes separately with hlc, usually "p", and the two must
// not be mixed up.
SyncMessage change(SyncEntityType kind, std::string uuid, SyncOperation op, HLC hlc, std::string payload) {
  // SyncMessage is filled by position, so the arguments follow the order of its fields. Swapping
  // two neighbouring strings would still compile.
  return SyncMessage{"m-1", "peer", kind, std::move(uuid), op, std::move(hlc), std::move(payload), ""};
}

// One row of the decision table: the state to start from, one message, and what must come out. The
// fields are filled by position in the table, so a new field belongs at the end with a default, or
// each row has to change.
struct ApplyCase {
  // Becomes the last part of the gtest name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Runs after the sync tables exist, so it may also fill sync_metadata, sync_outbox or
  // sync_peer_ids. Several statements are joined by semicolons.
  std::string setup;  // SQL run on the seeded database first
  SyncMessage message;
  // In the table, Skipped stands for an equal stamp. Lost covers an older stamp, a pending local
  // change and a locked invoice. NotYet covers a missing reference, a used invoice number and an
  // unreadable customer. Failed is for payloads, columns or references that cannot be applied as
  // sent.
  Kind kind;
  // Only this many leading characters are compared, so parser messages may follow the prefix. An
  // empty prefix matches every text, which means such a row checks the kind alone.
  std::string error;  // prefix of the error text
  std::string check;  // a query whose single text answer must be `expected`
  // Written the way the test turns the answer into text: integers in decimal, and a database NULL
  // as the word NULL.
  std::string expected;
  // Left empty, the message looks like one from a sender that names no uuids for its references.
  MessageHeaders headers = {};
};

// Returns the clock records of one entity as "wall/node", for example "1001/p". A list is used so
// that no record, one record and a doubled record compare as different. The logical counter is not
// part of the text, so a wrong counter would not show here.
std::vector<std::string> records_of(const DataFolder& f, const std::string& uuid) {
  std::vector<std::string> out;
  for (const auto& r : f.query("SELECT hlc_wall_time || '/' || hlc_node_id FROM sync_metadata WHERE entity_uuid = ?", {uuid})) {
    // Joining with a NULL gives NULL in SQLite, so a record with no node id would make std::get
    // throw instead of yielding a text.
    out.push_back(std::get<std::string>(r.values[0]));
  }
  return out;
}

class ApplyDecision : public ::testing::TestWithParam<ApplyCase> {};

// Runs one row: seed, create the sync tables, run the setup, apply the message once, then compare
// the outcome, the queried value and the clock record. The last comparison holds for every row, so
// a refusal that still touched sync_metadata for this uuid's wall time or node fails even where
// the row's own query sees nothing.
TEST_P(ApplyDecision, Decides) {
  const auto& c = GetParam();
  // A data key in the slot, so customer fields that are no envelope under it
  // read as written under another password.
  ASSERT_TRUE(crypto::set_encryption_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
  DataFolder f;
  f.seed();
  auto conn = f.open();
  SyncDatabase db(conn);
  // Has to come before the setup, because some rows insert into sync_peer_ids and the other sync
  // tables.
  ASSERT_TRUE(ensure_host_sync_tables(db));
  if (!c.setup.empty()) f.exec(c.setup);
  // Taken after the setup, so a record the row inserted itself counts as the state that a refused
  // change must leave alone.
  const auto before = records_of(f, c.message.entity_uuid);
  // This second is 2024-05-01T12:00:00 UTC, the updated_at that the row
  // newer_stamp_keeps_the_records_first_time expects.
  FixedClock clock(testing::at_unix_seconds(1714564800));
  ApplyOutcome out = apply_remote_change(db, c.message, clock, c.headers);
  // The key is dropped before the checks, because a failing ASSERT returns from the test body and
  // would skip anything placed after it.
  crypto::lock_vault();
  EXPECT_EQ(out.kind, c.kind) << out.error;
  // If the real error is shorter than the expected prefix, substr returns all of it and the
  // comparison fails as it should.
  EXPECT_EQ(out.error.substr(0, c.error.size()), c.error) << out.error;
  if (!c.check.empty()) {
    auto rows = f.query(c.check);
    // A fatal check, since rows[0] is read next. Queries that join or count give one row even over
    // an empty set, whereas a plain SELECT of a missing row ends the test here.
    ASSERT_EQ(rows.size(), 1u) << c.check;
    // Turns the answer into text by its stored type. A type not listed comes out as "?", so a
    // check on a real value has to join it to text in SQL first, as the queries on total_amount
    // do, where SQLite writes 119.0.
    std::string got = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) return v;
          else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
          else if constexpr (std::is_same_v<T, std::nullptr_t>) return "NULL";
          else return "?";
        },
        rows[0].values[0]);
    EXPECT_EQ(got, c.expected) << c.check;
  }
  // An applied change leaves its stamp as the entity's clock record; any
  // other outcome leaves the record as it was.
  if (c.kind == Kind::Applied) {
    // Exactly one record must exist, carrying the sender's stamp and not one made on this device.
    // A message stamped {1001, 0, "p"} over a record from node m must leave "1001/p". Deletes and
    // locks are held to the same rule, even when no row was there to change.
    EXPECT_EQ(records_of(f, c.message.entity_uuid),
              std::vector<std::string>{std::to_string(c.message.hlc.wall_time) + "/" + c.message.hlc.node_id});
  } else {
    // Where there was no record before, both lists are empty, so a refused change may not create
    // one either.
    EXPECT_EQ(records_of(f, c.message.entity_uuid), before);
  }
}

// A clock record of 1000/0/m for prod-1. The clock rows place their stamps around it: 1001 or
// counter 1 is greater, while 999 or node "a" is smaller. Both times are the text 'x', so a
// rewritten created_at would be noticed.
const std::string kRecord =
    "INSERT INTO sync_metadata (entity_uuid, entity_type, hlc_wall_time, hlc_logical, hlc_node_id, checksum, "
    "is_synced, created_at, updated_at) VALUES ('prod-1', 'products', 1000, 0, 'm', '', 1, 'x', 'x')";
// Carries the sender's id 7 while the seeded product has id 1, so a test can tell whether the
// local id survived the upsert.
const std::string kProduct = R"({"id":7,"name":"Neu","unit_price":90.0,"uuid":"prod-1"})";
// Shows whether the payload was written: "Stunde" is the seeded name and "Neu" the one kProduct
// brings.
const std::string kName = "SELECT name FROM products WHERE uuid = 'prod-1'";
// Names only the user. Rows whose payload has a user_id but no customer_id use it, so that the
// user resolves by uuid without an entry in sync_peer_ids.
const MessageHeaders kUser{{"Pembrix-References", R"({"user_id":"user-1"})"}};
// A second customer, so the sender's id 1 and this device's id of cust-2 differ.
const std::string kSecondCustomer =
    "INSERT INTO customers (id, name, created_by, uuid) VALUES (5, '', 1, 'cust-2')";
// All the ids are the sender's. Id 1 already belongs to the seeded inv-1 here, so an invoice
// applied as inv-9 has to get another id. Customer 1 names a local row only through the headers or
// sync_peer_ids, never by its number.
const std::string kNewInvoice =
    R"({"customer_id":1,"customer_name":"x","id":1,"invoice_date":"2024-01-01","invoice_number":"RE-9","total_amount":1.0,"user_id":1})";
// Locks every invoice of the seeded database and clears the PDF, so that a later lock can be seen
// to fill it. With this setup an upsert that sends locked_at as null loses. One that brings the
// lock time, status "paid" and total 5.0 is applied, yet the total stays at 119.0.
const std::string kLocked = "UPDATE invoices SET locked_at = '2024-05-02T00:00:00.000Z', pdf_data = NULL";
// Gives the uuids themselves and not a number, for example "item-1,item-2". The inner query sorts
// first, as group_concat alone promises no order.
const std::string kItemCount = "SELECT group_concat(uuid) FROM (SELECT uuid FROM invoice_items ORDER BY uuid)";
// The invoice as issued: its row with lock time and PDF, and one item.
const std::string kLockRow =
    R"({"customer_id":1,"customer_name":"Kunde GmbH","id":1,"invoice_date":"2024-05-01","invoice_number":"RE-0001",)"
    R"("locked_at":"2024-05-02T00:00:00.000Z","pdf_data":"JVBERi0=","status":"sent","total_amount":60.0,"user_id":1,"uuid":"inv-1"})";
// Names the references of the invoice and lists its items, each with references of its own. The
// single item costs 1.5 times 40.0, which is the 60.0 in kLockRow. The seeded invoice has item-1
// and item-2, so after a change with these headers is applied, item-2 must be gone.
const MessageHeaders kLockHeaders{
    {"Pembrix-References", R"({"customer_id":"cust-1","user_id":"user-1"})"},
    {"Pembrix-Items",
     R"([{"row":{"description":"Beratung","id":1,"invoice_id":1,"position":1,"quantity":1.5,"total":60.0,"unit_price":40.0,"uuid":"item-1"},"references":{"invoice_id":"inv-1"}}])"}};

// Stamps compare by wall time, then counter, then node text. Against 1000/0/m, the stamp 999/9/p
// loses although its counter is greater, 1000/1/p wins on the counter, and 1000/0/a loses on the
// node. With equal beginnings the longer node is greater, so "pp" beats "p". A change waiting in
// the outbox holds against any of this: the pending local stamp is 1, the incoming one 9999999,
// and the local row still stays. Rows without a record in sync_metadata can use stamp 1 and are
// decided by the other rules alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyDecision,
    ::testing::Values(
        // The clock rule: only a strictly greater stamp wins.
        ApplyCase{"no_record_applies", "", change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1, 0, "p"}, kProduct),
                  Kind::Applied, "", kName, "Neu"},
        ApplyCase{"newer_wall_time_applies", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1001, 0, "p"}, kProduct), Kind::Applied, "",
                  "SELECT id FROM products WHERE uuid = 'prod-1'", "1"},
        ApplyCase{"equal_stamp_skipped", kRecord + "; UPDATE sync_metadata SET hlc_node_id = 'p'",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 0, "p"}, kProduct), Kind::Skipped, "",
                  kName, "Stunde"},
        ApplyCase{"older_wall_time_skipped", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {999, 9, "p"}, kProduct), Kind::Lost, "", kName,
                  "Stunde"},
        ApplyCase{"newer_stamp_keeps_the_records_first_time", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1001, 0, "p"}, kProduct), Kind::Applied, "",
                  "SELECT created_at || ' ' || updated_at || ' ' || is_synced FROM sync_metadata WHERE entity_uuid = 'prod-1'",
                  "x 2024-05-01T12:00:00+00:00 1"},
        ApplyCase{"greater_counter_applies", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 1, "p"}, kProduct), Kind::Applied, "",
                  kName, "Neu"},
        ApplyCase{"smaller_node_skipped", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 0, "a"}, kProduct), Kind::Lost, "",
                  kName, "Stunde"},
        ApplyCase{"longer_node_wins", kRecord + "; UPDATE sync_metadata SET hlc_node_id = 'p'",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 0, "pp"}, kProduct), Kind::Applied, "",
                  kName, "Neu"},
        // A local change still waiting in the outbox is not overwritten.
        ApplyCase{"pending_local_change_kept",
                  "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
                  "hlc_logical, created_at) VALUES ('l-1', 'prod-1', 'products', 'upsert', '{}', 1, 0, 'x')",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {9999999, 0, "p"}, kProduct), Kind::Lost,
                  "", kName, "Stunde"},
        // Items find their document by its uuid, or wait for it.
        ApplyCase{"item_joins_local_invoice", "UPDATE invoice_items SET invoice_id = 1",
                  change(SyncEntityType::InvoiceItem, "item-9", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"_invoice_uuid":"inv-1","description":"d","id":3,"invoice_id":77,"position":3,"total":1.0,"unit_price":1.0,"appointment_id":null})"),
                  Kind::Applied, "", "SELECT invoice_id FROM invoice_items WHERE uuid = 'item-9'", "1"},
        ApplyCase{"item_before_its_invoice_waits", "",
                  change(SyncEntityType::InvoiceItem, "item-9", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"_invoice_uuid":"inv-later","description":"d","invoice_id":1,"position":3,"total":1.0,"unit_price":1.0})"),
                  Kind::NotYet, "Failed to resolve invoice UUID: no invoice has the uuid inv-later",
                  "SELECT COUNT(*) FROM invoice_items WHERE uuid = 'item-9'", "0"},
        ApplyCase{"item_without_document_uuid_refused", "",
                  change(SyncEntityType::QuoteItem, "qitem-9", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"description":"d","quote_id":1,"position":3,"total":1.0,"unit_price":1.0})"),
                  Kind::Failed, "Failed to resolve quote UUID: ", "SELECT COUNT(*) FROM quote_items WHERE uuid = 'qitem-9'", "0"},
        // Payloads and names that never apply.
        ApplyCase{"payload_array", "", change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1, 0, "p"}, "[1]"),
                  Kind::Failed, "Payload is not an object", kName, "Stunde"},
        ApplyCase{"payload_not_json", "", change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1, 0, "p"}, "{"),
                  Kind::Failed, "Failed to parse payload: ", kName, "Stunde"},
        ApplyCase{"hyphen_in_column", "",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1, 0, "p"}, R"({"name":"x","unit-price":1})"),
                  Kind::Failed, "Invalid column name: unit-price", kName, "Stunde"},
        ApplyCase{"column_the_table_lacks", "",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1, 0, "p"}, R"({"colour":"red","name":"x"})"),
                  Kind::Failed, "Invalid column name: colour", kName, "Stunde"},
        ApplyCase{"new_invoice_with_used_number", "",
                  change(SyncEntityType::Invoice, "inv-2", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"customer_name":"x","invoice_date":"2024-01-01","invoice_number":"RE-0001","total_amount":1.0,"user_id":1})"),
                  Kind::NotYet, "Invoice number RE-0001 is used by two invoices: one on this device and inv-2 from device peer",
                  "SELECT COUNT(*) FROM invoice_items WHERE invoice_id = 1", "2", kUser},
        // Upserts keep ids; nulls and booleans bind as NULL, 1 and 0.
        ApplyCase{"upsert_keeps_local_id_and_items", "",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"id":50,"status":"paid","notes":null,"is_deleted":false})"),
                  Kind::Applied, "", "SELECT COUNT(*) FROM invoice_items WHERE invoice_id = 1", "2"},
        ApplyCase{"payload_without_uuid_gets_the_entity_uuid", "",
                  change(SyncEntityType::Product, "prod-9", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"created_at":"x","name":"Neu","updated_at":"x","user_id":1,"unit":true})"),
                  Kind::Applied, "", "SELECT unit FROM products WHERE uuid = 'prod-9'", "1", kUser},
        // Deletes and locks.
        ApplyCase{"delete_of_missing_entity_counts", "",
                  change(SyncEntityType::Customer, "cust-none", SyncOperation::Delete, {1, 0, "p"}, R"({"uuid":"cust-none"})"),
                  Kind::Applied, "", "SELECT COUNT(*) FROM customers", "1"},
        ApplyCase{"lock_sets_lock_time", "",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Lock, {1, 0, "p"}, R"({"locked_at":"2024-05-02T00:00:00.000Z"})"),
                  Kind::Applied, "", "SELECT locked_at FROM invoices WHERE uuid = 'inv-1'", "2024-05-02T00:00:00.000Z"},
        ApplyCase{"lock_keeps_earlier_lock", "UPDATE invoices SET locked_at = 'first'",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Lock, {1, 0, "p"}, R"({"locked_at":"second"})"),
                  Kind::Applied, "", "SELECT locked_at FROM invoices WHERE uuid = 'inv-1'", "first"},
        ApplyCase{"lock_of_a_product_only_records", "",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Lock, {1, 0, "p"}, R"({"locked_at":"x"})"),
                  Kind::Applied, "", kName, "Stunde"},
        // References name this device's row with the uuid the sender gave.
        ApplyCase{"reference_by_uuid_names_the_local_row", kSecondCustomer,
                  change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {1, 0, "p"}, kNewInvoice), Kind::Applied,
                  "", "SELECT customer_id FROM invoices WHERE uuid = 'inv-9'", "5",
                  {{"Pembrix-References", R"({"customer_id":"cust-2","user_id":"user-1"})"}}},
        ApplyCase{"reference_not_here_yet_waits", "",
                  change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {1, 0, "p"}, kNewInvoice), Kind::NotYet,
                  "Failed to resolve customer UUID: no customer has the uuid cust-later",
                  "SELECT COUNT(*) FROM invoices WHERE uuid = 'inv-9'", "0",
                  {{"Pembrix-References", R"({"customer_id":"cust-later","user_id":"user-1"})"}}},
        ApplyCase{"reference_the_sender_cannot_name_is_not_written", "",
                  change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {1, 0, "p"}, kNewInvoice), Kind::Failed,
                  "Failed to resolve customer UUID: the sending device cannot name its customer 1",
                  "SELECT COUNT(*) FROM invoices WHERE uuid = 'inv-9'", "0",
                  {{"Pembrix-References", R"({"customer_id":null,"user_id":"user-1"})"}}},
        // A sender that names no uuids: its ids are known from its own rows.
        ApplyCase{"plain_sender_id_known_from_its_rows",
                  kSecondCustomer + "; INSERT INTO sync_peer_ids VALUES ('peer', 'customers', 1, 'cust-2'), "
                                    "('peer', 'users', 1, 'user-1')",
                  change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {1, 0, "p"}, kNewInvoice), Kind::Applied,
                  "", "SELECT customer_id FROM invoices WHERE uuid = 'inv-9'", "5"},
        ApplyCase{"plain_sender_unknown_id_waits", "INSERT INTO sync_peer_ids VALUES ('peer', 'users', 1, 'user-1')",
                  change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {1, 0, "p"}, kNewInvoice), Kind::NotYet,
                  "Failed to resolve customer UUID: device peer has not sent its customer 1",
                  "SELECT COUNT(*) FROM invoices WHERE uuid = 'inv-9'", "0"},
        ApplyCase{"plain_sender_teaches_its_row_id", "",
                  change(SyncEntityType::User, "user-9", SyncOperation::Upsert, {1, 0, "p"}, R"({"id":4,"name":"Bo","uuid":"user-9"})"),
                  Kind::Applied, "", "SELECT entity_uuid FROM sync_peer_ids WHERE device_id = 'peer' AND peer_id = 4", "user-9"},
        // Customer fields this device cannot read are not written.
        ApplyCase{"customer_under_another_password_waits", "",
                  change(SyncEntityType::Customer, "cust-9", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"created_by":1,"name":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","uuid":"cust-9"})"),
                  Kind::NotYet, "Cannot read customer cust-9: its fields are encrypted under another password, the devices' passwords differ",
                  "SELECT COUNT(*) FROM customers WHERE uuid = 'cust-9'", "0", kUser},
        // A locked invoice changes only by a lock.
        ApplyCase{"upsert_of_a_locked_invoice_loses", kLocked,
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"locked_at":null,"notes":"edited","total_amount":999.0})"),
                  Kind::Lost, "", "SELECT total_amount || ' ' || locked_at FROM invoices", "119.0 2024-05-02T00:00:00.000Z"},
        ApplyCase{"delete_of_a_locked_invoice_loses", kLocked,
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Delete, {1, 0, "p"}, R"({"id":1,"uuid":"inv-1"})"),
                  Kind::Lost, "", "SELECT COUNT(*) FROM invoices", "1"},
        // The appointment it billed is freed, as the interface's own delete frees it.
        ApplyCase{"delete_of_an_invoice_frees_its_appointments",
                  "INSERT INTO appointments (id, customer_id, user_id, title, start_time, end_time, invoice_id, uuid) "
                  "VALUES (1, 1, 1, 'Termin', 'x', 'x', 1, 'appt-1')",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Delete, {1, 0, "p"}, R"({"id":1,"uuid":"inv-1"})"),
                  Kind::Applied, "",
                  "SELECT (SELECT COUNT(*) FROM invoices) || ' ' || (SELECT COUNT(*) FROM appointments WHERE invoice_id IS NULL)",
                  "0 1"},
        ApplyCase{"item_of_a_locked_invoice_loses", kLocked,
                  change(SyncEntityType::InvoiceItem, "item-1", SyncOperation::Delete, {1, 0, "p"}, R"({"uuid":"item-1"})"),
                  Kind::Lost, "", kItemCount, "item-1,item-2"},
        ApplyCase{"locked_invoice_still_takes_its_status", kLocked,
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"locked_at":"2024-05-02T00:00:00.000Z","notes":"x","paid_at":"2024-06-01","status":"paid","total_amount":5.0})"),
                  Kind::Applied, "", "SELECT status || ' ' || paid_at || ' ' || total_amount FROM invoices", "paid 2024-06-01 119.0"},
        // A lock carries the issued invoice: its row, PDF and items, over an
        // unlocked edit made here and whatever the stamps.
        ApplyCase{"lock_brings_row_pdf_and_items",
                  "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
                  "hlc_logical, created_at) VALUES ('l-1', 'inv-1', 'invoices', 'upsert', '{}', 1, 0, 'x')",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Lock, {1, 0, "p"}, kLockRow), Kind::Applied, "",
                  "SELECT total_amount || ' ' || locked_at || ' ' || pdf_data || ' ' || (SELECT group_concat(uuid) FROM "
                  "invoice_items) FROM invoices",
                  "60.0 2024-05-02T00:00:00.000Z JVBERi0= item-1", kLockHeaders},
        ApplyCase{"lock_of_a_locked_invoice_takes_the_missing_pdf", kLocked,
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Lock, {1, 0, "p"}, kLockRow), Kind::Applied, "",
                  "SELECT pdf_data || ' ' || total_amount FROM invoices", "JVBERi0= 119.0", kLockHeaders},
        ApplyCase{"lock_before_its_invoice_writes_it", "DELETE FROM invoices",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Lock, {1, 0, "p"}, kLockRow), Kind::Applied, "",
                  "SELECT invoice_number || ' ' || locked_at FROM invoices", "RE-0001 2024-05-02T00:00:00.000Z", kLockHeaders},
        // An upsert with its item list leaves the document with those items.
        ApplyCase{"document_items_are_the_listed_ones", "",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"id":1,"total_amount":60.0,"uuid":"inv-1"})"),
                  Kind::Applied, "", kItemCount, "item-1", kLockHeaders},
        ApplyCase{"item_of_an_older_edit_loses",
                  "INSERT INTO sync_metadata (entity_uuid, entity_type, hlc_wall_time, hlc_logical, hlc_node_id, checksum, "
                  "is_synced, created_at, updated_at) VALUES ('inv-1', 'invoices', 1000, 0, 'm', '', 1, 'x', 'x')",
                  change(SyncEntityType::InvoiceItem, "item-9", SyncOperation::Upsert, {999, 0, "p"},
                         R"({"_invoice_uuid":"inv-1","description":"d","invoice_id":1,"position":3,"total":1.0,"unit_price":1.0})"),
                  Kind::Lost, "", kItemCount, "item-1,item-2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A payload that is one flat object is read without a JSON tree; the same
// object in a text that only the full JSON reader takes (its first key
// written with an escape) must write the very same rows, or fail the same.
struct PayloadCase {
  // Used as the gtest name suffix, under the same limits as in ApplyCase.
  const char* name;
  // Runs before the sync tables are ensured, unlike the setup of ApplyCase, so it should rely only
  // on the tables that seeding leaves.
  std::string setup;
  SyncEntityType kind;
  std::string uuid;
  SyncOperation operation;
  // Must start with a brace, a quote and an ASCII letter with no space between, because
  // with_escaped_first_key rewrites the character at index 2.
  std::string payload;  // flat
  // The only table dumped, so it has to be the one where a difference would show. The lock with
  // the issued row names invoice_items, since its items arrive in a header and not in the payload.
  std::string table;    // whose rows are compared
  MessageHeaders headers = {};
};

std::string with_escaped_first_key(const std::string& flat) {
  // The escape takes six characters and the terminating zero, so eight bytes are enough.
  char escape[8];
  // The cast keeps a byte above 127 from being widened as a negative number, which would print
  // eight hex digits and be cut off by the buffer.
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(flat.at(2)));
  return flat.substr(0, 2) + escape + flat.substr(3);
}

class FlatPayload : public ::testing::TestWithParam<PayloadCase> {};

// Applies the same change three times, each on a database of its own, and compares the results
// with one another and not with a fixed expectation. A case that is refused counts as passed when
// all three readings refuse it alike and leave the same rows.
TEST_P(FlatPayload, WritesAsTheFullReadingDoes) {
  const auto& c = GetParam();
  // The flat text as the pass applies it (read ahead on the fetching
  // thread) and as read when applied, and the text only the full reader takes.
  std::vector<std::pair<ApplyOutcome, std::string>> results;
  // The pairs must all deduce to the same type, a string and a bool, or the braced list does not
  // compile. The read-ahead result comes first and is the one the others are measured against.
  for (const auto& [payload, read_ahead] : {std::pair{c.payload, true}, std::pair{c.payload, false},
                                            std::pair{with_escaped_first_key(c.payload), false}}) {
    // A fresh folder for each reading. On a shared one the second reading would meet the stamp
    // left by the first and be skipped as equal.
    DataFolder f;
    f.seed();
    if (!c.setup.empty()) f.exec(c.setup);
    auto conn = f.open();
    SyncDatabase db(conn);
    ASSERT_TRUE(ensure_host_sync_tables(db));
    // The same instant for each reading, so times taken from this clock cannot make the dumps
    // differ.
    FixedClock clock(testing::at_unix_seconds(1714564800));
    const SyncMessage message = change(c.kind, c.uuid, c.operation, {1, 0, "p"}, payload);
    // Built in all three rounds but handed over only in the first. It is passed by address, so it
    // has to stay alive until apply_remote_change returns.
    const ReadAhead ahead = ReadAhead::of(message, c.headers);
    ApplyOutcome out = apply_remote_change(db, message, clock, c.headers, read_ahead ? &ahead : nullptr);
    // The dump is taken after a refusal too, so a reading that wrote part of a row before failing
    // would stand out.
    results.emplace_back(out, f.dump(c.table));
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[0].first, results[i].first) << results[0].first.error << " | " << results[i].first.error;
    EXPECT_EQ(results[0].second, results[i].second);
  }
}

// Values are chosen where two readers could drift apart: -0, 1e2, an integer in a price column, a
// boolean in a reference column, text outside ASCII. In the case with a doubled key, only the
// first "name" is escaped, so both spellings must count as one key for "last" to win. The refused
// cases check that the readings also agree on the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, FlatPayload,
    ::testing::Values(
        // Every kind of value, into columns of every affinity.
        PayloadCase{"values_of_every_kind", "", SyncEntityType::Product, "prod-9", SyncOperation::Upsert,
                    R"({"created_at":"c","description":null,"id":3,"is_deleted":true,"name":"Ähre ✓","tax_rate":-0,)"
                    R"("unit":1e2,"unit_price":12,"updated_at":"u","user_id":1,"uuid":"prod-9"})",
                    "products", kUser},
        PayloadCase{"reals_and_negative_numbers", "", SyncEntityType::Product, "prod-1", SyncOperation::Upsert,
                    R"({"description":0.1,"name":-0,"tax_rate":0.1,"unit":-7,"unit_price":123456789.125,"user_id":1})", "products", kUser},
        PayloadCase{"a_key_given_twice_keeps_its_last_value", "", SyncEntityType::Product, "prod-1",
                    SyncOperation::Upsert, R"({"name":"first","unit_price":1,"name":"last"})", "products"},
        PayloadCase{"keys_in_any_order", "", SyncEntityType::Product, "prod-1", SyncOperation::Upsert,
                    R"({"unit_price":3.5,"name":"z","is_deleted":false})", "products"},
        PayloadCase{"references_by_uuid", kSecondCustomer, SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert,
                    R"({"customer_id":1,"customer_name":"x","id":1,"invoice_date":"2024-01-01","invoice_number":"RE-9",)"
                    R"("total_amount":1.0,"user_id":1})",
                    "invoices", {{"Pembrix-References", R"({"customer_id":"cust-2","user_id":"user-1"})"}}},
        PayloadCase{"a_boolean_in_a_reference_column", "", SyncEntityType::Product, "prod-1", SyncOperation::Upsert,
                    R"({"name":"b","user_id":true})", "products", kUser},
        PayloadCase{"a_reference_that_does_not_resolve", "", SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert,
                    kNewInvoice, "invoices", {{"Pembrix-References", R"({"customer_id":"cust-7","user_id":"user-1"})"}}},
        PayloadCase{"a_taken_number", "", SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert,
                    R"({"customer_name":"x","invoice_date":"2024-01-01","invoice_number":"RE-0001","total_amount":1.0,)"
                    R"("user_id":1})",
                    "invoices", kUser},
        PayloadCase{"an_unknown_column", "", SyncEntityType::Product, "prod-1", SyncOperation::Upsert,
                    R"({"colour":"red","name":"x"})", "products"},
        PayloadCase{"a_column_name_with_a_hyphen", "", SyncEntityType::Product, "prod-1", SyncOperation::Upsert,
                    R"({"name":"x","unit-price":1})", "products"},
        PayloadCase{"a_locked_invoice_takes_its_status", kLocked, SyncEntityType::Invoice, "inv-1", SyncOperation::Upsert,
                    R"({"locked_at":"2024-05-02T00:00:00.000Z","paid_at":"2024-06-01","status":"paid","total_amount":5.0})",
                    "invoices"},
        PayloadCase{"a_lock_with_its_pdf", "", SyncEntityType::Invoice, "inv-1", SyncOperation::Lock,
                    R"({"locked_at":"2024-05-02T00:00:00.000Z","pdf_data":"JVBERi0="})", "invoices"},
        PayloadCase{"a_lock_with_the_issued_row", "", SyncEntityType::Invoice, "inv-1", SyncOperation::Lock, kLockRow,
                    "invoice_items", kLockHeaders}),
    [](const auto& info) { return std::string(info.param.name); });

// One pass's database on a seeded data folder, as a sync pass opens it.
class OnePass : public ::testing::Test {
 protected:
  // gtest does not run the test body after a fatal failure in SetUp, so the tests can count on the
  // sync tables being there.
  void SetUp() override { ASSERT_TRUE(ensure_host_sync_tables(db)); }
  // Seeds before opening, in one call that a member initializer can use. The member named db does
  // not get in the way of db::Connection, because a name before :: is looked up only among
  // namespaces and types.
  static db::Connection seeded(DataFolder& folder) {
    folder.seed();
    return folder.open();
  }

  // Members are built in the order they are declared: the folder, then the connection opened in
  // it, then the database object on that connection. Moving one of them up would use a member that
  // is not built yet. They are destroyed in reverse, so the folder goes last.
  DataFolder f;
  db::Connection conn = seeded(f);
  SyncDatabase db{conn};
  FixedClock clock{testing::at_unix_seconds(1714564800)};
};

// Several changes of one table through one pass's database, with other
// members from one change to the next, each written as it came.
TEST_F(OnePass, WritesRowsOfOneTableWithOtherMembersEachAsItCame) {
  // One change to a product, and the outcome it must have.
  struct Step {
    std::string uuid, payload;
    Kind kind;
    // Empty for the applied steps, and here that means the error text must really be empty.
    std::string error = {};
  };
  // The order matters. Two products are created, two changes with an unknown last member are
  // refused, then the first two products are updated with fewer members. A column list or check
  // carried over from an earlier step would put a value in the wrong column or let zz-bad through
  // because the member count matches. The updates at the end also show that a refusal does not
  // stop later changes on the same database object.
  const Step steps[] = {
      {"prod-a", R"({"created_at":"c","name":"a","unit_price":1,"updated_at":"u","user_id":1,"uuid":"prod-a"})",
       Kind::Applied},
      {"prod-b", R"({"created_at":"c","name":"b","unit_price":2,"updated_at":"u","user_id":1})", Kind::Applied},
      // As many members as the first, the last of them no column.
      {"prod-c", R"({"created_at":"c","name":"c","unit_price":3,"updated_at":"u","user_id":1,"zz-bad":1})",
       Kind::Failed, "Invalid column name: zz-bad"},
      {"prod-d", R"({"created_at":"c","name":"d","unit_price":4,"updated_at":"u","user_id":1,"zz_other":1})",
       Kind::Failed, "Invalid column name: zz_other"},
      {"prod-a", R"({"name":"a2","unit_price":5,"user_id":1,"uuid":"prod-a"})", Kind::Applied},
      {"prod-b", R"({"name":"b2"})", Kind::Applied},
      {"prod-b", R"({"unit_price":6})", Kind::Applied},
  };
  // Rises with every step, as only a strictly greater stamp wins. prod-a is written at 1 and 5,
  // prod-b at 2, 6 and 7; with a constant stamp the later updates would be skipped.
  std::uint64_t wall = 1;
  for (const auto& step : steps) {
    const SyncMessage message = change(SyncEntityType::Product, step.uuid, SyncOperation::Upsert, {wall++, 0, "p"},
                                       step.payload);
    // The headers name a user on every step, including those whose payload has no user_id, and
    // such a step must still be applied.
    ApplyOutcome out = apply_remote_change(db, message, clock, kUser);
    EXPECT_EQ(out.kind, step.kind) << step.payload << ": " << out.error;
    // Compares the whole text, where ApplyDecision compares only a prefix.
    EXPECT_EQ(out.error, step.error) << step.payload;
  }
  // The underscore in LIKE stands for exactly one character, so this takes in the seeded prod-1 as
  // well as prod-a to prod-d.
  auto rows = f.query("SELECT group_concat(uuid || '=' || name || '/' || unit_price, ' ') FROM "
                      "(SELECT * FROM products WHERE uuid LIKE 'prod-_' ORDER BY uuid)");
  ASSERT_EQ(rows.size(), 1u);
  // prod-b got its name at step six and its price at step seven, so each partial payload must have
  // kept the column it did not mention. prod-c and prod-d are absent because they were refused,
  // and prod-1 is unchanged. The prices were sent as the integers 5 and 6 and come back as reals.
  EXPECT_EQ(std::get<std::string>(rows[0].values[0]), "prod-1=Stunde/80.0 prod-a=a2/5.0 prod-b=b2/6.0");
}

// A new invoice takes the items listed with it; a later state of it with
// fewer items leaves only those.
TEST_F(OnePass, ANewInvoiceTakesItsListedItemsAndALaterListDropsTheRest) {
  // Builds one entry of the item list. The row says invoice 4, which is not even the id in
  // kNewInvoice, so only the reference to inv-9 can lead the item to its document. The sender's
  // item id is the position plus 10, for example 11 for position 1.
  auto item = [](const char* uuid, int position) {
    return std::string(R"({"row":{"description":"d","id":)") + std::to_string(position + 10) +
           R"(,"invoice_id":4,"position":)" + std::to_string(position) +
           R"(,"quantity":1,"total":1.0,"unit_price":1.0,"uuid":")" + uuid + R"("},"references":{"invoice_id":"inv-9"}})";
  };
  const std::string refs = R"({"customer_id":"cust-1","user_id":"user-1"})";
  // Both lists have the shape of a JSON array in one header: item-9a at position 1 and item-9b at
  // position 2.
  const MessageHeaders two{{"Pembrix-References", refs},
                           {"Pembrix-Items", "[" + item("item-9a", 1) + "," + item("item-9b", 2) + "]"}};
  // Here item-9b moves to position 1 and so carries id 11, which item-9a had in the first list.
  // Items matched by the sender's id instead of the uuid would end up mixed.
  const MessageHeaders one{{"Pembrix-References", refs}, {"Pembrix-Items", "[" + item("item-9b", 1) + "]"}};
  const SyncMessage first = change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {1, 0, "p"}, kNewInvoice);
  EXPECT_EQ(apply_remote_change(db, first, clock, two).kind, Kind::Applied);
  // Finds the invoice by uuid, since its local id is given on insert and is not the sender's 1.
  const std::string items_of_inv9 =
      "SELECT group_concat(uuid || '@' || position, ' ') FROM (SELECT i.uuid, i.position FROM invoice_items i JOIN "
      "invoices d ON d.id = i.invoice_id WHERE d.uuid = 'inv-9' ORDER BY i.uuid)";
  auto rows = f.query(items_of_inv9);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0].values[0]), "item-9a@1 item-9b@2");
  // The payload is the same as before and only the item header differs, so the change in items
  // comes from the list alone. Stamp 2 is needed to pass the clock rule after stamp 1.
  const SyncMessage later = change(SyncEntityType::Invoice, "inv-9", SyncOperation::Upsert, {2, 0, "p"}, kNewInvoice);
  EXPECT_EQ(apply_remote_change(db, later, clock, one).kind, Kind::Applied);
  rows = f.query(items_of_inv9);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0].values[0]), "item-9b@1");
  // The two items seeded for inv-1 plus item-9b. Dropping items that are not listed must stay
  // within the one document.
  EXPECT_EQ(f.count("invoice_items"), 3);
}

// Checks the stamps given to local changes: they take the clock's milliseconds, count up when the
// clock has not moved, and go above a recorded stamp handed in.
TEST(PassClock, StampsRiseWithinOneMillisecondAndAboveTheRecordedOne) {
  FixedClock clock(testing::at_unix_seconds(1714564800));
  PassClock stamps("dev", clock);
  HLC first = stamps.next();
  HLC second = stamps.next();
  EXPECT_EQ(first, (HLC{1714564800000, 0, "dev"}));
  // The clock stands still between the two calls, so only the counter can make the second stamp
  // greater.
  EXPECT_EQ(second, (HLC{1714564800000, 1, "dev"}));
  // A received change stamped later than this device's clock still loses to
  // the local change made after it.
  HLC above = stamps.next(HLC{1714564800500, 3, "zzz"});
  // The recorded stamp is 500 ms ahead of the clock, so its wall time is kept and its counter goes
  // from 3 to 4. The node is this device's own "dev", not the "zzz" of the recorded stamp.
  EXPECT_EQ(above, (HLC{1714564800500, 4, "dev"}));
  // The next call gets no recorded stamp and the clock is still 500 ms behind, so the clock object
  // has to remember the highest stamp it gave out.
  EXPECT_GT(stamps.next(), above);
  // One second later the clock reads 1714564801000, past the remembered 1714564800500, so the real
  // time is used again and the counter returns to 0.
  clock.set(testing::at_unix_seconds(1714564801));
  EXPECT_EQ(stamps.next(), (HLC{1714564801000, 0, "dev"}));
}

// Fixes the text form in which a JSON value goes into a column.
TEST(ColumnValueText, BindsByJsonKind) {
  using nlohmann::json;
  // No value at all stands for NULL, which keeps it apart from an empty string.
  EXPECT_EQ(column_value_text(json(nullptr)), std::nullopt);
  EXPECT_EQ(column_value_text(json(true)), "1");
  EXPECT_EQ(column_value_text(json(false)), "0");
  EXPECT_EQ(column_value_text(json::parse("19.5")), "19.5");
  EXPECT_EQ(column_value_text(json::parse("-3")), "-3");
  // A string gives its bare characters, here three of them, without the quotes and the backslash
  // that its JSON form would have.
  EXPECT_EQ(column_value_text(json("a\"b")), "a\"b");
  // Arrays and objects have no column form of their own and go in as compact JSON text.
  EXPECT_EQ(column_value_text(json::parse(R"({"b":[1,null]})")), R"({"b":[1,null]})");
}

}  // namespace
}  // namespace devsync
