// A thin wrapper over one SQLite connection: opening with the program's
// settings (write-ahead log, foreign keys, busy timeout), prepared statements
// with positional parameters, and rows that carry each column's name,
// declared type and value. A Connection is used by one thread at a time;
// pools and worker threads are built on top of it by its users.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using Blob = std::vector<std::uint8_t>;
// A value as SQLite stores it: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// A value without a copy of its bytes. Read from a column it points into
// SQLite's memory and lasts until the statement steps or resets; bound to a
// parameter, its bytes must stay unchanged until the statement is reset.
struct ValueView {
  enum class Type { Null, Integer, Real, Text, Blob };
  Type type = Type::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // of a text or a blob

  static ValueView null() { return {}; }
  static ValueView of_integer(std::int64_t v) { return {Type::Integer, v, 0, {}}; }
  static ValueView of_real(double v) { return {Type::Real, 0, v, {}}; }
  static ValueView of_text(std::string_view v) { return {Type::Text, 0, 0, v}; }
  static ValueView of_blob(std::string_view v) { return {Type::Blob, 0, 0, v}; }
  // A view of a value, lasting as long as the value stays unchanged.
  static ValueView of(const Value& v) {
    switch (v.index()) {
      case 0: return null();
      case 1: return of_integer(std::get<std::int64_t>(v));
      case 2: return of_real(std::get<double>(v));
      case 3: return of_text(std::get<std::string>(v));
      default: {
        const auto& blob = std::get<Blob>(v);
        return of_blob(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
      }
    }
  }
};

struct Column {
  std::string name;
  std::string declared_type;  // empty for an expression column
};

struct Row {
  std::shared_ptr<const std::vector<Column>> columns;  // shared by the rows of one statement
  std::vector<Value> values;                           // one per column, in result order

  // The value of the first column of that name, or nullptr.
  const Value* find(std::string_view name) const;
};

struct ExecResult {
  std::int64_t rows_affected = 0;   // rows changed by the statements themselves
  std::int64_t last_insert_id = 0;  // the connection's last inserted rowid
};

struct OpenOptions {
  // How long a statement waits for another connection's lock before failing
  // with "database is locked".
  std::chrono::milliseconds busy_timeout{5000};
  bool create = true;        // create the file when missing
  bool wal = true;           // journal_mode=WAL
  bool foreign_keys = true;  // enforce references
  bool recursive_triggers = true;
  // Opens without write access. `immutable` also promises SQLite that no one
  // changes the file meanwhile, so it takes no locks and creates no
  // write-ahead or shared-memory file beside it (for a private copy).
  bool read_only = false;
  bool immutable = false;
  // ATTACH (and VACUUM INTO, which attaches its target) may name any file of
  // the system. A connection that runs statements it did not write itself
  // (the SQL plug-in's) switches it off; attaching a temporary database (the
  // empty name, which plain VACUUM does) stays possible then.
  bool attach_files = true;
  // For a connection that no two threads ever use at the same time: SQLite
  // then takes no lock of its own around each call on it.
  bool one_user_at_a_time = false;
};

// One prepared statement. Parameters bind by position (the ?-marks in order).
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // False for a text holding only white space or comments.
  bool valid() const { return stmt_ != nullptr; }
  int parameter_count() const;
  // Binds exactly parameter_count() values; another count is an error.
  util::Status bind(std::span<const Value> values);
  // The same without copying the texts and blobs: they must stay as they
  // are until the statement is reset.
  util::Status bind_borrowed(std::span<const Value> values);
  // The same with values whose bytes SQLite does not copy (see ValueView).
  util::Status bind_views(std::span<const ValueView> values);
  // The same for a statement whose parameters are all NULL, as they are
  // when it is newly prepared or reset: a NULL value is not bound again.
  util::Status bind_views_over_nulls(std::span<const ValueView> values);
  // Advances; true while a row is available. Errors carry SQLite's text.
  util::Result<bool> step();
  util::Status reset();

