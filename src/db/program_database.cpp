#include "db/program_database.h"

namespace db {

std::filesystem::path program_database_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kProgramDatabaseFile;
}

util::Result<Connection> open_program_database(const std::filesystem::path& app_data_dir) {
  OpenOptions options;
  options.create = false;
  // Each command that opens it works on its connection alone, one step after
  // another.
  options.one_user_at_a_time = true;
  auto conn = Connection::open(program_database_path(app_data_dir), options);
  if (!conn) return util::err("Failed to connect to database: " + conn.error());
  return conn;
}

}  // namespace db
