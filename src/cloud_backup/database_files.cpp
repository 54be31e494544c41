// Database copies through VACUUM INTO, which reads one snapshot of the
// database on a connection of its own (the write-ahead file included) and
// writes a fresh, compact file, so no other connection's checkpoint can tear
// the copy. The temporary files have fixed names, so a copy cut short by a
// crash is cleared by the next one; one mutex keeps two copies in this
// process from sharing a temporary file.
#include "cloud_backup/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/program_database.h"
#include "util/file_io.h"

namespace cloud_backup {
namespace {

namespace fs = std::filesystem;

std::mutex& copy_mutex() {
  static std::mutex m;
  return m;
}

util::Error failed(const char* step, const std::string& cause) { return util::err(std::string(step) + cause); }

// A file of a restore beside the program database: its name and `suffix`.
fs::path beside_database(const fs::path& data_dir, std::string_view suffix) {
  fs::path file = db::program_database_path(data_dir);
  file += suffix;
  return file;
}

bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Removes a file; a missing one is success. Answers the cause otherwise.
std::optional<std::string> remove_file(const fs::path& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return util::os_error(errno);
}

// VACUUM INTO on an open connection, through a temporary file beside `dest`.
// The backup folder's copy is a file like any other in the user's folder; a
// copy kept in the data folder holds what the program database holds and is
// the owner's alone (OwnerOnly), as that database is.
util::Status vacuum_into(db::Connection& conn, const fs::path& dest,
                         util::FileAccess access = util::FileAccess::Usual) {
  const fs::path temp = dest.parent_path() / ("." + dest.filename().string() + ".copying");
  if (auto cause = remove_file(temp)) return failed("Failed to write destination: ", *cause);
  if (access != util::FileAccess::Usual) {
    // VACUUM INTO also writes into an empty file, which is made private first.
    if (auto cause = util::create_owner_only_file(temp.string())) return failed("Failed to write destination: ", *cause);
  }
  auto copied = conn.execute("VACUUM INTO ?", std::vector<db::Value>{temp.string()});
  if (!copied) {
    (void)remove_file(temp);
    return failed("Failed to copy database: ", copied.error());
  }
  if (auto cause = util::commit_file(temp.string(), dest.string())) {
    (void)remove_file(temp);
    return failed("Failed to write destination: ", *cause);
  }
  return {};
}

// The source opened for reading without creating it or changing its journal
// mode; a live database in write-ahead mode stays in it.
util::Result<db::Connection> open_source(const fs::path& src) {
  db::OpenOptions options;
  options.create = false;
  options.wal = false;
  return db::Connection::open(src, options);
}

// The checks a backed-up database passes before it may replace the local one.
util::Status check_backup_database(const fs::path& file, std::int64_t known_schema_version) {
  db::OpenOptions options;
  options.read_only = true;
  options.immutable = true;
  auto conn = db::Connection::open(file, options);
  if (!conn) return failed("Backup database is damaged: ", conn.error());
  auto check = conn->query("PRAGMA quick_check");
  if (!check) return failed("Backup database is damaged: ", check.error());
  const std::string* first =
      check->empty() || check->front().values.empty() ? nullptr : std::get_if<std::string>(&check->front().values[0]);
  if (first == nullptr || *first != "ok") return failed("Backup database is damaged: ", first ? *first : "no answer");
  auto version = conn->query("SELECT max(version) FROM " + std::string(db::kMigrationTable));
  if (!version) return util::err("Backup database is not an invoice database");
  const auto* v = version->empty() ? nullptr : std::get_if<std::int64_t>(&version->front().values[0]);
  if (v == nullptr) return util::err("Backup database is not an invoice database");
  if (*v > known_schema_version) {
    return util::err("Backup database is from a newer version of the program (schema version " + std::to_string(*v) +
                     ", this program knows " + std::to_string(known_schema_version) + ")");
  }
  return {};
}

}  // namespace

util::Status cloud_copy_database(const std::string& src, const std::string& dest) {
  if (auto problem = util::path_problem(src)) return failed("Failed to copy database: ", *problem);
  if (auto problem = util::path_problem(dest)) return failed("Failed to write destination: ", *problem);
  if (!file_exists(src)) return util::err("Source file does not exist: " + src);
  const fs::path target(dest);
  if (auto cause = util::create_directories(target.parent_path().string())) {
    return failed("Failed to create destination directory: ", *cause);
  }
  std::lock_guard lock(copy_mutex());
  auto conn = open_source(src);
  if (!conn) return failed("Failed to copy database: ", conn.error());
  return vacuum_into(*conn, target);
}

util::Status stage_restore(const fs::path& data_dir, const std::string& src, std::int64_t known_schema_version) {
  if (auto problem = util::path_problem(src)) return failed("Failed to read source: ", *problem);
  if (!file_exists(src)) return util::err("Source file does not exist: " + src);
  const fs::path staged = beside_database(data_dir, kStagedRestoreSuffix);
  std::lock_guard lock(copy_mutex());
  // The check runs on this private copy, so the file put in place is the
  // file that was checked, whatever the cloud client does to the folder.
  auto bytes = util::read_file(src);
  if (!bytes) return failed("Failed to read source: ", bytes.error());
  // The staged file becomes the program database: the owner's alone, as the
  // database it replaces, whatever mode the backup folder's file has.
  if (auto f = util::replace_file(staged.string(), *bytes, {}, util::FileAccess::OwnerOnly)) {
    return failed("Failed to write destination: ", f->cause);
  }
  if (auto s = check_backup_database(staged, known_schema_version); !s) {
    (void)remove_file(staged);
    return s;
  }
  return {};
}

util::Status finish_restore(const fs::path& data_dir) {
  const fs::path database = db::program_database_path(data_dir);
  const fs::path staged = beside_database(data_dir, kStagedRestoreSuffix);
  std::lock_guard lock(copy_mutex());
  if (!file_exists(staged)) return util::err("No checked backup database is waiting to be restored");
  // A connection still open to the old file would go on writing into it (or
  // its write-ahead file, removed below) after the rename, and those writes
  // would be answered as done and lost: the swap happens only while no other
  // connection of the program has the file open, and none opens until it is
  // over. One that opens afterwards sees the restored file.
  std::optional<db::SoleUse> sole;
  if (file_exists(database)) {
    auto conn = open_source(database);
    if (!conn) return failed("The database is still in use: ", conn.error());
    auto claimed = db::SoleUse::claim(*conn);
    if (!claimed) return failed("The database is still in use: ", claimed.error());
    sole.emplace(std::move(claimed).value());
    // Everything committed moves into invoice.db, so the write-ahead file
    // holds nothing when it is removed below.
    auto checkpoint = conn->query("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return failed("The database is still in use: ", checkpoint.error());
    const auto* busy = checkpoint->empty() ? nullptr : std::get_if<std::int64_t>(&checkpoint->front().values[0]);
    if (busy != nullptr && *busy != 0) return failed("The database is still in use: ", "the checkpoint did not finish");
    if (auto s = vacuum_into(*conn, beside_database(data_dir, kBeforeRestoreSuffix), util::FileAccess::OwnerOnly); !s) return s;
    if (auto s = conn->close(); !s) return failed("The database is still in use: ", s.error());
  } else {
    auto claimed = db::SoleUse::claim(database);
    if (!claimed) return failed("The database is still in use: ", claimed.error());
    sole.emplace(std::move(claimed).value());
  }
  // A write-ahead file left beside the restored database would be replayed
  // into it at the next open, so both side files go before the rename.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto cause = remove_file(database.string() + suffix)) return failed("The database is still in use: ", *cause);
  }
  if (::rename(staged.c_str(), database.c_str()) != 0) return failed("Failed to write destination: ", util::os_error(errno));
  util::sync_folder(data_dir.string());
  return {};
}

}  // namespace cloud_backup
