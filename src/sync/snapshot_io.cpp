#include "sync/snapshot_io.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/program_database.h"
#include "sync/compact_snapshot.h"
#include "sync/flat_row.h"
#include "sync/identity.h"
#include "sync/references.h"
#include "sync/row_text.h"
#include "sync/snapshot.h"
#include "sync/sql_names.h"
#include "wire/json_reader.h"
#include "wire/json_text.h"

namespace devsync {
namespace {

using Rows = std::vector<std::string> SnapshotEntities::*;
using Count = std::uint64_t SnapshotImportCounts::*;

// The nine tables in snapshot order, with their list and their count.
struct TableSlot {
  std::string_view table;
  Rows rows;
  Count count;
};
constexpr std::array<TableSlot, 9> kTables{{
    {"users", &SnapshotEntities::users, &SnapshotImportCounts::users},
    {"customers", &SnapshotEntities::customers, &SnapshotImportCounts::customers},
    {"appointments", &SnapshotEntities::appointments, &SnapshotImportCounts::appointments},
    {"invoices", &SnapshotEntities::invoices, &SnapshotImportCounts::invoices},
    {"invoice_items", &SnapshotEntities::invoice_items, &SnapshotImportCounts::invoice_items},
    {"quotes", &SnapshotEntities::quotes, &SnapshotImportCounts::quotes},
    {"quote_items", &SnapshotEntities::quote_items, &SnapshotImportCounts::quote_items},
    {"products", &SnapshotEntities::products, &SnapshotImportCounts::products},
    {"company_info", &SnapshotEntities::company_info, &SnapshotImportCounts::company_info},
}};

}  // namespace

db::Value snapshot_bound_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return std::int64_t{v.get<bool>() ? 1 : 0};
    case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    default: return v.dump();
  }
}

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view each_suffix = {}) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
    out += each_suffix;
  }
  return out;
}

