/*
 * Encrypts and decrypts strings with a random key that is stored as an item in the desktop keyring
 * and reached through libsecret. Keys are fetched from the service for each operation instead of
 * being kept in the object. protect() seals with the oldest usable key and has one created when
 * the search finds no item; unprotect() tries the usable keys in turn and never creates one. A
 * mutex serializes the keyring work, while the encryption runs outside it on copies of the keys.
 */
#include "platform/linux/secret_service_protection.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "config/product_info.hpp"
#include "util/base64.hpp"

namespace tallyvane::platform {
namespace {

constexpr std::size_t k_key_bytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t k_nonce_bytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t k_tag_bytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Sealed data is bound to its purpose, so a key reused elsewhere cannot open it by accident.
constexpr std::string_view k_associated_data = "tallyvane sealed credential v1";
// More key items than this means something else is writing them; the first ones are enough.
constexpr std::size_t k_max_key_items = 16;

// Wipes its bytes when destroyed. Because the copy operations are declared, no move exists: a
// vector that grows copies its keys, and the old elements are still wiped by their own
// destructors.
struct MasterKey {
  std::array<unsigned char, k_key_bytes> bytes{};
  MasterKey() = default;
  MasterKey(const MasterKey&) = default;
  MasterKey& operator=(const MasterKey&) = default;
  ~MasterKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Frees the list nodes and drops one reference on each item, so item pointers taken from the list
// are good only while the list lives.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SchemaUnref {
  void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Logs the reason and gives the error to return. The precision in %.*s is needed because a
// string_view need not end in a null byte; `error` may be null, and then only `why` is printed.
std::unexpected<ProtectionError> unavailable(std::string_view why, const GError* error = nullptr) {
  // One line for whoever debugs a desktop without a keyring; never anything of the data.
  std::fprintf(stderr, "tallyvane: secure storage unavailable: %.*s%s%s\n", static_cast<int>(why.size()), why.data(),
               error != nullptr ? ": " : "", error != nullptr ? error->message : "");
  return std::unexpected(ProtectionError::unavailable);
}

class SecretServiceProtection final : public DataProtection {
 public:
  // The schema name and attribute decide which items a search finds. If either changed, keys
  // stored earlier would no longer match and protect() would create a new one. The final nullptr
  // ends the variadic attribute list.
  SecretServiceProtection()
      : m_schema(secret_schema_new(credential_key_schema_name().c_str(), SECRET_SCHEMA_NONE, k_credential_key_attribute,
                                   SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}

  // The result is nonce, ciphertext and tag in one string: 10 bytes of plain text give 24 + 10 +
  // 16 = 50 bytes. unprotect() relies on this layout.
  std::expected<std::string, ProtectionError> protect(std::string_view plain) override {
    if (sodium_init() < 0) return std::unexpected(ProtectionError::failed);
    auto keys = load_keys(CreateKey::when_none_exists);
    if (!keys) return std::unexpected(keys.error());
    // front() needs a non-empty vector, which load_keys guarantees on success: usable_keys turns
    // an empty result into an error and create_key returns exactly one key.
    const MasterKey& key = keys->front();

    std::string sealed(k_nonce_bytes + plain.size() + k_tag_bytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A new random nonce for each call, since a nonce must not repeat under the same key. At 24
    // bytes, random choice makes a repeat negligible without keeping a counter.
    randombytes_buf(out, k_nonce_bytes);
    unsigned long long sealed_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + k_nonce_bytes, &sealed_length, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
            reinterpret_cast<const unsigned char*>(k_associated_data.data()), k_associated_data.size(), nullptr, out,
            key.bytes.data()) != 0) {
      return std::unexpected(ProtectionError::failed);
    }
    sealed.resize(k_nonce_bytes + sealed_length);
    return sealed;
  }

