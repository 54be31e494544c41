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
  // Laid out as nonce, ciphertext, tag. GCM adds no padding, so 5 bytes of plaintext make 12 + 5 +
  // 16 = 33 bytes, or 44 Base64 characters.
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce, nonce + kNonceSize, buf);
  int len = 0;
  int tail = 0;
  // The cipher is chosen first without key or nonce, because the nonce length must be set before
  // the nonce is supplied. The tag exists only once the final step has run, so it is fetched last.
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
  // A fresh nonce for each call is essential: repeating one under the same key breaks both the
  // secrecy and the authentication of GCM. It also makes equal plaintexts give different
  // envelopes.
  random_bytes(nonce, kNonceSize);
  return encrypt_with_nonce(key, nonce, plaintext);
}

namespace {

// Decrypts envelopes under one key through one cipher context: the cipher is
// fetched and the key schedule built once, each envelope then only sets its
// nonce. A failed envelope leaves the context ready for the next one.
class Decryptor {
 public:
  explicit Decryptor(const Key& key) : key_(key) {}

  util::Result<std::string> decrypt(std::string_view ciphertext) {
    PEMBRIX_TRY(bytes, wire::base64_decode(ciphertext));
    // Fewer than 12 bytes cannot hold a nonce; 12 to 27 bytes lack a full tag and get the general
    // failure text. These checks also keep the subtraction for `body` from wrapping; exactly 28
    // bytes is an envelope with an empty body.
    if (bytes->size() < kNonceSize) return util::err("Invalid ciphertext");
    if (bytes->size() < kNonceSize + kTagSize) return util::err(kDecryptFailed);
    if (!keyed()) return util::err(kDecryptFailed);

    const auto* in = reinterpret_cast<unsigned char*>(bytes->data());
    const std::size_t body = bytes->size() - kNonceSize - kTagSize;
    std::string plain(body, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // Copied because the control call takes a non-const pointer, while `in` is read-only.
    unsigned char tag[kTagSize];
    std::copy(in + kNonceSize + body, in + kNonceSize + body + kTagSize, tag);

    int len = 0;
    int tail = 0;
    // Passing only a nonce restarts the message while keeping the cipher and key schedule. The tag
    // must be set before the final step, which compares it; until that succeeds, `plain` holds
    // unauthenticated bytes.
    const bool ok =
        EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, in) == 1 &&
        EVP_DecryptUpdate(ctx_.get(), out, &len, in + kNonceSize, static_cast<int>(body)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx_.get(), out + len, &tail) == 1;
    if (!ok) {
      // The update step may already have written plaintext here, so it is cleared before the error
      // is returned.
      wipe(plain);
      return util::err(kDecryptFailed);
    }
    if (auto utf8 = wire::check_utf8(plain); !utf8) {
      wipe(plain);
      return std::move(utf8).take_error();
    }
    return plain;
  }

 private:
  // Sets the context up on first use, so a text refused before decryption
  // never builds one.
  bool keyed() {
    if (ctx_) return true;
    // Built in a local and moved to `ctx_` only when complete, so a failed setup leaves `ctx_`
    // null and the next envelope tries again.
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nullptr) != 1) {
      return false;
    }
    ctx_ = std::move(ctx);
    return true;
  }

  // A reference, not a copy: the key must stay alive and in place as long as this object, since
  // `keyed` reads it only at the first decryption.
  const Key& key_;
  Ctx ctx_;
};

}  // namespace

util::Result<std::string> decrypt_with_key(const Key& key, std::string_view ciphertext) {
  return Decryptor(key).decrypt(ciphertext);
}

// `key` must be declared before `decryptor`, which binds a reference to it. Living on the heap,
// the pair keeps its address when the owning run is moved, so that reference stays valid.
struct DecryptionRun::Held {
  explicit Held(Key copy) : key(std::move(copy)) {}
  const Key key;
  Decryptor decryptor{key};
};

// Defaulted here, where `Held` is complete, because the unique_ptr needs the full type to destroy
// it.
DecryptionRun::DecryptionRun() = default;
DecryptionRun::~DecryptionRun() = default;
DecryptionRun::DecryptionRun(DecryptionRun&&) noexcept = default;
DecryptionRun& DecryptionRun::operator=(DecryptionRun&&) noexcept = default;

util::Result<std::string> DecryptionRun::decrypt(std::string_view ciphertext) {
  if (ciphertext.empty()) return std::string();
  // When the slot is empty the call returns with `held_` still null, so a later call on the same
  // run succeeds once a key has been stored.
  if (!held_) {
    PEMBRIX_TRY(key, current_key());
    held_ = std::make_unique<Held>(std::move(key).value());
  }
  return held_->decryptor.decrypt(ciphertext);
}

util::Result<std::string> encrypt_data(std::string_view plaintext) {
  if (plaintext.empty()) return std::string();
  PEMBRIX_TRY(key, current_key());
  return encrypt_with_key(*key, plaintext);
}

// Copies the slot's key and builds a context for each call, so unlike a `DecryptionRun` it notices
// a lock at the next non-empty text.
util::Result<std::string> decrypt_data(std::string_view ciphertext) {
  if (ciphertext.empty()) return std::string();
  PEMBRIX_TRY(key, current_key());
  return decrypt_with_key(*key, ciphertext);
}

}  // namespace crypto
