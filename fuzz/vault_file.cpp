// The secret vault's snapshot files ("vault-password.hold" and its kin) as
// read from disk. The first byte picks what the rest is: 0 the file's bytes
// as they lie on disk; 1 a body sealed here under the right key, so the body
// reader meets every shape of body a file could authentically carry. A file
// that opens is sealed again and opens as the same contents.
#include <sodium.h>

#include <cstring>
#include <string>

#include "crypto/vault_snapshot.h"
#include "fuzz_support.h"

namespace {

constexpr std::uint8_t kKeyBytes[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

const crypto::GuardedBuffer& key() {
  static const crypto::GuardedBuffer k = [] {
    auto b = crypto::GuardedBuffer::create(kKeyBytes, sizeof kKeyBytes);
    if (!b) fuzz::fail("guarded key", b.error());
    return std::move(b).value();
  }();
  return k;
}

// The file layout: magic and version (the associated data), nonce, sealed body.
std::string seal_body(std::string_view body) {
  std::string file("PBXVAULT\x01", 9);
  file.append(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\x5a');
  const std::size_t head = file.size();
  file.resize(head + body.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long sealed = 0;
  auto* out = reinterpret_cast<unsigned char*>(file.data());
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + head, &sealed, reinterpret_cast<const unsigned char*>(body.data()),
                                             body.size(), out, 9, nullptr, out + 9, kKeyBytes);
  file.resize(head + sealed);
  return file;
}

bool same(const crypto::VaultContents& a, const crypto::VaultContents& b) {
  if (a.clients.size() != b.clients.size()) return false;
  for (auto ia = a.clients.begin(), ib = b.clients.begin(); ia != a.clients.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.records != ib->second.records) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (sodium_init() < 0) fuzz::fail("sodium_init");
  std::string_view input = fuzz::as_text(data, size);
  const std::uint8_t mode = fuzz::take_byte(input);
  const std::string file = mode % 2 == 0 ? std::string(input) : seal_body(input);

  auto opened = crypto::open_vault(file, key());
  if (!opened) {
    fuzz::expect(opened.error() == "unsupported file format" || opened.error() == "invalid password or corrupted file",
                 "a refused vault file with another text", opened.error());
    return 0;
  }
  auto resealed = crypto::seal_vault(*opened, key());
  fuzz::expect(resealed.ok(), "opened contents cannot be sealed again");
  auto again = crypto::open_vault(*resealed, key());
  fuzz::expect(again.ok() && same(*again, *opened), "sealed contents do not open as themselves");
  return 0;
}
