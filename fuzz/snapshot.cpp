// The snapshot reader and import. The first byte picks the layer the rest is
// read from (0 the Base64 snapshot text as a backup file holds it, 1 the gzip
// member, 2 the JSON); a snapshot that is read is written again, reads back
// the same, and is imported into a migrated database in memory in one
// transaction, as the import command does.
#include <array>

#include "fuzz_support.h"
#include "sync/snapshot.h"
#include "sync/snapshot_io.h"

namespace {

void import(const devsync::SnapshotData& snapshot) {
  static const fuzz::MemoryDatabase database(fuzz::kSeedRows);
  db::Connection conn = database.fresh_copy();
  const std::array<std::pair<const char*, const std::vector<std::string>*>, 9> tables{{
      {"users", &snapshot.data.users},
      {"customers", &snapshot.data.customers},
      {"appointments", &snapshot.data.appointments},
      {"invoices", &snapshot.data.invoices},
      {"invoice_items", &snapshot.data.invoice_items},
      {"quotes", &snapshot.data.quotes},
      {"quote_items", &snapshot.data.quote_items},
      {"products", &snapshot.data.products},
      {"company_info", &snapshot.data.company_info},
  }};
  auto tx = db::Transaction::begin(conn);
  fuzz::expect(tx.ok(), "begin the import");
  for (const auto& [table, rows] : tables) {
    auto s = devsync::import_table_rows(conn, table, *rows);
    if (!s) {
      fuzz::expect(!s.error().empty(), "a refused import without a reason");
      return;  // rolled back, as the command does
    }
  }
  if (auto s = tx->commit(); !s) return;
  fuzz::expect(!conn.in_transaction(), "the import left its transaction open");
}

void read_back(const devsync::SnapshotData& snapshot) {
  auto text = devsync::encode_snapshot_text(snapshot);
  fuzz::expect(text.ok(), "a read snapshot cannot be written again");
  auto again = devsync::decode_snapshot_text(*text);
  fuzz::expect(again.ok() && *again == snapshot, "a written snapshot reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  util::Result<devsync::SnapshotData> snapshot = util::err("");
  switch (fuzz::take_byte(input) % 3) {
    case 0: snapshot = devsync::decode_snapshot_text(input); break;
    case 1: {
      auto json = devsync::decompress_snapshot(input);
      if (!json) return 0;
      snapshot = devsync::parse_snapshot(*json);
      break;
    }
    case 2: snapshot = devsync::parse_snapshot(input); break;
  }
  if (!snapshot) return 0;
  read_back(*snapshot);
  import(*snapshot);
  return 0;
}
