// Path scopes of the plug-ins: allow and deny entries such as
// {"path": "$HOME/**"} checked against a requested path. Matching is purely
// lexical: the request is normalised (absolute only, `.` and `..` collapsed,
// no NUL), so "$HOME/../../etc/passwd" can never pass "$HOME/**"; symbolic
// links are not resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.h"
#include "shell/plugin.h"

namespace plugins {

// The lexical normal form of an absolute path ("/a/./b/../c/" -> "/a/c"), or
// nullopt for a relative or empty path or one holding a NUL byte. `..` at the
// root stays at the root.
std::optional<std::string> normalize_path(std::string_view path);

// The directories that the scope variables stand for, normalised; a
// directory the resolver cannot answer makes its entries match nothing.
struct ScopeBases {
  std::optional<std::string> home;      // $HOME
  std::optional<std::string> app_data;  // $APPDATA
  std::optional<std::string> temp;      // $TEMP
  std::optional<std::string> document;  // $DOCUMENT
};
ScopeBases resolve_scope_bases(const shell::PathResolver* paths);

// Whether one scope pattern matches a normalised path. "X" matches exactly X;
// "X/**" matches everything strictly below X, at any depth. Other wildcard
// characters are taken literally, which can only narrow a scope.
bool path_pattern_matches(std::string_view pattern, const std::string& normalized, const ScopeBases& bases);

// Allowed when some allow entry of the rule sets matches and no deny entry
// does. Entries are {"path": pattern} objects or bare pattern strings; other
// entries (such as {"url": ...}) are ignored. No rule sets, no access.
bool path_allowed(const std::string& normalized, const std::vector<shell::ScopeRules>& rule_sets,
                  const ScopeBases& bases);

}  // namespace plugins
