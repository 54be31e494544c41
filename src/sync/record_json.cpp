/*
 * Turns the sync records into JSON text and back, with one field list per record driving both
 * directions. Writing walks Schema<T>::each and emits each member through the write_value overload
 * for its type. Reading walks the same list to build a tree of readers that hold references into
 * the record being filled, then feeds the text through that tree. NatsAuth has no field list of
 * its own: NatsAuthReader gathers its members first and assigns them once the variant is known.
 * Sync messages and snapshots are offered to a faster reader first, and go through the tree when
 * that one declines.
 */
#include "sync/record_json.h"

#include <array>
#include <memory>
#include <type_traits>

#include "sync/compact_snapshot.h"
#include "sync/plain_message.h"
#include "wire/utf8.h"
#include "wire/json_reader.h"

namespace devsync {
namespace {

using wire::Container;
using wire::Scalar;
using wire::StructReader;
using wire::ValueReader;

// ---- The field lists: one per record, shared by the reader and the writer.
// `each(record, f)` calls f(name, member) for every field in field order. ----

template <class T>
struct Schema;

// The order of the f calls is the order written and the order expected in the array form, so
// moving a line changes both. The fast reader in plain_message.cpp keeps its own copy of these
// names in kHlcMembers, which has to change together with this list.
template <>
struct Schema<HLC> {
  // Handed to the StructReader as the record's name; has_schema also looks for this member to tell
  // whether a type has a field list.
  static constexpr std::string_view name = "struct HLC";
  // R is deduced as const when writing and as non-const when reading, so one list yields read-only
  // members to write_value and assignable ones to make_reader.
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("wall_time", r.wall_time);
    f("logical", r.logical);
    f("node_id", r.node_id);
  }
};

template <>
struct Schema<SyncConfig> {
  static constexpr std::string_view name = "struct SyncConfig";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("server_url", r.server_url);
    f("sync_key", r.sync_key);
    f("nats_auth", r.nats_auth);
    f("device_id", r.device_id);
    f("is_primary", r.is_primary);
    // An optional text, hence the one member here that a reading may find missing; is_required
    // decides that from the type.
    f("device_name", r.device_name);
  }
};

template <>
struct Schema<PairingData> {
  static constexpr std::string_view name = "struct PairingData";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("server_url", r.server_url);
    f("sync_key", r.sync_key);
    f("nats_auth", r.nats_auth);
    f("expires_at", r.expires_at);
  }
};

// kMembers in plain_message.cpp repeats these eight names. A field added only here would still let
// the fast reader accept a text without it, where the full reader would report it missing.
template <>
struct Schema<SyncMessage> {
  static constexpr std::string_view name = "struct SyncMessage";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("message_id", r.message_id);
    f("device_id", r.device_id);
    f("entity_type", r.entity_type);
    f("entity_uuid", r.entity_uuid);
    f("operation", r.operation);
    f("hlc", r.hlc);
    f("encrypted_payload", r.encrypted_payload);
    f("checksum", r.checksum);
  }
};

// write_json for SnapshotData also walks this list to estimate its text size, with a callback that
// takes vectors of strings, so a member of another type would not compile there.
template <>
struct Schema<SnapshotEntities> {
  static constexpr std::string_view name = "struct SnapshotEntities";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("users", r.users);
    f("customers", r.customers);
    f("appointments", r.appointments);
    f("invoices", r.invoices);
    f("invoice_items", r.invoice_items);
    f("quotes", r.quotes);
    f("quote_items", r.quote_items);
    f("products", r.products);
    f("company_info", r.company_info);
  }
};

template <>
struct Schema<SnapshotData> {
  static constexpr std::string_view name = "struct SnapshotData";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("version", r.version);
    f("exported_at", r.exported_at);
    f("device_id", r.device_id);
    f("hlc_cursor", r.hlc_cursor);
    f("data", r.data);
  }
};

template <>
struct Schema<SyncResult> {
  static constexpr std::string_view name = "struct SyncResult";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("sent", r.sent);
    f("received", r.received);
    f("conflicts", r.conflicts);
    f("errors", r.errors);
  }
};

