// One database of the SQL plug-in: its connection and the one thread that
// uses it. Requests run strictly in the order they were posted, all on the
// same connection, so the page can wrap several statements in BEGIN and
// COMMIT. Answers are given from the worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "shell/runtime.h"
#include "shell/ipc.h"
#include "util/result.h"

namespace plugins::sql {

class DatabaseWorker {
 public:
  using Done = std::function<void(util::Status)>;

  // SQL functions defined on the connection at every load.
  using Functions = std::vector<std::pair<std::string, db::TextFunctionMaker>>;

  // `migrations` are applied at every load (an empty list for a database
  // that has none), then the `indexes` statements run; an index that cannot
  // be made is logged and the database loads without it.
  DatabaseWorker(std::string url, std::vector<db::Migration> migrations, std::vector<std::string> indexes = {},
                 Functions functions = {});
  DatabaseWorker(const DatabaseWorker&) = delete;
  DatabaseWorker& operator=(const DatabaseWorker&) = delete;
  // Finishes every request already posted, then closes the connection.
  ~DatabaseWorker();

  // Opens the file (creating it and its folder) unless open, then applies
  // the pending migrations. A failed load leaves the database closed.
  void load(std::filesystem::path file, Done done);
  // Answers [rows affected, last inserted id].
  void execute(std::string query, std::vector<db::Value> params, shell::Responder responder);
  // How select answers each row.
  enum class RowShape { Objects, Arrays, ArrayTexts };
  // Answers the rows as objects keyed by column name, or as the lists of
  // their values in column order, or as those lists' JSON texts.
  void select(std::string query, std::vector<db::Value> params, shell::Responder responder,
              RowShape shape = RowShape::Objects);
  // Closes the connection; statements fail until the next load.
  void close(Done done);
  // After every request already posted: rolls back a transaction left open
  // on the connection (its page is gone); answers whether there was one.
  void roll_back_open_transaction(std::function<void(bool)> done);

 private:
  util::Status open_and_migrate(const std::filesystem::path& file);
  util::Error not_loaded() const;

  const std::string url_;
  const std::vector<db::Migration> migrations_;
  const std::vector<std::string> indexes_;
  const Functions functions_;
  std::optional<db::Connection> conn_;  // used by the worker thread only

  shell::SerialWorker worker_;  // declared last: drained before conn_ goes away
};

}  // namespace plugins::sql
