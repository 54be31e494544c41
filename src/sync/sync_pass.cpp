#include "sync/sync_pass.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "db/program_database.h"
#include "sync/held_changes.h"
#include "sync/identity.h"
#include "sync/references.h"
#include "sync/remote_apply.h"
#include "sync/state.h"

namespace devsync {
namespace {

struct OutboxEntry {
  std::int64_t id = 0;
  std::string message_id, entity_uuid, entity_type, operation, payload;
};

std::string text_or_empty(const db::Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

util::Result<std::vector<OutboxEntry>> read_outbox(db::Connection& conn) {
  auto rows = conn.query(
      "SELECT id, message_id, entity_uuid, entity_type, operation, payload FROM sync_outbox ORDER BY created_at ASC "
      "LIMIT 100");
  if (!rows) return util::err("Failed to query outbox: " + rows.error());
  std::vector<OutboxEntry> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    OutboxEntry e;
    if (const auto* id = std::get_if<std::int64_t>(&r.values[0])) e.id = *id;
    e.message_id = text_or_empty(r.values[1]);
    e.entity_uuid = text_or_empty(r.values[2]);
    e.entity_type = text_or_empty(r.values[3]);
    e.operation = text_or_empty(r.values[4]);
    e.payload = text_or_empty(r.values[5]);
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<SyncOperation> operation_from(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kSyncOperationTexts); ++i) {
    if (kSyncOperationTexts[i] == text) return static_cast<SyncOperation>(i);
  }
  return std::nullopt;
}

// A delivered change with its payload read ahead; it stays where it is
// from its arrival to the end of the pass, as its settlement and its rows
// point into it.
struct Received {
  PulledMessage pulled;
  ReadAhead ahead;
};

struct Pass {
  const SyncConfig& config;
  const NatsSyncClient& client;
  SyncDatabase& db;
  const SyncPassOptions& options;
  std::string group;
  PassClock stamps;
  SyncResult result;
  // The changes received so far, kept until the pass ends.
  std::vector<std::unique_ptr<Received>> received;
  // How each received change is to be settled, sent only once what the
  // changes wrote is committed (at-least-once: a crash before the commit
  // leaves them unacknowledged, and the server delivers them again).
  std::vector<std::pair<const PulledMessage*, AckKind>> to_settle;
};

// How long a pass that holds the database's write lock waits for the next
// change of a batch before it commits what it has: the changes of a batch
// come at once, so a longer gap is a slow server, and the page, which waits
// up to five seconds for that lock, must not be kept waiting on it.
constexpr std::chrono::milliseconds kHoldWhileWaiting{100};

// The batch as it arrives: fetched on a thread of its own, which also reads
// each change's payload, so that the pass writes the earlier changes while
// later ones are still on their way.
class Arrivals {
 public:
  Arrivals(const NatsSyncClient& client, std::string group, std::string device_id)
      : thread_([this, &client, group = std::move(group), device_id = std::move(device_id)] {
          util::Status fetched =
              pull_each(client, group, device_id, kPullBatch, [this](std::vector<PulledMessage>&& some) {
                std::vector<std::unique_ptr<Received>> read;
                read.reserve(some.size());
                for (auto& m : some) {
                  auto r = std::make_unique<Received>(Received{std::move(m), {}});
                  r->ahead = ReadAhead::of(r->pulled.message, r->pulled.headers);
                  read.push_back(std::move(r));
                }
                std::lock_guard lock(mutex_);
                for (auto& r : read) queue_.push_back(std::move(r));
                changed_.notify_one();
              });
          std::lock_guard lock(mutex_);
          fetched_ = std::move(fetched);
          ended_ = true;
          changed_.notify_one();
        }) {}
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;
  ~Arrivals() { thread_.join(); }

  enum class Wait { Arrived, Ended, TimedOut };
  // Waits for the next change, at most `limit` when one is given.
  Wait next(std::unique_ptr<Received>& out, std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    auto here = [this] { return !queue_.empty() || ended_; };
    if (!limit) {
      changed_.wait(lock, here);
    } else if (!changed_.wait_for(lock, *limit, here)) {
      return Wait::TimedOut;
    }
    if (queue_.empty()) return Wait::Ended;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::Arrived;
  }

