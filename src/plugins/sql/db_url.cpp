/*
 * Strips the scheme from the URL, checks what is left as a relative path, and joins it to the data
 * directory without touching the disk.
 */
#include "plugins/sql/db_url.h"

#include <string>

namespace plugins::sql {

util::Result<std::filesystem::path> resolve_db_url(const std::filesystem::path& data_dir, std::string_view url) {
  auto refuse = [&](std::string_view why) {
    return util::err("Invalid database URL " + std::string(url) + ": " + std::string(why));
  };
  constexpr std::string_view kScheme = "sqlite:";
  if (!url.starts_with(kScheme)) return refuse("it must begin with sqlite:");
  std::string_view name = url.substr(kScheme.size());
  if (name.starts_with("//")) name.remove_prefix(2);
  if (name.empty()) return refuse("it names no file");
  if (name.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
  const std::filesystem::path relative(name);
  // Joining with an absolute path would drop data_dir, so rooted names must be stopped before the
  // join.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory() ||
      name.find('\\') != std::string_view::npos) {
    return refuse("the file must lie inside the application data directory");
  }
  for (const auto& part : relative) {
    if (part == "..") return refuse("the file must lie inside the application data directory");
  }
  if (!relative.has_filename() || relative.filename() == ".") return refuse("it names no file");
  return data_dir / relative;
}

}  // namespace plugins::sql
