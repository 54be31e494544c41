// The interface's files as the program carries them: each Brotli-compressed,
// decompressed afresh for every request and never cached decompressed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shell {

struct AssetTable {
  // Asset path ("/index.html", "/assets/…") → compressed bytes (static storage).
  std::unordered_map<std::string, std::string_view> entries;
  // "'sha256-…'" of every script asset, in the order of the asset paths.
  std::vector<std::string> script_digests;
  // Further script sources per HTML page.
  std::map<std::string, std::vector<std::string>> page_digests;
};

// One directive of a content security policy and its sources.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};
using ContentSecurityPolicy = std::vector<CspDirective>;

struct AssetResponse {
  std::string path;  // the entry that was served
  std::string mime;
  std::string body;  // decompressed
  std::optional<std::string> csp;  // the "Content-Security-Policy" value, HTML pages only
};

// The entry an address resolves to: one trailing "/" removed, the empty path
// meaning the entry page, then the path itself, path + ".html",
// path + "/index.html", and finally the entry page, so that the interface's
// history-mode routes survive a reload.
std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path);

// Resolves, decompresses and types one request. Empty when even the entry
// page is missing or an entry cannot be decompressed.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         const ContentSecurityPolicy& policy);

// The policy text for one page: the directives joined by "; ", with the
// table's script digests and the page's own digests added to "script-src".
std::string policy_for_page(const ContentSecurityPolicy& policy, const AssetTable& table,
                            const std::string& page_path);

// Content type from the leading bytes where they identify a known format,
// otherwise from the extension.
std::string mime_type_for(std::string_view path, std::string_view bytes);

}  // namespace shell