// The import statement for one set of columns. A plain INSERT OR REPLACE
// would delete an existing row before writing it again, and the deletion
// cascades to the rows that refer to it (an invoice's items, a quote's
// items); on a matching id the row is therefore updated in place, while a
// collision on another unique column still replaces as before.
std::string import_statement(std::string_view table, const std::vector<std::string>& columns,
                             const std::string& column_list) {
  std::string sql = "INSERT OR REPLACE INTO ";
  sql.append(table).append(" (").append(column_list).append(") VALUES (");
  for (std::size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  bool has_id = false;
  std::string assignments;
  for (const auto& c : columns) {
    if (c == "id") {
      has_id = true;
      continue;
    }
    if (!assignments.empty()) assignments += ", ";
    assignments.append(c).append(" = excluded.").append(c);
  }
  if (has_id) {
    sql += assignments.empty() ? " ON CONFLICT(id) DO NOTHING" : " ON CONFLICT(id) DO UPDATE SET " + assignments;
  }
  return sql;
}

// Every statement here is reset after each run, which sets its parameters
// back to NULL, so a row's NULL values need no binding.
util::Status run_statement(db::Statement& stmt, std::span<const db::ValueView> values) {
  if (auto s = stmt.bind_views_over_nulls(values); !s) {
    (void)stmt.reset();
    return s;
  }
  auto stepped = stmt.step();
  // Resetting also lets go of the bound texts, which point into the row.
  (void)stmt.reset();
  if (!stepped) return std::move(stepped).take_error();
  return {};
}

// What an import has learnt of the rows it wrote, for the rows after them.
// A snapshot holds the ids of the device that wrote it, and synchronised
// devices give one row different ids (each writes its own id of a received
// row). A row of the snapshot whose uuid a row here has already is that
// row, and is written onto it under its id here. One whose id a row of
// another uuid holds here gets a new id when that row is kept: when the
// snapshot holds it too (it is written onto its own row by its uuid), or
// when the database shares rows with the snapshot at all, as a device that
// synced with the one that wrote it does (the row was made here since).
// Otherwise, as on a new installation restoring its backup over the rows
// its onboarding made, the snapshot's row is written over the row of its
// id, and the rows here naming that id then name the restored row. The rows
// after a row that name it by its snapshot id are written with its id here,
// so every row here keeps what the rows naming it need.
struct ImportedIds {
  // Per table: a row's id in the snapshot -> its id here, where they differ.
  std::map<std::string, std::map<std::int64_t, std::int64_t>, std::less<>> moved;
  // A row of the snapshot was found here by its uuid, in this table or an
  // earlier one.
  bool shared = false;

  // An appointment names the invoice it billed, and the snapshot lists the
  // invoices after the appointments: the link is written once they are in.
  struct InvoiceLink {
    std::int64_t appointment = 0;
    std::int64_t invoice = 0;
    std::string columns;
    std::string row;
  };
  std::vector<InvoiceLink> invoice_links;

  const std::map<std::int64_t, std::int64_t>* moved_of(std::string_view table) const {
    auto it = moved.find(table);
    return it == moved.end() || it->second.empty() ? nullptr : &it->second;
  }
  std::int64_t here(std::string_view table, std::int64_t id) const {
    const auto* m = moved_of(table);
    if (m == nullptr) return id;
    auto it = m->find(id);
    return it == m->end() ? id : it->second;
  }
};

// Writes the rows of one table, one row text at a time. The values of a row
// in the form this program writes are bound straight from its text; each
// set of columns has its statements prepared once. `finish`, at the table's
// end, writes what is still held back.
class TableImport {
 public:
  TableImport(db::Connection& db, std::string_view table, ImportedIds& ids) : db_(db), table_(table), ids_(ids) {
    for (const ReferenceColumn& ref : reference_columns()) {
      if (ref.table == table_) references_.push_back(&ref);
    }
    // Rows here before the import may hold the snapshot's ids or uuids; in
    // an empty table (a restore onto a new installation) none can.
    auto rows = db_.query("SELECT EXISTS (SELECT 1 FROM " + std::string(table_) + ")");
    rows_here_ = !rows || rows->empty() || rows->front().values.empty() ||
                 !std::holds_alternative<std::int64_t>(rows->front().values[0]) ||
                 std::get<std::int64_t>(rows->front().values[0]) != 0;
    checked_ = rows_here_ || table_ == "appointments";
    for (const ReferenceColumn* ref : references_) checked_ = checked_ || ids_.moved_of(ref->target) != nullptr;
  }

  // `utf8_known`: the text is known to be UTF-8 already.
  util::Status add(std::string_view text, bool utf8_known = false) {
    if (!read_flat_row_views(text, keys_, values_, utf8_known)) return add_read(text, std::nullopt);
    return add_read(text, FlatRead{false, keys_, values_, {}});
  }

  // A row's value kept in 16 bytes instead of a view's 40, a text by where
  // it stands in its row: rows read ahead keep their values so.
  struct PackedValue {
    std::uint64_t bits = 0;  // the integer's or the double's, or the text's offset
    std::uint32_t size = 0;
    db::ValueView::Type type = db::ValueView::Type::Null;

    // False for a text too long to be kept so.
    static bool pack(const db::ValueView& v, const char* row, PackedValue& out) {
      out.type = v.type;
      switch (v.type) {
        case db::ValueView::Type::Null: return true;
        case db::ValueView::Type::Integer: out.bits = static_cast<std::uint64_t>(v.integer); return true;
        case db::ValueView::Type::Real: std::memcpy(&out.bits, &v.real, sizeof v.real); return true;
        default:
          if (v.bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
          out.bits = static_cast<std::uint64_t>(v.bytes.data() - row);
          out.size = static_cast<std::uint32_t>(v.bytes.size());
          return true;
      }
    }
    db::ValueView unpack(const char* row) const {
      db::ValueView v;
      v.type = type;
      switch (type) {
        case db::ValueView::Type::Null: break;
        case db::ValueView::Type::Integer: v.integer = static_cast<std::int64_t>(bits); break;
        case db::ValueView::Type::Real: std::memcpy(&v.real, &bits, sizeof v.real); break;
        default: v.bytes = std::string_view(row + bits, size); break;
      }
      return v;
    }
  };

  // A row that read_flat_row_views has read already (null: a row it
  // refused), its values as views into `text` or packed; with `same_keys`
  // its keys, left out, are those of the table's row before, read so too.
  struct FlatRead {
    bool same_keys = false;
    std::span<const std::string_view> keys;
    std::span<const db::ValueView> values;
    std::span<const PackedValue> packed;
  };
  util::Status add_read(std::string_view text, const std::optional<FlatRead>& read) {
    if (!read) {
      owned_.clear();
      keys_.clear();
      values_.clear();
      if (auto s = write_held(); !s) return s;
      auto full = wire::parse_json_text(text);
      if (!full) return util::err("Failed to parse row JSON: " + full.error());
      if (!full->is_object()) {
        return util::err("Failed to parse row JSON: invalid type: " + wire::describe(*full) + ", expected a map");
      }
      parsed_ = std::move(full).value();
      // The object's keys come in ascending byte order; of a repeated key the
      // parser has kept the later value.
      for (const auto& [key, value] : parsed_.items()) {
        keys_.push_back(key);
        owned_.push_back(snapshot_bound_value(value));
      }
      for (const auto& v : owned_) values_.push_back(db::ValueView::of(v));
      if (keys_.empty()) return {};
      if (checked_) {
        checked_keys_.assign(keys_.begin(), keys_.end());
        return write_checked(text, values_);
      }
      if (auto s = use_columns(text, keys_); !s) return s;
      return write_row(text, values_);
    }
    if (checked_) {
      const auto& [same_keys, keys, viewed, packed] = *read;
      if (!same_keys && keys.empty()) return {};
      if (auto s = write_held(); !s) return s;
      if (!same_keys) checked_keys_.assign(keys.begin(), keys.end());
      if (packed.empty()) {
        checked_values_.assign(viewed.begin(), viewed.end());
      } else {
        checked_values_.resize(packed.size());
        for (std::size_t i = 0; i < packed.size(); ++i) checked_values_[i] = packed[i].unpack(text.data());
      }
      return write_checked(text, checked_values_);
    }
    const auto& [same_keys, keys, viewed, packed] = *read;
    if (!same_keys && keys.empty()) return {};
    const bool same_columns =
        current_ != nullptr && (same_keys || std::equal(keys.begin(), keys.end(), columns_.begin(), columns_.end()));
    if (!same_columns || held_text_.size() + text.size() > held_text_.capacity()) {
      if (auto s = write_held(); !s) return s;
    }
    if (!same_columns) {
      if (auto s = use_columns(text, keys); !s) return s;
    }
    if (!current_->try_insert || text.size() > kHeldBytes) {
      if (packed.empty()) return write_row(text, viewed);
      values_.resize(packed.size());
      for (std::size_t i = 0; i < packed.size(); ++i) values_[i] = packed[i].unpack(text.data());
      return write_row(text, values_);
    }
    // A packed value's text stands where it stood in its row, in the copy too.
    if (packed.empty()) {
      hold(text, viewed, [&](db::ValueView v, const char* copy) {
        if (v.type == db::ValueView::Type::Text) v.bytes = std::string_view(copy + (v.bytes.data() - text.data()), v.bytes.size());
        return v;
      });
    } else {
      hold(text, packed, [](const PackedValue& v, const char* copy) { return v.unpack(copy); });
    }
    if (held_rows_.size() == batch_rows()) return write_held();
    return {};
  }

  // Writes what is held back at the table's end: the rows of a batch, then
  // the rows whose id here waited for the table's other rows (see place).
  util::Status finish() {
    if (auto s = write_held(); !s) return s;
    std::vector<WaitingRow> waiting = std::move(waiting_);
    waiting_.clear();
    for (WaitingRow& row : waiting) {
      checked_keys_ = std::move(row.keys);
      checked_values_.clear();
      for (const db::Value& v : row.values) checked_values_.push_back(db::ValueView::of(v));
      if (auto s = write_checked(row.text, checked_values_, /*last=*/true); !s) return s;
    }
    return {};
  }

 private:
  // Writes the rows held back: a full batch by one insert of all its rows,
  // which comes to the same as a plain insert of each when none of them
  // collides; otherwise (and for fewer rows) each on its own as above.
  util::Status write_held() {
    if (held_rows_.empty()) return {};
    bool written = false;
    if (held_rows_.size() == batch_rows()) {
      if (!current_->batch_prepared) {
        current_->batch_prepared = true;
        if (auto batch = db_.prepare(batch_insert())) current_->batch = std::move(batch).value();
      }
      written = current_->batch.valid() && run_statement(current_->batch, held_values_).ok();
    }
    const std::size_t width = columns_.size();
    for (std::size_t i = 0; !written && i < held_rows_.size(); ++i) {
      const auto [at, size] = held_rows_[i];
      const std::span<const db::ValueView> values(held_values_.data() + i * width, width);
      if (auto s = write_row(std::string_view(held_text_.data() + at, size), values); !s) {
        release();
        return s;
      }
    }
    release();
    return {};
  }

  // Writes a row of `checked_keys_` with its ids as they are here (see
  // ImportedIds), one statement at a time, or keeps it until the table's
  // end when its id here depends on rows after it; `last`: it is that end.
  util::Status write_checked(std::string_view text, std::vector<db::ValueView>& values, bool last = false) {
    auto value_of = [&](std::string_view name) -> db::ValueView* {
      auto it = std::find(checked_keys_.begin(), checked_keys_.end(), name);
      if (it == checked_keys_.end()) return nullptr;
      return &values[static_cast<std::size_t>(it - checked_keys_.begin())];
    };
    // The names are checked before anything is looked up by them.
    if (current_ == nullptr || checked_keys_ != columns_) {
      std::vector<std::string_view> keys(checked_keys_.begin(), checked_keys_.end());
      if (auto s = use_columns(text, keys); !s) return s;
    }
    db::ValueView* id = value_of("id");
    const bool has_id = id != nullptr && id->type == db::ValueView::Type::Integer;
    if (has_id && rows_here_) {
      auto placed = place(text, *id, value_of("uuid"), last);
      if (!placed) return std::move(placed).take_error();
      if (!*placed) {
        wait(text, values);
        return {};
      }
    }
    std::optional<std::int64_t> invoice;
    for (const ReferenceColumn* ref : references_) {
      db::ValueView* v = value_of(ref->column);
      if (v == nullptr || v->type != db::ValueView::Type::Integer) continue;
      if (has_id && ref->target == "invoices" && table_ == "appointments") {
        invoice = v->integer;
        *v = db::ValueView::null();
        continue;
      }
      v->integer = ids_.here(ref->target, v->integer);
    }
    if (auto s = write_row(text, values); !s) return s;
    if (invoice) ids_.invoice_links.push_back({id->integer, *invoice, column_list_, std::string(text)});
    return {};
  }

  // Gives the row its id here: that of the row here with its uuid; where a
  // row of another uuid holds its id, a new one when that row is kept, or
  // else its own, written over that row (see ImportedIds). The snapshot's
  // row of that other uuid may come later in the table, so whether it is
  // kept is known only at the table's end: until `last`, false tells the
  // row to wait for it.
  util::Result<bool> place(std::string_view text, db::ValueView& id, const db::ValueView* uuid, bool last) {
    if (uuid == nullptr || uuid->type != db::ValueView::Type::Text || uuid->bytes.empty()) return true;
    const std::string table(table_);
    const std::int64_t snapshot_id = id.integer;
    if (!lookup_.valid()) {
      auto prepared = db_.prepare("SELECT (SELECT id FROM " + table + " WHERE uuid = ?), EXISTS (SELECT 1 FROM " +
                                  table + " WHERE id = ?)");
      if (!prepared) return failed(prepared.error(), text);
      lookup_ = std::move(prepared).value();
    }
    const std::array<db::Value, 2> params{std::string(uuid->bytes), snapshot_id};
    util::Status looked = lookup_.bind(params);
    db::Value same, taken;
    if (looked) {
      auto row = lookup_.step();
      if (!row) {
        looked = std::move(row).take_error();
      } else if (*row) {
        same = lookup_.column(0);
        taken = lookup_.column(1);
      }
    }
    (void)lookup_.reset();
    if (!looked) return failed(looked.error(), text);
    std::int64_t here = snapshot_id;
    if (const auto* found = std::get_if<std::int64_t>(&same)) {
      here = *found;
      ids_.shared = true;
    } else if (const auto* held = std::get_if<std::int64_t>(&taken); held != nullptr && *held != 0) {
      // Where the snapshot holds that row, it is found here by its uuid.
      if (!ids_.shared && !last) return false;
      if (ids_.shared) {
        auto next = db_.query("SELECT COALESCE(MAX(id), 0) + 1 FROM " + table);
        if (!next) return failed(next.error(), text);
        here = std::get<std::int64_t>(next->front().values[0]);
      }
    }
    if (here != snapshot_id) {
      ids_.moved[table][snapshot_id] = here;
      id.integer = here;
    }
    return true;
  }

  // Keeps a row until the table's end, its values its own.
  void wait(std::string_view text, std::span<const db::ValueView> values) {
    WaitingRow row{std::string(text), checked_keys_, {}};
    row.values.reserve(values.size());
    for (const db::ValueView& v : values) {
      switch (v.type) {
        case db::ValueView::Type::Null: row.values.emplace_back(nullptr); break;
        case db::ValueView::Type::Integer: row.values.emplace_back(v.integer); break;
        case db::ValueView::Type::Real: row.values.emplace_back(v.real); break;
        case db::ValueView::Type::Text: row.values.emplace_back(std::string(v.bytes)); break;
        case db::ValueView::Type::Blob:
          row.values.emplace_back(db::Blob(v.bytes.begin(), v.bytes.end()));
          break;
      }
    }
    waiting_.push_back(std::move(row));
  }

  struct Statements {
    db::Statement import;
    db::Statement insert;
    bool try_insert = false;
    db::Statement batch;  // of batch_rows() rows, once prepared
    bool batch_prepared = false;
  };

  // Rows are held back in batches of this many, within this many bytes of
  // row text; SQLite takes at most 32766 values in one statement.
  static constexpr std::size_t kBatchRows = 64;
  static constexpr std::size_t kHeldBytes = 256 * 1024;
  std::size_t batch_rows() const { return std::clamp<std::size_t>(32766 / columns_.size(), 1, kBatchRows); }

  // Makes the row's keys the current columns: checks them and prepares
  // their statements once.
  util::Status use_columns(std::string_view text, std::span<const std::string_view> keys) {
    current_ = nullptr;
    columns_.clear();
    for (std::string_view key : keys) {
      if (auto s = validate_column_name(key); !s) return s;
      columns_.emplace_back(key);
    }
    column_list_ = join(columns_);
    auto it = statements_.find(column_list_);
    if (it == statements_.end()) {
      auto prepared = db_.prepare(import_statement(table_, columns_, column_list_));
      if (!prepared) return failed(prepared.error(), text);
      Statements made;
      made.import = std::move(prepared).value();
      // The plain insert is only a quicker way to the same result (below).
      if (auto plain = db_.prepare(plain_insert(1))) {
        made.insert = std::move(plain).value();
        made.try_insert = true;
      }
      it = statements_.emplace(column_list_, std::move(made)).first;
    }
    current_ = &it->second;
    return {};
  }

  // A row that collides with none (a restore into an empty database) is
  // written by the import statement exactly as by a plain insert, which
  // SQLite runs in far fewer steps. A plain insert that fails has changed
  // nothing and the import statement decides, as it would alone; after one
  // such failure the table's rows of these columns go to it directly.
  util::Status write_row(std::string_view text, std::span<const db::ValueView> values) {
    if (current_->try_insert) {
      if (run_statement(current_->insert, values)) return {};
      current_->try_insert = false;
    }
    if (auto s = run_statement(current_->import, values); !s) return failed(s.error(), text);
    return {};
  }

  // Keeps a copy of the row, its values pointing into the copy. The room
  // is made once and never grows, so the copies stay where they are.
  // `in_copy(value, copy)` gives a value's view into the row's copy.
  template <class Value, class InCopy>
  void hold(std::string_view text, std::span<const Value> values, InCopy in_copy) {
    if (held_text_.capacity() < kHeldBytes) held_text_.reserve(kHeldBytes);
    const std::size_t at = held_text_.size();
    held_text_.append(text);
    const char* const copy = held_text_.data() + at;
    held_rows_.emplace_back(at, text.size());
    const std::size_t first = held_values_.size();
    held_values_.resize(first + values.size());
    db::ValueView* out = held_values_.data() + first;
    for (const Value& v : values) *out++ = in_copy(v, copy);
  }
  void release() {
    held_text_.clear();
    held_rows_.clear();
    held_values_.clear();
  }

  std::string plain_insert(std::size_t rows) const {
    std::string group = "(";
    for (std::size_t i = 0; i < columns_.size(); ++i) group += i == 0 ? "?" : ", ?";
    group += ")";
    std::string sql = "INSERT INTO ";
    sql.append(table_).append(" (").append(column_list_).append(") VALUES ");
    for (std::size_t r = 0; r < rows; ++r) sql.append(r == 0 ? "" : ", ").append(group);
    return sql;
  }
  std::string batch_insert() const { return plain_insert(batch_rows()); }

  util::Error failed(const std::string& cause, std::string_view row) const {
    return util::err("Failed to import row into " + std::string(table_) + " (columns: [" + column_list_ +
                     "]): " + cause + " \u2014 row: " + std::string(row));
  }

  db::Connection& db_;
  std::string_view table_;
  ImportedIds& ids_;
  std::vector<const ReferenceColumn*> references_;
  bool rows_here_ = false;  // the table had rows before the import
  bool checked_ = false;    // rows go through write_checked
  std::vector<std::string> checked_keys_;
  std::vector<db::ValueView> checked_values_;
  db::Statement lookup_;  // of a row's uuid and id here, once prepared
  // Rows waiting for the table's end to learn their id here.
  struct WaitingRow {
    std::string text;
    std::vector<std::string> keys;
    std::vector<db::Value> values;
  };
  std::vector<WaitingRow> waiting_;
  std::map<std::string, Statements> statements_;
  std::vector<std::string> columns_;
  std::string column_list_;
  Statements* current_ = nullptr;
  std::vector<std::string_view> keys_;
  std::vector<db::ValueView> values_;
  std::vector<db::Value> owned_;  // of a row the full reader read
  nlohmann::json parsed_;
  // Rows held back, all of the current columns: their texts, where each
  // stands in held_text_, and their values, row after row.
  std::string held_text_;
  std::vector<std::pair<std::size_t, std::size_t>> held_rows_;
  std::vector<db::ValueView> held_values_;
};

// The rows of the tables as a snapshot lists them. The reading thread only
// steps through the rows and copies their values into batches of some
// tens of KB; their row texts are made on two threads, a batch each, and
// written into the snapshot in turn, where they are compressed, while
// later rows are read. Without threads a batch is listed as it is handed
// over. The first row that fails ends the writing; its error comes before
// any later row's or query's, as when each row is written as it is read.
class ListedRows {
 public:
  explicit ListedRows(SnapshotTextWriter& out) : out_(out) {
    try {
      for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { list_handed_over(); });
    } catch (const std::system_error&) {
      // Fewer threads list them, or none.
    }
  }
  ~ListedRows() { stop(); }
  ListedRows(const ListedRows&) = delete;
  ListedRows& operator=(const ListedRows&) = delete;

  // Begins the list of `table`, whose rows have `columns`.
  void begin_list(std::string_view table, std::shared_ptr<const std::vector<db::Column>> columns) {
    if (batch_.begins || !batch_.rows.empty()) hand_over();
    width_ = columns->size();
    batch_.begins = true;
    batch_.table = table;
    batch_.layout = std::make_shared<const RowTextLayout>(std::move(columns));
  }

  // Copies the statement's current row.
  void add(const db::Statement& row) {
    std::size_t first = batch_.values.size();
    batch_.values.resize(first + width_);
    row.column_views(std::span(batch_.values.data() + first, width_));
    std::size_t bytes = 0;
    for (std::size_t i = first; i < first + width_; ++i) bytes += batch_.values[i].bytes.size();
    if (batch_.used + bytes > batch_.capacity) {
      // The row goes into the next batch.
      views_.assign(batch_.values.begin() + static_cast<std::ptrdiff_t>(first), batch_.values.end());
      batch_.values.resize(first);
      if (!batch_.rows.empty()) hand_over();
      if (batch_.used + bytes > batch_.capacity) {
        // Only an empty batch is made larger, so that the copies in it stay put.
        batch_.capacity = std::max(bytes, kBatchBytes + kBatchBytes / 2);
        batch_.bytes = std::make_unique_for_overwrite<char[]>(batch_.capacity);
      }
      first = batch_.values.size();
      batch_.values.insert(batch_.values.end(), views_.begin(), views_.end());
    }
    char* at = batch_.bytes.get() + batch_.used;
    for (db::ValueView& v : std::span(batch_.values.data() + first, width_)) {
      if (v.bytes.empty()) {
        v.bytes = {};  // nothing of it may point into the statement's row
        continue;
      }
      std::memcpy(at, v.bytes.data(), v.bytes.size());
      v.bytes = std::string_view(at, v.bytes.size());
      at += v.bytes.size();
    }
    batch_.used += bytes;
    batch_.rows.push_back(width_);
    if (batch_.used >= kBatchBytes || batch_.rows.size() >= kBatchRows) hand_over();
  }

  // Whether a row has failed: rows read from then on are not written.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Writes what is still held; the first row's error, if a row failed.
  util::Status finish() {
    if (batch_.begins || !batch_.rows.empty()) hand_over();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return written_ == handed_ && !writing_; });
    }
    stop();
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(error_);
  }

 private:
  struct Batch {
    std::size_t turn = 0;  // its place among the batches handed over
    bool begins = false;   // begins the list of `table`
    std::string_view table;
    std::shared_ptr<const RowTextLayout> layout;
    std::unique_ptr<char[]> bytes;  // the rows' texts and blobs, copied
    std::size_t capacity = 0, used = 0;
    std::vector<db::ValueView> values;  // row after row
    std::vector<std::size_t> rows;      // each row's number of values
  };
  // A batch's rows as the list holds them, or the first row's failure.
  struct Listed {
    bool done = false;
    bool begins = false;
    std::string_view table;
    std::string text;
    util::Status error;
    std::exception_ptr thrown;
  };
  static constexpr int kThreads = 2;
  // Small batches keep the memory held, all of it fresh and slow to touch
  // at first, to a few hundred KB.
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  static constexpr std::size_t kBatchRows = 512;
  // Batches handed over and not yet written: bounds the memory held.
  static constexpr std::size_t kInFlight = 6;

  // Hands the batch on and goes on in an emptied one, which keeps its room.
  void hand_over() {
    const std::string_view table = batch_.table;
    std::shared_ptr<const RowTextLayout> layout = batch_.layout;
    Batch next;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return handed_ - written_ < kInFlight; });
      batch_.turn = handed_++;
      listed_.emplace_back();
      if (!threads_.empty()) {
        queue_.push_back(std::move(batch_));
        if (!empty_.empty()) {
          next = std::move(empty_.back());
          empty_.pop_back();
        }
        changed_.notify_all();
      }
    }
    if (threads_.empty()) {
      list(batch_);
      next = std::move(batch_);
    }
    next.begins = false;
    next.table = table;
    next.layout = std::move(layout);
    next.used = 0;
    next.values.clear();
    next.rows.clear();
    batch_ = std::move(next);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  void list_handed_over() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Batch batch = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      list(batch);
      batch.layout.reset();
      lock.lock();
      empty_.push_back(std::move(batch));
    }
  }

  // Makes the batch's row texts and hands them on to be written in turn.
  void list(const Batch& batch) {
    Listed listed;
    listed.begins = batch.begins;
    listed.table = batch.table;
    {
      std::lock_guard lock(mutex_);
      if (!spare_texts_.empty()) {
        listed.text = std::move(spare_texts_.back());
        spare_texts_.pop_back();
      }
    }
    listed.text.clear();
    if (!failed()) {
      try {
        std::size_t at = 0;
        for (const std::size_t width : batch.rows) {
          if (at > 0) listed.text += ',';
          const std::span<const db::ValueView> values(batch.values.data() + at, width);
          if (auto s = batch.layout->append_listed(listed.text, values); !s) {
            listed.error = std::move(s);
            break;
          }
          at += width;
        }
      } catch (...) {
        listed.thrown = std::current_exception();
      }
    }
    listed.done = true;
    write_in_turn(batch.turn, std::move(listed));
  }

  // One thread at a time writes the batches listed, in the order they were
  // handed over; whichever thread lists the next one writes it and those
  // after it that are listed already.
  void write_in_turn(std::size_t turn, Listed listed) {
    std::unique_lock lock(mutex_);
    listed_[turn - written_] = std::move(listed);
    if (writing_) return;
    writing_ = true;
    while (!listed_.empty() && listed_.front().done) {
      Listed next = std::move(listed_.front());
      listed_.pop_front();
      ++written_;
      lock.unlock();
      write(next);
      lock.lock();
      spare_texts_.push_back(std::move(next.text));
      changed_.notify_all();
    }
    writing_ = false;
    changed_.notify_all();
  }

  void write(Listed& listed) {
    if (failed()) return;
    try {
      if (listed.begins) out_.begin_list(listed.table);
      if (listed.thrown) {
        thrown_ = listed.thrown;
      } else if (!listed.error) {
        error_ = std::move(listed.error);
      } else {
        if (!listed.text.empty()) out_.add_rows(listed.text);
        return;
      }
    } catch (...) {
      thrown_ = std::current_exception();
    }
    failed_ = true;
  }

  SnapshotTextWriter& out_;
  // Of the reading thread.
  Batch batch_;
  std::size_t width_ = 0;
  std::vector<db::ValueView> views_;
  // Of the thread writing, read by the reading thread once all is written.
  util::Status error_;
  std::exception_ptr thrown_;
  std::atomic<bool> failed_ = false;
  // Batches handed over; those listed, from the next to be written on.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;
  std::vector<Batch> empty_;
  std::deque<Listed> listed_;
  std::vector<std::string> spare_texts_;
  std::size_t handed_ = 0, written_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  std::vector<std::thread> threads_;  // empty when no thread could be started
};

