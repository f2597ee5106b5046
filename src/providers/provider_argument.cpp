/*
 * Turns the JSON in which a command names a provider into the enum value, or into a sentence
 * saying what was wrong with it. Both accepted forms end in the same id lookup, so they take the
 * same names and report an unknown one alike.
 */
#include "providers/provider_argument.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tallyvane::providers {
namespace {

using core::CoreProvider;

std::expected<CoreProvider, std::string> provider_named(std::string_view id) {
  if (auto provider = core_provider_from_id(id)) return *provider;
  return std::unexpected(
      fmt::format("unknown provider id \"{}\", expected one of \"claude\", \"codex\", \"cursor\"", id));
}

}  // namespace

std::optional<CoreProvider> core_provider_from_id(std::string_view id) {
  // Comparing with core_provider_id keeps reading and writing of ids on one spelling. A new
  // enumerator is not recognised until it joins this list.
  for (CoreProvider provider : {CoreProvider::claude, CoreProvider::codex, CoreProvider::cursor}) {
    if (core::core_provider_id(provider) == id) return provider;
  }
  return std::nullopt;
}

std::expected<CoreProvider, std::string> parse_core_provider(const nlohmann::json& value) {
  if (value.is_string()) return provider_named(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(std::string("expected a provider id or an object with one member"));
    auto member = value.begin();
    auto provider = provider_named(member.key());
    // An unknown name is reported ahead of a wrong value: {"codex": 1} gets the sentence about
    // null, {"other": 1} the one about the id.
    if (provider && !member->is_null()) {
      return std::unexpected(fmt::format("expected null as the value of \"{}\"", member.key()));
    }
    return provider;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected a provider id", value.type_name()));
}

}  // namespace tallyvane::providers
