// The encrypted text envelope as it arrives from a stored customer field, a
// sync message or "sync-config.enc": decrypting any text under a key either
// fails with a reason or yields valid UTF-8. And any text sealed under the
// key opens again as itself.
#include "crypto/envelope.h"
#include "fuzz_support.h"
#include "wire/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::Key key = [] {
    std::uint8_t bytes[crypto::kKeySize];
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return crypto::Key(bytes);
  }();
  const std::string_view text = fuzz::as_text(data, size);

  auto opened = crypto::decrypt_with_key(key, text);
  if (opened) fuzz::expect(wire::check_utf8(*opened).ok(), "a decrypted text is not UTF-8");
  else fuzz::expect(!opened.error().empty(), "a refused envelope without a reason");

  if (!wire::check_utf8(text).ok()) return 0;
  static const std::uint8_t nonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  auto sealed = crypto::encrypt_with_nonce(key, nonce, text);
  fuzz::expect(sealed.ok(), "a text cannot be sealed");
  auto back = crypto::decrypt_with_key(key, *sealed);
  fuzz::expect(back.ok() && *back == text, "a sealed text does not open as itself");
  return 0;
}