template <>
struct Schema<SyncStatusInfo> {
  static constexpr std::string_view name = "struct SyncStatusInfo";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("status", r.status);
    f("pending", r.pending);
    f("configured", r.configured);
  }
};

template <>
struct Schema<PairingCodeInfo> {
  static constexpr std::string_view name = "struct PairingCodeInfo";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("pairing_code", r.pairing_code);
    f("short_code", r.short_code);
  }
};

template <>
struct Schema<PairedDevice> {
  static constexpr std::string_view name = "struct PairedDevice";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("device_id", r.device_id);
    f("device_name", r.device_name);
    f("is_self", r.is_self);
    f("last_seen_at", r.last_seen_at);
  }
};

template <>
struct Schema<SnapshotImportCounts> {
  static constexpr std::string_view name = "struct SnapshotImportCounts";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("total_entities", r.total_entities);
    f("users", r.users);
    f("customers", r.customers);
    f("appointments", r.appointments);
    f("invoices", r.invoices);
    f("invoice_items", r.invoice_items);
    f("quotes", r.quotes);
    f("quote_items", r.quote_items);
    f("products", r.products);
    f("company_info", r.company_info);
  }
};

template <>
struct Schema<NatsAuth::UserPass> {
  static constexpr std::string_view name = "struct variant NatsAuth::UserPass";
  // Written by serialize_nats_auth as the value of "type" and compared on reading with the entry
  // in kAuthTags; the two must agree or a written record cannot be read back.
  static constexpr std::string_view tag = "user_pass";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("username", r.username);
    f("password", r.password);
  }
};

template <>
struct Schema<NatsAuth::Token> {
  static constexpr std::string_view name = "struct variant NatsAuth::Token";
  static constexpr std::string_view tag = "token";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("token", r.token);
  }
};

template <>
struct Schema<NatsAuth::NKey> {
  static constexpr std::string_view name = "struct variant NatsAuth::NKey";
  static constexpr std::string_view tag = "n_key";
  template <class R, class F>
  static void each(R& r, F&& f) {
    f("seed", r.seed);
  }
};

// Schema is only declared for the general case, so naming a member of it fails for a type without
// a specialisation and this false case is chosen. NatsAuth is such a type and takes its own
// overloads.
template <class T, class = void>
struct has_schema : std::false_type {};
template <class T>
struct has_schema<T, std::void_t<decltype(Schema<T>::name)>> : std::true_type {};

// ---- Writing ----

void write_value(wire::JsonWriter& w, const std::string& v) { w.string(v); }
// An absent text becomes null and an empty one becomes "", which keeps the two distinct when the
// record is read back.
void write_value(wire::JsonWriter& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}
void write_value(wire::JsonWriter& w, bool v) { w.boolean(v); }
void write_value(wire::JsonWriter& w, std::uint64_t v) { w.uint(v); }
void write_value(wire::JsonWriter& w, std::uint32_t v) { w.uint(v); }
// Each element is written as a JSON string even when it holds JSON itself: the row {"a":1} comes
// out as "{\"a\":1}".
void write_value(wire::JsonWriter& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}
void write_value(wire::JsonWriter& w, SyncOperation v) { w.string(to_text(v)); }
void write_value(wire::JsonWriter& w, SyncEntityType v) { w.string(to_text(v)); }
void write_value(wire::JsonWriter& w, const NatsAuth& v) { serialize_nats_auth(w, v); }

// Nested records recurse through this same template, as hlc does inside SyncMessage. The
// has_schema condition keeps it from competing with the overloads above for strings, lists and
// enumerations.
template <class T, std::enable_if_t<has_schema<T>::value, int> = 0>
void write_value(wire::JsonWriter& w, const T& record) {
  w.begin_object();
  Schema<T>::each(record, [&](std::string_view name, const auto& member) {
    w.key(name);
    write_value(w, member);
  });
  w.end_object();
}

template <class T>
std::string write_record(const T& record) {
  wire::JsonWriter w;
  write_value(w, record);
  return std::move(w).text();
}

// ---- Reading ----

