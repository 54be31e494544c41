// Database URLs of the SQL plug-in: "sqlite:<name>" names a file inside the
// application data directory ("sqlite:invoice.db" is <data dir>/invoice.db).
// URLs that would reach outside that folder are refused, since the page
// chooses the URL.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace plugins::sql {

util::Result<std::filesystem::path> resolve_db_url(const std::filesystem::path& data_dir, std::string_view url);

}  // namespace plugins::sql
