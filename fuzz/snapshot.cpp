// The snapshot reader and import. The first byte picks the layer the rest is
// read from (0 the Base64 snapshot text as a backup file holds it, 1 the gzip
// member, 2 the JSON); a snapshot that is read is written again, reads back
// the same, and is imported into a migrated database in memory in one
// transaction, as the import command does. The whole check of a text
// (check_snapshot_text) agrees with decode_snapshot_text on every text: the
// same refusal, or the same counts, and rows read again from the member are
// those decoded; the import command's first check (check_snapshot_head)
// refuses only what decoding refuses, with the same error.
#include <array>

#include "fuzz_support.h"
#include "sync/compact_snapshot.h"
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

void check_as_decoded(std::string_view text, const util::Result<devsync::SnapshotData>& decoded) {
  // The import command's first check refuses only what decoding refuses,
  // with its error; the rest it leaves to the import.
  auto first = devsync::check_snapshot_head(text);
  if (!first) fuzz::expect(!decoded && first.error() == decoded.error(), "the first check refuses a text otherwise");
  auto checked = devsync::check_snapshot_text(text);
  fuzz::expect(checked.ok() == decoded.ok(), "checking and decoding disagree on a text");
  if (!decoded) {
    fuzz::expect(checked.error() == decoded.error(), "checking refuses a text with another error");
    return;
  }
  const auto& d = decoded->data;
  const std::array<const std::vector<std::string>*, 9> lists{&d.users,         &d.customers, &d.appointments,
                                                             &d.invoices,      &d.invoice_items, &d.quotes,
                                                             &d.quote_items,   &d.products,  &d.company_info};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    fuzz::expect(checked->rows[i] == lists[i]->size(), "checking counts other rows");
  }
  if (checked->whole) {
    fuzz::expect(*checked->whole == *decoded, "a text held whole reads as another");
    return;
  }
  std::array<std::size_t, 9> seen{};
  devsync::SnapshotData head;
  auto read = devsync::read_compact_snapshot_member(checked->member, head, [&](std::size_t table, std::string_view row) {
    fuzz::expect(table < lists.size() && seen[table] < lists[table]->size() && (*lists[table])[seen[table]] == row,
                 "a row read from the member is not the decoded one");
    ++seen[table];
    return util::Status{};
  });
  fuzz::expect(read.ok() && *read, "a checked member does not read again");
  head.data = decoded->data;
  fuzz::expect(head == *decoded, "the members before the lists read as others");
}

void read_back(const devsync::SnapshotData& snapshot) {
  auto text = devsync::encode_snapshot_text(snapshot);
  fuzz::expect(text.ok(), "a read snapshot cannot be written again");
  auto again = devsync::decode_snapshot_text(*text);
  fuzz::expect(again.ok() && *again == snapshot, "a written snapshot reads back as another");
  check_as_decoded(*text, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  util::Result<devsync::SnapshotData> snapshot = util::err("");
  switch (fuzz::take_byte(input) % 3) {
    case 0:
      snapshot = devsync::decode_snapshot_text(input);
      check_as_decoded(input, snapshot);
      break;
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
