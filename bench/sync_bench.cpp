// Device sync on loopback beside the same work done raw. Starts its own
// "nats-server -js", then measures, for N changes (default 10,000):
//   - sync passes that push N outbox entries, and right after them
//     JetStream publishes of the same bodies through the same client
//     library, one acknowledged publish after another; once, as a second
//     push would need an outbox of new message ids (the stream keeps one
//     message per id within its duplicate window), and the push stays well
//     above the raw time;
//   - sync passes on a newly joined device that apply the N messages, and
//     right after them a library fetch of the same bodies in batches of 100
//     with an ack each; five rounds, and their medians;
//   - snapshot export and import of the N invoices, beside a plain SQLite
//     copy of the same rows into an empty database; five rounds, and their
//     medians.
// A round's sync side and raw side run one right after the other, so a
// neighbour's load on the machine falls on both alike.
// While a device works, its database has a second connection open on it, as
// the program's page keeps its own connection for the whole run; so, as in
// the program, closing the pass's (or the snapshot's) connection does not
// write the database file back from its write-ahead log, which a last
// connection closing does.
// Prints each pair and the ratio raw time / sync time (100 % = as fast).
//   bench_sync [N]
#include <nats/nats.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/migrations.h"
#include "db/program_database.h"
#include "support/nats_server.h"
#include "sync/identity.h"
#include "sync/lifecycle.h"
#include "sync/nats_transport.h"
#include "sync/nkey.h"
#include "sync/record_json.h"
#include "sync/row_text.h"
#include "sync/snapshot.h"
#include "sync/snapshot_io.h"
#include "sync/state.h"
#include "sync/sync_pass.h"

namespace {

using Clock = std::chrono::steady_clock;
using devsync::testing::NatsServer;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sync: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(util::Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error());
  return std::move(r).value();
}
void must(const util::Status& s, const char* what) {
  if (!s) die(std::string(what) + ": " + s.error());
}

std::filesystem::path new_data_folder(const std::filesystem::path& root, const char* name) {
  auto dir = root / name;
  std::filesystem::create_directories(dir);
  auto conn = must(db::Connection::open(db::program_database_path(dir)), "open");
  must(db::migrate(conn, db::migrations()), "migrate");
  return dir;
}

// The user and customer the invoices belong to, on every device.
void seed_owner(db::Connection& conn) {
  must(conn.execute("INSERT INTO users (id, name, uuid) VALUES (1, 'Anna', 'user-1')"), "user");
  must(conn.execute("INSERT INTO customers (id, name, created_by, uuid) VALUES (1, 'enc', 1, 'cust-1')"), "customer");
}

// N invoices of that user and customer, each queued in the outbox as the
// interface queues it.
void seed(const std::filesystem::path& dir, int n) {
  auto conn = must(db::Connection::open(db::program_database_path(dir)), "open");
  auto tx = must(db::Transaction::begin(conn), "begin");
  seed_owner(conn);
  auto insert = must(conn.prepare(
      "INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, customer_address, "
      "customer_city, invoice_date, due_date, total_amount, status, notes, created_at, updated_at, currency) "
      "VALUES (?, ?, 1, 1, 'Kunde GmbH', 'Hauptstraße 1', 'Berlin', '2024-05-01', '2024-05-15', ?, 'sent', "
      "'Vielen Dank für Ihren Auftrag', '2024-05-01T12:00:00.000Z', '2024-05-01T12:00:00.000Z', 'EUR')"),
      "prepare");
  auto queue = must(conn.prepare(
      "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, "
      "hlc_logical, created_at) VALUES (?, ?, 'invoices', 'upsert', ?, 0, 0, ?)"),
      "prepare");
  for (int i = 0; i < n; ++i) {
    const std::string uuid = "inv-" + std::to_string(i);
    std::vector<db::Value> v{uuid, "RE-" + std::to_string(100000 + i), 100.0 + i};
    must(insert.bind(v), "bind");
    must(insert.step(), "insert");
    must(insert.reset(), "reset");
    auto row = must(conn.query("SELECT * FROM invoices WHERE uuid = ?", std::vector<db::Value>{uuid}), "select");
    std::string payload = must(devsync::row_to_json_text(row.at(0)), "row");
    char created[32];
    std::snprintf(created, sizeof created, "2024-05-01T12:00:%02d.%03dZ", (i / 1000) % 60, i % 1000);
    std::vector<db::Value> q{"msg-" + std::to_string(i), uuid, payload, std::string(created)};
    must(queue.bind(q), "bind");
    must(queue.step(), "queue");
    must(queue.reset(), "reset");
  }
  must(tx.commit(), "commit");
}

