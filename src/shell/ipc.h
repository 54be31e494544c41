// The shell's IPC request model: what a command handler or a plug-in receives
// for one call from the page, and the responder that answers it exactly once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace shell {

using json = nlohmann::ordered_json;

// Answers one IPC request exactly once. Safe to call from any thread: the
// answer is handed to whoever waits for it (the GTK main loop in the program,
// a plain callback in tests). Later calls after the first are ignored.
class Responder {
 public:
  using Sink = std::function<void(bool ok, json value)>;
  // Takes a success answer that is already JSON text; without one, such an
  // answer is parsed and handed to the sink.
  using TextSink = std::function<void(std::string json_text)>;
  explicit Responder(Sink sink, TextSink text_sink = nullptr)
      : state_(std::make_shared<State>(std::move(sink), std::move(text_sink))) {}

  void resolve(json value) const { answer(true, std::move(value)); }
  // Resolves with a value given as JSON text, so a large answer (thousands
  // of rows) is written once instead of built as a tree and written again.
  void resolve_json_text(std::string text) const {
    Sink sink;
    TextSink text_sink;
    {
      std::lock_guard lock(state_->mutex);
      sink = std::move(state_->sink);
      text_sink = std::move(state_->text_sink);
      state_->sink = nullptr;
      state_->text_sink = nullptr;
    }
    if (text_sink) {
      text_sink(std::move(text));
    } else if (sink) {
      sink(true, json::parse(text));
    }
  }
  void reject(json value) const { answer(false, std::move(value)); }
  void reject_text(std::string text) const { answer(false, json(std::move(text))); }
  // Resolves with the value or rejects with the error text of a result.
  template <class T>
  void answer_result(util::Result<T> r) const {
    if (r.ok()) {
      resolve(json(std::move(r).value()));
    } else {
      reject_text(r.error());
    }
  }
  void answer_status(const util::Status& s) const {
    if (s.ok()) {
      resolve(nullptr);
    } else {
      reject_text(s.error());
    }
  }

 private:
  struct State {
    State(Sink s, TextSink t) : sink(std::move(s)), text_sink(std::move(t)) {}
    std::mutex mutex;  // guards both sinks
    Sink sink;
    TextSink text_sink;
  };
  void answer(bool ok, json value) const {
    Sink sink;
    {
      std::lock_guard lock(state_->mutex);
      sink = std::move(state_->sink);
      state_->sink = nullptr;
      state_->text_sink = nullptr;
    }
    if (sink) sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

// The base directories the shell resolves for the application. The program
// keeps everything of its own in one folder, the application data directory.
class PathResolver {
 public:
  virtual ~PathResolver() = default;
  virtual util::Result<std::filesystem::path> app_data_dir() const = 0;
  virtual util::Result<std::filesystem::path> home_dir() const = 0;
  virtual util::Result<std::filesystem::path> document_dir() const = 0;
  virtual util::Result<std::filesystem::path> temp_dir() const = 0;
};

// What the host supplies as "the application handle": never an argument key.
struct AppHandle {
  std::shared_ptr<const PathResolver> paths;
};

// One request from the page. `args` is empty when the caller sent a raw byte
// body instead of JSON arguments.
struct IpcRequest {
  std::string command;
  std::optional<json> args;
  std::string window_label = "main";
  std::string webview_label = "main";
  AppHandle app;
  Responder responder;
};

}  // namespace shell
