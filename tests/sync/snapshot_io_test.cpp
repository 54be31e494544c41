// Snapshot export and import on a real migrated database: the nine tables
// travel whole, an import is one transaction, rows keep their ids and an
// existing invoice is updated in place so its items survive; a snapshot of a
// device that synced with this one lands on the rows of the same uuids, and
// one restored onto a new installation over the rows its onboarding made.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "sync/identity.h"
#include "sync/row_text.h"
#include "sync/snapshot.h"
#include "sync/snapshot_io.h"
#include "sync_db_support.h"
#include "wire/base64.h"

namespace devsync {
namespace {

using testing::DataFolder;

constexpr const char* kTables[] = {"users",         "customers", "appointments", "invoices",
                                   "invoice_items", "quotes",    "quote_items",  "products",
                                   "company_info"};

SnapshotData snapshot_with(SnapshotEntities data) {
  SnapshotData s = SnapshotData::create("0a1b2c3d4e5f6071", HLC{1, 0, "0a1b2c3d4e5f6071"});
  s.data = std::move(data);
  return s;
}

TEST(SnapshotIo, ExportThenImportOnAnEmptyDatabaseGivesEqualTables) {
  DataFolder a, c;
  a.seed();
  a.exec("INSERT INTO templates (user_id, name, created_at, updated_at) VALUES (1, 'Vorlage', 'x', 'x')");
  auto text = export_snapshot(a.path());
  ASSERT_TRUE(text) << text.error();
  auto data = decode_snapshot_text(*text);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->data.invoice_items.size(), 2u);

  const std::string templates = c.dump("templates");
  auto counts = import_snapshot(c.path(), *data);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (SnapshotImportCounts{8, 1, 1, 0, 1, 2, 1, 1, 1, 0}));
  for (const char* table : kTables) EXPECT_EQ(c.dump(table), a.dump(table)) << table;
  EXPECT_EQ(c.dump("templates"), templates);
}

// The export writes its rows straight into the compressed text while it reads
// them; the text is the very one the snapshot of those rows, made whole and
// then compressed, gives, also when the rows span many of the pieces
// compressed one after another.
TEST(SnapshotIo, ExportGivesTheTextOfTheSnapshotMadeWhole) {
  DataFolder a;
  a.seed();
  a.exec("UPDATE invoices SET pdf_data = ? WHERE id = 1", {std::string(700 * 1024, 'Q') + "\"\\\n\x01Ü"});
  a.exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 3000) "
         "INSERT INTO products (user_id, name, description, unit_price, tax_rate, created_at, updated_at, uuid) "
         "SELECT 1, 'Stück ' || k, 'Größe \"' || k || '\"' || char(9), k * 0.1, 19, 'x', 'x', 'p-' || k FROM n");
  const FixedClock clock(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::milliseconds{250});
  auto text = export_snapshot(a.path(), clock);
  ASSERT_TRUE(text) << text.error();

  auto device = get_device_id();
  ASSERT_TRUE(device);
  SnapshotData whole = SnapshotData::create(*device, HLC::create(*device, clock), clock);
  auto conn = a.open();
  std::vector<std::string>* lists[] = {&whole.data.users,         &whole.data.customers, &whole.data.appointments,
                                       &whole.data.invoices,      &whole.data.invoice_items,
                                       &whole.data.quotes,        &whole.data.quote_items,
                                       &whole.data.products,      &whole.data.company_info};
  for (int i = 0; i < 9; ++i) {
    auto rows = conn.query(std::string("SELECT * FROM ") + kTables[i]);
    ASSERT_TRUE(rows) << rows.error();
    for (const auto& row : *rows) lists[i]->push_back(row_to_json_text(row).value());
  }
  EXPECT_EQ(whole.data.products.size(), 3001u);
  auto expected = encode_snapshot_text(whole);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(*text == *expected) << "sizes " << text->size() << " and " << expected->size();
}

TEST(SnapshotIo, EmptyTablesExportToATextThatImportsWithZeroCounts) {
  DataFolder a;
  auto text = export_snapshot(a.path());
  ASSERT_TRUE(text) << text.error();
  auto data = decode_snapshot_text(*text);
  ASSERT_TRUE(data) << data.error();
  auto counts = import_snapshot(a.path(), *data);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, SnapshotImportCounts{});
}

