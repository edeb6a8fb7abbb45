#pragma once
// The host's threads: a worker pool for page files and command tasks, and a
// way back to the main thread.
#include "host.h"

namespace qhost {

// Runs a task on the worker pool (created on first use).
void spawn(Task task);

// Runs a task on the main thread from any thread.
void on_main(Task task);

}  // namespace qhost
