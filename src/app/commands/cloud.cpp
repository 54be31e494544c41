// Commands of the cloud-backup group: the backup-folder file operations and
// the database copies of a backup, dispatched by name. Only the system query
// runs inline; the file commands block on the disk and run on the async run
// time. A restore is two commands because the page closes the SQL plug-in's
// connection between them: the check comes before anything is closed.
#include "app/command.h"
#include "cloud_backup/cloud_files.h"
#include "cloud_backup/database_files.h"
#include "db/migrations.h"

namespace app {

CommandList cloud_commands() {
  using namespace cloud_backup;
  return {
      {"cloud_target_os", Runs::Inline, takes().run([] { return json(cloud_target_os()); })},
      {"cloud_ios_icloud_path", Runs::Async,
       takes().run([] {
         auto path = cloud_ios_icloud_path();
         return path ? json(*path) : json(nullptr);
       })},
      {"cloud_mkdir", Runs::Async,
       takes(Text{"path"}).run([](std::string path) { return null_or_error(cloud_mkdir(path)); })},
      {"cloud_path_exists", Runs::Async,
       takes(Text{"path"}).run([](std::string path) { return json(cloud_path_exists(path)); })},
      {"cloud_read_text_file", Runs::Async,
       takes(Text{"path"}).run([](std::string path) { return to_json(cloud_read_text_file(path)); })},
      {"cloud_write_text_file", Runs::Async,
       takes(Text{"path"}, Text{"contents"}).run([](std::string path, std::string contents) {
         return null_or_error(cloud_write_text_file(path, contents));
       })},
      {"cloud_copy_file", Runs::Async,
       takes(Text{"src"}, Text{"dest"}).run([](std::string src, std::string dest) {
         return null_or_error(cloud_copy_file(src, dest));
       })},
      {"cloud_copy_database", Runs::Async,
       takes(Text{"src"}, Text{"dest"}).run([](std::string src, std::string dest) {
         return null_or_error(cloud_copy_database(src, dest));
       })},
      {"cloud_stage_restore", Runs::Async,
       takes(Text{"src"}, AppDataDir{}).run([](std::string src, std::filesystem::path dir) {
         const auto known = db::migrations();
         return null_or_error(stage_restore(dir, src, known.empty() ? 0 : known.back().version));
       })},
      {"cloud_finish_restore", Runs::Async,
       takes(AppDataDir{}).run([](std::filesystem::path dir) { return null_or_error(finish_restore(dir)); })},
  };
}

}  // namespace app
