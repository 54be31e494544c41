// Guarded key memory on top of libsodium. libsodium is initialised once, on
// first use, from any thread (sodium_init is idempotent and thread-safe).
#include "crypto/secure_memory.h"

#include <cstring>
#include <utility>

#include <sodium.h>

namespace crypto {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

void wipe(std::string& text) {
  // Also the spare capacity, which may still hold earlier contents.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

Key::Key(const std::uint8_t* bytes) { std::memcpy(bytes_.data(), bytes, kKeySize); }
Key::Key(const Key& other) : bytes_(other.bytes_) {}
Key& Key::operator=(const Key& other) {
  bytes_ = other.bytes_;
  return *this;
}
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), kKeySize); }
Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe(other.bytes_.data(), kKeySize);
  }
  return *this;
}
Key::~Key() { wipe(bytes_.data(), kKeySize); }

util::Result<GuardedBuffer> GuardedBuffer::create(const std::uint8_t* bytes, std::size_t size) {
  if (!sodium_ready()) return util::err("Failed to initialise secure memory");
  void* memory = sodium_malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return util::err("Failed to allocate secure memory");
  if (size > 0) std::memcpy(memory, bytes, size);
  // Read-only at rest rather than no-access: every field encryption copies
  // the key out, and flipping page protection twice per copy costs a TLB
  // shoot-down across all of the program's threads each time. The bytes
  // still sit in locked pages between guard pages, and are never writable.
  sodium_mprotect_readonly(memory);
  return GuardedBuffer(memory, size);
}

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), size_(std::exchange(other.size_, 0)) {}

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    memory_ = std::exchange(other.memory_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

GuardedBuffer::~GuardedBuffer() { release(); }

void GuardedBuffer::release() {
  // sodium_free lifts the protection, zeroes the pages and unlocks them.
  if (memory_ != nullptr) sodium_free(memory_);
  memory_ = nullptr;
  size_ = 0;
}

void GuardedBuffer::copy_to(std::uint8_t* out) const {
  if (memory_ == nullptr || size_ == 0) return;
  std::memcpy(out, memory_, size_);
}

Key GuardedBuffer::to_key() const {
  Key key;
  if (size_ == kKeySize) copy_to(key.data());
  return key;
}

void random_bytes(std::uint8_t* out, std::size_t size) {
  // randombytes_buf draws from the kernel's generator (getrandom) and has no
  // failing case once libsodium is initialised.
  (void)sodium_ready();
  randombytes_buf(out, size);
}

}  // namespace crypto