  int column_count() const;
  std::shared_ptr<const std::vector<Column>> columns() const;
  Value column(int index) const;
  ValueView column_view(int index) const;
  // The views of the current row's first out.size() columns, as column_view
  // gives them.
  void column_views(std::span<ValueView> out) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  util::Status bind_values(std::span<const Value> values, bool copy);
  util::Status bind_at(int index, const ValueView& value, void (*destructor)(void*));
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A function over one text, as an SQL function sees it: the answer, or the
// error text the statement then fails with.
using TextFunction = std::function<util::Result<std::string>(std::string_view)>;
// Makes the function that serves the calls of one statement: made at the
// statement's first call and dropped when the statement ends, so what it
// holds (a copy of a key) lives no longer than that statement.
using TextFunctionMaker = std::function<TextFunction()>;

class Connection {
 public:
  // Opens (and by default creates) the database file and applies the options.
  // A file it creates has mode 0600, and SQLite gives the write-ahead and
  // shared-memory files beside it the database file's mode.
  static util::Result<Connection> open(const std::filesystem::path& file, const OpenOptions& options = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }

  // Runs a script of one or more statements without parameters.
  util::Status exec_script(std::string_view sql);

  // Prepares the first statement of `sql` and moves `sql` past it, so a
  // caller can walk a text of several statements. An empty remainder gives
  // a Statement that is not valid().
  util::Result<Statement> prepare_next(std::string_view& sql);
  // Prepares a text that must hold exactly one statement.
  util::Result<Statement> prepare(std::string_view sql);

  // Runs every statement of `sql`. Each statement takes as many of `params`
  // as it has ?-marks, in order; the counts must add up exactly (a statement
  // whose values are missing does not run).
  util::Result<ExecResult> execute(std::string_view sql, std::span<const Value> params = {});
  // As execute, collecting the rows of every statement.
  util::Result<std::vector<Row>> query(std::string_view sql, std::span<const Value> params = {});

  // Defines the SQL function `name` of one argument on this connection: a
  // TEXT argument is answered by `fn` (a failure fails the statement with its
  // text, exactly), any other value (NULL, a number) comes back unchanged.
  // The function may be called from top-level SQL only, never from a
  // trigger, a view or the schema, so a stored database cannot call it.
  util::Status define_text_function(const std::string& name, TextFunction fn);
  // The same with a function made for each statement that calls it (see
  // TextFunctionMaker); it ends with the statement's run in execute, query or
  // exec_script, also when the statement fails.
  util::Status define_text_function(const std::string& name, TextFunctionMaker make);
  struct TextFunctions;  // the connection's record of them (its own code's)

  std::int64_t last_insert_rowid() const;
  // True while an explicit transaction is open.
  bool in_transaction() const;

  // Closes the connection; the last connection to a WAL database folds the
  // write-ahead file into the database and removes it. Fails (and stays
  // open) while statements of this connection are still unfinalised.
  util::Status close();

  sqlite3* raw() const { return db_; }

 private:
  friend class SoleUse;
  explicit Connection(sqlite3* db);
  template <class OnRow>
  util::Result<ExecResult> run(std::string_view sql, std::span<const Value> params, OnRow on_row);
  sqlite3* db_ = nullptr;
  std::shared_ptr<TextFunctions> functions_;  // the text functions whose state ends with a statement
  std::string file_key_;  // the file as this process's register of open files names it
};

// Keeps every other connection of this process away from one database file
// while it lives, so the file can be replaced under none of them: it is
// taken only while no other connection of the process has the file open,
// and until it ends opening one fails with "database is being replaced".
// It sees this process's connections only.
class SoleUse {
 public:
  // Taken while `conn` is the one open connection to its file. Fails with
  // "another connection to the database is open".
  static util::Result<SoleUse> claim(const Connection& conn);
  // Taken while no connection has `file` open; the same failure.
  static util::Result<SoleUse> claim(const std::filesystem::path& file);

  SoleUse(const SoleUse&) = delete;
  SoleUse& operator=(const SoleUse&) = delete;
  SoleUse(SoleUse&& other) noexcept : key_(std::exchange(other.key_, {})) {}
  SoleUse& operator=(SoleUse&&) = delete;
  ~SoleUse();

 private:
  explicit SoleUse(std::string key) : key_(std::move(key)) {}
  static util::Result<SoleUse> claim_key(std::string key, int own);
  std::string key_;
};

// Opens a transaction and rolls it back on destruction unless committed.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  static util::Result<Transaction> begin(Connection& db, Kind kind = Kind::Immediate);

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  util::Status commit();
  void rollback();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_;
};

}  // namespace db
