// Sealing and opening secret-vault snapshots with libsodium's
// XChaCha20-Poly1305 (IETF construction; 24-byte random nonces are safe to
// draw at random for every save).
#include "crypto/vault_snapshot.h"

#include <cstring>

#include <sodium.h>

namespace crypto {
namespace {

constexpr char kMagic[8] = {'P', 'B', 'X', 'V', 'A', 'U', 'L', 'T'};
constexpr std::uint8_t kVersion = 1;
// 8 magic bytes plus 1 version byte, 9 in all. The nonce starts at offset 9 and the ciphertext at
// 9 + 24 = 33.
constexpr std::size_t kHeaderSize = sizeof kMagic + 1;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr char kBadKey[] = "invalid password or corrupted file";
constexpr char kBadFormat[] = "unsupported file format";

// Appends the low byte first, whatever the machine's byte order: 300 becomes 2C 01 00 00.
// BodyReader::u32 reverses this.
void put_u32(SecretBytes& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}
void put_bytes(SecretBytes& out, const void* data, std::size_t size) {
  put_u32(out, size);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

// Reads the body back; every length is checked against what is left.
class BodyReader {
 public:
  // Keeps a reference, not a copy, so the body must outlive the reader.
  explicit BodyReader(const SecretBytes& b) : b_(b) {}
  bool u32(std::uint32_t& v) {
    // at_ never passes the end, so this subtraction cannot wrap.
    if (b_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(b_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool text(std::string& s) {
    std::uint32_t n = 0;
    // The length is compared with what is left before anything is copied, so a false length cannot
    // cause a huge allocation or a read past the end. On failure the position may already be past
    // the length field; callers give up at the first false.
    if (!u32(n) || b_.size() - at_ < n) return false;
    s.assign(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool bytes(SecretBytes& v) {
    std::uint32_t n = 0;
    if (!u32(n) || b_.size() - at_ < n) return false;
    v.assign(b_.begin() + static_cast<std::ptrdiff_t>(at_),
             b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  bool done() const { return at_ == b_.size(); }

 private:
  const SecretBytes& b_;
  std::size_t at_ = 0;
};

}  // namespace

util::Result<std::string> seal_vault(const VaultContents& contents, const GuardedBuffer& key) {
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return util::err(kBadKey);
  SecretBytes body;
  // The maps iterate in key order, so equal contents give equal bodies; the files still differ
  // through their nonces.
  put_u32(body, contents.clients.size());
  for (const auto& [name, client] : contents.clients) {
    put_bytes(body, name.data(), name.size());
    put_u32(body, client.records.size());
    for (const auto& [record_key, value] : client.records) {
      put_bytes(body, record_key.data(), record_key.size());
      put_bytes(body, value.data(), value.size());
    }
  }

  // One buffer holds the whole file, and encryption writes straight into its place after the
  // nonce. Header and nonce must be filled in first, because the call below reads both from this
  // buffer.
  std::string file(kHeaderSize + kNonceSize + body.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(file.data());
  std::memcpy(out, kMagic, sizeof kMagic);
  out[sizeof kMagic] = kVersion;
  random_bytes(out + kHeaderSize, kNonceSize);

  Key k = key.to_key();
  unsigned long long sealed_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + kHeaderSize + kNonceSize, &sealed_len,
                                             body.data(), body.size(), out, kHeaderSize,
                                             nullptr, out + kHeaderSize, k.data());
  file.resize(kHeaderSize + kNonceSize + sealed_len);
  return file;
}

util::Result<VaultContents> open_vault(std::string_view file, const GuardedBuffer& key) {
  const auto* in = reinterpret_cast<const unsigned char*>(file.data());
  // The size test comes first so that a shorter input is never read past its end.
  if (file.size() < kHeaderSize || std::memcmp(in, kMagic, sizeof kMagic) != 0 ||
      in[sizeof kMagic] != kVersion) {
    return util::err(kBadFormat);
  }
  // Keeps the two subtractions below from wrapping. The minimum is 9 + 24 + 16 = 49 bytes; a
  // 60-byte file leaves 27 sealed bytes and an 11-byte body.
  if (file.size() < kHeaderSize + kNonceSize + kTagSize) return util::err(kBadKey);
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) return util::err(kBadKey);

  const std::size_t sealed = file.size() - kHeaderSize - kNonceSize;
  SecretBytes body(sealed - kTagSize);
  unsigned long long body_len = 0;
  Key k = key.to_key();
  // The header is passed as associated data exactly as in seal_vault; a nonzero result means the
  // tag did not match.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(body.data(), &body_len, nullptr,
                                                 in + kHeaderSize + kNonceSize, sealed, in,
                                                 kHeaderSize, in + kHeaderSize, k.data()) != 0) {
    return util::err(kBadKey);
  }
  body.resize(body_len);

  // An authentic body that does not parse was written by a broken writer;
  // it is reported like any other damage.
  VaultContents contents;
  BodyReader r(body);
  std::uint32_t clients = 0;
  if (!r.u32(clients)) return util::err(kBadKey);
  // Nothing is reserved from the counts; one that is too large ends at the first read that runs
  // out of bytes.
  for (std::uint32_t c = 0; c < clients; ++c) {
    std::string name;
    std::uint32_t records = 0;
    if (!r.text(name) || !r.u32(records)) return util::err(kBadKey);
    // Creates the client even when it has no records, so empty clients survive a round trip. A
    // repeated name would add to the same client.
    VaultClient& client = contents.clients[name];
    for (std::uint32_t i = 0; i < records; ++i) {
      std::string record_key;
      SecretBytes value;
      if (!r.text(record_key) || !r.bytes(value)) return util::err(kBadKey);
      client.records[record_key] = std::move(value);
    }
  }
  // Bytes left after the last record count as damage too.
  if (!r.done()) return util::err(kBadKey);
  return contents;
}

}  // namespace crypto