  // The fetch's outcome, once next has answered Ended.
  const util::Status& fetched() const { return fetched_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Received>> queue_;
  bool ended_ = false;
  util::Status fetched_;
  std::thread thread_;  // last: it starts once the rest is there
};

// One write transaction around a part of the pass, so its statements share
// one commit instead of one each. When it cannot be begun (the database
// stays busy beyond its wait) the statements commit one by one, as they
// would without it.
class Batch {
 public:
  explicit Batch(SyncDatabase& db) : db_(db) {
    // What the database held before may have changed since.
    db_.forget_ids();
    if (auto tx = db::Transaction::begin(db_.connection())) tx_.emplace(std::move(tx).value());
  }
  ~Batch() { db_.forget_ids(); }
  // Whether what the part wrote is now committed; an error text otherwise.
  util::Status commit() {
    db_.forget_ids();
    if (!tx_) return {};
    auto s = tx_->commit();
    tx_.reset();
    return s;
  }

 private:
  SyncDatabase& db_;
  std::optional<db::Transaction> tx_;
};

// An outbox entry on its way out: the index of the message built from it,
// or the error that keeps it back.
struct Prepared {
  std::optional<std::size_t> message;
  std::string error;
};

Prepared prepare_entry(Pass& p, const OutboxEntry& e, std::vector<SyncMessage>& messages,
                       std::vector<MessageHeaders>& headers) {
  auto kind = entity_type_from_table(e.entity_type);
  if (!kind) return {std::nullopt, "Unknown entity type: " + e.entity_type};
  auto op = operation_from(e.operation);
  if (!op) return {std::nullopt, "Unknown operation: " + e.operation};
  auto recorded = recorded_stamp(p.db, e.entity_uuid, e.entity_type);
  if (!recorded) return {std::nullopt, "Failed to publish message: " + recorded.error()};
  // The uuids behind the row ids the payload names, read now, beside it.
  auto h = outgoing_headers(p.db, e.entity_type, *op, e.payload);
  if (!h) return {std::nullopt, "Failed to publish message: " + h.error()};
  fit_headers(*h, e.message_id);
  messages.push_back(SyncMessage{e.message_id, p.config.device_id, *kind, e.entity_uuid, *op,
                                 p.stamps.next(*recorded), e.payload, ""});
  headers.push_back(std::move(h).value());
  return {messages.size() - 1, {}};
}

// Publishes the batch, several publishes in flight at once, and deletes each
// entry the stream has stored. Errors come in the order of the entries. At a
// lost link the push ends: the entries not sent stay for the next pass, and
// report nothing in this one, as every further entry would only wait out its
// own time-out.
void push(Pass& p, const std::vector<OutboxEntry>& outbox) {
  if (outbox.empty()) return;
  std::vector<SyncMessage> messages;
  std::vector<MessageHeaders> headers;
  std::vector<Prepared> prepared;
  prepared.reserve(outbox.size());
  for (const auto& e : outbox) prepared.push_back(prepare_entry(p, e, messages, headers));
  const std::vector<util::Status> sent =
      messages.empty() ? std::vector<util::Status>{} : publish_messages(p.client, p.group, messages, headers);
  const bool cut = sent.size() < messages.size();
  // What was sent is recorded in one transaction, begun only now that the
  // server has answered, so the page never waits for the database while the
  // server is slow. A crash before its commit keeps the sent entries in the
  // outbox; they go out again under their message ids and are stored once.
  Batch batch(p.db);
  for (std::size_t i = 0; i < outbox.size(); ++i) {
    if (!prepared[i].message) {
      p.result.errors.push_back(prepared[i].error);
      continue;
    }
    const std::size_t k = *prepared[i].message;
    if (k >= sent.size()) break;
    if (!sent[k]) {
      p.result.errors.push_back("Failed to publish message: " + sent[k].error());
    } else {
      const SyncMessage& m = messages[k];
      // The entity's clock now holds this device's change, so an older change
      // of another device that arrives later does not overwrite it.
      if (auto s = write_clock_record(p.db, m.entity_uuid, outbox[i].entity_type, m.hlc, m.checksum,
                                      *p.options.clock);
          !s) {
        p.result.errors.push_back(s.error());
      }
      std::vector<db::Value> id{outbox[i].id};
      (void)p.db.run("DELETE FROM sync_outbox WHERE id = ?", id);
      ++p.result.sent;
    }
    if (cut && k + 1 == sent.size()) break;
  }
  if (auto s = batch.commit(); !s) p.result.errors.push_back("Failed to update sync_outbox: " + s.error());
}

void settle(Pass& p, const PulledMessage& pulled, AckKind kind) { p.to_settle.emplace_back(&pulled, kind); }

// Sends the settlements gathered since the last call. Without a commit only
// the naks go out: what was to be acknowledged is delivered again.
void send_settlements(Pass& p, bool committed) {
  for (const auto& [pulled, kind] : p.to_settle) {
    if (!committed && kind != AckKind::Nak) continue;
    if (auto s = acknowledge(p.client, *pulled, kind); !s) {
      std::fprintf(stderr, "Failed to ack message: %s\n", s.error().c_str());
    }
  }
  p.to_settle.clear();
}


// Counts what became of a change; false when it is to be kept for later.
bool count_outcome(Pass& p, const ApplyOutcome& outcome) {
  switch (outcome.kind) {
    case ApplyOutcome::Kind::Applied: ++p.result.received; return true;
    case ApplyOutcome::Kind::Lost: ++p.result.conflicts; return true;
    case ApplyOutcome::Kind::Skipped: return true;
    case ApplyOutcome::Kind::Failed:
    case ApplyOutcome::Kind::NotYet: return false;
  }
  return true;
}

// A change that does not apply now is kept in the database before its
// message is acknowledged, so neither a crash nor the server forgets it; it
// goes back to the server only when it could not be kept.
// False when the test seam ended the pass's work there.
bool apply_pulled(Pass& p, const Received& received) {
  const PulledMessage& pulled = received.pulled;
  if (p.options.before_apply && !p.options.before_apply(pulled)) return false;
  if (pulled.message.device_id == p.config.device_id) {
    settle(p, pulled, AckKind::Ack);
    return true;
  }
  ApplyOutcome outcome = apply_remote_change(p.db, pulled.message, *p.options.clock, pulled.headers, &received.ahead);
  if (count_outcome(p, outcome)) {
    settle(p, pulled, AckKind::Ack);
  } else if (auto s = hold_change(p.db, pulled.message, pulled.headers, outcome.error, *p.options.clock); s) {
    settle(p, pulled, AckKind::Ack);
  } else {
    p.result.errors.push_back("Failed to apply message: " + outcome.error);
    p.result.errors.push_back(s.error());
    settle(p, pulled, AckKind::Nak);
  }
  return true;
}

// Tries every kept change again, oldest first, as long as one applies (a
// document that arrives lets its items follow in the same pass), then
// reports each one still kept.
void retry_held(Pass& p) {
  for (bool progress = true; progress;) {
    progress = false;
    auto held = held_changes(p.db);
    if (!held) {
      p.result.errors.push_back(held.error());
      return;
    }
    for (const auto& h : *held) {
      if (h.message.message_id.empty()) continue;
      ApplyOutcome outcome = apply_remote_change(p.db, h.message, *p.options.clock, h.headers);
      if (count_outcome(p, outcome)) {
        if (auto s = release_held(p.db, h.id); !s) {
          p.result.errors.push_back(s.error());
          return;
        }
        progress = true;
      } else if (outcome.error != h.reason) {
        (void)update_held_reason(p.db, h.id, outcome.error, *p.options.clock);
      }
    }
  }
  auto held = held_changes(p.db);
  if (!held) {
    p.result.errors.push_back(held.error());
    return;
  }
  for (const auto& h : *held) p.result.errors.push_back("Failed to apply message: " + h.reason);
}

void commit_and_settle(Pass& p, Batch& batch) {
  auto committed = batch.commit();
  if (!committed) p.result.errors.push_back("Failed to apply message: " + committed.error());
  send_settlements(p, committed.ok());
}

// Applies the device's pending changes as they arrive, then the kept ones.
// The write transaction begins with the first change that is there; when
// the server keeps the next one back, what is written is committed and
// settled first, and the rest goes into a transaction of its own.
void apply_arriving(Pass& p) {
  Arrivals arrivals(p.client, p.group, p.config.device_id);
  prepare_for_changes(p.db);
  std::optional<Batch> batch;
  bool go_on = true;
  for (;;) {
    std::unique_ptr<Received> next;
    const auto wait = arrivals.next(next, batch ? std::optional(kHoldWhileWaiting) : std::nullopt);
    if (wait == Arrivals::Wait::Ended) break;
    if (wait == Arrivals::Wait::TimedOut) {
      commit_and_settle(p, *batch);
      batch.reset();
      continue;
    }
    // After the test seam ended the pass's work the rest is left unsettled.
    if (!go_on) continue;
    if (!batch) batch.emplace(p.db);
    p.received.push_back(std::move(next));
    go_on = apply_pulled(p, *p.received.back());
  }
  if (!arrivals.fetched()) p.result.errors.push_back("Failed to pull messages: " + arrivals.fetched().error());
  if (!batch) batch.emplace(p.db);
  if (go_on) retry_held(p);
  commit_and_settle(p, *batch);
}

// The holder only counts when it was connected to the server, and with the
// credentials, that the configuration in use names.
bool connected_for(const NatsSyncClient& client, const SyncConfig& config) {
  auto held = client.config->read();
  return held->has_value() && (*held)->server_url == config.server_url && (*held)->nats_auth == config.nats_auth;
}

}  // namespace

HLC PassClock::next(const std::optional<HLC>& at_least_above) {
  HLC stamp = HLC::create(node_id_, clock_);
  const HLC* floors[] = {last_ ? &*last_ : nullptr, at_least_above ? &*at_least_above : nullptr};
  for (const HLC* floor : floors) {
    if (floor && !(stamp > *floor)) {
      stamp.wall_time = floor->wall_time;
      stamp.logical = floor->logical + 1;
    }
  }
  last_ = stamp;
  return stamp;
}

util::Result<SyncResult> sync_now(const std::function<util::Result<std::filesystem::path>()>& app_data_dir,
                                  const SyncPassOptions& options) {
  auto copied = SYNC_CONFIG.get();
  if (!copied) return util::err("Sync not configured");
  const SyncConfig config = clone_sync_config(*copied);
  SYNC_STATE.set(SyncState::syncing());
  auto fail = [](std::string text) {
    SYNC_STATE.set(SyncState::error(text));
    return util::err(std::move(text));
  };

  auto dir = app_data_dir();
  if (!dir) return fail(dir.error());
  auto slot = NATS_CLIENT.read();
  // A connection whose server is gone counts as none: the pass ends at once
  // instead of waiting out a time-out per entry, and the client brings the
  // link back by itself when the server returns.
  const bool connected = slot->has_value() && connected_for(**slot, config) && check_link(**slot);
  const std::string group = sync_group_id(config.sync_key);
  // The server gathers the batch while the database is opened and the
  // outbox pushed; it is read, and applied, only after the push. A pass that
  // ends before that hands the batch back, to be delivered again at once.
  if (connected) request_pull(**slot, group, config.device_id, kPullBatch);
  auto fail_requested = [&](std::string text) {
    if (connected) give_back_pull(**slot);
    return fail(std::move(text));
  };
  auto conn = db::open_program_database(*dir);
  if (!conn) return fail_requested(conn.error());
  if (!connected) return fail("Not connected to NATS");
  // The oldest entries are read by their time of queueing; without an index
  // every pass sorts the whole outbox. A database that is busy right now
  // gets it on a later pass (the read works without it).
  (void)conn->exec_script("CREATE INDEX IF NOT EXISTS idx_sync_outbox_created_at ON sync_outbox (created_at)");
  auto outbox = read_outbox(*conn);
  if (!outbox) return fail_requested(outbox.error());

  SyncResult result;
  {
    SyncDatabase db(*conn);
    if (auto s = ensure_host_sync_tables(db); !s) return fail_requested("Failed to connect to database: " + s.error());
    Pass p{config, **slot, db, options, group, PassClock(config.device_id, *options.clock), {}, {}, {}};
    push(p, *outbox);
    apply_arriving(p);
    result = std::move(p.result);
  }
  (void)conn->close();
  SYNC_STATE.set(SyncState::connected());
  return result;
}

}  // namespace devsync
