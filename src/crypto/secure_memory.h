// Key material in memory: `Key` is a private 32-byte copy that wipes itself
// when it goes away; `GuardedBuffer` keeps bytes in libsodium's guarded
// allocation (locked pages, guard pages, no access while unused) and wipes
// them on release. `wipe` clears any buffer in a way the compiler keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace crypto {

inline constexpr std::size_t kKeySize = 32;

// Overwrites the bytes with zeros (never optimised away).
void wipe(void* data, std::size_t size);
void wipe(std::string& text);

// A private copy of a 32-byte key; zeroed on destruction and after a move.
class Key {
 public:
  Key() = default;
  explicit Key(const std::uint8_t* bytes);
  Key(const Key& other);
  Key& operator=(const Key& other);
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  ~Key();

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return kKeySize; }

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

// Bytes in libsodium guarded memory: locked pages between guard pages, made
// read-only once filled. Move-only; copies out may run concurrently, but
// moving or releasing needs the owner's serialisation (the key slot's mutex,
// the vault's single worker).
class GuardedBuffer {
 public:
  // Allocates `size` bytes and copies `bytes` in; fails when the system
  // refuses the allocation.
  static util::Result<GuardedBuffer> create(const std::uint8_t* bytes, std::size_t size);

  GuardedBuffer(GuardedBuffer&& other) noexcept;
  GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer();  // wipes and frees

  std::size_t size() const { return size_; }
  // Copies the bytes out into `out` (which must hold size() bytes).
  void copy_to(std::uint8_t* out) const;
  // A 32-byte buffer as a Key copy.
  Key to_key() const;

 private:
  GuardedBuffer(void* memory, std::size_t size) : memory_(memory), size_(size) {}
  void release();
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

// Allocator that wipes its memory before giving it back, for containers that
// hold decrypted secrets (vault records, decrypted snapshots).
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Fills `out` from the operating system's cryptographically secure generator.
void random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace crypto