std::unique_ptr<ValueReader> make_reader(std::string& v) { return std::make_unique<wire::StringReader>(v); }
std::unique_ptr<ValueReader> make_reader(std::optional<std::string>& v) {
  return std::make_unique<wire::OptionalStringReader>(v);
}
std::unique_ptr<ValueReader> make_reader(bool& v) { return std::make_unique<wire::BoolReader>(v); }
std::unique_ptr<ValueReader> make_reader(std::uint64_t& v) { return std::make_unique<wire::UnsignedReader>(v); }
std::unique_ptr<ValueReader> make_reader(std::uint32_t& v) { return std::make_unique<wire::UnsignedReader>(v); }
std::unique_ptr<ValueReader> make_reader(std::vector<std::string>& v) {
  return std::make_unique<wire::StringListReader>(v);
}
// The reader reports the index of the matching text, and the cast relies on the texts standing in
// declaration order: "delete" is index 1, which is SyncOperation::Delete.
std::unique_ptr<ValueReader> make_reader(SyncOperation& v) {
  return std::make_unique<wire::EnumReader>([&v](std::size_t i) { v = static_cast<SyncOperation>(i); },
                                            "enum SyncOperation", kSyncOperationTexts);
}
std::unique_ptr<ValueReader> make_reader(SyncEntityType& v) {
  return std::make_unique<wire::EnumReader>([&v](std::size_t i) { v = static_cast<SyncEntityType>(i); },
                                            "enum SyncEntityType", kSyncEntityTypeTexts);
}
// Declared ahead because make_struct_reader calls make_reader for credentials and nested records,
// while both definitions come after it and themselves depend on make_struct_reader.
std::unique_ptr<ValueReader> make_reader(NatsAuth& v);
template <class T, std::enable_if_t<has_schema<T>::value, int> = 0>
std::unique_ptr<ValueReader> make_reader(T& record);

// Decided by the member's static type alone. The plain overload below wins for optional strings,
// so device_name and last_seen_at may be left out, while a missing flag or number is refused
// rather than left at its default.
template <class T>
constexpr bool is_required(const T&) {
  return true;
}
constexpr bool is_required(const std::optional<std::string>&) { return false; }

// The readers keep references to the record's members, so the record must stay alive and in place
// until reading ends. The concrete type is returned because NatsAuthReader needs start_array,
// which it calls on a StructReader.
template <class T, std::enable_if_t<has_schema<T>::value, int> = 0>
std::unique_ptr<StructReader> make_struct_reader(T& record) {
  std::vector<StructReader::Field> fields;
  Schema<T>::each(record, [&](std::string_view name, auto& member) {
    fields.push_back({name, make_reader(member), is_required(member)});
  });
  return std::make_unique<StructReader>(Schema<T>::name, std::move(fields));
}

template <class T, std::enable_if_t<has_schema<T>::value, int>>
std::unique_ptr<ValueReader> make_reader(T& record) {
  return make_struct_reader(record);
}

// ---- Credentials: internally tagged by "type", which may stand anywhere
// among the members, so the object's members are held until it closes. ----

constexpr std::array<std::string_view, 3> kAuthTags = {"user_pass", "token", "n_key"};
// The members of all three variants together. NatsAuthReader skips any other name, so a new
// variant field missing from this list would be dropped and then reported as missing.
constexpr std::array<std::string_view, 4> kAuthMembers = {"username", "password", "token", "seed"};

// One member value as far as the credentials need it: the text of a string,
// or the description of anything else for the error text.
struct Captured {
  std::string key;
  // Tells which of the next two is filled: text when true, description when false.
  bool is_string = false;
  std::string text;
  std::string description;
};

// Stores one value in a Captured without judging it, because whether a wrong kind matters depends
// on a "type" that may come later. With type "user_pass", a member "token": [1] is captured as a
// description and then ignored, since that variant has no such field.
class CaptureReader final : public ValueReader {
 public:
  // Must point at a live Captured before a value arrives; NatsAuthReader sets it in key() for the
  // object form and in child() for the tag of the array form.
  Captured* target = nullptr;
  util::Status scalar(Scalar& value) override {
    if (value.kind == Scalar::Kind::String) {
      target->is_string = true;
      target->text = std::move(value.text);
    } else {
      target->description = wire::describe(value);
    }
    return {};
  }
  util::Status begin(Container kind) override {
    target->description = wire::describe(kind);
    return {};
  }
  util::Status key(std::string&) override { return {}; }
  // The contents of a nested array or object are passed over; its kind was already noted in
  // begin().
  util::Result<ValueReader*> child() override { return static_cast<ValueReader*>(&wire::SkipReader::instance()); }
};

