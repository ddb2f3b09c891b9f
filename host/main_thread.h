#pragma once
// Hands work to the window's thread: the one that runs GLib's default main context, and the only
// one on which GTK, WebKit and JavaScriptCore may be touched.
#include <glib.h>

namespace main_thread {

// Runs `function(data)` on the thread that runs the default main context, then `notify(data)`
// (when given) there: at once when the caller is that thread, otherwise from its loop, after the
// work handed over before it at the same priority. The function runs again while it returns
// G_SOURCE_CONTINUE, as a source's callback does.
//
// Not g_main_context_invoke: called from a thread that has no main context of its own, it takes
// the default context for itself whenever the window's thread is between two turns of its loop,
// and then runs the function on the calling thread. That happens seldom, more often on a loaded
// machine, and then a reply or an event touched WebKit and JavaScriptCore from a worker thread
// and corrupted their heaps.
void invoke(GSourceFunc function, gpointer data, GDestroyNotify notify = nullptr, int priority = G_PRIORITY_DEFAULT);

}  // namespace main_thread
