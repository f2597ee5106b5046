/*
 * Keeps the provider list in force and renews it when due. At start-up the built-in list gives way
 * to a cached one that still verifies; later a refresh downloads list and signature, verifies them
 * together and swaps in the new set. The mutex guards the current set and the record of the last
 * attempt, and is released while the network is in use. Sets are immutable behind shared pointers,
 * so a reader keeps a consistent one across a swap.
 */
#include "additional/provider_list_state.hpp"

#include "util/cache_file.hpp"
#include "util/file_io.hpp"
#include "util/json_read.hpp"
#include "util/json_writer.hpp"
#include "util/utf8.hpp"

namespace tallyvane::additional {
namespace {

using Json = nlohmann::json;

// Falls back to an empty set of version 1, so the pointer is never null and later code may follow
// it unchecked.
SharedPatchSet builtin_set(const Catalog& catalog) {
  auto parsed = parse_provider_list(k_builtin_provider_list, catalog);
  return std::make_shared<const ProviderPatchSet>(parsed ? std::move(*parsed) : ProviderPatchSet{1, {}});
}

}  // namespace

std::expected<std::string, FetchFailure> fetch_list_file(const util::HttpClient& client, const std::string& url,
                                                         std::uint64_t max_bytes) {
  util::HttpRequest request;
  request.url = url;
  util::ReceiveOptions options;
  options.max_body_bytes = max_bytes;
  auto response = client.send(request, options);
  if (!response) return std::unexpected(FetchFailure::failed);
  // Tested before the body status, so a 404 whose body is over the cap still counts as not_found.
  if (response->status == 404) return std::unexpected(FetchFailure::not_found);
  if (response->status < 200 || response->status > 299) return std::unexpected(FetchFailure::failed);
  if (response->body_status != util::BodyStatus::complete) return std::unexpected(FetchFailure::failed);
  return std::move(response->body);
}

std::string saved_provider_list_text(std::string_view list, std::string_view signature) {
  util::JsonWriter writer;
  writer.begin_object();
  writer.key("list").string(list);
  writer.key("signature").string(signature);
  writer.end_object();
  return std::move(writer).take();
}

std::optional<SavedProviderList> read_saved_provider_list(std::string_view text) {
  auto document = util::parse_json(text, util::RepeatedMembers::reject, 4);
  if (!document) return std::nullopt;
  const Json* list = nullptr;
  const Json* signature = nullptr;
  if (document->is_object()) {
    list = util::find_member(&*document, "list");
    signature = util::find_member(&*document, "signature");
  } else if (document->is_array() && document->size() == 2) {
    list = &(*document)[0];
    signature = &(*document)[1];
  }
  if (list == nullptr || signature == nullptr || !list->is_string() || !signature->is_string()) return std::nullopt;
  return SavedProviderList{list->get<std::string>(), signature->get<std::string>()};
}

SharedPatchSet load_provider_list(const std::optional<std::filesystem::path>& cache_path,
                                  const config::ProviderListSettings& settings, const Catalog& catalog) {
  SharedPatchSet current = builtin_set(catalog);
  if (!cache_path) return current;
  // The cap of 533'504 is twice the two download caps together, 2 * (262'144 + 4'096) = 532'480,
  // plus 1'024.
  auto text = util::read_file_capped(*cache_path, k_max_saved_list_bytes);
  if (!text) return current;
  auto saved = read_saved_provider_list(*text);
  if (!saved) return current;
  // The cached text is verified again with the present key, so an altered file or a changed key
  // leads back to the built-in list.
  auto cached = verify_provider_list(saved->list, saved->signature, settings.public_key, catalog);
  if (!cached || cached->version < current->version) return current;
  return std::make_shared<const ProviderPatchSet>(std::move(*cached));
}

// The catalogue is kept by reference and must outlive this object. A null set is replaced by the
// built-in one, since the methods follow m_current unchecked.
ProviderListState::ProviderListState(std::optional<std::filesystem::path> cache_path, SharedPatchSet current,
                                     config::ProviderListSettings settings, const Catalog& catalog, util::Clock clock)
    : m_cache_path(std::move(cache_path)),
      m_settings(std::move(settings)),
      m_catalog(catalog),
      m_clock(std::move(clock)),
      m_current(current ? std::move(current) : builtin_set(catalog)) {}

SharedPatchSet ProviderListState::current() const {
  std::lock_guard guard(m_mutex);
  return m_current;
}

ProviderSpec ProviderListState::refresh_provider_list(const util::HttpClient& client, const ProviderSpec& spec) {
  {
    std::lock_guard guard(m_mutex);
    const util::SteadyTime now = m_clock.steady();
    // The first call is due at once. The cast drops fractions: 3'599.9 seconds after a failure
    // count as 3'599, which is not yet due.
    const bool due =
        !m_last_attempt || std::chrono::duration_cast<std::chrono::seconds>(now - *m_last_attempt) >=
                               (m_last_attempt_ok ? k_list_refresh_after_success : k_list_refresh_after_failure);
    if (!due) return effective_provider_spec(*m_current, spec);
    // Marked failed until it ends well, so an attempt that never ends counts as failed.
    m_last_attempt = now;
    m_last_attempt_ok = false;
  }

  bool ended_well = false;
  std::optional<ProviderPatchSet> verified;
  std::string list;
  std::string signature;
  auto downloaded = fetch_list_file(client, m_settings.download_origin + std::string(k_list_path), k_max_list_bytes);
  if (!downloaded) {
    // A 404 for the list counts as a good end, so the next attempt waits a day. A 404 for the
    // signature counts as a failure and waits an hour.
    ended_well = downloaded.error() == FetchFailure::not_found;
  } else {
    list = std::move(*downloaded);
    auto signature_body =
        fetch_list_file(client, m_settings.download_origin + std::string(k_signature_path), k_max_signature_bytes);
    // Both texts must be UTF-8 because they are saved as JSON strings in the cache file.
    if (signature_body && util::is_valid_utf8(*signature_body) && util::is_valid_utf8(list)) {
      signature = std::move(*signature_body);
      verified = verify_provider_list(list, signature, m_settings.public_key, m_catalog);
      ended_well = verified.has_value();
    }
  }

  std::lock_guard guard(m_mutex);
  // The wait is counted from the end of the attempt, replacing the start time set above.
  m_last_attempt = m_clock.steady();
  m_last_attempt_ok = ended_well;
  if (verified) install(std::make_shared<const ProviderPatchSet>(std::move(*verified)), list, signature);
  return effective_provider_spec(*m_current, spec);
}

// The caller must hold m_mutex; locking it again here would be undefined. An equal version is
// installed again and rewrites the file, and a lower one changes neither set nor file.
void ProviderListState::install(SharedPatchSet downloaded, std::string_view list, std::string_view signature) {
  if (downloaded->version < m_current->version) return;
  m_current = std::move(downloaded);
  // A failed write keeps the previous file; the new set is in force all the same.
  if (m_cache_path) (void)util::write_cache_file(*m_cache_path, saved_provider_list_text(list, signature));
}

}  // namespace tallyvane::additional
