/*
 * Drives the Secret Service over the session bus: finds its process, locks its default collection
 * and counts the prompts asked of it. Ordinary calls go over the process's shared connection,
 * while PromptCalls watches through a second one turned into a bus monitor. Its count() sends a
 * marker call over the shared connection and waits until on_message has seen it on the monitor, so
 * earlier calls from this process are already counted. on_message runs on GDBus's own thread, so
 * the counters are guarded by mutex_.
 */
#include "store_edges.h"

#include <chrono>
#include <stdexcept>

namespace store_edges {

namespace {

// The constructor's second match rule repeats this name as a literal. If the two differ, the
// monitor never gets the marker and count() throws after its 30 seconds.
constexpr const char* kMarkerInterface = "io.vesko.Test";
constexpr const char* kMarkerMember = "Marker";

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) throw std::runtime_error(std::string("no session bus: ") + error->message);
  return bus;  // the process's shared connection: one reference kept for good
}

// Waits up to 10 seconds and throws on failure, so a returned reply is never null. The caller owns
// the reply and must unref it; a freshly made args value is consumed by the call.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) throw std::runtime_error(std::string(method) + " failed: " + error->message);
  return reply;
}

}  // namespace

pid_t secret_service_pid() {
  // The question goes to the bus itself and not to the service, so it can be answered even while
  // the service's process is stopped.
  GVariant* reply = call(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
  // The "u" format writes exactly 32 bits, hence a guint32 first and the cast to pid_t afterwards.
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

void lock_default_collection() {
  GDBusConnection* bus = session_bus();
  GVariant* alias = call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                         "ReadAlias", g_variant_new("(s)", "default"));
  const gchar* path = nullptr;
  // With "&o" the path points into alias and is not a copy, so alias must stay alive until the
  // Lock call has been built from it.
  g_variant_get(alias, "(&o)", &path);
  // The "^ao" format finds the end of the array by its null entry.
  const gchar* paths[] = {path, nullptr};
  GVariant* locked = call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                          "Lock", g_variant_new("(^ao)", paths));
  g_variant_unref(locked);
  g_variant_unref(alias);
}

PromptCalls::PromptCalls() {
  GError* error = nullptr;
  // A connection of its own is needed because a monitor may no longer send messages, which would
  // make the shared connection useless for everything else.
  monitor_ = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!monitor_) throw std::runtime_error(std::string("no monitor connection: ") + error->message);
  // Added before BecomeMonitor, so that no watched call can arrive while nobody is counting.
  g_dbus_connection_add_filter(monitor_, on_message, this, nullptr);
  const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Secret.Prompt'",
                          "type='method_call',interface='io.vesko.Test'", nullptr};
  g_variant_unref(call(monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                       "BecomeMonitor", g_variant_new("(^asu)", rules, 0u)));
}

PromptCalls::~PromptCalls() {
  // The filter holds a plain pointer to this object, so the connection is closed before the
  // members go away.
  g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
  g_object_unref(monitor_);
}

int PromptCalls::count() {
  GDBusConnection* bus = session_bus();
  // A call to ourselves, after everything this process sent so far: once the
  // monitor has it, it has seen all of those.
  GDBusMessage* marker = g_dbus_message_new_method_call(g_dbus_connection_get_unique_name(bus), "/",
                                                        kMarkerInterface, kMarkerMember);
  // The marker is addressed to this process, which has no handler for it; the flag keeps GDBus
  // from sending an error reply.
  g_dbus_message_set_flags(marker, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  unsigned sent;
  {
    std::lock_guard lock(mutex_);
    // Each call waits for its own number: the third call gets 3 and waits until three markers were
    // seen. More than that is fine too, as another thread may have sent a later one.
    sent = ++markers_sent_;
  }
  if (!g_dbus_connection_send_message(bus, marker, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr))
    throw std::runtime_error("the marker could not be sent");
  g_object_unref(marker);
  std::unique_lock lock(mutex_);
  // The condition is checked before sleeping as well, so a marker that arrived before this point
  // is not missed. The mutex is released while waiting, which lets on_message count.
  if (!seen_.wait_for(lock, std::chrono::seconds(30), [&] { return markers_seen_ >= sent; }))
    throw std::runtime_error("the bus monitor never saw the marker");
  return prompts_;
}

GDBusMessage* PromptCalls::on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* self = static_cast<PromptCalls*>(data);
  // Other messages pass through untouched, among them the reply to BecomeMonitor that the
  // constructor is waiting for.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const gchar* interface = g_dbus_message_get_interface(message);
  const gchar* member = g_dbus_message_get_member(message);
  {
    std::lock_guard lock(self->mutex_);
    // The interface is optional in a method call and may be null, which g_strcmp0 accepts.
    if (g_strcmp0(interface, "org.freedesktop.Secret.Prompt") == 0 && g_strcmp0(member, "Prompt") == 0)
      ++self->prompts_;
    if (g_strcmp0(interface, kMarkerInterface) == 0 && g_strcmp0(member, kMarkerMember) == 0) {
      ++self->markers_seen_;
      self->seen_.notify_all();
    }
  }
  // Only watched: a monitor must never answer the calls it sees.
  g_object_unref(message);
  // Null tells GDBus that the message is used up. The filter owns the message it is given, hence
  // the unref before.
  return nullptr;
}

}  // namespace store_edges
