// Small owners for GObject references in the GTK layer, and the one way to
// hand work to the main loop. GTK and WebKit may be called on the main loop
// only, while plug-ins and commands answer from any thread; the owners here
// keep every call and every release of a reference on the main loop. Only
// the GTK backend's files include this.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>

namespace shell::gtk {

// Runs `work` on the main loop: at once when called there, otherwise as soon
// as the loop is idle.
inline void on_main_loop(std::function<void()> work) {
  g_main_context_invoke(
      nullptr,
      +[](gpointer p) -> gboolean {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(p));
        (*run)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference of a GObject, the one its constructor returned, on the
// main loop.
template <class T>
using Owned = std::unique_ptr<T, GObjectUnref>;

template <class T>
Owned<T> adopt(T* object) {
  return Owned<T>(object);
}

// Shares a reference already taken (`unref` gives it back) among the answers
// of one request. The last owner may let go on a worker thread, so the
// reference is given back on the main loop, where the object may be
// finalised.
template <class T, class Unref>
std::shared_ptr<T> share_taken(T* referenced, Unref unref) {
  return std::shared_ptr<T>(referenced, [unref](T* p) { on_main_loop([p, unref] { unref(p); }); });
}

// Shares a new reference of a GObject, as share_taken.
template <class T>
std::shared_ptr<T> share(T* object) {
  return share_taken(static_cast<T*>(g_object_ref(object)), [](T* p) { g_object_unref(p); });
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// A string GLib allocated, freed with g_free.
using OwnedText = std::unique_ptr<char, GFree>;

}  // namespace shell::gtk
