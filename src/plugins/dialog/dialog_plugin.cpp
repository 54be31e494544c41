#include "plugins/dialog/dialog_plugin.h"

#include <gtk/gtk.h>

#include <fstream>

namespace plugins {
namespace {

using json = nlohmann::ordered_json;

json scripted_answer(const shell::PluginCall& call, const std::string& key, json fallback) {
  auto dir = call.app.paths->app_data_dir();
  if (!dir) return fallback;
  std::ifstream in(*dir / "automation" / "dialog.json");
  if (!in) return fallback;
  json script = json::parse(in, nullptr, false);
  if (!script.is_object() || !script.contains(key)) return fallback;
  return script.at(key);
}

std::string text_of(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  if (!options.is_object() || !options.contains("filters") || !options.at("filters").is_array()) return;
  for (const auto& f : options.at("filters")) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
    for (const auto& ext : f.value("extensions", json::array())) {
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct Pending {
  shell::Responder responder;
  bool multiple = false;
};

void show_chooser(const shell::PluginCall& call, bool save) {
  json options = call.args.value("options", json::object());
  bool directory = options.is_object() && options.value("directory", false);
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = text_of(options, "title");
  GtkWindow* parent = nullptr;
  for (GList* l = gtk_window_list_toplevels(); l != nullptr; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
  }
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                                             nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  auto* pending = new Pending{call.responder, !save && options.is_object() && options.value("multiple", false)};
  gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string def = text_of(options, "defaultPath");
  if (!def.empty()) {
    if (def.front() == '/') {
      gchar* dirname = g_path_get_dirname(def.c_str());
      gchar* basename = g_path_get_basename(def.c_str());
      gtk_file_chooser_set_current_folder(chooser, dirname);
      if (save) gtk_file_chooser_set_current_name(chooser, basename);
      g_free(dirname);
      g_free(basename);
    } else if (save) {
      gtk_file_chooser_set_current_name(chooser, def.c_str());
    }
  }
  add_filters(chooser, options);
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                     auto* pend = static_cast<Pending*>(p);
                     json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       json list = json::array();
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         list.push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (pend->multiple) {
                         answer = list;
                       } else if (!list.empty()) {
                         answer = list.front();
                       }
                     }
                     pend->responder.resolve(answer);
                     delete pend;
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_message(const shell::PluginCall& call, bool question) {
  std::string kind = text_of(call.args, "kind");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : (kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO);
  if (question) type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                             question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             text_of(call.args, "message").c_str());
  std::string title = text_of(call.args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new Pending{call.responder, question};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* pend = static_cast<Pending*>(p);
                     if (pend->multiple) {
                       pend->responder.resolve(response == GTK_RESPONSE_OK);
                     } else {
                       pend->responder.resolve(nullptr);
                     }
                     delete pend;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

class DialogPlugin final : public shell::Plugin {
 public:
  std::string name() const override { return "dialog"; }
  void handle(shell::PluginCall call) override {
    const std::string& c = call.command;
    bool chooser = c == "open" || c == "save";
    bool question = c == "ask" || c == "confirm";
    if (!chooser && !question && c != "message") return shell::reject_unknown_command(call, name());
    if (call.app.automation) {
      json fallback = question ? json(false) : json(nullptr);
      return call.responder.resolve(c == "message" ? json(nullptr) : scripted_answer(call, c, fallback));
    }
    if (chooser) return show_chooser(call, c == "save");
    show_message(call, question);
  }
};

}  // namespace

std::unique_ptr<shell::Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace plugins