// The rows of one table into the snapshot's list. Errors: "Failed to query
// <table>: <cause>"; a row's own error is told by the rows' finish.
util::Status export_table(db::Connection& conn, std::string_view table, ListedRows& out) {
  auto failed = [&](const std::string& cause) { return util::err("Failed to query " + std::string(table) + ": " + cause); };
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table));
  if (!stmt) return failed(stmt.error());
  out.begin_list(table, stmt->columns());
  while (!out.failed()) {
    auto more = stmt->step();
    if (!more) return failed(more.error());
    if (!*more) return {};
    out.add(*stmt);
  }
  return {};
}

}  // namespace

util::Result<std::string> export_snapshot(const std::filesystem::path& app_data_dir, const Clock& clock) {
  PEMBRIX_TRY(conn, db::open_program_database(app_data_dir));
  // Each table is read once from start to end, so a page is never read
  // again: a cache of a few pages does, and spares the connection making and
  // touching megabytes of fresh memory it would not revisit. A connection
  // that refuses it only reads a little slower.
  (void)conn->exec_script("PRAGMA cache_size = 32");
  PEMBRIX_TRY(device_id, get_device_id());
  HLC stamp = HLC::create(*device_id, clock);
  const SnapshotData head = SnapshotData::create(*device_id, std::move(stamp), clock);

  auto read = db::Transaction::begin(*conn, db::Transaction::Kind::Deferred);
  if (!read) return util::err("Failed to connect to database: " + read.error());
  // The rows are compressed while later ones are read; a failure of the
  // compression is told only once every row has been read and the
  // connection closed, as when the text was written after them.
  SnapshotTextWriter out(head);
  {
    ListedRows rows(out);
    util::Status queried;
    for (const auto& slot : kTables) {
      if (rows.failed()) break;
      if (queried = export_table(*conn, slot.table, rows); !queried) break;
    }
    if (auto s = rows.finish(); !s) return std::move(s).take_error();
    if (!queried) return std::move(queried).take_error();
  }
  read->rollback();
  if (auto s = conn->close(); !s) return util::err("Failed to connect to database: " + s.error());
  return out.finish();
}

