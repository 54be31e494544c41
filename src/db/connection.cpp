#include "db/connection.h"

#include <sqlite3.h>

#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "util/file_io.h"

namespace db {
namespace {

util::Error sqlite_error(sqlite3* db) { return util::err(db ? sqlite3_errmsg(db) : "out of memory"); }

// A "file:" URI for a path: every byte outside the unreserved set and "/"
// is percent-encoded, so "?", "#" and "%" in a folder name stay part of it.
std::string file_uri(const std::filesystem::path& file) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// The connections of this process by database file, and the files one of
// them holds alone (SoleUse). A connection counts from before SQLite opens
// it until it is closed, so a claim never misses one being opened.
struct OpenFiles {
  std::mutex mutex;  // guards both members
  std::map<std::string, int> open;
  std::set<std::string> claimed;
};

OpenFiles& open_files() {
  static auto* files = new OpenFiles();  // outlives every connection, also those closed at exit
  return *files;
}

// One name per file however it was reached (relative, through "..", a
// linked folder); empty for an in-memory or temporary database.
std::string file_key(const std::filesystem::path& file) {
  if (file.empty() || file == ":memory:") return {};
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return file.lexically_normal().string();
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : canonical.string();
}

void release_file(const std::string& key) {
  if (key.empty()) return;
  auto& files = open_files();
  std::lock_guard lock(files.mutex);
  auto it = files.open.find(key);
  if (it != files.open.end() && --it->second == 0) files.open.erase(it);
}

util::Error parameter_count_error(std::size_t expected, std::size_t given) {
  return util::err("wrong number of parameters: the query expects " + std::to_string(expected) + ", " +
                   std::to_string(given) + " given");
}

// Denies ATTACH of a named file; see OpenOptions::attach_files.
int refuse_attached_files(void*, int action, const char* file, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH && file != nullptr && file[0] != '\0') return SQLITE_DENY;
  return SQLITE_OK;
}

// SQLite creates a missing database file with 0644 less the umask; created
// here first (empty, which SQLite takes as a new database), it is the
// owner's alone from its first byte. When this fails, opening reports
// SQLite's own text.
void create_private_file(const std::filesystem::path& file) {
  if (file.empty() || file == ":memory:") return;
  (void)util::create_owner_only_file(file.string());
}

}  // namespace

const Value* Row::find(std::string_view name) const {
  if (!columns) return nullptr;
  for (std::size_t i = 0; i < columns->size() && i < values.size(); ++i) {
    if ((*columns)[i].name == name) return &values[i];
  }
  return nullptr;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

util::Status Statement::bind(std::span<const Value> values) { return bind_values(values, true); }

util::Status Statement::bind_borrowed(std::span<const Value> values) { return bind_values(values, false); }

util::Status Statement::bind_values(std::span<const Value> values, bool copy) {
  const auto destructor = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  const auto expected = static_cast<std::size_t>(parameter_count());
  if (values.size() != expected) return parameter_count_error(expected, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto s = bind_at(static_cast<int>(i) + 1, ValueView::of(values[i]), destructor); !s) return s;
  }
  return {};
}

util::Status Statement::bind_views(std::span<const ValueView> values) {
  const auto expected = static_cast<std::size_t>(parameter_count());
  if (values.size() != expected) return parameter_count_error(expected, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto s = bind_at(static_cast<int>(i) + 1, values[i], SQLITE_STATIC); !s) return s;
  }
  return {};
}

util::Status Statement::bind_views_over_nulls(std::span<const ValueView> values) {
  const auto expected = static_cast<std::size_t>(parameter_count());
  if (values.size() != expected) return parameter_count_error(expected, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].type == ValueView::Type::Null) continue;
    if (auto s = bind_at(static_cast<int>(i) + 1, values[i], SQLITE_STATIC); !s) return s;
  }
  return {};
}

