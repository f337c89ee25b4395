// One operation on the credential store. libsecret's asynchronous calls run
// on a main context of the session's own, pushed on the calling thread, and
// each call is cut off once the store has taken kStoreCallTimeout over it:
// a store that does not answer then counts as unreachable instead of holding
// the caller for D-Bus's 25 s default. The time a prompt waits for the
// user's answer is not counted.
#pragma once

#include <libsecret/secret.h>

#include <expected>
#include <functional>
#include <string>

#include "appshell/glib_ptr.h"
#include "shared_signin/vault.h"

namespace signin::store {

// The store's answer to a call that did not come within the bound.
inline constexpr const char* kNoAnswer = "the credential store did not answer in time";
inline constexpr const char* kLocked = "the credential store is locked";

class Session {
 public:
  explicit Session(StorePrompt prompt);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the Secret Service with a session for secrets; the proxy lives as
  // long as this session.
  std::expected<SecretService*, std::string> connect();

  // Begins one asynchronous libsecret call with the given cancellable and
  // callback (the callback's data included).
  using Begin = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
  // Runs the call to its end and gives its result for the matching
  // _finish(), or kNoAnswer when it was cut off.
  std::expected<appshell::GRef<GAsyncResult>, std::string> call(const Begin& begin);

  // For the service's prompt handling.
  bool may_prompt() const { return prompt_ == StorePrompt::Allowed; }
  // The running call has used up its time.
  bool cut_off() const { return cut_off_; }
  void prompt_started();
  void prompt_ended();

 private:
  void arm(unsigned ms, GSourceFunc fire);
  void disarm();
  static gboolean on_deadline(gpointer self);
  static gboolean on_grace_over(gpointer self);

  // A source that is removed from its context when its owner lets go.
  static void destroy_source(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
  }

  StorePrompt prompt_;
  appshell::Owned<GMainContext, g_main_context_unref> context_;
  appshell::GRef<SecretService> service_;
  GCancellable* cancellable_ = nullptr;  // of the running call
  appshell::Owned<GSource, destroy_source> timer_;
  int prompts_ = 0;
  bool cut_off_ = false;
  bool given_up_ = false;
  bool abandoned_ = false;
};

}  // namespace signin::store
