/*
 * Checks asset lookup and serving against a small table built in memory. The table's bodies are
 * Brotli-compressed up front, so serving one has to decompress it before the body or type can be
 * compared. Lookup is tested first by path alone, then serving repeats it and adds the MIME type
 * and, for HTML pages, the policy header built from the policy and the table's digests.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

std::string packed(const std::string& text) {
  // The size is used twice: the encoder reads it as the room available and overwrites it with the
  // bytes written, which the later resize cuts the buffer to.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  static std::vector<std::string> keep;  // entries are views into static storage
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  keep.push_back(out);
  return keep.back();
}

shell::AssetTable table() {
  // The compressed bodies are static because the entries only view them; locals would leave the
  // returned table pointing at freed bytes.
  static const std::string page = packed("<!doctype html><div id=\"app\"></div>");
  static const std::string script = packed("console.log(1)");
  // The .bin extension says nothing about an image, so only the leading signature bytes can lead
  // to image/png.
  static const std::string png = packed(std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  static const std::string about = packed("<p>about</p>");
  shell::AssetTable t;
  t.entries["/index.html"] = page;
  t.entries["/assets/index-abc.js"] = script;
  t.entries["/assets/noise.bin"] = png;
  t.entries["/docs/index.html"] = about;
  t.script_digests = {"'sha256-AAA='", "'sha256-BBB='"};
  t.page_digests["/index.html"] = {};
  return t;
}

const shell::ContentSecurityPolicy kPolicy = {
    {"default-src", {"'self'"}}, {"script-src", {"'self'", "'wasm-unsafe-eval'", "blob:"}},
    {"style-src", {"'self'", "'unsafe-inline'"}}};

struct LookupCase {
  const char* name;
  const char* request;
  const char* served;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ResolvesWithFallbacks) {
  auto t = table();
  auto r = shell::resolve_asset_path(t, GetParam().request);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, GetParam().served);
}

// A miss yields the entry page, not an empty result: /ASSETS/index-abc.js differs only in case
// from a stored key, yet resolves to /index.html.
INSTANTIATE_TEST_SUITE_P(Paths, AssetLookup,
                         testing::Values(LookupCase{"Root", "/", "/index.html"}, LookupCase{"Empty", "", "/index.html"},
                                         LookupCase{"RouteFallsBack", "/invoices/12", "/index.html"},
                                         LookupCase{"TrailingSlash", "/assets/index-abc.js/", "/assets/index-abc.js"},
                                         LookupCase{"MissingAsset", "/assets/missing.js", "/index.html"},
                                         LookupCase{"FolderIndex", "/docs", "/docs/index.html"},
                                         LookupCase{"WithoutExtension", "/index", "/index.html"},
                                         LookupCase{"CaseSensitive", "/ASSETS/index-abc.js", "/index.html"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssetServe, DecompressesAndTypesByContentThenExtension) {
  auto t = table();
  auto script = shell::serve_asset(t, "/assets/index-abc.js", kPolicy);
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->body, "console.log(1)");
  EXPECT_EQ(script->mime, "text/javascript");
  EXPECT_FALSE(script->csp.has_value());
  auto png = shell::serve_asset(t, "/assets/noise.bin", kPolicy);
  EXPECT_EQ(png->mime, "image/png");
}

TEST(AssetServe, PagesCarryThePolicyWithScriptDigests) {
  auto t = table();
  // No entry has this path, so the entry page is served and its policy applies.
  auto page = shell::serve_asset(t, "/customers", kPolicy);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime, "text/html");
  ASSERT_TRUE(page->csp.has_value());
  // The table's digests follow the configured sources of script-src only; the other directives
  // stay as given.
  EXPECT_EQ(*page->csp,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' blob: 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline'");
}

TEST(AssetServe, NothingWhenEvenTheEntryPageIsMissing) {
  // With no entries the fallback page is missing too, which leaves nothing to serve.
  shell::AssetTable empty;
  EXPECT_FALSE(shell::serve_asset(empty, "/", kPolicy).has_value());
}

}  // namespace