std::vector<std::string> bodies(const std::filesystem::path& dir, const std::string& device_id) {
  auto conn = must(db::Connection::open(db::program_database_path(dir)), "open");
  std::vector<std::string> out;
  for (const auto& r : must(conn.query("SELECT message_id, entity_uuid, payload FROM sync_outbox ORDER BY id"), "outbox")) {
    devsync::SyncMessage m{std::get<std::string>(r.values[0]), device_id, devsync::SyncEntityType::Invoice,
                           std::get<std::string>(r.values[1]), devsync::SyncOperation::Upsert,
                           devsync::HLC::create(device_id), std::get<std::string>(r.values[2]), ""};
    out.push_back(devsync::write_json(m));
  }
  return out;
}

// The page's connection to a device's database, held while the device works.
db::Connection page_connection(const std::filesystem::path& dir) {
  return must(db::Connection::open(db::program_database_path(dir)), "open page connection");
}

void reset_slots() {
  devsync::SYNC_CONFIG.set(std::nullopt);
  devsync::NATS_CLIENT.write()->reset();
  devsync::DEVICE_ID.set(std::nullopt);
}

// The same client library with nothing of the program's around it.
class RawJetStream {
 public:
  explicit RawJetStream(const NatsServer& server) {
    natsOptions_Create(&opts_);
    natsOptions_SetURL(opts_, server.url().c_str());
    natsOptions_SetUserInfo(opts_, devsync::testing::kNatsUser, devsync::testing::kNatsPassword);
    if (natsConnection_Connect(&nc_, opts_) != NATS_OK || natsConnection_JetStream(&js_, nc_, nullptr) != NATS_OK) {
      die("raw connect failed");
    }
  }
  ~RawJetStream() {
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
    natsOptions_Destroy(opts_);
  }
  RawJetStream(const RawJetStream&) = delete;
  RawJetStream& operator=(const RawJetStream&) = delete;

  double publish(const std::vector<std::string>& bodies) {
    const auto start = Clock::now();
    for (const auto& body : bodies) {
      jsPubAck* ack = nullptr;
      jsErrCode jerr = static_cast<jsErrCode>(0);
      if (js_Publish(&ack, js_, "pembrix.rawgroup.invoices.upsert", body.data(), static_cast<int>(body.size()),
                     nullptr, &jerr) != NATS_OK) {
        die("raw publish failed");
      }
      jsPubAck_Destroy(ack);
    }
    return ms_since(start);
  }

  // A new durable name starts at the stream's first message, as a newly
  // joined device's consumer does.
  double fetch(const std::string& durable, std::size_t count) {
    natsSubscription* sub = nullptr;
    jsErrCode jerr = static_cast<jsErrCode>(0);
    jsSubOptions so;
    jsSubOptions_Init(&so);
    so.Stream = "PEMBRIX_SYNC";
    if (js_PullSubscribe(&sub, js_, "pembrix.rawgroup.>", durable.c_str(), nullptr, &so, &jerr) != NATS_OK) {
      die("raw subscribe failed");
    }
    const auto start = Clock::now();
    std::size_t got = 0;
    while (got < count) {
      natsMsgList list{};
      if (natsSubscription_Fetch(&list, sub, 100, 5000, &jerr) != NATS_OK) die("raw fetch failed");
      for (int i = 0; i < list.Count; ++i) {
        auto parsed = devsync::sync_message_from_json(
            std::string_view(natsMsg_GetData(list.Msgs[i]), natsMsg_GetDataLength(list.Msgs[i])));
        if (!parsed) die("raw body did not read");
        natsMsg_Ack(list.Msgs[i], nullptr);
      }
      got += static_cast<std::size_t>(list.Count);
      natsMsgList_Destroy(&list);
    }
    natsConnection_Flush(nc_);
    const double ms = ms_since(start);
    natsSubscription_Destroy(sub);
    return ms;
  }

 private:
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
};

double plain_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto start = Clock::now();
  auto conn = must(db::Connection::open(db::program_database_path(to)), "open");
  must(conn.exec_script("ATTACH DATABASE '" + db::program_database_path(from).string() + "' AS source"), "attach");
  auto tx = must(db::Transaction::begin(conn), "begin");
  for (const char* t : {"users", "customers", "appointments", "invoices", "invoice_items", "quotes", "quote_items",
                        "products", "company_info"}) {
    must(conn.exec_script(std::string("INSERT INTO main.") + t + " SELECT * FROM source." + t), "copy");
  }
  must(tx.commit(), "commit");
  return ms_since(start);
}

