#include "db/migrations.h"

#include <algorithm>
#include <cstdlib>

#include "util/embedded.h"
#include "util/log.h"

namespace embedded {
extern const util::EmbeddedFile migration_files[];
extern const std::size_t migration_files_count;
}  // namespace embedded

namespace db {
namespace {

// Version 26 turns invoices.customer_id nullable by rebuilding invoices, which
// invoice_items (with a cascade) and appointments refer to.
constexpr std::int64_t kTableRebuildVersions[] = {26};

}  // namespace

util::Result<Migration> parse_migration_file(std::string_view file_name, std::string_view text) {
  std::size_t digits = 0;
  while (digits < file_name.size() && file_name[digits] >= '0' && file_name[digits] <= '9') ++digits;
  if (digits == 0 || digits >= file_name.size() || file_name[digits] != '_' || !file_name.ends_with(".sql")) {
    return util::err("migration file name must be NNN_<name>.sql: " + std::string(file_name));
  }
  Migration m;
  m.version = std::strtoll(std::string(file_name.substr(0, digits)).c_str(), nullptr, 10);
  const std::string_view first_line = text.substr(0, text.find('\n'));
  constexpr std::string_view kPrefix = "-- ";
  if (!first_line.starts_with(kPrefix)) {
    return util::err("migration file must begin with \"-- <description>\": " + std::string(file_name));
  }
  std::string_view description = first_line.substr(kPrefix.size());
  while (!description.empty() && (description.back() == '\r' || description.back() == ' ')) {
    description.remove_suffix(1);
  }
  m.description = std::string(description);
  m.sql = std::string(text);
  m.foreign_keys_off =
      std::find(std::begin(kTableRebuildVersions), std::end(kTableRebuildVersions), m.version) !=
      std::end(kTableRebuildVersions);
  return m;
}

std::vector<std::string> list_indexes() {
  return {
      // The invoice list (and the search over invoices) in its own order,
      // ties by id as the table scan gives them, with every column the list
      // shows: several of them are stored after the PDF of a locked invoice,
      // and reading them from the table would walk the PDF's overflow pages.
      "CREATE INDEX IF NOT EXISTS idx_invoices_list ON invoices (user_id, invoice_date DESC, id, uuid, "
      "invoice_number, customer_id, customer_name, due_date, total_amount, currency, status, locked_at, paid_at, "
      "created_at)",
      // A document's items by their document: its page, its deletion (and
      // the cascade to its items) and the item list of a document another
      // device sent would otherwise read the whole item table each time.
      "CREATE INDEX IF NOT EXISTS idx_invoice_items_invoice_id ON invoice_items (invoice_id)",
      "CREATE INDEX IF NOT EXISTS idx_quote_items_quote_id ON quote_items (quote_id)",
      // Whether an entity has a local change waiting to go out: asked for
      // every change another device sends, which with changes waiting would
      // otherwise read the whole outbox each time.
      "CREATE INDEX IF NOT EXISTS idx_sync_outbox_entity ON sync_outbox (entity_uuid, entity_type)",
  };
}

std::vector<Migration> migrations() {
  std::vector<Migration> list;
  list.reserve(embedded::migration_files_count);
  for (std::size_t i = 0; i < embedded::migration_files_count; ++i) {
    const auto& file = embedded::migration_files[i];
    auto m = parse_migration_file(file.name, file.bytes);
    if (!m) {
      // The files are part of the build; a malformed one is a build fault the
      // schema test catches, so it is reported and left out here.
      util::log_error(m.error());
      continue;
    }
    list.push_back(std::move(m).value());
  }
  std::sort(list.begin(), list.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return list;
}

}  // namespace db
