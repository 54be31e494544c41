/*
 * Takes the page's database commands, checks their arguments and passes the work to one worker per
 * URL, which answers later from its own thread. A load creates the worker when the URL has none;
 * statements and close only look one up. During setup the same load path runs for the preload
 * URLs, but there the caller waits for the result. The worker map is guarded by a mutex held for
 * lookups and posting, not while a database works.
 */
#include "plugins/sql/sql_plugin.h"

#include <cstdio>
#include <future>
#include <map>
#include <mutex>

#include "plugins/sql/database_worker.h"
#include "plugins/sql/db_url.h"
#include "plugins/sql/sql_json.h"
#include "shell/args.h"

namespace plugins {
namespace {

using shell::json;
using sql::DatabaseWorker;

util::Result<std::string> text_arg(const shell::PluginCall& call, std::string_view key) {
  return shell::Args(call).text(key);
}

util::Result<std::vector<db::Value>> values_arg(const shell::PluginCall& call) {
  const shell::Args args(call);
  PEMBRIX_TRY(list, args.optional_value("values"));
  std::vector<db::Value> values;
  // A missing or null list binds no parameters; whether the count fits the query is not checked
  // here.
  if (*list == nullptr) return values;
  if (!(*list)->is_array()) return args.mismatch("values", **list, "a sequence");
  values.reserve((*list)->size());
  for (const auto& v : **list) values.push_back(sql::value_from_json(v));
  return values;
}

// An optional flag; absent or null is false.
util::Result<bool> flag_arg(const shell::Args& args, std::string_view key) {
  auto flag = args.optional_value(key);
  if (!flag) return std::move(flag).take_error();
  if (*flag == nullptr) return false;
  if (!(*flag)->is_boolean()) return args.mismatch(key, **flag, "a boolean");
  return (*flag)->get<bool>();
}

// `arrays`: true answers a select's rows as lists of values, and `texts`:
// true as well each list as its JSON text; absent, null or false as objects.
util::Result<DatabaseWorker::RowShape> shape_arg(const shell::PluginCall& call) {
  const shell::Args args(call);
  PEMBRIX_TRY(arrays, flag_arg(args, "arrays"));
  // The texts flag is not read unless arrays is true, so alone it changes nothing, whatever its
  // type.
  if (!*arrays) return DatabaseWorker::RowShape::Objects;
  PEMBRIX_TRY(texts, flag_arg(args, "texts"));
  return *texts ? DatabaseWorker::RowShape::ArrayTexts : DatabaseWorker::RowShape::Arrays;
}

util::Result<std::filesystem::path> data_dir(const shell::AppHandle& app) {
  if (!app.paths) return util::err("the application data directory is not available");
  return app.paths->app_data_dir();
}

class SqlPlugin final : public shell::Plugin {
 public:
  SqlPlugin(std::string db_url, std::vector<db::Migration> migrations, std::vector<std::string> indexes,
            SqlFunctions functions)
      : migrated_url_(std::move(db_url)),
        migrations_(std::move(migrations)),
        indexes_(std::move(indexes)),
        functions_(std::move(functions)) {}

  std::string name() const override { return "sql"; }

  util::Status setup(const shell::PluginSetup& setup) override {
    if (setup.settings.is_null()) return {};
    if (!setup.settings.is_object()) return util::err("settings must be an object");
    auto it = setup.settings.find("preload");
    if (it == setup.settings.end() || it->is_null()) return {};
    if (!it->is_array()) return util::err("settings: preload must be a list of database URLs");
    for (const auto& url : *it) {
      if (!url.is_string()) return util::err("settings: preload must be a list of database URLs");
      // Loads run one after another in list order, and the first failure ends setup with its
      // error, leaving later URLs unloaded.
      if (auto s = load_and_wait(setup.app, url.get<std::string>()); !s) return s;
    }
    return {};
  }

  void handle(shell::PluginCall call) override {
    if (call.command == "load") return load(std::move(call));
    if (call.command == "execute" || call.command == "select") return statement(std::move(call));
    if (call.command == "close") return close(std::move(call));
    shell::reject_unknown_command(call, "sql");
  }

  // A page reloaded or replaced in the middle of a write leaves its BEGIN
  // open on the shared connection, and every later BEGIN would then fail
  // until a restart; the new page starts from committed data instead.
  void page_loaded() override {
    std::lock_guard lock(mutex_);
    for (auto& [url, w] : workers_) {
      // The rollback joins the worker's queue, so statements the old page had already posted run
      // before it. The URL is copied because the callback runs later, on the worker's thread.
      w->roll_back_open_transaction([url](bool rolled_back) {
        if (rolled_back) std::fprintf(stderr, "Rolled back a transaction the previous page left open on %s\n", url.c_str());
      });
    }
  }

 private:
  // Finds the URL's worker, creating it (with its migrations) on first load.
  DatabaseWorker* worker(const std::string& url, bool create) {
    std::lock_guard lock(mutex_);
    auto it = workers_.find(url);
    if (it != workers_.end()) return it->second.get();
    if (!create) return nullptr;
    // URLs are compared as written, so load, execute, select and close must spell a database the
    // same way to reach the same worker.
    const bool program_db = url == migrated_url_;
    auto w = std::make_unique<DatabaseWorker>(url, program_db ? migrations_ : std::vector<db::Migration>{},
                                              program_db ? indexes_ : std::vector<std::string>{},
                                              program_db ? functions_ : SqlFunctions{});
    return workers_.emplace(url, std::move(w)).first->second.get();
  }