  std::expected<std::string, ProtectionError> unprotect(std::string_view sealed) override {
    if (sodium_init() < 0) return std::unexpected(ProtectionError::failed);
    // The shortest valid input is 40 bytes, an empty text with its nonce and tag. The check also
    // keeps the unsigned subtraction below from wrapping around.
    if (sealed.size() < k_nonce_bytes + k_tag_bytes) return std::unexpected(ProtectionError::failed);
    auto keys = load_keys(CreateKey::never);
    if (!keys) return std::unexpected(keys.error());

    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - k_nonce_bytes - k_tag_bytes, '\0');
    // Decryption verifies the tag, so a wrong key fails and the next is tried. Running out of keys
    // means that none of them fits or the data was altered, reported as `failed` and not as
    // `unavailable`.
    for (const MasterKey& key : *keys) {
      unsigned long long plain_length = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(
              reinterpret_cast<unsigned char*>(plain.data()), &plain_length, nullptr, in + k_nonce_bytes,
              sealed.size() - k_nonce_bytes, reinterpret_cast<const unsigned char*>(k_associated_data.data()),
              k_associated_data.size(), in, key.bytes.data()) == 0) {
        plain.resize(plain_length);
        return plain;
      }
    }
    return std::unexpected(ProtectionError::failed);
  }

  // Takes the same path as load_keys but creates nothing. If key items exist, at least one must be
  // usable. It holds m_mutex, which is not recursive, so load_keys must not be called from here.
  std::expected<void, ProtectionError> check_ready() override {
    std::lock_guard guard(m_mutex);
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    auto attributes = key_attributes();
    auto items = search_key_items(service->get(), attributes.get());
    if (!items) return std::unexpected(items.error());
    // An empty GList is a null pointer, so this asks whether the search found anything; whether it
    // succeeded was settled above.
    if (*items) {
      if (auto keys = usable_keys(items->get()); !keys) return std::unexpected(keys.error());
      return {};
    }
    // No key yet: protect() makes one in the default collection, which must be there and open.
    auto collection = unlocked_default_collection(service->get());
    if (!collection) return std::unexpected(collection.error());
    return {};
  }

 private:
  // Opening uses `never`: a new key could not open data that was sealed before it existed.
  enum class CreateKey { never, when_none_exists };

  // The usable keys, oldest item first (the first one seals). Two processes that both found no
  // item may each create one; opening tries every key, so neither's data is lost.
  std::expected<std::vector<MasterKey>, ProtectionError> load_keys(CreateKey create) {
    std::lock_guard guard(m_mutex);  // also keeps this process from creating two keys at once
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    auto attributes = key_attributes();
    auto items = search_key_items(service->get(), attributes.get());
    if (!items) return std::unexpected(items.error());
    if (!*items) {
      if (create == CreateKey::never) return unavailable("the keyring holds no credential key");
      return create_key(service->get(), attributes.get());
    }
    // Items that exist but are locked or unreadable end as an error here, not in create_key, so a
    // locked keyring does not gain a second key.
    return usable_keys(items->get());
  }

  // Opens the service together with a session for transferring secrets. The call blocks the
  // calling thread until the service answers or fails.
  std::expected<GObjectPtr<SecretService>, ProtectionError> open_service() const {
    if (!m_schema) return unavailable("no key schema");
    GError* raw_error = nullptr;
    GObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!service) return unavailable("the Secret Service did not answer", error.get());
    return service;
  }

