/*
 * Runs all work on one database as jobs posted to a worker, so the connection is touched only
 * inside those jobs and requests take effect in the order they were posted. A load job opens the
 * file, prepares it and only then stores the connection; until that has happened, statements are
 * rejected as not loaded. Callbacks and responders are called from within the job, on the worker's
 * thread.
 */
#include "plugins/sql/database_worker.h"

#include <cstdio>

#include "db/migrate.h"
#include "plugins/sql/sql_json.h"

namespace plugins::sql {

// Only stores the settings; no file is opened until load().
DatabaseWorker::DatabaseWorker(std::string url, std::vector<db::Migration> migrations,
                               std::vector<std::string> indexes, Functions functions)
    : url_(std::move(url)),
      migrations_(std::move(migrations)),
      indexes_(std::move(indexes)),
      functions_(std::move(functions)) {}

// The connection closes on the thread that used it, after every request
// already posted; the worker then drains and joins.
DatabaseWorker::~DatabaseWorker() {
  worker_.post([this] { conn_.reset(); });
}

util::Error DatabaseWorker::not_loaded() const { return util::err("database " + url_ + " is not loaded"); }

// Works on a local connection and returns early on failure, so a failed load leaves conn_ empty
// and a later load can start again.
util::Status DatabaseWorker::open_and_migrate(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return util::err("Failed to create the database folder: " + ec.message());
  // The page's statements never need another database, and ATTACH would
  // open one anywhere, past the confinement of the database URL.
  db::OpenOptions options;
  options.attach_files = false;
  auto conn = db::Connection::open(file, options);
  if (!conn) return util::err("Failed to open database " + url_ + ": " + conn.error());
  // The functions are defined before the migrations and indexes run, because those statements may
  // call them.
  for (const auto& [name, fn] : functions_) {
    if (auto s = conn->define_text_function(name, fn); !s) {
      return util::err("Failed to open database " + url_ + ": " + s.error());
    }
  }
  if (!migrations_.empty()) {
    if (auto s = db::migrate(*conn, migrations_); !s) return s;
  }
  // An index only speeds reads up: a database that cannot take one (read-only,
  // full) still serves the page.
  for (const auto& statement : indexes_) {
    if (auto r = conn->execute(statement, {}); !r) {
      std::fprintf(stderr, "Could not create an index on %s: %s\n", url_.c_str(), r.error().c_str());
    }
  }
  // The last step: from here on, posted statements find a connection.
  conn_.emplace(std::move(conn).value());
  return {};
}

void DatabaseWorker::load(std::filesystem::path file, Done done) {
  worker_.post([this, file = std::move(file), done = std::move(done)] {
    // Loading again while open succeeds without doing anything, so the migrations do not run a
    // second time and the file given is ignored.
    if (conn_) return done({});
    done(open_and_migrate(file));
  });
}

void DatabaseWorker::execute(std::string query, std::vector<db::Value> params, shell::Responder responder) {
  worker_.post([this, query = std::move(query), params = std::move(params), responder = std::move(responder)] {
    if (!conn_) return responder.reject_text(not_loaded().message);
    auto r = conn_->execute(query, params);
    if (!r) return responder.reject_text(r.error());
    // The page gets a pair: one inserted row with id 7 answers [1,7].
    responder.resolve(shell::json::array({r->rows_affected, r->last_insert_id}));
  });
}

void DatabaseWorker::select(std::string query, std::vector<db::Value> params, shell::Responder responder,
                            RowShape shape) {
  worker_.post([this, query = std::move(query), params = std::move(params), responder = std::move(responder), shape] {
    if (!conn_) return responder.reject_text(not_loaded().message);
    auto rows = conn_->query(query, params);
    if (!rows) return responder.reject_text(rows.error());
    // The rows are turned into JSON text here on the worker, and the shape decides whether each
    // row is an object or an array.
    responder.resolve_json_text(shape == RowShape::Objects ? rows_to_json_text(*rows)
                                                           : rows_to_array_json_text(*rows, shape == RowShape::ArrayTexts));
  });
}

void DatabaseWorker::close(Done done) {
  worker_.post([this, done = std::move(done)] {
    // Closing a database that is not open succeeds, so close can be called twice.
    if (!conn_) return done({});
    util::Status s = conn_->close();
    // The connection is dropped only after a successful close; if it fails, conn_ stays and later
    // statements still run on it.
    if (s) conn_.reset();
    done(std::move(s));
  });
}

void DatabaseWorker::roll_back_open_transaction(std::function<void(bool)> done) {
  worker_.post([this, done = std::move(done)] {
    // Noted before the rollback, which would end the transaction; the callback learns whether one
    // was found open, not whether rolling it back worked.
    const bool open = conn_ && conn_->in_transaction();
    if (open) {
      if (auto r = conn_->execute("ROLLBACK"); !r) std::fprintf(stderr, "Failed to roll back %s: %s\n", url_.c_str(), r.error().c_str());
    }
    done(open);
  });
}

}  // namespace plugins::sql
