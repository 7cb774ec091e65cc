/*
 * Reads, stores and deletes string secrets through libsecret's blocking calls. Each operation
 * takes the same mutex and builds a schema on its stack, so one that waits on the Secret Service
 * holds up the others. Loading turns a failed search into one log line and nullopt, while storing
 * and deleting throw Unavailable.
 */
#include "platform/secret/keyring.hpp"

#include <libsecret/secret.h>

#include "common/log.hpp"

namespace qm::secrets {
namespace {

constexpr const char *kKeyAttribute = "key";

// The schema must outlive every call that uses it; each Keyring keeps its name alive.
SecretSchema make_schema(const std::string &name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Takes ownership of the error and frees it, so the text is copied first. A null error is accepted
// and gives "unknown failure".
std::string take_message(GError *error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return text;
}

struct Attributes {
  GHashTable *table;
  ~Attributes() {
    if (table) g_hash_table_unref(table);
  }
};

} // namespace

Keyring::Keyring(std::string schema) : schema_name_(std::move(schema)) {}

std::optional<std::map<std::string, std::string>> Keyring::load() {
  std::lock_guard lock(mu_);
  SecretSchema schema = make_schema(schema_name_);
  GError *error = nullptr;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  // No attribute pairs precede the terminating nullptr, so the schema name alone selects the
  // items. No matches leave the list null and give an empty map, which is distinct from nullopt.
  GList *found = secret_password_search_sync(&schema, flags, nullptr, &error, nullptr);
  if (error) {
    report_unavailable(take_message(error));
    return std::nullopt;
  }
  std::map<std::string, std::string> secrets;
  for (GList *it = found; it; it = it->next) {
    auto *item = SECRET_RETRIEVABLE(it->data);
    // Releases the table on every way out of this iteration. `key` points into it, so it must live
    // until the map has copied the key.
    Attributes attributes{secret_retrievable_get_attributes(item)};
    auto *key = static_cast<const char *>(g_hash_table_lookup(attributes.table, kKeyAttribute));
    if (!key) continue;
    GError *read_error = nullptr;
    SecretValue *value = secret_retrievable_retrieve_secret_sync(item, nullptr, &read_error);
    if (read_error) {
      // A locked or unreadable item is skipped; the page treats its key as absent.
      log::error("A keyring item could not be read: " + take_message(read_error));
      continue;
    }
    if (!value) continue;
    // The text is null when the value is not plain text, and that item is left out.
    if (const char *text = secret_value_get_text(value)) secrets[key] = text;
    secret_value_unref(value);
  }
  g_list_free_full(found, g_object_unref);
  return secrets;
}

void Keyring::set(const std::string &key, const std::string &value) {
  std::lock_guard lock(mu_);
  SecretSchema schema = make_schema(schema_name_);
  GError *error = nullptr;
  std::string label = "Quillmar Desktop: " + key;
  gboolean ok = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &error, kKeyAttribute, key.c_str(), nullptr);
  // A refusal without a GError still throws, with the fallback text.
  if (error || !ok) throw Unavailable(take_message(error));
}

void Keyring::remove(const std::string &key) {
  std::lock_guard lock(mu_);
  SecretSchema schema = make_schema(schema_name_);
  GError *error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, kKeyAttribute, key.c_str(), nullptr);
  // The boolean result is ignored because it is also false when nothing matched, which is not a
  // failure here.
  if (error) throw Unavailable(take_message(error));
}

Keyring &keyring() {
  static auto *instance = new Keyring("com.marovex.quillmar.desktop.Secret");
  return *instance;
}

void report_unavailable(const std::string &reason) {
  static std::once_flag once;
  // Later calls are silent even when their reason differs.
  std::call_once(once, [&] {
    log::error("No Secret Service answered (" + reason +
               "); the page keeps its tokens and other secrets in its own storage instead of the keyring.");
  });
}

} // namespace qm::secrets