namespace {

util::Status import_rows(db::Connection& db, std::string_view table, const std::vector<std::string>& rows,
                         ImportedIds& ids) {
  if (auto s = validate_table_name(table); !s) return s;
  TableImport import(db, table, ids);
  for (const std::string& text : rows) {
    if (auto s = import.add(text); !s) return s;
  }
  return import.finish();
}

// The appointments' links to the invoices they billed, once those are in.
util::Status write_invoice_links(db::Connection& db, ImportedIds& ids) {
  if (ids.invoice_links.empty()) return {};
  auto update = db.prepare("UPDATE appointments SET invoice_id = ? WHERE id = ?");
  if (!update) return util::err(update.error());
  for (const auto& link : ids.invoice_links) {
    const std::array values{db::ValueView::of_integer(ids.here("invoices", link.invoice)),
                            db::ValueView::of_integer(link.appointment)};
    if (auto s = run_statement(*update, values); !s) {
      return util::err("Failed to import row into appointments (columns: [" + link.columns + "]): " + s.error() +
                       " \u2014 row: " + link.row);
    }
  }
  ids.invoice_links.clear();
  return {};
}

util::Status table_written(db::Connection& db, std::string_view table, ImportedIds& ids) {
  return table == "invoices" ? write_invoice_links(db, ids) : util::Status{};
}

}  // namespace

