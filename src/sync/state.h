// The process-wide state of device sync: the configuration, the connection
// state and the device id, each a mutex slot held only to copy a value out or
// put one in (never across a wait, never two at once), and the holder of the
// live NATS connection behind a read-write lock that a sync pass holds for its
// whole run. Lock order: NATS_CLIENT, then at most one lock of a holder
// field, then at most one mutex slot.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "sync/records.h"

namespace devsync {

// A value behind a mutex.
template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Replaces the value; the old one is released after the lock.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }

  // Runs `f` on the value under the lock; for check-and-fill steps only.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// A value behind a read-write lock, held across waits by its users.
template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLock;
    ReadGuard(std::shared_mutex& m, const T& v) : lock_(m), value_(&v) {}
    ReadGuard(std::shared_lock<std::shared_mutex> l, const T& v) : lock_(std::move(l)), value_(&v) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwLock;
    WriteGuard(std::shared_mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  RwLock() = default;
  explicit RwLock(T initial) : value_(std::move(initial)) {}

  ReadGuard read() const { return ReadGuard(mutex_, value_); }
  // The read side when it is free now, or none: for a look that must not
  // wait behind a writer.
  std::optional<ReadGuard> try_read() const {
    std::shared_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return ReadGuard(std::move(lock), value_);
  }
  WriteGuard write() { return WriteGuard(mutex_, value_); }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

// The connection state of device sync. Only Error carries a text, the
// message of the failure that led to it; the status text leaves it out.
struct SyncState {
  enum class Kind { Disabled, Disconnected, Connecting, Connected, Syncing, Error };

  Kind kind = Kind::Disabled;
  std::string message;

  static SyncState disabled() { return {Kind::Disabled, {}}; }
  static SyncState disconnected() { return {Kind::Disconnected, {}}; }
  static SyncState connecting() { return {Kind::Connecting, {}}; }
  static SyncState connected() { return {Kind::Connected, {}}; }
  static SyncState syncing() { return {Kind::Syncing, {}}; }
  static SyncState error(std::string message) { return {Kind::Error, std::move(message)}; }

  // "disabled", "disconnected", "connecting", "connected", "syncing", "error".
  std::string_view status_text() const;

  bool operator==(const SyncState&) const = default;
};

// The holder of the live connection, beside the transport (nats_transport.h).
struct NatsSyncClient;

// The process-wide slots; all empty at start, the state Disabled.
extern Slot<std::optional<SyncConfig>> SYNC_CONFIG;
extern Slot<SyncState> SYNC_STATE;
extern Slot<std::optional<std::string>> DEVICE_ID;
// Written by connect (swapping a connected holder in), disconnect and disable
// (taking it out); read by a sync pass for its whole run.
extern RwLock<std::optional<NatsSyncClient>> NATS_CLIENT;

}  // namespace devsync
