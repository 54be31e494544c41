// Capability checks for plug-in commands: a "plugin:<name>|<command>" request
// runs only when the main window holds a grant for its full name. The table is
// resolved at build time and read-only afterwards, so any thread may check
// against it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/plugin.h"
#include "util/result.h"

namespace shell {

struct Grant {
  bool local = true;  // pages of the application's own origin
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::uint64_t> scope;
};

struct AccessControl {
  std::map<std::string, std::vector<Grant>> grants;
  std::map<std::string, std::vector<Grant>> deny;
  std::map<std::uint64_t, ScopeRules> command_scopes;
  std::map<std::string, ScopeRules> plugin_scopes;
};

// Reads the grant data ({"grants", "deny", "command_scopes", "plugin_scopes"}).
util::Result<AccessControl> parse_access_control(const json& doc);

// Glob match of a label: '*' any run, '?' one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

struct CheckedCall {
  std::string plugin;   // between "plugin:" and "|"
  std::string command;  // after "|"
  CallScopes scopes;
};

// Checks one plug-in request from a page of the application's own origin.
// Refuses with "Command {} not allowed by ACL" when no grant fits.
util::Result<CheckedCall> check_plugin_command(const AccessControl& acl, const std::string& full_name,
                                               const std::string& window_label, const std::string& webview_label,
                                               bool local_origin);

}  // namespace shell