util::Status import_table_rows(db::Connection& db, std::string_view table, const std::vector<std::string>& rows) {
  ImportedIds ids;
  if (auto s = import_rows(db, table, rows, ids); !s) return s;
  return write_invoice_links(db, ids);
}

namespace {

// Writes a decoded snapshot in one transaction on `conn`.
util::Result<SnapshotImportCounts> import_whole(db::Connection& conn, const SnapshotData& snapshot) {
  SnapshotImportCounts counts;
  auto tx = db::Transaction::begin(conn, db::Transaction::Kind::Immediate);
  if (!tx) return util::err("Failed to begin transaction: " + tx.error());
  ImportedIds ids;
  for (const auto& slot : kTables) {
    const auto& list = snapshot.data.*slot.rows;
    if (auto s = import_rows(conn, slot.table, list, ids); !s) return std::move(s).take_error();
    if (auto s = table_written(conn, slot.table, ids); !s) return std::move(s).take_error();
    counts.*slot.count = list.size();
    counts.total_entities += list.size();
  }
  if (auto s = tx->commit(); !s) return util::err("Failed to commit transaction: " + s.error());
  return counts;
}

// The connection an import writes through. Its one transaction writes every
// page of the tables it fills, and an index's pages again and again; with
// the default cache of about 2 MB an import of ten thousand invoices spills
// some 500 pages into the write-ahead log before the commit, which then
// writes them there a second time. A larger cache keeps them until the commit; it takes only
// the memory the pages touched need, and only while the import runs. A
// connection that refuses it only writes a little slower.
util::Result<db::Connection> open_for_import(const std::filesystem::path& app_data_dir) {
  PEMBRIX_TRY(conn, db::open_program_database(app_data_dir));
  (void)conn->exec_script("PRAGMA cache_size = -32768");  // KiB
  return conn;
}

}  // namespace

