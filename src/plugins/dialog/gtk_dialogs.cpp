// The dialogs of the desktop, through GTK: native file choosers and modal
// message boxes. Each answers once, from its "response" signal.
#include <gtk/gtk.h>

#include "plugins/dialog/dialogs.h"
#include "shell/gtk_object.h"

namespace plugins {
namespace {

using shell::json;

// Adds one chooser filter for each object in the list and skips other entries. {"name": "Text",
// "extensions": ["txt", "md"]} becomes a filter called Text with the patterns *.txt and *.md.
void add_filters(GtkFileChooser* chooser, const json& filters) {
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = f.find("name");
    // The temporary string lives until the call ends, so its c_str() is valid for as long as GTK
    // reads it.
    gtk_file_filter_set_name(filter, name != f.end() && name->is_string() ? name->get<std::string>().c_str() : "");
    auto extensions = f.find("extensions");
    if (extensions != f.end() && extensions->is_array()) {
      for (const auto& ext : *extensions) {
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
}

// Finds this application's window that has the focus, to be the chooser's parent; null when none
// is active, and the chooser then opens without a parent.
GtkWindow* active_window() {
  GtkWindow* parent = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
  }
  // Only the list cells are freed; the windows in them still belong to GTK.
  g_list_free(toplevels);
  return parent;
}

// Splits an absolute path into a folder and a name: for a save chooser, "/home/u/a.txt" opens
// /home/u with a.txt filled in. An open chooser takes the folder only.
void set_default_path(GtkFileChooser* chooser, const ChooserRequest& r) {
  if (r.default_path.empty()) return;
  if (r.default_path.front() == '/') {
    shell::gtk::OwnedText dirname(g_path_get_dirname(r.default_path.c_str()));
    shell::gtk::OwnedText basename(g_path_get_basename(r.default_path.c_str()));
    gtk_file_chooser_set_current_folder(chooser, dirname.get());
    if (r.save) gtk_file_chooser_set_current_name(chooser, basename.get());
  } else if (r.save) {
    // A path that is not absolute says nothing about the folder, so it serves only as the
    // suggested name, and an open chooser ignores it.
    gtk_file_chooser_set_current_name(chooser, r.default_path.c_str());
  }
}

// What on_chosen needs once choose() has returned. It is allocated with new, travels as the
// signal's user data and is freed by on_chosen.
struct PendingChoice {
  shell::gtk::Owned<GtkFileChooserNative> dialog;
  bool multiple;
  std::function<void(json)> done;
};

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer p) {
  // Takes back ownership first, so the record, and with it the chooser, is released on every way
  // out, after the answer has been given.
  std::unique_ptr<PendingChoice> pending(static_cast<PendingChoice*>(p));
  // Stays null for any response other than accept, which is how a cancelled chooser answers.
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json list = json::array();
    for (GSList* f = files; f != nullptr; f = f->next) list.push_back(static_cast<char*>(f->data));
    // The JSON strings are copies, so the names GTK allocated can be freed here along with the
    // list.
    g_slist_free_full(files, g_free);
    // The request decides the shape, not the number of files: with multiple set, one chosen file
    // still answers as a list of one.
    if (pending->multiple) {
      answer = std::move(list);
    } else if (!list.empty()) {
      answer = list.front();
    }
  }
  pending->done(std::move(answer));
}

struct PendingMessage {
  std::function<void(bool)> done;
};

// Only the OK button counts as agreement; Cancel, Escape or closing the window arrive as other
// response codes and give false.
void on_message_closed(GtkDialog* dialog, gint response, gpointer p) {
  std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(p));
  pending->done(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkDialogs final : public Dialogs {
 public:
  void choose(const shell::AppHandle&, const ChooserRequest& r, std::function<void(json)> done) override {
    GtkFileChooserAction action = r.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                         : (r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileChooserNative* native = gtk_file_chooser_native_new(r.title.empty() ? nullptr : r.title.c_str(),
                                                               active_window(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    // on_chosen shapes its answer by the same flag, which is copied into the pending record below.
    gtk_file_chooser_set_select_multiple(chooser, r.multiple);
    if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    set_default_path(chooser, r);
    add_filters(chooser, r.filters);
    // The pending answer owns the chooser until it has responded.
    auto* pending = new PendingChoice{shell::gtk::adopt(native), r.multiple, std::move(done)};
    // From here the raw pointer belongs to the signal handler, which frees it when the response
    // arrives.
    g_signal_connect(native, "response", G_CALLBACK(on_chosen), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    // Returns at once; the answer comes later from the main loop.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  void show(const shell::AppHandle&, const MessageRequest& r, std::function<void(bool)> done) override {
    // A question always has the question icon and OK and Cancel buttons, so the level matters only
    // for a plain message, where any unknown level falls back to info.
    const bool question = r.kind != MessageRequest::Kind::Message;
    GtkMessageType type = question             ? GTK_MESSAGE_QUESTION
                          : r.level == "error"   ? GTK_MESSAGE_ERROR
                          : r.level == "warning" ? GTK_MESSAGE_WARNING
                                                 : GTK_MESSAGE_INFO;
    // The message is passed as an argument to "%s", because this parameter is a printf format and
    // a text such as "100% done" would otherwise be misread.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               r.message.c_str());
    if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_closed), new PendingMessage{std::move(done)});
    gtk_widget_show(dialog);
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_gtk_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace plugins
