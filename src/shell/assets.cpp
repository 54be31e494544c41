/*
 * Turns a request path into a ready response from the compressed asset table. serve_asset drives
 * the steps: it resolves the path to a table key, unpacks that entry, derives the type from key
 * and unpacked bytes, and builds a policy text if the result is HTML. The table is only read, and
 * a failure at resolving or unpacking comes back as an empty optional.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "util/log.h"

namespace shell {
namespace {

// Unpacks a whole Brotli stream through a 64 KiB buffer, appending what each round wrote. Corrupt
// or truncated data gives no value, even if some output was already produced.
std::optional<std::string> brotli_decompress(std::string_view packed) {
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  size_t avail_in = packed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[1 << 16];
  // The decoder advances avail_in and next_in itself, so a round only renews the output space. A
  // request for more input also ends the loop: all input was given at the start, so the stream is
  // cut short.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    auto* next_out = reinterpret_cast<uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix; }

}  // namespace

std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Table keys start with "/", hence the prefix after the leading one was stripped. "/settings/"
  // tries "/settings", "/settings.html", then "/settings/index.html", and the first hit wins.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html"};
  for (const auto& c : candidates) {
    if (table.entries.count(c) != 0) return c;
    util::log_debug("Asset `" + c + "` not found");
  }
  util::log_debug("Asset `" + std::string(request_path) + "` not found; fallback to index.html");
  if (table.entries.count("/index.html") != 0) return std::string("/index.html");
  return std::nullopt;
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
  // substr clamps to the length of the body, so one shorter than the signature simply does not
  // match.
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("wOFF") || starts("wOF2")) return "application/font-woff";
  if (starts("%PDF")) return "application/pdf";
  struct Ext {
    std::string_view ext, mime;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},       {".svg", "image/svg+xml"},
      {".woff", "application/font-woff"}, {".woff2", "application/font-woff"},
      {".json", "application/json"}, {".wasm", "application/wasm"}, {".ico", "image/x-icon"},
      {".txt", "text/plain"},        {".map", "application/json"},
  };
  for (const auto& t : kTypes) {
    // The comparison is case-sensitive and includes the dot, so "a.json" does not match ".js", and
    // "A.CSS" falls through to the octet-stream type.
    if (ends_with(path, t.ext)) return std::string(t.mime);
  }
  return "application/octet-stream";
}

std::string policy_for_page(const ContentSecurityPolicy& policy, const AssetTable& table, const std::string& page_path) {
  std::string text;
  for (const auto& d : policy) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const auto& s : d.sources) text += " " + s;
    // Digests extend an existing "script-src" directive only; a policy without one gets none.
    // Sources "'self'" with one table digest D and one page digest P give "script-src 'self' D P".
    if (d.name == "script-src") {
      for (const auto& s : table.script_digests) text += " " + s;
      if (auto it = table.page_digests.find(page_path); it != table.page_digests.end()) {
        for (const auto& s : it->second) text += " " + s;
      }
    }
  }
  return text;
}

std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path,
                                         const ContentSecurityPolicy& policy) {
  auto path = resolve_asset_path(table, request_path);
  if (!path) return std::nullopt;
  // at cannot throw here, since resolve_asset_path returns only keys it found in the table.
  auto body = brotli_decompress(table.entries.at(*path));
  if (!body) {
    util::log_error("Asset `" + *path + "` cannot be decompressed");
    return std::nullopt;
  }
  AssetResponse r;
  r.path = *path;
  // The type must be worked out before the next line moves the body away.
  r.mime = mime_type_for(*path, *body);
  r.body = std::move(*body);
  if (r.mime == "text/html") r.csp = policy_for_page(policy, table, *path);
  return r;
}

}  // namespace shell