util::Result<SnapshotImportCounts> import_snapshot(const std::filesystem::path& app_data_dir,
                                                   const SnapshotData& snapshot) {
  PEMBRIX_TRY(conn, open_for_import(app_data_dir));
  auto counts = import_whole(*conn, snapshot);
  if (counts) (void)conn->close();
  return counts;
}

namespace {

using FlatRead = TableImport::FlatRead;
// A row read ahead, with its table's index in snapshot order and, when it
// was read as a flat row already, that reading (pointing into `row`).
using ReadAheadSink = std::function<util::Status(std::size_t table, std::string_view row, const FlatRead* read)>;

// Reads the rows of a checked member on a thread of its own, a few hundred
// KB ahead of the rows being written, each resolved straight into the room
// it is handed over in and read as a flat row there too, so that the
// writing thread only binds and steps. Without a thread the rows are read
// as they are written. Rows come in snapshot order; `each` is run on the
// calling thread and its first error ends the reading.
util::Result<bool> read_rows_ahead(std::string_view member, const ReadAheadSink& each) {
  struct Row {
    std::size_t table, at, size;
    bool flat, same_keys;
    std::size_t keys, values, width;  // where its keys (unless the same) and values start
  };
  // The room is made once and never grows while it holds rows, so that
  // the views of the rows read into it stay valid.
  struct Batch {
    std::unique_ptr<char[]> text;
    std::size_t capacity = 0, used = 0;
    std::vector<Row> rows;
    std::vector<std::string_view> keys;
    std::vector<TableImport::PackedValue> values;
  };
  constexpr std::size_t kBatchBytes = 256 * 1024;
  constexpr std::size_t kAhead = 3;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch> full;
  std::vector<Batch> empty;
  bool stop = false, done = false;
  util::Result<bool> read = false;

  class Reader : public SnapshotRowRoom {
   public:
    explicit Reader(std::function<bool(Batch&)> hand_over) : hand_over_(std::move(hand_over)) {}

    char* room(std::size_t bytes) override {
      if (batch_.used + bytes > batch_.capacity && !batch_.rows.empty()) give();
      if (batch_.used + bytes > batch_.capacity) {
        // Only an empty batch is made larger.
        batch_.capacity = std::max(bytes, kBatchBytes + kBatchBytes / 2);
        batch_.text = std::make_unique_for_overwrite<char[]>(batch_.capacity);
      }
      return batch_.text.get() + batch_.used;
    }

    util::Status row_read(std::size_t table, std::size_t size) override {
      if (stopped_) return util::err("stopped");
      const std::string_view text(batch_.text.get() + batch_.used, size);
      Row row{table, batch_.used, size, false, false, batch_.keys.size(), batch_.values.size(), 0};
      // A row read from a member is UTF-8, its escapes resolved.
      row.flat = read_flat_row_views(text, keys_, values_, /*utf8_known=*/true);
      if (row.flat) {
        packed_.resize(values_.size());
        for (std::size_t i = 0; i < values_.size() && row.flat; ++i) {
          row.flat = TableImport::PackedValue::pack(values_[i], text.data(), packed_[i]);
        }
      }
      // Whether its keys are those of the table's flat row before: what the
      // writing thread would compare them with, unless another row came
      // between; a row of another form, or of another table, comes first.
      if (!row.flat || table != last_table_) last_keys_.clear();
      last_table_ = table;
      if (row.flat && !keys_.empty()) {
        row.same_keys = std::equal(keys_.begin(), keys_.end(), last_keys_.begin(), last_keys_.end());
        if (!row.same_keys) last_keys_.assign(keys_.begin(), keys_.end());
      }
      if (row.flat) {
        if (!row.same_keys) batch_.keys.insert(batch_.keys.end(), keys_.begin(), keys_.end());
        batch_.values.insert(batch_.values.end(), packed_.begin(), packed_.end());
        row.width = values_.size();
      }
      batch_.rows.push_back(row);
      batch_.used += size;
      if (batch_.used >= kBatchBytes) give();
      return {};
    }

    void last() {
      if (!batch_.rows.empty()) give();
    }

   private:
    void give() {
      if (!hand_over_(batch_)) stopped_ = true;
      batch_.used = 0;
      batch_.rows.clear();
      batch_.keys.clear();
      batch_.values.clear();
    }

    std::function<bool(Batch&)> hand_over_;
    Batch batch_;
    bool stopped_ = false;
    std::vector<std::string_view> keys_;
    std::vector<db::ValueView> values_;
    std::vector<TableImport::PackedValue> packed_;
    std::vector<std::string> last_keys_;
    std::size_t last_table_ = 0;
  };

  // Swaps a full batch for an empty one, which keeps its room.
  auto hand_over = [&](Batch& batch) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stop || full.size() < kAhead; });
    if (stop) return false;
    full.push_back(std::move(batch));
    batch = Batch{};
    if (!empty.empty()) {
      batch = std::move(empty.back());
      empty.pop_back();
    }
    changed.notify_all();
    return true;
  };
  auto produce = [&] {
    util::Result<bool> r = false;
    try {
      Reader reader(hand_over);
      SnapshotData head;
      r = read_compact_snapshot_member(member, head, reader);
      if (r && *r) reader.last();
    } catch (const std::bad_alloc&) {
      r = util::err("Failed to deserialize snapshot: out of memory");
    }
    std::lock_guard lock(mutex);
    read = std::move(r);
    done = true;
    changed.notify_all();
  };

  empty.reserve(kAhead + 2);
  std::thread reader;
  try {
    reader = std::thread(produce);
  } catch (const std::system_error&) {
    SnapshotData head;
    return read_compact_snapshot_member(member, head, [&](std::size_t table, std::string_view row) {
      return each(table, row, nullptr);
    });
  }
  util::Status written;
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return done || !full.empty(); });
      if (full.empty()) break;
      batch = std::move(full.front());
      full.pop_front();
      changed.notify_all();
    }
    const std::span<const std::string_view> keys(batch.keys);
    const std::span<const TableImport::PackedValue> values(batch.values);
    for (const Row& r : batch.rows) {
      const std::string_view row(batch.text.get() + r.at, r.size);
      if (!r.flat) {
        written = each(r.table, row, nullptr);
      } else {
        const FlatRead flat{r.same_keys, r.same_keys ? keys.first(0) : keys.subspan(r.keys, r.width), {},
                            values.subspan(r.values, r.width)};
        written = each(r.table, row, &flat);
      }
      if (!written) break;
    }
    if (!written) break;
    batch.used = 0;
    batch.rows.clear();
    batch.keys.clear();
    batch.values.clear();
    std::lock_guard lock(mutex);
    empty.push_back(std::move(batch));
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
    changed.notify_all();
  }
  reader.join();
  if (!written) return std::move(written).take_error();
  return read;
}

}  // namespace

