// The apply decisions for one received change, on a real migrated database:
// the clock rule, a pending local change, item parents resolved by uuid, and
// the refusals, each a row of one table. And the stamps a pass makes.
#include <gtest/gtest.h>

#include "sync/remote_apply.h"
#include "sync/sync_pass.h"
#include "sync_db_support.h"

namespace devsync {
namespace {

using Kind = ApplyOutcome::Kind;
using testing::DataFolder;

SyncMessage change(SyncEntityType kind, std::string uuid, SyncOperation op, HLC hlc, std::string payload) {
  return SyncMessage{"m-1", "peer", kind, std::move(uuid), op, std::move(hlc), std::move(payload), ""};
}

struct ApplyCase {
  const char* name;
  std::string setup;  // SQL run on the seeded database first
  SyncMessage message;
  Kind kind;
  std::string error;  // prefix of the error text
  std::string check;  // a query whose single text answer must be `expected`
  std::string expected;
};

class ApplyDecision : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyDecision, Decides) {
  const auto& c = GetParam();
  DataFolder f;
  f.seed();
  if (!c.setup.empty()) f.exec(c.setup);
  auto conn = f.open();
  SyncDatabase db(conn);
  FixedClock clock(testing::at_unix_seconds(1714564800));
  ApplyOutcome out = apply_remote_change(db, c.message, clock);
  EXPECT_EQ(out.kind, c.kind) << out.error;
  EXPECT_EQ(out.error.substr(0, c.error.size()), c.error) << out.error;
  if (!c.check.empty()) {
    auto rows = f.query(c.check);
    ASSERT_EQ(rows.size(), 1u) << c.check;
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
  // other outcome writes no record.
  auto records = f.query("SELECT hlc_wall_time, hlc_logical, hlc_node_id FROM sync_metadata WHERE entity_uuid = ?",
                         {c.message.entity_uuid});
  if (c.kind == Kind::Applied) {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(records[0].values[0]), static_cast<std::int64_t>(c.message.hlc.wall_time));
    EXPECT_EQ(std::get<std::string>(records[0].values[2]), c.message.hlc.node_id);
  } else {
    EXPECT_EQ(records.size(), c.setup.find("sync_metadata") == std::string::npos ? 0u : 1u);
    for (const auto& r : records) EXPECT_EQ(std::get<std::int64_t>(r.values[0]), 1000);
  }
}

const std::string kRecord =
    "INSERT INTO sync_metadata (entity_uuid, entity_type, hlc_wall_time, hlc_logical, hlc_node_id, checksum, "
    "is_synced, created_at, updated_at) VALUES ('prod-1', 'products', 1000, 0, 'm', '', 1, 'x', 'x')";
const std::string kProduct = R"({"id":7,"name":"Neu","unit_price":90.0,"user_id":1,"uuid":"prod-1"})";
const std::string kName = "SELECT name FROM products WHERE uuid = 'prod-1'";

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
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {999, 9, "p"}, kProduct), Kind::Skipped, "", kName,
                  "Stunde"},
        ApplyCase{"greater_counter_applies", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 1, "p"}, kProduct), Kind::Applied, "",
                  kName, "Neu"},
        ApplyCase{"smaller_node_skipped", kRecord,
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 0, "a"}, kProduct), Kind::Skipped, "",
                  kName, "Stunde"},
        ApplyCase{"longer_node_wins", kRecord + "; UPDATE sync_metadata SET hlc_node_id = 'p'",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {1000, 0, "pp"}, kProduct), Kind::Applied, "",
                  kName, "Neu"},
        // A local change still waiting in the outbox is not overwritten.
        ApplyCase{"pending_local_change_kept",
                  "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
                  "hlc_logical, created_at) VALUES ('l-1', 'prod-1', 'products', 'upsert', '{}', 1, 0, 'x')",
                  change(SyncEntityType::Product, "prod-1", SyncOperation::Upsert, {9999999, 0, "p"}, kProduct), Kind::Skipped,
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
                  Kind::Failed, "Failed to upsert entity: UNIQUE constraint failed: invoices.invoice_number",
                  "SELECT COUNT(*) FROM invoice_items WHERE invoice_id = 1", "2"},
        // Upserts keep ids; nulls and booleans bind as NULL, 1 and 0.
        ApplyCase{"upsert_keeps_local_id_and_items", "",
                  change(SyncEntityType::Invoice, "inv-1", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"id":50,"status":"paid","notes":null,"is_deleted":false})"),
                  Kind::Applied, "", "SELECT COUNT(*) FROM invoice_items WHERE invoice_id = 1", "2"},
        ApplyCase{"payload_without_uuid_gets_the_entity_uuid", "",
                  change(SyncEntityType::Product, "prod-9", SyncOperation::Upsert, {1, 0, "p"},
                         R"({"created_at":"x","name":"Neu","updated_at":"x","user_id":1,"unit":true})"),
                  Kind::Applied, "", "SELECT unit FROM products WHERE uuid = 'prod-9'", "1"},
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
                  Kind::Applied, "", kName, "Stunde"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PassClock, StampsRiseWithinOneMillisecondAndAboveTheRecordedOne) {
  FixedClock clock(testing::at_unix_seconds(1714564800));
  PassClock stamps("dev", clock);
  HLC first = stamps.next();
  HLC second = stamps.next();
  EXPECT_EQ(first, (HLC{1714564800000, 0, "dev"}));
  EXPECT_EQ(second, (HLC{1714564800000, 1, "dev"}));
  // A received change stamped later than this device's clock still loses to
  // the local change made after it.
  HLC above = stamps.next(HLC{1714564800500, 3, "zzz"});
  EXPECT_EQ(above, (HLC{1714564800500, 4, "dev"}));
  EXPECT_GT(stamps.next(), above);
  clock.set(testing::at_unix_seconds(1714564801));
  EXPECT_EQ(stamps.next(), (HLC{1714564801000, 0, "dev"}));
}

TEST(ColumnValueText, BindsByJsonKind) {
  using nlohmann::json;
  EXPECT_EQ(column_value_text(json(nullptr)), std::nullopt);
  EXPECT_EQ(column_value_text(json(true)), "1");
  EXPECT_EQ(column_value_text(json(false)), "0");
  EXPECT_EQ(column_value_text(json::parse("19.5")), "19.5");
  EXPECT_EQ(column_value_text(json::parse("-3")), "-3");
  EXPECT_EQ(column_value_text(json("a\"b")), "a\"b");
  EXPECT_EQ(column_value_text(json::parse(R"({"b":[1,null]})")), R"({"b":[1,null]})");
}

}  // namespace
}  // namespace devsync
