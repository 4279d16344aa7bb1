// A second thread for the lookups of a search.  Asking the kernel about the
// entries of a folder one by one is most of a walk's time, and the calls are
// independent: a second core answers half of them meanwhile.
#pragma once
#include <cstddef>

namespace sidework {

// Runs job(i, ctx) once for every i below n, on this thread and on a helper
// thread at once, and returns when all have run.  A job may not touch the
// platform's shared state (the drive table, its records): only the host's
// calls and its own slot of the result.  Small batches, and a process where
// no thread can be started, run on this thread alone.
void each(size_t n, void (*job)(size_t i, void *ctx), void *ctx);

} // namespace sidework
