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
  return {
      {"cloud_target_os", Runs::Inline, [](const Args&) -> util::Result<json> { return json(cloud_backup::cloud_target_os()); }},
      {"cloud_ios_icloud_path", Runs::Async,
       [](const Args&) -> util::Result<json> {
         auto path = cloud_backup::cloud_ios_icloud_path();
         return path ? json(*path) : json(nullptr);
       }},
      {"cloud_mkdir", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto path = args.text("path");
         if (!path) return std::move(path).take_error();
         return null_or_error(cloud_backup::cloud_mkdir(*path));
       }},
      {"cloud_path_exists", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto path = args.text("path");
         if (!path) return std::move(path).take_error();
         return json(cloud_backup::cloud_path_exists(*path));
       }},
      {"cloud_read_text_file", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto path = args.text("path");
         if (!path) return std::move(path).take_error();
         return to_json(cloud_backup::cloud_read_text_file(*path));
       }},
      {"cloud_write_text_file", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto path = args.text("path");
         if (!path) return std::move(path).take_error();
         auto contents = args.text("contents");
         if (!contents) return std::move(contents).take_error();
         return null_or_error(cloud_backup::cloud_write_text_file(*path, *contents));
       }},
      {"cloud_copy_file", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto src = args.text("src");
         if (!src) return std::move(src).take_error();
         auto dest = args.text("dest");
         if (!dest) return std::move(dest).take_error();
         return null_or_error(cloud_backup::cloud_copy_file(*src, *dest));
       }},
      {"cloud_copy_database", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto src = args.text("src");
         if (!src) return std::move(src).take_error();
         auto dest = args.text("dest");
         if (!dest) return std::move(dest).take_error();
         return null_or_error(cloud_backup::cloud_copy_database(*src, *dest));
       }},
      {"cloud_stage_restore", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto src = args.text("src");
         if (!src) return std::move(src).take_error();
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         const auto known = db::migrations();
         return null_or_error(cloud_backup::stage_restore(*dir, *src, known.empty() ? 0 : known.back().version));
       }},
      {"cloud_finish_restore", Runs::Async,
       [](const Args& args) -> util::Result<json> {
         auto dir = args.app_data_dir();
         if (!dir) return std::move(dir).take_error();
         return null_or_error(cloud_backup::finish_restore(*dir));
       }},
  };
}

}  // namespace app
