// The file-system plug-in's commands as a plain function, so tests can run
// them without the shell. Every path argument is checked against the call's
// scopes after lexical normalisation and the operation acts on the
// normalised path, the one that was checked.
#pragma once

#include <string>

#include "shell/plugin.h"
#include "util/result.h"

namespace plugins {

// Runs one fs command. Refused paths answer "forbidden path: <path>";
// granted commands this plug-in does not offer answer "fs: <command> is not
// supported".
util::Result<shell::json> run_fs_command(const std::string& command, const shell::json& args,
                                         const shell::CallScopes& scopes, const shell::AppHandle& app);

}  // namespace plugins