  // Calls done straight away on the caller's thread when the path cannot be resolved, otherwise
  // later from the worker. The URL is resolved before worker() runs, so a refused one leaves no
  // entry in the map.
  void start_load(const shell::AppHandle& app, const std::string& url, DatabaseWorker::Done done) {
    auto dir = data_dir(app);
    if (!dir) return done(std::move(dir).take_error());
    auto file = sql::resolve_db_url(*dir, url);
    if (!file) return done(std::move(file).take_error());
    worker(url, true)->load(std::move(file).value(), std::move(done));
  }

  util::Status load_and_wait(const shell::AppHandle& app, const std::string& url) {
    // The promise is shared because std::function needs a copyable callable and a promise can only
    // be moved. The wait below blocks until done has run, so this must not be called on the thread
    // of the worker it waits for.
    auto promise = std::make_shared<std::promise<util::Status>>();
    auto future = promise->get_future();
    start_load(app, url, [promise](util::Status s) { promise->set_value(std::move(s)); });
    return future.get();
  }

  void load(shell::PluginCall call) {
    auto url = text_arg(call, "db");
    if (!url) return call.responder.reject_text(url.error());
    start_load(call.app, *url, [responder = call.responder, url = *url](util::Status s) {
      if (s) {
        responder.resolve(url);
      } else {
        responder.reject_text(s.error());
      }
    });
  }

  void statement(shell::PluginCall call) {
    auto url = text_arg(call, "db");
    if (!url) return call.responder.reject_text(url.error());
    auto query = text_arg(call, "query");
    if (!query) return call.responder.reject_text(query.error());
    auto values = values_arg(call);
    if (!values) return call.responder.reject_text(values.error());
    DatabaseWorker* w = worker(*url, false);
    // Null means no load has created a worker for this URL. A database that was closed still has
    // one, and the worker itself then fails the statement.
    if (w == nullptr) return call.responder.reject_text("database " + *url + " is not loaded");
    if (call.command == "execute") {
      w->execute(std::move(query).value(), std::move(values).value(), call.responder);
      return;
    }
    auto shape = shape_arg(call);
    if (!shape) return call.responder.reject_text(shape.error());
    w->select(std::move(query).value(), std::move(values).value(), call.responder, *shape);
  }

  void close(shell::PluginCall call) {
    std::vector<DatabaseWorker*> targets;
    const bool named = call.args.is_object() && call.args.contains("db") && !call.args.at("db").is_null();
    if (named) {
      auto url = text_arg(call, "db");
      if (!url) return call.responder.reject_text(url.error());
      // A URL without a worker adds no target, so closing it answers true below.
      if (DatabaseWorker* w = worker(*url, false)) targets.push_back(w);
    } else {
      // Held just while the pointers are gathered. worker() locks the same mutex, which is not
      // recursive, so the named branch must not hold it.
      std::lock_guard lock(mutex_);
      for (auto& [url, w] : workers_) targets.push_back(w.get());
    }
    // With nothing to close no callback would run, so the answer must be given here.
    if (targets.empty()) return call.responder.resolve(true);
    // Answers once every database has closed, with the first failure if any.
    struct Pending {
      std::mutex mutex;
      std::size_t left;
      util::Status outcome;
    };
    auto pending = std::make_shared<Pending>();
    // Set in full before the first close is posted, since a worker may finish while the loop is
    // still posting and must not bring the count to zero early.
    pending->left = targets.size();
    for (DatabaseWorker* w : targets) {
      w->close([pending, responder = call.responder](util::Status s) {
        // Callbacks can come from several workers' threads at once. With three databases and the
        // second to finish failing, left goes 3, 2, 1, 0, outcome keeps that failure, and the last
        // callback rejects with it.
        std::lock_guard lock(pending->mutex);
        if (!s && pending->outcome) pending->outcome = std::move(s);
        if (--pending->left > 0) return;
        if (pending->outcome) {
          responder.resolve(true);
        } else {
          responder.reject_text(pending->outcome.error());
        }
      });
    }
  }

  const std::string migrated_url_;
  const std::vector<db::Migration> migrations_;
  const std::vector<std::string> indexes_;
  const SqlFunctions functions_;
  std::mutex mutex_;  // guards workers_ (the workers themselves live until the plug-in ends)
  // A closed database keeps its entry, so a later load reuses the same worker. Destroying the map
  // waits for the requests already posted.
  std::map<std::string, std::unique_ptr<DatabaseWorker>> workers_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_sql_plugin(std::string db_url, std::vector<db::Migration> migrations,
                                               std::vector<std::string> indexes, SqlFunctions functions) {
  return std::make_unique<SqlPlugin>(std::move(db_url), std::move(migrations), std::move(indexes),
                                     std::move(functions));
}

}  // namespace plugins