util::Status Statement::bind_at(int index, const ValueView& v, void (*destructor)(void*)) {
  int rc = SQLITE_OK;
  switch (v.type) {
    case ValueView::Type::Null: rc = sqlite3_bind_null(stmt_, index); break;
    case ValueView::Type::Integer: rc = sqlite3_bind_int64(stmt_, index, v.integer); break;
    case ValueView::Type::Real: rc = sqlite3_bind_double(stmt_, index, v.real); break;
    // A null pointer would bind NULL, so empty bytes point at a literal.
    case ValueView::Type::Text:
      rc = sqlite3_bind_text64(stmt_, index, v.bytes.empty() ? "" : v.bytes.data(), v.bytes.size(), destructor,
                               SQLITE_UTF8);
      break;
    // Likewise an empty blob is bound as a zero-length blob.
    case ValueView::Type::Blob:
      rc = v.bytes.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                           : sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), destructor);
      break;
  }
  if (rc != SQLITE_OK) return sqlite_error(db_);
  return {};
}

util::Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_);
}

util::Status Statement::reset() {
  sqlite3_clear_bindings(stmt_);
  if (sqlite3_reset(stmt_) != SQLITE_OK) return sqlite_error(db_);
  return {};
}

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::shared_ptr<const std::vector<Column>> Statement::columns() const {
  auto cols = std::make_shared<std::vector<Column>>();
  const int n = column_count();
  cols->reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    const char* type = sqlite3_column_decltype(stmt_, i);
    cols->push_back(Column{name ? name : "", type ? type : ""});
  }
  return cols;
}

Value Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      const int size = sqlite3_column_bytes(stmt_, index);
      return std::string(p ? p : "", static_cast<std::size_t>(size));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
      const int size = sqlite3_column_bytes(stmt_, index);
      return p ? Blob(p, p + size) : Blob{};
    }
    default:
      return nullptr;
  }
}

namespace {

// A result value of the row a statement stands on, read by the one thread
// that uses the statement, while it stands there.
ValueView view_of(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return ValueView::of_integer(static_cast<std::int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
      return ValueView::of_real(sqlite3_value_double(v));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      const int size = sqlite3_value_bytes(v);
      return ValueView::of_text(p ? std::string_view(p, static_cast<std::size_t>(size)) : std::string_view());
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      const int size = sqlite3_value_bytes(v);
      return ValueView::of_blob(p ? std::string_view(p, static_cast<std::size_t>(size)) : std::string_view());
    }
    default:
      return ValueView::null();
  }
}

}  // namespace

ValueView Statement::column_view(int index) const { return view_of(sqlite3_column_value(stmt_, index)); }

void Statement::column_views(std::span<ValueView> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = view_of(sqlite3_column_value(stmt_, static_cast<int>(i)));
}

// ---- Connection ----