// Reads credentials as an object, or as an array with the tag first, such as
// ["user_pass","u","p"]. The object form is settled in end(), when all members are held; the array
// form picks its variant as soon as the first element is done and passes the rest to that
// variant's reader. The result reaches out_ only in finish(), so a failed reading leaves it
// untouched.
class NatsAuthReader final : public ValueReader {
 public:
  explicit NatsAuthReader(NatsAuth& out) : out_(out) {}

  util::Status scalar(Scalar& value) override {
    return wire::invalid_type(wire::describe(value), "internally tagged enum NatsAuth");
  }

  util::Status begin(Container kind) override {
    form_ = kind;
    members_.clear();
    tag_ = Captured{};
    type_seen_ = false;
    count_ = 0;
    variant_reader_.reset();
    return {};
  }

  util::Status key(std::string& name) override {
    const bool is_type = name == "type";
    if (is_type) {
      // Only "type" is refused as a repeat straight away. Other repeats wait for end(), since a
      // repeated member of a variant that was not chosen is no error.
      if (type_seen_) return wire::duplicate_field("type");
      type_seen_ = true;
    }
    if (is_type || is_member_name(name)) {
      members_.push_back(Captured{name, false, {}, {}});
      capture_.target = &members_.back();
      current_ = &capture_;
    } else {
      current_ = &wire::SkipReader::instance();
    }
    return {};
  }

  util::Result<ValueReader*> child() override {
    if (form_ == Container::Object) return current_;
    // Element 0 is the tag. variant_reader_ exists only after child_done() has handled it, so
    // later elements may go there but this one may not.
    if (count_ == 0) {
      capture_.target = &tag_;
      return static_cast<ValueReader*>(&capture_);
    }
    return variant_reader_->child();
  }

  util::Status child_done() override {
    if (form_ == Container::Object) return {};
    // The count goes up after the comparison, so only the first finished element is taken as the
    // tag. choose() must come before start_array() because it creates the variant's reader, and
    // start_array() is needed because the outer array's begin() went to this object and the inner
    // reader never received one.
    if (count_++ == 0) {
      if (auto s = choose(tag_); !s) return s;
      variant_reader_->start_array();
      return {};
    }
    return variant_reader_->child_done();
  }

  util::Status end() override {
    if (form_ == Container::Array) {
      if (count_ == 0) return wire::missing_field("type");
      if (auto s = variant_reader_->end(); !s) return s;
      return finish();
    }
    // Searched for after the object has closed, as "type" may be its last member; key() has made
    // sure there is at most one.
    const Captured* tag = nullptr;
    for (const auto& m : members_) {
      if (m.key == "type") tag = &m;
    }
    if (tag == nullptr) return wire::missing_field("type");
    // Comes before any member is checked, so an unknown type is reported ahead of a wrong or
    // missing member.
    if (auto s = choose(*tag); !s) return s;
    // The variant's members, in the order they were written.
    std::vector<bool> seen(variant_fields_.size(), false);
    // Errors follow the order of the text. A held member that the chosen variant lacks, "type"
    // among them, matches no field and is passed over.
    for (auto& m : members_) {
      for (std::size_t i = 0; i < variant_fields_.size(); ++i) {
        if (m.key != variant_fields_[i].name) continue;
        if (seen[i]) return wire::duplicate_field(variant_fields_[i].name);
        seen[i] = true;
        if (!m.is_string) return wire::invalid_type(m.description, "a string");
        *variant_fields_[i].target = std::move(m.text);
      }
    }
    // Runs after the members, so a repeated or wrongly typed member is reported before a missing
    // one; of several missing, the first in field order is named.
    for (std::size_t i = 0; i < variant_fields_.size(); ++i) {
      if (!seen[i]) return wire::missing_field(variant_fields_[i].name);
    }
    return finish();
  }