TEST(SnapshotIo, ReimportKeepsEveryRowAndTheItemsOfAnUpdatedInvoice) {
  DataFolder a;
  a.seed();
  auto text = export_snapshot(a.path());
  ASSERT_TRUE(text) << text.error();
  std::string before[9];
  for (int i = 0; i < 9; ++i) before[i] = a.dump(kTables[i]);

  auto data = decode_snapshot_text(*text);
  ASSERT_TRUE(data);
  ASSERT_TRUE(import_snapshot(a.path(), *data));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.dump(kTables[i]), before[i]) << kTables[i];

  // Only the invoice row travels, changed: replacing it by deleting it first
  // would take its two items with it through the cascade.
  SnapshotEntities only_invoice;
  std::string row = data->data.invoices.at(0);
  row.replace(row.find("\"status\":\"sent\""), 15, "\"status\":\"paid\"");
  only_invoice.invoices.push_back(row);
  auto counts = import_snapshot(a.path(), snapshot_with(only_invoice));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->invoices, 1u);
  EXPECT_EQ(a.count("invoice_items"), 2);
  EXPECT_EQ(std::get<std::string>(a.query("SELECT status FROM invoices WHERE id = 1")[0].values[0]), "paid");
}

TEST(SnapshotIo, AFailingRowRollsBackEveryTable) {
  DataFolder c;
  SnapshotEntities e;
  e.users.push_back(R"({"id":1,"name":"Anna","uuid":"user-1"})");
  const std::string orphan =
      R"({"description":"x","id":5,"invoice_id":99,"position":1,"total":1.0,"unit_price":1.0})";
  e.invoice_items.push_back(orphan);
  auto counts = import_snapshot(c.path(), snapshot_with(e));
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(),
            "Failed to import row into invoice_items (columns: [description, id, invoice_id, position, total, "
            "unit_price]): FOREIGN KEY constraint failed \u2014 row: " + orphan);
  EXPECT_EQ(c.count("users"), 0);
}

// Imported from its checked text, read again row by row, a snapshot writes
// the same tables and counts as when decoded whole, and a failing row rolls
// back every table with the same error.
TEST(SnapshotIo, ACheckedTextImportsAsTheDecodedSnapshot) {
  DataFolder a, c, d;
  a.seed();
  auto text = export_snapshot(a.path());
  ASSERT_TRUE(text) << text.error();
  auto checked = check_snapshot_text(*text);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->whole.has_value());
  auto counts = import_snapshot(c.path(), *checked);
  ASSERT_TRUE(counts) << counts.error();
  auto decoded_counts = import_snapshot(d.path(), decode_snapshot_text(*text).value());
  ASSERT_TRUE(decoded_counts) << decoded_counts.error();
  EXPECT_EQ(*counts, *decoded_counts);
  for (const char* table : kTables) EXPECT_EQ(c.dump(table), a.dump(table)) << table;

  SnapshotEntities e;
  e.users.push_back(R"({"id":7,"name":"Bea","uuid":"user-7"})");
  e.products.push_back("{}");
  const std::string orphan =
      R"({"description":"x","id":5,"invoice_id":99,"position":1,"total":1.0,"unit_price":1.0})";
  e.invoice_items.push_back(orphan);
  auto failing = check_snapshot_text(encode_snapshot_text(snapshot_with(e)).value());
  ASSERT_TRUE(failing) << failing.error();
  auto refused = import_snapshot(c.path(), *failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Failed to import row into invoice_items (columns: [description, id, invoice_id, position, total, "
            "unit_price]): FOREIGN KEY constraint failed \u2014 row: " + orphan);
  EXPECT_EQ(c.dump("users"), a.dump("users"));
}

// The rows of a checked text are read ahead of those being written, in
// pieces of a few hundred KB: many pieces all arrive, in order, and a row
// that fails far into them ends the import with its error and nothing kept.
TEST(SnapshotIo, ACheckedTextOfManyPiecesImportsWholeOrNotAtAll) {
  SnapshotEntities e;
  e.users.push_back(R"({"id":1,"name":"Anna","uuid":"user-1"})");
  const std::string padding(300, 'x');
  for (int i = 1; i <= 6000; ++i) {
    e.products.push_back(R"({"created_at":"x","description":")" + padding + R"(","id":)" + std::to_string(i) +
                         R"(,"name":"p","updated_at":"x","user_id":1,"uuid":"u-)" + std::to_string(i) + "\"}");
  }
  e.company_info.push_back(R"({"id":1,"user_id":1,"uuid":"c-1"})");
  DataFolder c;
  auto whole = check_snapshot_text(encode_snapshot_text(snapshot_with(e)).value());
  ASSERT_TRUE(whole) << whole.error();
  auto counts = import_snapshot(c.path(), *whole);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->total_entities, 6002u);
  EXPECT_EQ(c.count("products"), 6000);
  EXPECT_EQ(c.count("company_info"), 1);
  EXPECT_EQ(std::get<std::string>(c.query("SELECT uuid FROM products WHERE id = 6000")[0].values[0]), "u-6000");

  const std::string orphan = R"({"created_at":"x","id":9000,"name":"p","updated_at":"x","user_id":7,"uuid":"o"})";
  e.products[4000] = orphan;
  DataFolder d;
  auto failing = check_snapshot_text(encode_snapshot_text(snapshot_with(e)).value());
  ASSERT_TRUE(failing) << failing.error();
  auto refused = import_snapshot(d.path(), *failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to import row into products (columns: [created_at, id, name, updated_at, "
                             "user_id, uuid]): FOREIGN KEY constraint failed \u2014 row: " + orphan);
  EXPECT_EQ(d.count("users"), 0);
  EXPECT_EQ(d.count("products"), 0);
}

// The import finishes checking a text of this program's form while it
// writes the rows: a layer's error far into the rows is still the one told,
// before a row that failed earlier and before a database that does not
// open, and nothing is kept; a text of another form further on is written
// as its decoded snapshot.
struct LateCase {
  const char* name;
  std::function<std::string(std::string json)> text;  // from the snapshot's JSON
  bool orphan;  // an early row that fails to write
  bool no_database;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateInTheText : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateInTheText, IsToldAsWhenCheckedWhole) {
  SnapshotEntities e;
  e.users.push_back(R"({"id":1,"name":"Anna","uuid":"user-1"})");
  const std::string padding(300, 'x');
  for (int i = 1; i <= 4000; ++i) {
    e.products.push_back(R"({"created_at":"x","description":")" + padding + R"(","id":)" + std::to_string(i) +
                         R"(,"name":"p","updated_at":"x","user_id":)" + (GetParam().orphan && i == 10 ? "7" : "1") +
                         R"(,"uuid":"u-)" + std::to_string(i) + "\"}");
  }
  e.company_info.push_back(R"({"id":1,"user_id":1,"uuid":"c-1"})");
  const std::string text = GetParam().text(snapshot_to_json(snapshot_with(e)).value());
  auto decoded = decode_snapshot_text(text);

  testing::TempDir empty;
  DataFolder c;
  const std::filesystem::path dir = GetParam().no_database ? empty.path() : c.path();
  auto checked = check_snapshot_head(text);
  ASSERT_TRUE(checked) << checked.error();
  auto counts = import_snapshot(dir, *checked);
  DataFolder d;
  util::Result<SnapshotImportCounts> expected = util::err(decoded ? "" : decoded.error());
  if (decoded) expected = import_snapshot(d.path(), *decoded);
  ASSERT_EQ(counts.ok(), expected.ok()) << (counts ? expected.error() : counts.error());
  if (expected) {
    EXPECT_EQ(*counts, *expected);
    EXPECT_EQ(c.dump("products"), d.dump("products"));
    return;
  }
  EXPECT_EQ(counts.error(), expected.error());
  EXPECT_EQ(c.count("users"), 0);
  EXPECT_EQ(c.count("products"), 0);
}

