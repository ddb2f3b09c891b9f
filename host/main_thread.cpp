#include "main_thread.h"

namespace main_thread {

void invoke(GSourceFunc function, gpointer data, GDestroyNotify notify, int priority) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    while (function(data) == G_SOURCE_CONTINUE) {
    }
    if (notify != nullptr) notify(data);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, function, data, notify);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace main_thread