  // The table is given no destroy functions and only borrows its strings, which are constants that
  // outlive it.
  static std::unique_ptr<GHashTable, HashTableUnref> key_attributes() {
    std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>(k_credential_key_attribute),
                        const_cast<char*>(k_credential_key_purpose));
    return attributes;
  }

  // The key items with their secrets; an empty list when there are none.
  std::expected<std::unique_ptr<GList, ItemListFree>, ProtectionError> search_key_items(SecretService* service,
                                                                                        GHashTable* attributes) const {
    GError* raw_error = nullptr;
    // No SECRET_SEARCH_UNLOCK: a locked keyring is reported, never prompted for.
    std::unique_ptr<GList, ItemListFree> items(
        secret_service_search_sync(service, m_schema.get(), attributes,
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                   nullptr, &raw_error));
    ErrorPtr error(raw_error);
    // Tests the error and not the list, because a null list also means that nothing was found.
    // Taking a failed search for an empty keyring would lead protect() to create another key.
    if (error) return unavailable("the key search failed", error.get());
    return items;
  }

  static std::expected<std::vector<MasterKey>, ProtectionError> usable_keys(GList* items) {
    std::vector<SecretItem*> found;
    for (GList* entry = items; entry != nullptr && found.size() < k_max_key_items; entry = entry->next) {
      found.push_back(static_cast<SecretItem*>(entry->data));
    }
    // Oldest first, so that protect() keeps sealing with the same key when a later one turns up:
    // items created at 300, 100 and 200 end as 100, 200, 300. Items with equal times keep the
    // order the service gave.
    std::stable_sort(found.begin(), found.end(), [](SecretItem* a, SecretItem* b) {
      return secret_item_get_created(a) < secret_item_get_created(b);
    });
    std::vector<MasterKey> keys;
    for (SecretItem* item : found) {
      // A locked item, one without a loaded secret or one that does not decode is passed over, so
      // that it does not block the others.
      if (secret_item_get_locked(item)) continue;
      std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
      if (!value) continue;
      if (auto key = decode_key(value.get())) keys.push_back(*key);
    }
    if (keys.empty()) return unavailable("the credential key is locked or unreadable");
    return keys;
  }

  // A locked collection is an error here too, with no attempt to unlock it. The error passed on
  // may be null when the alias simply has no collection.
  static std::expected<GObjectPtr<SecretCollection>, ProtectionError> unlocked_default_collection(SecretService* service) {
    GError* raw_error = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!collection) return unavailable("the keyring has no default collection", error.get());
    if (secret_collection_get_locked(collection.get())) return unavailable("the default keyring is locked");
    return collection;
  }

  // Runs under the mutex load_keys holds, after a search that found no item. The new key is
  // returned directly, without reading it back, and only once the keyring has stored it.
  std::expected<std::vector<MasterKey>, ProtectionError> create_key(SecretService* service, GHashTable* attributes) {
    auto collection = unlocked_default_collection(service);
    if (!collection) return std::unexpected(collection.error());
    GError* raw_error = nullptr;

    MasterKey key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::string text = util::base64_encode(
        std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
    std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    // The SecretValue has its own copy, so the encoded key can be wiped from this string at once.
    sodium_memzero(text.data(), text.size());
    const std::string label = std::string(config::product::k_name) + " credential key";
    // Created without the replace flag: replacing would overwrite a key another process stored
    // since the search, and what that process had sealed could no longer be opened.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection->get(), m_schema.get(), attributes, label.c_str(),
                                                        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!item) return unavailable("the credential key could not be stored", error.get());
    return std::vector<MasterKey>{key};
  }

  // Accepts only text that decodes to exactly k_key_bytes. The decoded buffer is wiped whether or
  // not its length fits.
  static std::optional<MasterKey> decode_key(SecretValue* value) {
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    if (text == nullptr) return std::nullopt;
    auto bytes = util::base64_decode(std::string_view(text, length));
    if (!bytes) return std::nullopt;
    std::optional<MasterKey> key;
    if (bytes->size() == k_key_bytes) {
      key.emplace();
      std::copy(bytes->begin(), bytes->end(), key->bytes.begin());
    }
    sodium_memzero(bytes->data(), bytes->size());
    return key;
  }

  std::mutex m_mutex;
  // Used for both searching and creating, so that items made here match later searches.
  std::unique_ptr<SecretSchema, SchemaUnref> m_schema;
};

}  // namespace

std::string credential_key_schema_name() { return std::string(config::product::k_identifier) + ".CredentialKey"; }

std::unique_ptr<DataProtection> make_secret_service_protection() { return std::make_unique<SecretServiceProtection>(); }

}  // namespace tallyvane::platform