std::string as_text(const std::string& json) { return wire::base64_encode(compress_snapshot(json).value()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LateInTheText,
    ::testing::Values(
        LateCase{"checksum",
                 [](std::string json) {
                   std::string gz = compress_snapshot(json).value();
                   gz[gz.size() - 6] ^= 0x01;
                   return wire::base64_encode(gz);
                 },
                 true, false},
        LateCase{"cut_member",
                 [](std::string json) {
                   std::string gz = compress_snapshot(json).value();
                   return wire::base64_encode(gz.substr(0, gz.size() - 4));
                 },
                 true, false},
        LateCase{"control_character_in_the_last_row",
                 [](std::string json) {
                   json.insert(json.rfind("c-1"), 1, '\x01');
                   return as_text(json);
                 },
                 true, false},
        LateCase{"list_not_closed",
                 [](std::string json) { return as_text(json.substr(0, json.size() - 3) + "}}"); }, true, false},
        LateCase{"late_error_and_no_database",
                 [](std::string json) { return as_text(json.substr(0, json.size() - 1)); }, false, true},
        LateCase{"white_space_in_the_last_list",
                 [](std::string json) {
                   json.insert(json.rfind("\"{"), 1, ' ');
                   return as_text(json);
                 },
                 false, false},
        LateCase{"white_space_and_an_early_failing_row",
                 [](std::string json) {
                   json.insert(json.rfind("\"{"), 1, ' ');
                   return as_text(json);
                 },
                 true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A text whose version is newer is refused before the database is opened,
// as is one of any other form that a layer refuses.
TEST(SnapshotIo, ANewerVersionIsRefusedBeforeTheImport) {
  SnapshotData s = snapshot_with({});
  s.version = 2;
  auto checked = check_snapshot_head(encode_snapshot_text(s).value());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Snapshot version 2 is newer than supported version 1");
  auto refused = check_snapshot_head(as_text(" {\"version\":1}"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Failed to deserialize snapshot: ", 0), 0u) << refused.error();
}

TEST(SnapshotIo, MissingDatabaseIsAConnectionError) {
  testing::TempDir empty;
  auto text = export_snapshot(empty.path());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().rfind("Failed to connect to database: ", 0), 0u) << text.error();
  EXPECT_FALSE(std::filesystem::exists(db::program_database_path(empty.path())));
}

// The rows are read ahead of their texts being made: a row that cannot be
// written, well into its table, is still the error told when a later table
// cannot be read, and nothing of the text is answered.
TEST(SnapshotIo, ARowThatCannotBeWrittenIsToldBeforeALaterQuery) {
  DataFolder a;
  a.seed();
  a.exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 5000) "
         "INSERT INTO products (user_id, name, unit_price, tax_rate, created_at, updated_at, uuid) "
         "SELECT 1, 'Stück ' || k, k * 0.1, 19, 'x', 'x', 'p-' || k FROM n");
  a.exec("DROP TABLE company_info");
  auto text = export_snapshot(a.path());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Failed to query company_info: no such table: company_info");

  a.exec("UPDATE products SET name = CAST(x'41ff' AS TEXT) WHERE uuid = 'p-4000'");
  text = export_snapshot(a.path());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Failed to serialize row: column name: invalid utf-8 sequence of 1 bytes from index 1");
}

struct RowCase {
  const char* name;
  std::string row;
  std::string error;  // empty: the row is written (or skipped)
};

class ImportRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ImportRow, IsWrittenOrRefused) {
  DataFolder c;
  c.seed();
  auto conn = c.open();
  auto s = import_table_rows(conn, "products", {GetParam().row});
  if (GetParam().error.empty()) {
    EXPECT_TRUE(s.ok()) << s.error();
  } else {
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().substr(0, GetParam().error.size()), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ImportRow,
    ::testing::Values(
        RowCase{"empty_object_skipped", "{}", ""},
        RowCase{"white_space_around",
                " {\"created_at\":\"x\",\"id\":1,\"name\":\"Neu\",\"updated_at\":\"x\",\"user_id\":1} \n", ""},
        RowCase{"array", "[1]", "Failed to parse row JSON: invalid type: sequence, expected a map"},
        RowCase{"not_json", "{\"id\":", "Failed to parse row JSON: "},
        RowCase{"trailing", "{} x", "Failed to parse row JSON: "},
        RowCase{"blank_in_key", R"({"id":1,"unit price":2})", "Invalid column name: unit price"},
        RowCase{"key_of_65", "{\"" + std::string(65, 'a') + "\":1}", "Invalid column name: " + std::string(65, 'a')},
        RowCase{"unknown_column", R"({"id":1,"colour":"red"})",
                "Failed to import row into products (columns: [colour, id]): table products has no column named "
                "colour"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SnapshotIo, ValuesBindByTheirJsonKindAndTheLaterOfTwoKeysCounts) {
  DataFolder c;
  c.seed();
  auto conn = c.open();
  auto s = import_table_rows(conn, "products",
                             {R"({"id":2,"user_id":1,"name":"a","name":"b","unit_price":3,"tax_rate":3.0,)"
                              R"("is_deleted":true,"unit":18446744073709551615,"created_at":{"x":[1]},)"
                              R"("description":null,"updated_at":"x","uuid":"p2"})"});
  ASSERT_TRUE(s.ok()) << s.error();
  auto rows = c.query(
      "SELECT name, typeof(unit_price), typeof(tax_rate), is_deleted, typeof(unit), created_at, "
      "typeof(description) FROM products WHERE id = 2");
  ASSERT_EQ(rows.size(), 1u);
  const auto& v = rows[0].values;
  EXPECT_EQ(std::get<std::string>(v[0]), "b");
  EXPECT_EQ(std::get<std::string>(v[1]), "real");  // REAL affinity turns the integer 3 into 3.0
  EXPECT_EQ(std::get<std::string>(v[2]), "real");
  EXPECT_EQ(std::get<std::int64_t>(v[3]), 1);
  EXPECT_EQ(std::get<std::string>(v[4]), "text");  // a double beyond 2^63, kept as text by TEXT affinity
  EXPECT_EQ(std::get<std::string>(v[5]), R"({"x":[1]})");
  EXPECT_EQ(std::get<std::string>(v[6]), "null");
}

// Rows that collide with the database, or that only the replacing import
// can write, among rows that are simply new: each row ends as the import
// statement writes it, whichever comes first.
TEST(SnapshotIo, RowsThatCollideAmongNewOnesAreWrittenAsTheImportStatementWritesThem) {
  DataFolder c;
  c.seed();  // product 1 has the uuid prod-1
  auto conn = c.open();
  const std::string tail = R"(,"created_at":"x","updated_at":"x","user_id":1)";
  auto s = import_table_rows(
      conn, "products",
      {R"({"id":2,"name":"new")" + tail + R"(,"uuid":"p-2"})",
       // Another id with the uuid of product 1: that is product 1, written
       // under its id here, which the rows naming it hold.
       R"({"id":3,"name":"takes prod-1")" + tail + R"(,"uuid":"prod-1"})",
       R"({"id":4,"name":"new again")" + tail + R"(,"uuid":"p-4"})",
       // NULL in a NOT NULL column with a default: the replacing import writes the default.
       R"({"id":5,"is_deleted":null,"name":"defaulted")" + tail + R"(,"uuid":"p-5"})",
       // The id of a row written before: updated in place.
       R"({"id":2,"name":"changed")" + tail + R"(,"uuid":"p-2"})"});
  ASSERT_TRUE(s.ok()) << s.error();
  auto rows = c.query("SELECT id, name, uuid, is_deleted FROM products ORDER BY id");
  std::string got;
  for (const auto& r : rows) {
    got += std::to_string(std::get<std::int64_t>(r.values[0])) + " " + std::get<std::string>(r.values[1]) + " " +
           std::get<std::string>(r.values[2]) + " " + std::to_string(std::get<std::int64_t>(r.values[3])) + "\n";
  }
  EXPECT_EQ(got, "1 takes prod-1 prod-1 0\n2 changed p-2 0\n4 new again p-4 0\n5 defaulted p-5 0\n");
}

// Many rows of one table are written in batches; a batch that holds a row
// colliding with the database, rows of other columns among them and a row
// that cannot be written leave the table as writing row by row does, and
// the first row that fails is the one named.
TEST(SnapshotIo, RowsWrittenInBatchesEndAsRowByRow) {
  std::vector<std::string> rows;
  for (int i = 2; i < 300; ++i) {
    const std::string n = std::to_string(i);
    if (i == 100) {
      rows.push_back(R"({"created_at":"x","id":)" + n + R"(,"name":"takes prod-1","unit_price":2.0,"updated_at":"x","user_id":1,"uuid":"prod-1"})");
    } else if (i % 97 == 0) {
      rows.push_back(R"({"created_at":"x","id":)" + n + R"(,"name":"other columns","updated_at":"x","user_id":1})");
    } else if (i == 150) {
      rows.push_back("{}");
    } else {
      rows.push_back(R"({"created_at":"x","id":)" + n + R"(,"name":"p \"q\")" + n +
                     R"(","unit_price":1.5,"updated_at":"x","user_id":1,"uuid":"u-)" + n + "\"}");
    }
  }
  DataFolder batched, one_by_one;
  batched.seed();
  one_by_one.seed();
  {
    auto conn = batched.open();
    auto s = import_table_rows(conn, "products", rows);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  {
    auto conn = one_by_one.open();
    for (const auto& row : rows) ASSERT_TRUE(import_table_rows(conn, "products", {row}).ok()) << row;
  }
  EXPECT_EQ(batched.count("products"), 297);
  EXPECT_EQ(batched.dump("products"), one_by_one.dump("products"));

  rows[230] = R"({"created_at":"x","id":232,"name":"orphan","unit_price":1.0,"updated_at":"x","user_id":9,"uuid":"u-232"})";
  DataFolder failing;
  failing.seed();
  auto conn = failing.open();
  auto s = import_table_rows(conn, "products", rows);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to import row into products (columns: [created_at, id, name, unit_price, updated_at, "
                       "user_id, uuid]): FOREIGN KEY constraint failed \u2014 row: " + rows[230]);
}

// Rows of a checked text are read on a thread of their own ahead of their
// writing, which takes over that reading: rows whose columns change, rows
// the flat reading refuses and empty rows among them, over several pieces,
// still end as each row written on its own.
TEST(SnapshotIo, RowsReadAheadEndAsRowByRow) {
  SnapshotEntities e;
  const std::string padding(200, 'x');
  for (int i = 2; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    if (i == 100) {
      e.products.push_back(R"({"created_at":"x","id":)" + n + R"(,"name":"takes prod-1","unit_price":2.0,"updated_at":"x","user_id":1,"uuid":"prod-1"})");
    } else if (i % 97 == 0 || i % 97 == 1) {
      e.products.push_back(R"({"created_at":"x","id":)" + n + R"(,"name":"other columns","updated_at":"x","user_id":1})");
    } else if (i % 250 == 0) {
      e.products.push_back("{}");
    } else if (i % 7 == 0) {
      e.products.push_back(R"({"created_at":"x","id":)" + n + R"(,"name":"p \"q\")" + n +
                           R"(","unit_price":1.5,"updated_at":"x","user_id":1,"uuid":"u-)" + n + "\"}");
    } else {
      const std::string description = i % 3 == 0 ? "null" : "\"" + padding + "\"";
      e.products.push_back(R"({"created_at":"x","description":)" + description + R"(,"id":)" + n +
                           R"(,"name":"p","unit_price":-1,"updated_at":"x","user_id":1,"uuid":"u-)" + n + "\"}");
    }
  }
  DataFolder read_ahead, one_by_one;
  read_ahead.seed();
  one_by_one.seed();
  auto checked = check_snapshot_head(encode_snapshot_text(snapshot_with(e)).value());
  ASSERT_TRUE(checked) << checked.error();
  auto counts = import_snapshot(read_ahead.path(), *checked);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->products, e.products.size());
  {
    auto conn = one_by_one.open();
    for (const auto& row : e.products) ASSERT_TRUE(import_table_rows(conn, "products", {row}).ok()) << row;
  }
  EXPECT_EQ(read_ahead.count("products"), one_by_one.count("products"));
  EXPECT_EQ(read_ahead.dump("products"), one_by_one.dump("products"));
}

// Each row of `sql` as its columns' texts joined by blanks, sorted.
std::vector<std::string> texts(const DataFolder& d, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : d.query(sql)) {
    std::string line;
    for (const auto& v : row.values) {
      if (!line.empty()) line += " ";
      if (const auto* t = std::get_if<std::string>(&v)) line += *t;
      else if (const auto* i = std::get_if<std::int64_t>(&v)) line += std::to_string(*i);
      else line += "NULL";
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Who names whom, by uuid: what must hold on every device alike.
std::vector<std::string> links(const DataFolder& d) {
  std::vector<std::string> out;
  for (const char* sql : {
           "SELECT c.uuid, c.name, u.uuid FROM customers c LEFT JOIN users u ON u.id = c.created_by",
           "SELECT i.uuid, i.invoice_number, i.status, u.uuid, c.uuid FROM invoices i LEFT JOIN users u ON u.id = "
           "i.user_id LEFT JOIN customers c ON c.id = i.customer_id",
           "SELECT t.uuid, i.uuid FROM invoice_items t LEFT JOIN invoices i ON i.id = t.invoice_id",
           "SELECT p.uuid, p.name, u.uuid FROM products p LEFT JOIN users u ON u.id = p.user_id",
           "SELECT a.uuid, c.uuid, u.uuid, i.uuid FROM appointments a LEFT JOIN customers c ON c.id = a.customer_id "
           "LEFT JOIN users u ON u.id = a.user_id LEFT JOIN invoices i ON i.id = a.invoice_id",
       }) {
    for (auto& line : texts(d, sql)) out.push_back(std::move(line));
  }
  return out;
}

// Two devices that have synced hold the same rows under ids of their own
// (each writes its own id of a received row). A's snapshot, restored on B,
// is written onto B's rows of the same uuids: the users are not doubled,
// every row names the rows it names on A, and B's rows that A's snapshot
// does not hold (made after it) keep theirs.
TEST(SnapshotIo, ASnapshotOfAnotherDeviceIsWrittenOntoTheRowsOfTheSameUuids) {
  DataFolder a, b;
  const std::string at = "'2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z'";
  auto users = [&](const DataFolder& d, const char* first, const char* first_uuid, const char* second,
                   const char* second_uuid) {
    d.exec("INSERT INTO users (id, name, created_at, updated_at, uuid) VALUES (1, ?, " + at + ", ?), (2, ?, " + at +
               ", ?)",
           {first, first_uuid, second, second_uuid});
  };
  users(a, "Anna", "user-a", "Ben", "user-b");
  auto customer = [&](const DataFolder& d, int id, const char* name, int by, const char* uuid) {
    d.exec("INSERT INTO customers (id, name, created_by, created_at, updated_at, uuid) VALUES (?, ?, ?, " + at + ", ?)",
           {std::int64_t{id}, name, std::int64_t{by}, uuid});
  };
  auto invoice = [&](const DataFolder& d, int id, const char* uuid, const char* number, int user, int cust,
                     const char* status) {
    d.exec("INSERT INTO invoices (id, uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, "
           "total_amount, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'K', '2024-05-01', 10.0, ?, " + at + ")",
           {std::int64_t{id}, uuid, number, std::int64_t{user}, std::int64_t{cust}, status});
    d.exec("INSERT INTO invoice_items (invoice_id, position, description, quantity, unit_price, total, uuid) "
           "VALUES (?, 1, 'x', 1, 10.0, 10.0, ?)",
           {std::int64_t{id}, std::string("item-") + uuid});
  };
  auto product = [&](const DataFolder& d, int id, const char* name, int user, const char* uuid) {
    d.exec("INSERT INTO products (id, user_id, name, unit_price, created_at, updated_at, uuid) VALUES (?, ?, ?, 1.0, " +
               at + ", ?)",
           {std::int64_t{id}, std::int64_t{user}, name, uuid});
  };
  customer(a, 1, "enc:Annas", 1, "cust-a");
  customer(a, 2, "enc:Bens", 2, "cust-b");
  invoice(a, 1, "inv-a", "RE-1", 1, 1, "paid");  // paid on A since B last heard of it
  invoice(a, 2, "inv-b", "RE-2", 2, 2, "sent");
  product(a, 1, "Annas Stunde", 1, "prod-a");
  a.exec("INSERT INTO appointments (id, customer_id, user_id, title, start_time, end_time, invoice_id, uuid) "
         "VALUES (1, 1, 1, 'Termin', '2024-05-01T09:00', '2024-05-01T10:00', 1, 'appt-a')");
  // B, twice: for both ways of importing.
  DataFolder b2;
  for (const DataFolder* d : {&b, &b2}) {
    users(*d, "Ben", "user-b", "Anna", "user-a");
    customer(*d, 1, "enc:Bens", 1, "cust-b");
    customer(*d, 2, "enc:Annas", 2, "cust-a");
    customer(*d, 3, "enc:Bens neuer", 1, "cust-new");
    invoice(*d, 1, "inv-b", "RE-2", 1, 1, "sent");
    invoice(*d, 2, "inv-a", "RE-1", 2, 2, "sent");
    invoice(*d, 3, "inv-new", "RE-3", 1, 3, "draft");
    product(*d, 1, "Bens Stunde", 1, "prod-b");
    d->exec("INSERT INTO templates (user_id, name, created_at, updated_at) VALUES (1, 'Bens Vorlage', 'x', 'x')");
  }

  auto text = export_snapshot(a.path());
  ASSERT_TRUE(text) << text.error();
  auto decoded = decode_snapshot_text(*text);
  ASSERT_TRUE(decoded) << decoded.error();
  auto checked = check_snapshot_head(*text);
  ASSERT_TRUE(checked) << checked.error();
  // The text read as it is written, and a decoded snapshot.
  for (const DataFolder* d : {&b, &b2}) {
    auto counts = d == &b ? import_snapshot(d->path(), *checked) : import_snapshot(d->path(), *decoded);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->total_entities, 10u);
    EXPECT_EQ(texts(*d, "SELECT id, name, uuid FROM users"),
              (std::vector<std::string>{"1 Ben user-b", "2 Anna user-a"}));
    std::vector<std::string> expected = links(a);
    expected.insert(expected.end(), {"cust-new enc:Bens neuer user-b", "inv-new RE-3 draft user-b cust-new",
                                     "item-inv-new inv-new", "prod-b Bens Stunde user-b"});
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got = links(*d);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(texts(*d, "SELECT t.name, u.uuid FROM templates t JOIN users u ON u.id = t.user_id"),
              std::vector<std::string>{"Bens Vorlage user-b"});
  }
}

// The snapshot lists the appointments before the invoices they billed; on a
// new installation the appointment still gets its invoice.
TEST(SnapshotIo, AnAppointmentBilledByAnInvoiceRestoresWithItsInvoice) {
  DataFolder a, c;
  a.seed();
  a.exec("INSERT INTO appointments (id, customer_id, user_id, title, start_time, end_time, invoice_id, uuid) "
         "VALUES (1, 1, 1, 'Termin', '2024-05-01T09:00', '2024-05-01T10:00', 1, 'appt-1')");
  a.exec("UPDATE invoice_items SET appointment_id = 1 WHERE id = 1");
  auto text = export_snapshot(a.path());
  ASSERT_TRUE(text) << text.error();
  auto checked = check_snapshot_head(*text);
  ASSERT_TRUE(checked) << checked.error();
  auto counts = import_snapshot(c.path(), *checked);
  ASSERT_TRUE(counts) << counts.error();
  for (const char* table : kTables) EXPECT_EQ(c.dump(table), a.dump(table)) << table;
}

// A backup restored onto a new installation, after its onboarding made a
// user and a company of their own at id 1: the snapshot's user and company
// are written over them, so the signed-in user 1 is the restored one and
// the restored customer and invoice name it.
TEST(SnapshotIo, ARestoreOntoANewInstallationIsWrittenOverTheRowsItsOnboardingMade) {
  const std::string at = "'2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z'";
  auto user_and_company = [&](const DataFolder& d, const char* name, const char* user_uuid,
                              const char* company_uuid) {
    d.exec("INSERT INTO users (id, name, created_at, updated_at, uuid) VALUES (1, ?, " + at + ", ?)",
           {name, user_uuid});
    d.exec("INSERT INTO company_info (id, user_id, company_name, created_at, updated_at, uuid) VALUES (1, 1, ?, " +
               at + ", ?)",
           {name, company_uuid});
  };
  DataFolder backed_up, fresh, fresh2;
  user_and_company(backed_up, "Anna", "user-old", "company-old");
  backed_up.exec("INSERT INTO customers (id, name, created_by, created_at, updated_at, uuid) VALUES "
                 "(1, 'enc:Kunde', 1, " + at + ", 'cust-old')");
  backed_up.exec("INSERT INTO invoices (id, uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, "
                 "total_amount, status, created_at, updated_at) VALUES (1, 'inv-old', 'RE-1', 1, 1, 'K', "
                 "'2024-05-01', 10.0, 'sent', " + at + ")");
  for (const DataFolder* d : {&fresh, &fresh2}) user_and_company(*d, "Neu", "user-new", "company-new");

  auto text = export_snapshot(backed_up.path());
  ASSERT_TRUE(text) << text.error();
  auto decoded = decode_snapshot_text(*text);
  ASSERT_TRUE(decoded) << decoded.error();
  auto checked = check_snapshot_head(*text);
  ASSERT_TRUE(checked) << checked.error();
  // The text read as it is written, and a decoded snapshot.
  for (const DataFolder* d : {&fresh, &fresh2}) {
    auto counts = d == &fresh ? import_snapshot(d->path(), *checked) : import_snapshot(d->path(), *decoded);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(texts(*d, "SELECT id, name, uuid FROM users"), std::vector<std::string>{"1 Anna user-old"});
    EXPECT_EQ(texts(*d, "SELECT id, user_id, company_name, uuid FROM company_info"),
              std::vector<std::string>{"1 1 Anna company-old"});
    EXPECT_EQ(texts(*d, "SELECT uuid, created_by FROM customers"), std::vector<std::string>{"cust-old 1"});
    EXPECT_EQ(texts(*d, "SELECT uuid, user_id, customer_id FROM invoices"),
              std::vector<std::string>{"inv-old 1 1"});
  }
}

// A row whose id is held here by a row the snapshot lists only after it
// waits for that row: it is written onto its own, and the first row gets a
// new id, which the rows naming it hold.
TEST(SnapshotIo, ARowWhoseIdALaterRowOfTheSnapshotHoldsHereGetsANewId) {
  DataFolder b;
  b.exec("INSERT INTO users (id, name, created_at, updated_at, uuid) VALUES (1, 'Ben', 'x', 'x', 'user-b')");
  SnapshotEntities e;
  e.users = {R"({"created_at":"x","id":1,"name":"Anna","updated_at":"x","uuid":"user-a"})",
             R"({"created_at":"x","id":2,"name":"Ben","updated_at":"x","uuid":"user-b"})"};
  e.customers = {R"({"created_at":"x","created_by":1,"id":1,"name":"enc:Annas","updated_at":"x","uuid":"cust-a"})"};
  auto counts = import_snapshot(b.path(), snapshot_with(e));
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(texts(b, "SELECT id, name, uuid FROM users"), (std::vector<std::string>{"1 Ben user-b", "2 Anna user-a"}));
  EXPECT_EQ(texts(b, "SELECT c.uuid, u.uuid FROM customers c JOIN users u ON u.id = c.created_by"),
            std::vector<std::string>{"cust-a user-a"});
}

TEST(SnapshotIo, NumbersBindAsIntegerOnlyWithoutFractionExponentOrOverflow) {
  using nlohmann::json;
  EXPECT_EQ(snapshot_bound_value(json::parse("3")), db::Value(std::int64_t{3}));
  EXPECT_EQ(snapshot_bound_value(json::parse("-9223372036854775808")),
            db::Value(std::int64_t{-9223372036854775807 - 1}));
  EXPECT_EQ(snapshot_bound_value(json::parse("3.0")), db::Value(3.0));
  EXPECT_EQ(snapshot_bound_value(json::parse("3e0")), db::Value(3.0));
  EXPECT_EQ(snapshot_bound_value(json::parse("18446744073709551615")), db::Value(18446744073709551615.0));
  EXPECT_EQ(snapshot_bound_value(json::parse("false")), db::Value(std::int64_t{0}));
  EXPECT_EQ(snapshot_bound_value(json::parse("[1, {\"a\": null}]")), db::Value(std::string(R"([1,{"a":null}])")));
}

}  // namespace
}  // namespace devsync
