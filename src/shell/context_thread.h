// The application context, built on a thread of its own with a large stack
// while the calling thread waits for it.
#pragma once

#include "appshell/app.h"

// Builds the context on the context thread and joins it at once. A thread
// that cannot be created, or a context that does not build, is a fatal fault.
appshell::Context context_on_own_thread();