// Runs sync passes on the device of `dir` until what each `counted` (its
// verb `moved`: "sent", "received") adds up to n; their time in ms.
double timed_passes(const std::filesystem::path& dir, int n, const std::string& what, const char* moved,
                    std::uint32_t devsync::SyncResult::*counted) {
  const auto dir_of = [dir] { return util::Result<std::filesystem::path>(dir); };
  const auto start = Clock::now();
  unsigned done = 0;
  while (done < static_cast<unsigned>(n)) {
    auto r = must(devsync::sync_now(dir_of), what.c_str());
    if (!r.errors.empty()) die(what + ": " + r.errors.front());
    if (r.*counted == 0) die(what + " " + moved + " nothing");
    done += r.*counted;
  }
  return ms_since(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// In the order measured, so a round's sync and raw figures sit at the same
// place in their lists.
std::string figures(const std::vector<double>& v) {
  std::string out;
  char one[32];
  for (double x : v) {
    std::snprintf(one, sizeof one, "%s%.1f", out.empty() ? "" : ", ", x);
    out += one;
  }
  return out;
}

void line(const char* what, int n, double sync_ms, const char* raw_what, double raw_ms) {
  std::printf("%-28s %9.1f ms  %8.0f /s | %-26s %9.1f ms  %8.0f /s | raw/sync %5.1f %%\n", what, sync_ms,
              n / (sync_ms / 1000), raw_what, raw_ms, n / (raw_ms / 1000), 100.0 * raw_ms / sync_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::array<std::uint8_t, 32> seed_bytes{};
  NatsServer server(must(devsync::nkey_public_key(devsync::encode_user_seed(seed_bytes)), "nkey"));
  if (!server.error().empty()) die(server.error());
  char pattern[] = "/tmp/pembrix-bench-sync-XXXXXX";
  if (mkdtemp(pattern) == nullptr) die("mkdtemp failed");
  const std::filesystem::path root = pattern;
  const auto a = new_data_folder(root, "a");
  seed(a, n);
  devsync::NatsAuth auth{devsync::NatsAuth::UserPass{devsync::testing::kNatsUser, devsync::testing::kNatsPassword}};
  RawJetStream raw(server);

  // Device A pushes its outbox, then the same bodies go out raw.
  auto code = must(devsync::sync_setup_primary(server.url(), auth, "A"), "setup");
  must(devsync::sync_connect(), "connect A");
  const auto raw_bodies = bodies(a, must(devsync::get_device_id(), "device id"));
  auto page_a = page_connection(a);
  const double push_ms = timed_passes(a, n, "push pass", "sent", &devsync::SyncResult::sent);
  reset_slots();
  const double publish_ms = raw.publish(raw_bodies);

  // A single apply and a single fetch each swing by half their time with the
  // neighbours' load on the machine; so a round times one right after the
  // other, and the medians count. Each round's device is newly joined into
  // a database of its own, so its consumer delivers all N changes again, as
  // does the raw reader's new durable name.
  constexpr int kApplyRounds = 5;
  std::vector<double> apply_times, fetch_times;
  for (int round = 0; round < kApplyRounds; ++round) {
    const std::string suffix = std::to_string(round);
    const auto b = new_data_folder(root, ("b" + suffix).c_str());
    {
      auto conn = must(db::Connection::open(db::program_database_path(b)), "open");
      seed_owner(conn);
    }
    must(devsync::sync_join_with_code(code.pairing_code, "B"), "join");
    must(devsync::sync_connect(), "connect B");
    auto page_b = page_connection(b);
    apply_times.push_back(timed_passes(b, n, "apply pass", "received", &devsync::SyncResult::received));
    reset_slots();
    fetch_times.push_back(raw.fetch("raw-reader-" + suffix, raw_bodies.size()));
  }
  const double apply_ms = median(apply_times);
  const double fetch_ms = median(fetch_times);

  // A snapshot and the copy take tens of milliseconds, where a neighbour's
  // moment on the machine shows; each is made a few times, into databases
  // of their own, and the median time counts.
  constexpr int kRounds = 5;
  std::vector<double> export_times, import_times, copy_times;
  std::string text;
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = std::to_string(round);
    const auto c = new_data_folder(root, ("c" + suffix).c_str());
    const auto d = new_data_folder(root, ("d" + suffix).c_str());
    auto page_c = page_connection(c);
    auto page_d = page_connection(d);
    auto start = Clock::now();
    text = must(devsync::export_snapshot(a), "export");
    export_times.push_back(ms_since(start));
    start = Clock::now();
    auto counts = must(devsync::import_snapshot(c, must(devsync::check_snapshot_head(text), "decode")), "import");
    import_times.push_back(ms_since(start));
    if (counts.invoices != static_cast<std::uint64_t>(n)) die("import counted other rows");
    copy_times.push_back(plain_copy(a, d));
  }
  const double export_ms = median(export_times);
  const double import_ms = median(import_times);
  const double copy_ms = median(copy_times);

  std::printf("device sync on loopback, %d changes (passes of at most 100)\n", n);
  line("push passes", n, push_ms, "js_Publish one by one", publish_ms);
  line("apply passes", n, apply_ms, "fetch 100 + ack each", fetch_ms);
  std::printf("  (medians of %d rounds of apply %s ms and fetch %s ms)\n", kApplyRounds, figures(apply_times).c_str(),
              figures(fetch_times).c_str());
  line("snapshot export + import", n, export_ms + import_ms, "plain SQLite copy", copy_ms);
  std::printf("  (medians of %d rounds: export %.1f ms, import %.1f ms; snapshot text %zu bytes)\n", kRounds, export_ms,
              import_ms, text.size());
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
