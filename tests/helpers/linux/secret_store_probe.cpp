// Drives the credential store with the real Secret Service protection, one step per process,
// for the tests that run on a private session bus.
//   secret_store_probe save <data folder> <token> <account id>
//   secret_store_probe read <data folder> <token> <account id>   exit 0 when it reads back equal
//   secret_store_probe can-save <token|key>                      whether a credential could be saved now
//   secret_store_probe count-keys | delete-keys | lock | wait-unlocked
// A failing step prints the store's message on standard output and exits 1.
#include <libsecret/secret.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/core_provider.hpp"
#include "credentials/saved_connections.hpp"
#include "platform/linux/secret_service_protection.hpp"

namespace {

using namespace tallyvane;

// The folder is copied into the callable as a path, so the store does not depend on the argument's
// pointer. The callable always yields a value.
credentials::CredentialStore store_at(const char* folder) {
  return {[path = std::filesystem::path(folder)] { return std::optional(path); },
          platform::make_secret_service_protection()};
}

int report(const std::string& message) {
  std::printf("%s\n", message.c_str());
  return 1;
}

// Resolves the file path through the same store that then writes it. Either failure prints the
// store's message and gives 1.
int save(const char* folder, const char* token, const char* account_id) {
  auto store = store_at(folder);
  credentials::StoredToken record{"codex", {token, account_id}, "00000000-0000-4000-8000-000000000000"};
  auto path = credentials::token_file_path(store, "codex");
  if (!path) return report(path.error());
  auto written = credentials::write_token_file(store, *path, credentials::stored_token_to_json(record).value(),
                                                  credentials::CredentialKind::account_token);
  return written ? 0 : report(written.error());
}

// Keeps two kinds of failure apart: 1 with a message when the store cannot read the token, 2 with
// no output when it reads one that differs in token or account id.
int read(const char* folder, const char* token, const char* account_id) {
  auto got = credentials::read_saved_account_token(store_at(folder), core::CoreProvider::codex);
  if (!got) return report(got.error());
  return got->access_token == token && got->account_id == account_id ? 0 : 2;
}

// Any kind other than "key" is checked as an account token, a misspelt one included.
int can_save(const std::string& kind) {
  auto ready = credentials::check_can_save(store_at("/nonexistent"), kind == "key"
                                                                     ? credentials::CredentialKind::provider_key
                                                                     : credentials::CredentialKind::account_token);
  return ready ? 0 : report(ready.error());
}

// Errors are dropped, so a failure shows only as null. The caller owns the returned reference.
SecretService* open_service() {
  return secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
}

// The key items, as the Secret Service lists them (locked ones included).
GList* key_items(SecretService* service) {
  // The table below stores bare pointers and copies nothing, so this string has to live until the
  // search has returned.
  const std::string schema = platform::credential_key_schema_name();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>(platform::k_credential_key_attribute),
                      const_cast<char*>(platform::k_credential_key_purpose));
  g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                      const_cast<char*>(schema.c_str()));
  // Without the ALL flag the search would stop at one match. No unlock flag is given, so locked
  // items stay locked. A failed search returns null, just like no match, and is counted as 0.
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  g_hash_table_unref(attributes);
  return items;
}

// Null when the alias names no collection or the lookup fails; otherwise the caller releases the
// reference.
SecretCollection* default_collection(SecretService* service) {
  return secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
}

// The service is opened before the step is looked at, so without one even an unknown step reports
// "no Secret Service".
int keyring(const std::string& step) {
  SecretService* service = open_service();
  if (service == nullptr) return report("no Secret Service");
  int status = 0;
  if (step == "count-keys" || step == "delete-keys") {
    GList* items = key_items(service);
    if (step == "count-keys") std::printf("%u\n", g_list_length(items));
    // A failed deletion sets the status but does not stop the loop, so the remaining keys are
    // still tried.
    for (GList* item = items; step == "delete-keys" && item != nullptr; item = item->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, nullptr)) status = 1;
    }
    g_list_free_full(items, g_object_unref);
  } else if (step == "lock") {
    SecretCollection* collection = default_collection(service);
    GList* objects = g_list_append(nullptr, collection);
    // The lock call returns how many objects it locked; with one collection in the list, only 1 is
    // success. The null test comes first, so a list holding null never reaches the call.
    if (collection == nullptr || secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr) != 1) status = 1;
    // Frees only the list node; the collection's reference is released separately.
    g_list_free(objects);
    if (collection != nullptr) g_object_unref(collection);
  } else if (step == "wait-unlocked") {
    // Starts as failed, and only an unlocked collection clears it. With 100 attempts and 100 ms
    // after each failed one, the pauses add up to about 10 s.
    status = 1;
    for (int attempt = 0; attempt < 100 && status != 0; ++attempt) {
      // A new service object each round reads the lock state afresh instead of relying on
      // properties an older proxy has cached.
      SecretService* fresh = open_service();
      SecretCollection* collection = fresh != nullptr ? default_collection(fresh) : nullptr;
      if (collection != nullptr && !secret_collection_get_locked(collection)) status = 0;
      if (collection != nullptr) g_object_unref(collection);
      if (fresh != nullptr) g_object_unref(fresh);
      if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else {
    status = report("unknown step " + step);
  }
  g_object_unref(service);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "save") == 0) return save(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "read") == 0) return read(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "can-save") == 0) return can_save(argv[2]);
  // Any single argument lands here, so "save" without its operands ends as "unknown step save",
  // not as the usage text.
  if (argc == 2) return keyring(argv[1]);
  return report("usage: secret_store_probe save|read <folder> <token> <account id> | can-save token|key | count-keys | delete-keys | lock | wait-unlocked");
}
