#include "worker_pool.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qhost {

namespace {

GThreadPool* worker_pool() {
  // Created on first use, like the engine's first page request.
  static GThreadPool* pool = [] {
    g_autoptr(GError) error = nullptr;
    GThreadPool* p = g_thread_pool_new(
        [](gpointer data, gpointer) {
          std::unique_ptr<Task> task(static_cast<Task*>(data));
          (*task)();
        },
        nullptr, static_cast<gint>(std::max(2u, g_get_num_processors())), FALSE, &error);
    if (!p) {
      std::fprintf(stderr, "worker pool: %s\n", error ? error->message : "unknown error");
      std::abort();
    }
    return p;
  }();
  return pool;
}

}  // namespace

void spawn(Task task) { g_thread_pool_push(worker_pool(), new Task(std::move(task)), nullptr); }

void on_main(Task task) {
  // g_idle_add, as g_main_context_invoke may run it on the calling worker.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Task> owned(static_cast<Task*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)));
}

}  // namespace qhost
