// The credential-store entry through libsecret. The entry carries the three
// attributes service, username and target=default; the schema name is not
// matched, so entries that the maker's other programs wrote with only those
// three attributes are found and updated in place. Every call is bounded and
// asks for an unlock only when the caller allows it (store_session.h).

#include "shared_signin/vault.h"

#include <memory>

#include <libsecret/secret.h>

#include "appshell/glib_ptr.h"
#include "config/constants.h"
#include "store_session.h"
#include "text.h"

namespace signin {

namespace {

const SecretSchema* entry_schema() {
  static const SecretSchema schema = {
      "io.vesko.desktop.signin",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

using Attributes = appshell::Owned<GHashTable, g_hash_table_unref>;
using Value = appshell::Owned<SecretValue, secret_value_unref>;
using ItemList = appshell::Owned<GList, free_items>;

// Owns a GError and turns it into the store's own text.
class Error {
 public:
  ~Error() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string text() const { return e_ && e_->message ? e_->message : "credential store failure"; }

 private:
  GError* e_ = nullptr;
};

// The attribute table points into `entry`, which must outlive it.
Attributes attributes_of(const VaultEntry& entry) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
  g_hash_table_insert(t, const_cast<char*>("target"), const_cast<char*>("default"));
  return Attributes(t);
}

// Every entry with the key's attributes, in all collections. Locked ones are
// unlocked first only when the session may prompt; either way they are found.
std::expected<ItemList, std::string> find_items(store::Session& session, SecretService* service,
                                                const VaultEntry& entry, bool load_secrets) {
  Attributes attributes = attributes_of(entry);
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                              (session.may_prompt() ? SECRET_SEARCH_UNLOCK : 0) |
                                              (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  auto done = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_search(service, entry_schema(), attributes.get(), flags, c, cb, data);
  });
  if (!done) return std::unexpected(done.error());
  Error error;
  ItemList items(secret_service_search_finish(service, done->get(), error.out()));
  if (error) return std::unexpected(error.text());
  return items;
}

// Should more than one matching entry exist, the newest one is the entry.
SecretItem* newest(GList* items) {
  SecretItem* best = nullptr;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!best || secret_item_get_modified(item) > secret_item_get_modified(best)) best = item;
  }
  return best;
}

// Runs one asynchronous call of `item` and gives its _finish() answer.
template <class Begin, class Finish>
std::expected<void, std::string> item_call(store::Session& session, SecretItem* item, Begin begin, Finish finish) {
  auto done = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { begin(item, c, cb, data); });
  if (!done) return std::unexpected(done.error());
  Error error;
  if (!finish(item, done->get(), error.out())) return std::unexpected(error.text());
  return {};
}

}  // namespace

VaultKey vault_key() { return VaultKey{std::string(vesko::kVaultService), std::string(vesko::kVaultUser)}; }

std::expected<VaultEntry, std::string> open_vault_entry(const VaultKey& key) {
  if (key.service.empty() || key.user.empty()) return std::unexpected("the entry needs a service and an account name");
  return VaultEntry{key.service, key.user};
}

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultKey& key, StorePrompt prompt) {
  auto entry = open_vault_entry(key);
  if (!entry) return std::unexpected(entry.error());
  store::Session session(prompt);
  auto service = session.connect();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(session, *service, *entry, true);
  if (!items) return std::unexpected(items.error());
  SecretItem* item = newest(items->get());
  if (!item) return std::optional<SharedRecord>();

  // Only an unlocked entry has its secret loaded.
  Value value(secret_item_get_secret(item));
  if (!value)
    return std::unexpected(secret_item_get_locked(item) ? store::kLocked : "the stored secret could not be read");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string_view secret(bytes ? bytes : "", bytes ? length : 0);
  if (!text::valid_utf8(secret)) return std::unexpected("the stored secret is not valid UTF-8");
  return parse_shared_record(secret);
}

std::expected<void, std::string> write_shared_record(const VaultKey& key, const std::string& json,
                                                     StorePrompt prompt) {
  auto entry = open_vault_entry(key);
  if (!entry) return std::unexpected(entry.error());
  store::Session session(prompt);
  auto service = session.connect();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(session, *service, *entry, false);
  if (!items) return std::unexpected(items.error());

  Value value(secret_value_new(json.data(), static_cast<gssize>(json.size()), "text/plain"));
  // A locked entry refuses the new secret; the store itself says so.
  if (SecretItem* item = newest(items->get()))
    return item_call(
        session, item,
        [&](SecretItem* i, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
          secret_item_set_secret(i, value.get(), c, cb, data);
        },
        secret_item_set_secret_finish);

  Attributes attributes = attributes_of(*entry);
  std::string label = "Vesko shared sign-in (" + entry->user + ")";
  auto done = session.call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_store(*service, entry_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                         value.get(), c, cb, data);
  });
  if (!done) return std::unexpected(done.error());
  Error error;
  if (!secret_service_store_finish(*service, done->get(), error.out())) return std::unexpected(error.text());
  return {};
}

std::expected<void, std::string> delete_shared_record(const VaultKey& key, StorePrompt prompt) {
  auto entry = open_vault_entry(key);
  if (!entry) return std::unexpected(entry.error());
  store::Session session(prompt);
  auto service = session.connect();
  if (!service) return std::unexpected(service.error());
  auto items = find_items(session, *service, *entry, false);
  if (!items) return std::unexpected(items.error());
  // Each entry on its own, locked ones included: a locked entry the store
  // will not delete is an error, never a quiet success.
  for (GList* l = items->get(); l; l = l->next) {
    auto deleted = item_call(session, static_cast<SecretItem*>(l->data), secret_item_delete, secret_item_delete_finish);
    if (!deleted) return deleted;
  }
  return {};
}

}  // namespace signin
