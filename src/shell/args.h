// The one argument glue of the host: the application's commands and every
// plug-in read a request's arguments through `Args`, so a refused call reads
// the same whichever of them refused it:
//   "invalid args `<key>` for command `<command>`: <cause>".
// A command states its arguments as a declaration, in the order they are
// read, and the glue stops at the first that cannot be read:
//   takes(Text{"path"}, Text{"contents"}).run([](std::string path, std::string contents) { ... })
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "shell/ipc.h"
#include "util/result.h"

namespace shell {

struct PluginCall;

// "invalid args `key` for command `command`: cause", for a refusal that is
// made before any `Args` exists (the request reader's nesting limit).
std::string argument_error(std::string_view command, std::string_view key, std::string_view cause);

class Args {
 public:
  // An application request: `args` holds no value when the caller sent a raw
  // byte body instead of JSON arguments.
  Args(std::string_view command, const std::optional<json>* args, const AppHandle* app)
      : command_(command), args_(args->has_value() ? &**args : nullptr), app_(app) {}
  // A plug-in call, whose arguments are always JSON. Texts taken with
  // take_text are moved out of the call, so a secret is not copied.
  explicit Args(PluginCall& call);
  explicit Args(const PluginCall& call);
  // Arguments that are always JSON, read apart from a call.
  Args(std::string_view command, const json& args, const AppHandle* app = nullptr)
      : command_(command), args_(&args), app_(app) {}

  // The application data directory, through the request's application handle.
  util::Result<std::filesystem::path> app_data_dir() const;
  const std::string& command() const { return command_; }

  // A JSON string; absent, null or any other type is an argument error.
  util::Result<std::string> text(std::string_view key) const;
  // As text, moving the string out of a plug-in call's arguments.
  util::Result<std::string> take_text(std::string_view key);
  // A JSON string, or null / absent meaning no value.
  util::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // The raw value under a key, for kinds read by their own reader; absent
  // keys and byte bodies give the standard errors.
  util::Result<const json*> value(std::string_view key) const;
  // The value under a key, or none when it is absent or null.
  util::Result<const json*> optional_value(std::string_view key) const;
  // An array of integers 0 to 255, into any container of bytes (a wiping
  // one for secrets).
  template <class Bytes>
  util::Result<Bytes> bytes(std::string_view key) const {
    PEMBRIX_TRY(v, value(key));
    const json& list = **v;
    if (!list.is_array()) return error(key, kBytesExpected);
    Bytes out;
    out.reserve(list.size());
    for (const json& b : list) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        return error(key, kBytesExpected);
      }
      out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
    return out;
  }

  // "invalid args `key` for command `name`: cause"
  util::Error error(std::string_view key, std::string_view cause) const;
  // The wrong-type error: "invalid type: integer `5`, expected a string".
  util::Error mismatch(std::string_view key, const json& found, std::string_view expected) const;

 private:
  static constexpr std::string_view kBytesExpected = "expected an array of bytes";
  std::string command_;
  const json* args_;         // null: a raw byte body
  json* movable_ = nullptr;  // the same arguments, when take_text may move out of them
  const AppHandle* app_;
};

// ---- Declarations of arguments ----
// Each names what a command reads and yields it as the operation's parameter.

struct Text {
  std::string_view key;
  util::Result<std::string> operator()(const Args& a) const { return a.text(key); }
};

struct OptionalText {
  std::string_view key;
  util::Result<std::optional<std::string>> operator()(const Args& a) const { return a.optional_text(key); }
};

// A value read by the operation's own reader (a record such as NatsAuth).
struct Value {
  std::string_view key;
  util::Result<const json*> operator()(const Args& a) const { return a.value(key); }
};

// The application data directory of the request's application handle; never
// an argument key.
struct AppDataDir {
  util::Result<std::filesystem::path> operator()(const Args& a) const { return a.app_data_dir(); }
};

namespace detail {
// An operation may answer a plain value or a result; the glue answers a result.
template <class R>
struct AsResult {
  using type = util::Result<R>;
};
template <class T>
struct AsResult<util::Result<T>> {
  using type = util::Result<T>;
};
}  // namespace detail

template <class... Decls>
class Takes {
 public:
  explicit Takes(Decls... decls) : decls_(std::move(decls)...) {}

  // A callable taking `const Args&`: reads the declared arguments in order
  // and calls `op` with them, or answers the first argument's error.
  template <class Op>
  auto run(Op op) const {
    return [decls = decls_, op = std::move(op)](const Args& args) {
      return call(decls, op, args, std::index_sequence_for<Decls...>{});
    };
  }

 private:
  template <class Decl>
  using ValueOf = std::remove_cvref_t<decltype(*std::declval<Decl>()(std::declval<const Args&>()))>;

  template <class Op, std::size_t... I>
  static auto call(const std::tuple<Decls...>& decls, const Op& op, const Args& args, std::index_sequence<I...>)
      -> typename detail::AsResult<decltype(op(std::declval<ValueOf<Decls>>()...))>::type {
    [[maybe_unused]] std::tuple<std::optional<ValueOf<Decls>>...> values;
    std::optional<util::Error> failed;
    [[maybe_unused]] auto read = [&](auto& slot, const auto& decl) {
      if (failed) return;
      auto r = decl(args);
      if (r) {
        slot.emplace(std::move(*r));
      } else {
        failed = std::move(r).take_error();
      }
    };
    (read(std::get<I>(values), std::get<I>(decls)), ...);  // left to right
    if (failed) return std::move(*failed);
    return op(std::move(*std::get<I>(values))...);
  }

  std::tuple<Decls...> decls_;
};

template <class... Decls>
Takes<Decls...> takes(Decls... decls) {
  return Takes<Decls...>(std::move(decls)...);
}

// An operation's result in its JSON form, or its error text unchanged.
template <class T>
util::Result<json> to_json(util::Result<T> r) {
  if (!r) return std::move(r).take_error();
  return json(std::move(r).value());
}

// A unit result as JSON null, or its error text unchanged.
inline util::Result<json> null_or_error(util::Status s) {
  if (!s.ok()) return std::move(s).take_error();
  return json(nullptr);
}

}  // namespace shell