 private:
  struct VariantField {
    std::string_view name;
    // Points into this reader's own user_pass_, token_ or nkey_, so the reader must not be moved
    // between prepare() and the end of the assignments.
    std::string* target;
  };

  static bool is_member_name(std::string_view name) {
    for (auto m : kAuthMembers) {
      if (m == name) return true;
    }
    return false;
  }

  // Sets up the chosen variant for either form: the field list serves the object form, and the
  // struct reader is built only for an array. The callback takes std::string&, so a variant field
  // of another type would not compile.
  template <class V>
  void prepare(V& variant) {
    variant_fields_.clear();
    Schema<V>::each(variant, [&](std::string_view name, std::string& member) {
      variant_fields_.push_back({name, &member});
    });
    if (form_ == Container::Array) variant_reader_ = make_struct_reader(variant);
  }

  // The tag is compared byte for byte, so "Token" is an unknown variant. chosen_ is the index in
  // kAuthTags, and finish() relies on the same numbering.
  util::Status choose(const Captured& tag) {
    if (!tag.is_string) return wire::invalid_type(tag.description, "variant identifier");
    if (tag.text == kAuthTags[0]) {
      chosen_ = 0;
      prepare(user_pass_);
    } else if (tag.text == kAuthTags[1]) {
      chosen_ = 1;
      prepare(token_);
    } else if (tag.text == kAuthTags[2]) {
      chosen_ = 2;
      prepare(nkey_);
    } else {
      return wire::unknown_variant(tag.text, kAuthTags);
    }
    return {};
  }

  // Called only after choose() has succeeded, which leaves 2 as the one value that reaches the
  // default case.
  util::Status finish() {
    switch (chosen_) {
      case 0: out_.value = std::move(user_pass_); break;
      case 1: out_.value = std::move(token_); break;
      default: out_.value = std::move(nkey_); break;
    }
    return {};
  }

  NatsAuth& out_;
  Container form_ = Container::Object;
  // Object form: "type" and every member any variant has, in order (the
  // capture target is re-pointed after each push).
  std::vector<Captured> members_;
  bool type_seen_ = false;
  // The reader for the value of the latest key, used in the object form only: the capture for a
  // held member, the skipper for an unknown one.
  ValueReader* current_ = nullptr;
  CaptureReader capture_;
  // Array form.
  Captured tag_;
  // Elements finished so far, the tag included; zero at end() means an empty array and therefore
  // no type.
  std::size_t count_ = 0;
  std::unique_ptr<StructReader> variant_reader_;
  // The chosen variant.
  int chosen_ = 0;
  // The variants are filled here and not in out_; only the chosen one is moved out.
  NatsAuth::UserPass user_pass_;
  NatsAuth::Token token_;
  NatsAuth::NKey nkey_;
  std::vector<VariantField> variant_fields_;
};

std::unique_ptr<ValueReader> make_reader(NatsAuth& v) { return std::make_unique<NatsAuthReader>(v); }

// T may also be an enumeration or NatsAuth, since anything with a make_reader overload will do.
// The reader refers to out, so out is declared first and outlives it; on an error the partly
// filled record is discarded.
template <class T>
util::Result<T> read_record(std::string_view text) {
  T out{};
  auto reader = make_reader(out);
  if (auto s = wire::read_text(text, *reader); !s) return std::move(s).take_error();
  return out;
}

}  // namespace

// ---- Public writing ----

void serialize_nats_auth(wire::JsonWriter& w, const NatsAuth& auth) {
  // The tag goes first and the variant's fields follow in the same object, not in a nested one: a
  // token abc gives {"type":"token","token":"abc"}.
  w.begin_object();
  std::visit(
      [&](const auto& variant) {
        using V = std::decay_t<decltype(variant)>;
        w.key("type");
        w.string(Schema<V>::tag);
        Schema<V>::each(variant, [&](std::string_view name, const std::string& member) {
          w.key(name);
          w.string(member);
        });
      },
      auth.value);
  w.end_object();
}

void serialize_hlc(wire::JsonWriter& w, const HLC& hlc) { write_value(w, hlc); }