namespace {

// Before the library's first use in the process. Without lookaside (this
// build of SQLite has none) every one of its many small allocations would
// also take the global lock of its memory statistics, which nothing here
// reads. Where the library was set up already, it keeps its settings.
void configure_library_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

util::Result<Connection> Connection::open(const std::filesystem::path& file, const OpenOptions& options) {
  std::string key = file_key(file);
  if (!key.empty()) {
    auto& files = open_files();
    std::lock_guard lock(files.mutex);
    if (files.claimed.contains(key)) return util::err("database is being replaced");
    ++files.open[key];
  }
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_READWRITE;
  std::string name = file.string();
  if (options.read_only) {
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    name = file_uri(file) + (options.immutable ? "?mode=ro&immutable=1" : "?mode=ro");
  } else if (options.create) {
    flags |= SQLITE_OPEN_CREATE;
    create_private_file(file);
  }
  if (options.one_user_at_a_time) flags |= SQLITE_OPEN_NOMUTEX;
  configure_library_once();
  const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  Connection conn(handle);  // owns the handle and the count from here on, also on failure
  conn.file_key_ = std::move(key);
  if (rc != SQLITE_OK) return sqlite_error(handle);
  sqlite3_extended_result_codes(handle, 1);
  if (!options.attach_files) sqlite3_set_authorizer(handle, refuse_attached_files, nullptr);
  sqlite3_busy_timeout(handle, static_cast<int>(options.busy_timeout.count()));
  if (options.wal && !options.read_only) {
    if (auto s = conn.exec_script("PRAGMA journal_mode=WAL"); !s) return std::move(s).take_error();
  }
  if (auto s = conn.exec_script(options.foreign_keys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF"); !s) {
    return std::move(s).take_error();
  }
  if (options.recursive_triggers) {
    if (auto s = conn.exec_script("PRAGMA recursive_triggers=ON"); !s) return std::move(s).take_error();
  }
  return conn;
}

// The defined text functions, each with the function serving the statement
// that runs now. SQLite owns each function's record and drops it when the
// function is defined again or the connection closes; the record then leaves
// this list.
struct Connection::TextFunctions {
  struct Defined {
    TextFunctionMaker make;
    std::optional<TextFunction> current;
    std::shared_ptr<TextFunctions> owner;

    ~Defined() { std::erase(owner->defined, this); }
  };
  std::vector<Defined*> defined;

  void end_statement() {
    for (Defined* d : defined) d->current.reset();
  }
};

namespace {

// Ends the statement's text functions when it leaves scope.
struct StatementEnd {
  Connection::TextFunctions* functions;
  ~StatementEnd() {
    if (functions != nullptr) functions->end_statement();
  }
};

}  // namespace

Connection::Connection(sqlite3* db) : db_(db), functions_(std::make_shared<TextFunctions>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      functions_(std::move(other.functions_)),
      file_key_(std::exchange(other.file_key_, {})) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    release_file(file_key_);
    db_ = std::exchange(other.db_, nullptr);
    functions_ = std::move(other.functions_);
    file_key_ = std::exchange(other.file_key_, {});
  }
  return *this;
}

Connection::~Connection() {
  sqlite3_close_v2(db_);
  release_file(file_key_);
}

namespace {

void call_text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* value = argv[0];
  if (sqlite3_value_type(value) != SQLITE_TEXT) return sqlite3_result_value(ctx, value);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
  try {
    auto& defined = *static_cast<Connection::TextFunctions::Defined*>(sqlite3_user_data(ctx));
    if (!defined.current) defined.current.emplace(defined.make());
    auto answer = (*defined.current)(std::string_view(text == nullptr ? "" : text, size));
    if (!answer) return sqlite3_result_error(ctx, answer.error().c_str(), -1);
    sqlite3_result_text64(ctx, answer->data(), answer->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

util::Status Connection::define_text_function(const std::string& name, TextFunction fn) {
  return define_text_function(name, TextFunctionMaker([fn = std::move(fn)] { return fn; }));
}

util::Status Connection::define_text_function(const std::string& name, TextFunctionMaker make) {
  if (db_ == nullptr) return util::err("database connection is closed");
  auto* defined = new TextFunctions::Defined{std::move(make), std::nullopt, functions_};
  functions_->defined.push_back(defined);
  const int rc = sqlite3_create_function_v2(
      db_, name.c_str(), 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, defined, call_text_function, nullptr, nullptr,
      [](void* p) { delete static_cast<TextFunctions::Defined*>(p); });
  // On failure SQLite has already called the destructor.
  if (rc != SQLITE_OK) return sqlite_error(db_);
  return {};
}

util::Status Connection::exec_script(std::string_view sql) {
  const StatementEnd end{functions_.get()};
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return util::err(std::move(error));
  }
  return {};
}

util::Result<Statement> Connection::prepare_next(std::string_view& sql) {
  if (db_ == nullptr) return util::err("database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return sqlite_error(db_);
  sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
  return Statement(db_, stmt);
}

util::Result<Statement> Connection::prepare(std::string_view sql) {
  auto stmt = prepare_next(sql);
  if (!stmt) return stmt;
  PEMBRIX_TRY(rest, prepare_next(sql));
  if (rest->valid()) return util::err("the query must hold exactly one statement");
  return stmt;
}

template <class OnRow>
util::Result<ExecResult> Connection::run(std::string_view sql, std::span<const Value> params, OnRow on_row) {
  ExecResult result;
  std::size_t used = 0;
  for (;;) {
    PEMBRIX_TRY(stmt, prepare_next(sql));
    if (!stmt->valid()) break;
    const auto wanted = static_cast<std::size_t>(stmt->parameter_count());
    if (used + wanted > params.size()) return parameter_count_error(used + wanted, params.size());
    // Values left over after the last statement are refused before it runs.
    // A later statement that does not prepare yet (it may need a table this
    // one creates) is not known to be empty, so this one still runs.
    std::string_view rest = sql;
    if (auto next = prepare_next(rest); next.ok() && !next->valid() && used + wanted != params.size()) {
      return parameter_count_error(used + wanted, params.size());
    }
    if (auto s = stmt->bind(params.subspan(used, wanted)); !s) return std::move(s).take_error();
    used += wanted;
    const StatementEnd end{functions_.get()};
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE,
    // so it is added only when this statement changed the total.
    const auto before = sqlite3_total_changes64(db_);
    std::shared_ptr<const std::vector<Column>> cols;
    for (;;) {
      PEMBRIX_TRY(more, stmt->step());
      if (!*more) break;
      if (!cols) cols = stmt->columns();
      on_row(*stmt, cols);
    }
    if (sqlite3_total_changes64(db_) != before) result.rows_affected += sqlite3_changes64(db_);
  }
  if (used != params.size()) return parameter_count_error(used, params.size());
  result.last_insert_id = sqlite3_last_insert_rowid(db_);
  return result;
}

util::Result<ExecResult> Connection::execute(std::string_view sql, std::span<const Value> params) {
  return run(sql, params, [](const Statement&, const std::shared_ptr<const std::vector<Column>>&) {});
}

util::Result<std::vector<Row>> Connection::query(std::string_view sql, std::span<const Value> params) {
  std::vector<Row> rows;
  auto r = run(sql, params, [&rows](const Statement& stmt, const std::shared_ptr<const std::vector<Column>>& cols) {
    Row row{cols, {}};
    row.values.reserve(cols->size());
    for (int i = 0; i < static_cast<int>(cols->size()); ++i) row.values.push_back(stmt.column(i));
    rows.push_back(std::move(row));
  });
  if (!r) return std::move(r).take_error();
  return rows;
}

std::int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

util::Status Connection::close() {
  if (db_ == nullptr) return {};
  if (sqlite3_close(db_) != SQLITE_OK) return sqlite_error(db_);
  db_ = nullptr;
  release_file(std::exchange(file_key_, {}));
  return {};
}

// ---- SoleUse ----

util::Result<SoleUse> SoleUse::claim_key(std::string key, int own) {
  auto& files = open_files();
  std::lock_guard lock(files.mutex);
  auto it = files.open.find(key);
  const int open = it == files.open.end() ? 0 : it->second;
  if (open > own || files.claimed.contains(key)) return util::err("another connection to the database is open");
  files.claimed.insert(key);
  return SoleUse(std::move(key));
}

util::Result<SoleUse> SoleUse::claim(const Connection& conn) {
  if (conn.file_key_.empty() || !conn.is_open()) return util::err("the connection has no database file open");
  return claim_key(conn.file_key_, 1);
}

util::Result<SoleUse> SoleUse::claim(const std::filesystem::path& file) {
  std::string key = file_key(file);
  if (key.empty()) return util::err("the database has no file");
  return claim_key(std::move(key), 0);
}

SoleUse::~SoleUse() {
  if (key_.empty()) return;
  auto& files = open_files();
  std::lock_guard lock(files.mutex);
  files.claimed.erase(key_);
}

// ---- Transaction ----

util::Result<Transaction> Transaction::begin(Connection& db, Kind kind) {
  if (auto s = db.exec_script(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !s) {
    return std::move(s).take_error();
  }
  return Transaction(&db);
}

util::Status Transaction::commit() {
  if (db_ == nullptr) return util::err("no transaction is open");
  if (auto s = db_->exec_script("COMMIT"); !s) return s;
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  // Some errors (a full disk, an interrupt) end the transaction themselves;
  // then there is nothing left to roll back.
  if (db_ != nullptr && db_->in_transaction()) (void)db_->exec_script("ROLLBACK");
  db_ = nullptr;
}

}  // namespace db
