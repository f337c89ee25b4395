// The session's object path, needed to close the session, is only declared
// under libsecret's "unstable" switch.
#define SECRET_API_SUBJECT_TO_CHANGE 1

#include "store_session.h"

#include <chrono>
#include <memory>
#include <utility>

namespace signin::store {

namespace {

using appshell::GRef;

constexpr const char* kSessionKey = "vesko-store-session";
constexpr int kCallMs = static_cast<int>(std::chrono::milliseconds(kStoreCallTimeout).count());
// A cut-off call normally ends at once with "cancelled". Should some step
// inside libsecret not pass the cancellation on, the call is given up after
// this much more and left to its context.
constexpr unsigned kGraceMs = 500;

// One call's answer, filled in by its callback on the session's context.
struct Pending {
  GRef<GAsyncResult> result;
  bool done = false;
};

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->result = GRef<GAsyncResult>::ref(result);
  pending->done = true;
}

// The Secret Service proxy of one session. Prompts go through it: refused
// when the session may not prompt (libsecret then sees a locked store), else
// shown with no timer on the user's answer; the prompt's own D-Bus calls
// stay bounded by the proxy's default time-out.
struct VeskoBoundedService {
  SecretService parent;
};
struct VeskoBoundedServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(VeskoBoundedService, bounded_service, SECRET_TYPE_SERVICE)

Session* session_of(SecretService* service) {
  return static_cast<Session*>(g_object_get_data(G_OBJECT(service), kSessionKey));
}

struct PromptWait {
  GRef<GTask> task;
  Session* session;
};

void on_prompt_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PromptWait> wait = appshell::take_back<PromptWait>(data);
  GError* error = nullptr;
  GVariant* answer = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
  wait->session->prompt_ended();
  if (answer) g_task_return_pointer(wait->task.get(), answer, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  else if (error) g_task_return_error(wait->task.get(), error);
  // A dismissed prompt may come back with neither; the task must still end.
  else g_task_return_new_error(wait->task.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s", kLocked);
}

void bounded_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                          GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GRef<GTask> task = GRef<GTask>::adopt(g_task_new(self, cancellable, callback, user_data));
  Session* session = session_of(self);
  // Nor after a cut-off: the prompt would pause the timer that ends the call.
  if (!session || !session->may_prompt() || session->cut_off()) {
    g_task_return_new_error(task.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s", kLocked);
    return;
  }
  std::unique_ptr<PromptWait> wait;
  try {
    wait = std::make_unique<PromptWait>(PromptWait{task, session});
  } catch (...) {
    g_task_return_new_error(task.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s", kLocked);
    return;
  }
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(prompt), kCallMs);
  session->prompt_started();
  secret_prompt_perform(prompt, nullptr, return_type, cancellable, on_prompt_answered,
                        appshell::lend_to_glib(std::move(wait)));
}

GVariant* bounded_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void bounded_service_class_init(VeskoBoundedServiceClass* klass) {
  klass->parent_class.prompt_async = bounded_prompt_async;
  klass->parent_class.prompt_finish = bounded_prompt_finish;
}

void bounded_service_init(VeskoBoundedService*) {}

// Sessions of the Secret Service live until the client's bus connection
// ends, which for a window is the whole run: each operation closes its own.
void close_secret_session(SecretService* service) {
  const gchar* path = secret_service_get_session_dbus_path(service);
  if (!path) return;
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GRef<GDBusMessage> message = GRef<GDBusMessage>::adopt(
      g_dbus_message_new_method_call(g_dbus_proxy_get_name(proxy), path, "org.freedesktop.Secret.Session", "Close"));
  // Sent without waiting: nothing here depends on the answer.
  g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  (void)g_dbus_connection_send_message(g_dbus_proxy_get_connection(proxy), message.get(),
                                       G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
}

}  // namespace

Session::Session(StorePrompt prompt) : prompt_(prompt), context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_.get());
}

Session::~Session() {
  disarm();
  if (service_) {
    close_secret_session(service_.get());
    g_object_set_data(G_OBJECT(service_.get()), kSessionKey, nullptr);
  }
  service_ = {};
  // Let libsecret finish what it still has queued here (as its own blocking
  // calls do). A given-up call's callback finds its record still there.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context_.get());
}

std::expected<SecretService*, std::string> Session::connect() {
  auto done = call([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_open(bounded_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
  });
  if (!done) return std::unexpected(done.error());
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(done->get(), &error);
  if (!service) {
    appshell::GErrorPtr owned(error);
    return std::unexpected(owned && owned->message ? owned->message : "credential store failure");
  }
  service_ = GRef<SecretService>::adopt(service);
  g_object_set_data(G_OBJECT(service), kSessionKey, this);
  // Bounds the service's calls also while a prompt has the timer paused.
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), kCallMs);
  return service;
}

std::expected<GRef<GAsyncResult>, std::string> Session::call(const Begin& begin) {
  if (abandoned_) return std::unexpected(kNoAnswer);
  auto pending = std::make_unique<Pending>();
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  cancellable_ = cancellable.get();
  cut_off_ = false;
  given_up_ = false;
  arm(kCallMs, on_deadline);
  begin(cancellable_, on_call_done, pending.get());
  while (!pending->done && !given_up_) g_main_context_iteration(context_.get(), TRUE);
  disarm();
  cancellable_ = nullptr;
  if (!pending->done) {
    // libsecret still holds the call. Its record stays allocated for the
    // callback that may yet come, and the session makes no further calls.
    abandoned_ = true;
    (void)pending.release();
    return std::unexpected(kNoAnswer);
  }
  if (cut_off_) return std::unexpected(kNoAnswer);
  return std::move(pending->result);
}

void Session::prompt_started() {
  if (prompts_++ == 0) disarm();
}

void Session::prompt_ended() {
  // What follows the answer gets a bound of its own.
  if (--prompts_ == 0 && cancellable_ && !cut_off_) arm(kCallMs, on_deadline);
}

void Session::arm(unsigned ms, GSourceFunc fire) {
  timer_.reset(g_timeout_source_new(ms));
  g_source_set_callback(timer_.get(), fire, this, nullptr);
  g_source_attach(timer_.get(), context_.get());
}

void Session::disarm() { timer_.reset(); }

gboolean Session::on_deadline(gpointer data) {
  auto* self = static_cast<Session*>(data);
  self->cut_off_ = true;
  self->arm(kGraceMs, on_grace_over);
  if (self->cancellable_) g_cancellable_cancel(self->cancellable_);
  return G_SOURCE_REMOVE;
}

gboolean Session::on_grace_over(gpointer data) {
  auto* self = static_cast<Session*>(data);
  self->given_up_ = true;
  self->disarm();
  return G_SOURCE_REMOVE;
}

}  // namespace signin::store
