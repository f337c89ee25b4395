// The script bridge: the message handler behind the global script interface.
// Every call is checked (key, permissions) on the main thread before it
// reaches a command; its answer goes back through a Responder.
#include <jsc/jsc.h>
#include <malloc.h>

#include <cstring>
#include <memory>

#include "appshell/bulk_call_message.h"
#include "appshell/call_message.h"
#include "appshell/core.h"
#include "appshell/glib_ptr.h"
#include "appshell/responder.h"

namespace appshell {

namespace {

using ReplyRef = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// The reply WebKit hands us and the script context to build the value in.
// Both are main-thread objects; the holder is released on the main thread.
struct PendingReply {
  GRef<JSCContext> context;
  ReplyRef reply;  // declared last: released first, before its context
  bool ok = false;
  std::string text;

  void send() {
    if (ok) {
      auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    }
  }
};

gboolean send_reply(gpointer data) {
  try {
    static_cast<PendingReply*>(data)->send();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context) {
  // A sink must be copyable, so its copies share one slot; the one call takes
  // the holder out of it and lets go of it on the main thread.
  auto slot = std::make_shared<std::unique_ptr<PendingReply>>(std::make_unique<PendingReply>(
      PendingReply{GRef<JSCContext>::ref(context), ReplyRef(webkit_script_message_reply_ref(reply))}));
  return make_responder([slot](bool ok, std::string text) {
    std::unique_ptr<PendingReply> pending = std::move(*slot);
    if (!pending) return;
    pending->ok = ok;
    pending->text = std::move(text);
    if (App::on_main_thread()) {
      send_reply(pending.get());
      pending.reset();
    } else {
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_reply, lend_to_glib(std::move(pending)),
                                 free_user_data<PendingReply>);
    }
  });
}

Origin origin_of(WebKitWebView* webview) {
  const char* uri = webkit_web_view_get_uri(webview);
  std::string address = uri ? uri : "";
  std::string scheme = std::string(kAssetScheme) + ":";
  if (address.size() >= scheme.size() && g_ascii_strncasecmp(address.c_str(), scheme.c_str(), scheme.size()) == 0)
    return Origin{true, {}};
  return Origin{false, address};
}

void dispatch(const std::shared_ptr<WindowState>& state, AppCore& core, CallMessage message, Responder answer) {
  const char* uri = webkit_web_view_get_uri(state->webview);
  if (!origin_matches(message.origin, uri ? uri : "") ||
      !core.context.acl.allowed(message.name, state->label, origin_of(state->webview))) {
    answer.reject("Command " + message.name + " not allowed by ACL");
    return;
  }
  auto owner = state->core.lock();
  Invoke call{message.name, std::move(message.body), Window(state), std::make_shared<App>(owner), answer};
  if (message.name.find('.') != std::string::npos) {
    // The stock commands read a tree.
    if (const auto* text = std::get_if<BulkArgs>(&call.body)) {
      auto tree = text->json();
      if (!tree) {
        answer.reject(tree.error());
        return;
      }
      call.body = **tree;
    }
    handle_stock_command(call);
    return;
  }
  bool handled = core.handler && core.handler(call);
  if (!handled) answer.reject("Command " + message.name + " not found");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  try {
    auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
    if (!state || !state->alive) {
      webkit_script_message_reply_return_error_message(reply, kWindowGone);
      return TRUE;
    }
    auto core = state->core.lock();
    if (!core) {
      webkit_script_message_reply_return_error_message(reply, "the application is gone");
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, kBadKey);
      return TRUE;
    }
    // The one copy of the call's text out of the script engine.
    GMem<gchar> text(jsc_value_to_string(value));
    const size_t size = text ? std::strlen(text.get()) : 0;
    auto message = size >= kBulkCallBytes
                       ? parse_bulk_call_message(text.get(), size, malloc_usable_size(text.get()), core->call_key)
                       : parse_call_message(std::string_view(text ? text.get() : "", size), core->call_key);
    text.reset();
    if (!message) {
      webkit_script_message_reply_return_error_message(reply, message.error().c_str());
      return TRUE;
    }
    Responder answer = responder_for(reply, jsc_value_get_context(value));
    std::string name = message->name;
    try {
      dispatch(state, *core, std::move(*message), answer);
    } catch (const std::exception& e) {
      answer.reject("Command " + name + " faulted: " + e.what());
    } catch (...) {
      answer.reject("Command " + name + " faulted");
    }
  } catch (...) {
    // Nothing may cross back into WebKit; the reply's default answer stands.
  }
  return TRUE;
}

}  // namespace

void attach_bridge(const std::shared_ptr<WindowState>& state, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeChannel, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  using WeakState = std::weak_ptr<WindowState>;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        lend_to_glib(std::make_unique<WeakState>(state)), free_closure_data<WeakState>,
                        GConnectFlags(0));
}

}  // namespace appshell
