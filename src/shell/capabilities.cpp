/*
 * Decides whether a window may call a plug-in command, and with which scopes. parse_access_control
 * turns the capability JSON into lookup maps once; check_plugin_command then finds the exact
 * command name, tests its grants against origin and labels, lets denials override, and gathers the
 * scope rules for the caller. Wildcards apply to window and webview labels, not to command names.
 */
#include "shell/capabilities.h"

namespace shell {
namespace {

std::vector<json> rule_values(const json& list) { return std::vector<json>(list.begin(), list.end()); }

// A missing list stays empty, so the result alone does not tell an absent "allow" from an empty
// one.
ScopeRules parse_rules(const json& j) {
  ScopeRules r;
  if (j.contains("allow")) r.allow = rule_values(j.at("allow"));
  if (j.contains("deny")) r.deny = rule_values(j.at("deny"));
  return r;
}

std::map<std::string, std::vector<Grant>> parse_grants(const json& j) {
  std::map<std::string, std::vector<Grant>> out;
  for (const auto& [key, list] : j.items()) {
    auto& grants = out[key];
    for (const auto& g : list) {
      Grant grant;
      // An absent origin means local; any other text makes the grant fit remote callers only.
      grant.local = g.value("origin", std::string("local")) == "local";
      grant.windows = g.value("windows", std::vector<std::string>{});
      grant.webviews = g.value("webviews", std::vector<std::string>{});
      // The scope is a number that refers to an entry of command_scopes; absent or null leaves the
      // grant without one.
      if (g.contains("scope") && !g.at("scope").is_null()) grant.scope = g.at("scope").get<std::uint64_t>();
      grants.push_back(std::move(grant));
    }
  }
  return out;
}

bool any_match(const std::vector<std::string>& patterns, const std::string& label) {
  for (const auto& p : patterns) {
    if (glob_match(p, label)) return true;
  }
  return false;
}

// The origin must agree, and then one label match is enough, by window or by webview. A grant with
// no patterns fits nobody.
bool grant_fits(const Grant& g, const std::string& window, const std::string& webview, bool local) {
  return g.local == local && (any_match(g.windows, window) || any_match(g.webviews, webview));
}

}  // namespace

util::Result<AccessControl> parse_access_control(const json& doc) {
  try {
    AccessControl acl;
    // "grants" is required: at throws when it is missing, and the handler below turns that into an
    // error. The other sections may be absent.
    acl.grants = parse_grants(doc.at("grants"));
    if (doc.contains("deny")) acl.deny = parse_grants(doc.at("deny"));
    if (doc.contains("command_scopes")) {
      for (const auto& [id, rules] : doc.at("command_scopes").items()) {
        // JSON object keys are text, so the id "7" is converted to match a grant whose scope is 7.
        // A key that is not a number throws, which refuses the whole document.
        acl.command_scopes[std::stoull(id)] = parse_rules(rules);
      }
    }
    if (doc.contains("plugin_scopes")) {
      for (const auto& [name, rules] : doc.at("plugin_scopes").items()) acl.plugin_scopes[name] = parse_rules(rules);
    }
    return acl;
  } catch (const std::exception& e) {
    return util::err(std::string("invalid capability data: ") + e.what());
  }
}

// Matches without recursion by remembering the latest star in star and the text position it has
// reached in mark.
bool glob_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes after it. With
      // "a*c" on "abcc", the star first takes "b", then "bc", and the last "c" completes the
      // match.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left at the end match nothing, so "main*" fits "main"; other leftover pattern text is a
  // failure.
  return pi == p.size();
}

util::Result<CheckedCall> check_plugin_command(const AccessControl& acl, const std::string& full_name,
                                               const std::string& window_label, const std::string& webview_label,
                                               bool local_origin) {
  // One prepared error serves every refusal, so the caller cannot tell an unknown command from a
  // denied one.
  const auto refused = util::err("Command " + full_name + " not allowed by ACL");
  constexpr std::string_view kPrefix = "plugin:";
  auto bar = full_name.find('|');
  if (full_name.rfind(kPrefix, 0) != 0 || bar == std::string::npos) return refused;
  auto it = acl.grants.find(full_name);
  if (it == acl.grants.end()) return refused;

  CheckedCall call;
  // "plugin:fs|read" splits into "fs" and "read". The prefix contains no bar, so the length cannot
  // go below zero.
  call.plugin = full_name.substr(kPrefix.size(), bar - kPrefix.size());
  call.command = full_name.substr(bar + 1);
  bool granted = false;
  // Does not stop at the first fitting grant, since each one may add its own scope rules.
  for (const auto& g : it->second) {
    if (!grant_fits(g, window_label, webview_label, local_origin)) continue;
    granted = true;
    if (g.scope) {
      if (auto s = acl.command_scopes.find(*g.scope); s != acl.command_scopes.end()) call.scopes.command.push_back(s->second);
    }
  }
  // Runs after the grants so that a single fitting denial outweighs any number of them. The scope
  // of a denial is not consulted: it blocks the command as a whole.
  if (auto d = acl.deny.find(full_name); d != acl.deny.end()) {
    for (const auto& g : d->second) {
      if (grant_fits(g, window_label, webview_label, local_origin)) granted = false;
    }
  }
  if (!granted) return refused;
  if (auto ps = acl.plugin_scopes.find(call.plugin); ps != acl.plugin_scopes.end()) call.scopes.plugin = ps->second;
  return call;
}

}  // namespace shell