util::Result<SnapshotImportCounts> import_snapshot(const std::filesystem::path& app_data_dir,
                                                   const CheckedSnapshot& snapshot) {
  if (snapshot.whole) return import_snapshot(app_data_dir, *snapshot.whole);
  // While the rows of a text are unread, its check is not finished, and an
  // error the check finds comes before any the database gives.
  auto checked_first = [&](util::Error e) { return error_after_check(snapshot, std::move(e)); };
  auto conn = open_for_import(app_data_dir);
  if (!conn) return checked_first(std::move(conn).take_error());
  std::array<std::uint64_t, 9> rows{};
  {
    auto tx = db::Transaction::begin(*conn, db::Transaction::Kind::Immediate);
    if (!tx) return checked_first(util::err("Failed to begin transaction: " + tx.error()));
    // The tables come in snapshot order; each is begun, its name checked,
    // when its first row comes or a later table's does.
    std::size_t next = 0;
    std::optional<TableImport> current;
    ImportedIds ids;
    auto begin_tables_to = [&](std::size_t table) -> util::Status {
      for (; next <= table; ++next) {
        if (current) {
          if (auto s = current->finish(); !s) return s;
          if (auto s = table_written(*conn, kTables[next - 1].table, ids); !s) return s;
        }
        current.reset();
        if (auto s = validate_table_name(kTables[next].table); !s) return s;
        current.emplace(*conn, kTables[next].table, ids);
      }
      return {};
    };
    // After the first row that fails, the rest of the text is still read to
    // its end, as reading it is the check, whose error would come first;
    // nothing more is written.
    util::Status written;
    auto read = read_rows_ahead(snapshot.member, [&](std::size_t table, std::string_view row, const FlatRead* flat) {
      ++rows[table];
      if (!written) return util::Status{};
      if (written = begin_tables_to(table); !written) return util::Status{};
      if (flat != nullptr) {
        written = current->add_read(row, *flat);
      } else {
        // A row read from a member is UTF-8, its escapes resolved.
        written = current->add(row, /*utf8_known=*/true);
      }
      return util::Status{};
    });
    if (!read) return std::move(read).take_error();
    if (!*read) {
      // Of another form further on, or refused by a layer: the layers one
      // after another decide, and a snapshot they read is written whole
      // instead, in a transaction of its own.
      current.reset();
      tx->rollback();
      if (!snapshot.rows_unread) {
        return util::err("Failed to deserialize snapshot: the snapshot changed while it was read");
      }
      PEMBRIX_TRY(whole, check_snapshot_member(snapshot.member));
      if (!whole->whole) return util::err("Failed to deserialize snapshot: the snapshot changed while it was read");
      auto counts = import_whole(*conn, *whole->whole);
      if (counts) (void)conn->close();
      return counts;
    }
    if (!written) return std::move(written).take_error();
    if (auto s = begin_tables_to(kTables.size() - 1); !s) return std::move(s).take_error();
    if (auto s = current->finish(); !s) return std::move(s).take_error();
    current.reset();
    if (auto s = tx->commit(); !s) return util::err("Failed to commit transaction: " + s.error());
  }
  (void)conn->close();
  SnapshotImportCounts counts;
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    counts.*kTables[i].count = rows[i];
    counts.total_entities += rows[i];
  }
  return counts;
}

}  // namespace devsync