std::string serialize_sync_config(const SyncConfig& config) { return write_record(config); }
std::string serialize_pairing_data(const PairingData& data) { return write_record(data); }

std::string write_json(const HLC& v) { return write_record(v); }
std::string write_json(const NatsAuth& v) { return write_record(v); }
std::string write_json(const SyncConfig& v) { return write_record(v); }
std::string write_json(const PairingData& v) { return write_record(v); }
std::string write_json(const SyncMessage& v) { return write_record(v); }
std::string write_json(const SnapshotEntities& v) { return write_record(v); }
std::string write_json(const SnapshotData& v) {
  // Nearly all of the text is the row lists, each row escaped once more;
  // held at once rather than grown through copies.
  std::size_t size = 1024;
  Schema<SnapshotEntities>::each(v.data, [&size](std::string_view, const std::vector<std::string>& rows) {
    // An estimate in whole numbers: a row of 400 bytes adds 400 + 100 + 3 = 503, and one of 3
    // bytes adds 3 + 0 + 3 = 6. It affects only the size given to the writer, not what is written.
    for (const auto& row : rows) size += row.size() + row.size() / 4 + 3;
  });
  wire::JsonWriter w(size);
  write_value(w, v);
  return std::move(w).text();
}
std::string write_json(const SyncResult& v) { return write_record(v); }
std::string write_json(const SyncStatusInfo& v) { return write_record(v); }
std::string write_json(const PairingCodeInfo& v) { return write_record(v); }
std::string write_json(const PairedDevice& v) { return write_record(v); }
std::string write_json(const SnapshotImportCounts& v) { return write_record(v); }

// Bad sequences are replaced before parsing because the parser refuses invalid UTF-8. With
// exceptions off, a text that is not JSON yields a discarded value instead of a throw, which a
// caller can test with is_discarded().
nlohmann::ordered_json json_value_of(std::string_view compact_text) {
  return nlohmann::ordered_json::parse(wire::utf8_lossy(compact_text), nullptr, /*allow_exceptions=*/false);
}

// ---- Public reading ----

util::Result<SyncConfig> sync_config_from_json(std::string_view text) { return read_record<SyncConfig>(text); }
util::Result<PairingData> pairing_data_from_json(std::string_view text) { return read_record<PairingData>(text); }
util::Result<HLC> hlc_from_json(std::string_view text) { return read_record<HLC>(text); }
util::Result<NatsAuth> nats_auth_from_json(std::string_view text) { return read_record<NatsAuth>(text); }
util::Result<SyncMessage> sync_message_from_json(std::string_view text) {
  // An empty result means only that the text is not in the plain form, not that it is wrong; the
  // full reader then starts again from the first byte and decides.
  if (auto plain = read_plain_sync_message(text)) return std::move(*plain);
  return read_record<SyncMessage>(text);
}
util::Result<SnapshotData> snapshot_data_from_json(std::string_view text) {
  // The same arrangement as for messages: declining is no error, and the general reader takes the
  // whole text again.
  if (auto compact = read_compact_snapshot(text)) return std::move(*compact);
  return read_record<SnapshotData>(text);
}
util::Result<SnapshotEntities> snapshot_entities_from_json(std::string_view text) {
  return read_record<SnapshotEntities>(text);
}
util::Result<SyncOperation> sync_operation_from_json(std::string_view text) {
  return read_record<SyncOperation>(text);
}
util::Result<SyncEntityType> sync_entity_type_from_json(std::string_view text) {
  return read_record<SyncEntityType>(text);
}

// Runs the same NatsAuthReader over a parsed value, so both forms follow the rules used for text.
// out is declared before the reader that refers to it.
util::Result<NatsAuth> nats_auth_from_value(const nlohmann::ordered_json& value) {
  NatsAuth out;
  NatsAuthReader reader(out);
  if (auto s = wire::read_value(value, reader); !s) return std::move(s).take_error();
  return out;
}

util::Result<SyncMessage> detail::sync_message_from_json_full(std::string_view text) {
  // Has to remain the same call as the fallback in sync_message_from_json, or a comparison of the
  // two readings would exercise another path.
  return read_record<SyncMessage>(text);
}

}  // namespace devsync
