// AES-256-GCM through OpenSSL's EVP interface. A key is taken from the slot as
// a private copy, so a concurrent lock_vault does not disturb a call already
// under way; OpenSSL cleanses its key schedule when the context is freed.
#include "crypto/envelope.h"

#include <memory>

#include <openssl/evp.h>

#include "wire/base64.h"
#include "wire/utf8.h"

namespace crypto {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kDecryptFailed[] = "Decryption failed - invalid key or corrupted data";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

util::Result<std::string> encrypt_with_nonce(const Key& key, const uint8_t (&nonce)[12],
                                             std::string_view plaintext) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return util::err("Encryption failed");
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce, nonce + kNonceSize, buf);
  int len = 0;
  int tail = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf + kNonceSize + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          buf + kNonceSize + plaintext.size()) != 1) {
    return util::err("Encryption failed");
  }
  return wire::base64_encode(out);
}

util::Result<std::string> encrypt_with_key(const Key& key, std::string_view plaintext) {
  uint8_t nonce[kNonceSize];
  random_bytes(nonce, kNonceSize);
  return encrypt_with_nonce(key, nonce, plaintext);
}

util::Result<std::string> decrypt_with_key(const Key& key, std::string_view ciphertext) {
  auto bytes = wire::base64_decode(ciphertext);
  if (!bytes) return std::move(bytes).take_error();
  if (bytes->size() < kNonceSize) return util::err("Invalid ciphertext");
  if (bytes->size() < kNonceSize + kTagSize) return util::err(kDecryptFailed);

  const auto* in = reinterpret_cast<unsigned char*>(bytes->data());
  const std::size_t body = bytes->size() - kNonceSize - kTagSize;
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  unsigned char tag[kTagSize];
  std::copy(in + kNonceSize + body, in + kNonceSize + body + kTagSize, tag);

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return util::err(kDecryptFailed);
  int len = 0;
  int tail = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, static_cast<int>(body)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
  if (!ok) {
    wipe(plain);
    return util::err(kDecryptFailed);
  }
  if (auto utf8 = wire::check_utf8(plain); !utf8) {
    wipe(plain);
    return std::move(utf8).take_error();
  }
  return plain;
}

util::Result<std::string> encrypt_data(std::string_view plaintext) {
  if (plaintext.empty()) return std::string();
  auto key = current_key();
  if (!key) return std::move(key).take_error();
  return encrypt_with_key(*key, plaintext);
}

util::Result<std::string> decrypt_data(std::string_view ciphertext) {
  if (ciphertext.empty()) return std::string();
  auto key = current_key();
  if (!key) return std::move(key).take_error();
  return decrypt_with_key(*key, ciphertext);
}

}  // namespace crypto
