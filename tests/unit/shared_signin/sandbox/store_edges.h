// The sandbox's Secret Service as a desktop can leave it: stopped (hung,
// not gone) or locked, and a monitor that sees every unlock prompt asked of
// it. Each group that uses these runs in a sandbox of its own.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace store_edges {

// The process that owns the Secret Service's name on the session bus.
pid_t secret_service_pid();

// Locks the default collection; the sandbox cannot unlock it again.
void lock_default_collection();

// Counts the "Prompt" calls that reach the Secret Service, from the moment
// it is made.
class PromptCalls {
 public:
  PromptCalls();
  ~PromptCalls();
  PromptCalls(const PromptCalls&) = delete;
  PromptCalls& operator=(const PromptCalls&) = delete;

  // The count, once every message sent on this process's bus connection
  // before the call has passed the monitor.
  int count();

 private:
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);

  GDBusConnection* monitor_ = nullptr;
  std::mutex mutex_;
  std::condition_variable seen_;
  int prompts_ = 0;
  unsigned markers_seen_ = 0;
  unsigned markers_sent_ = 0;
};

}  // namespace store_edges
