// The hooks of ProvidersState must take the real readers as they are declared.
#include <type_traits>

#include "core/reader_hooks.hpp"
#include "credentials/stored_token.hpp"
#include "providers/codex_lookup_outcome.hpp"
#include "providers/local_sign_in.hpp"

namespace tallyvane::core {
namespace {

// These checks run at compile time and demand identical types, not merely convertible ones. A
// changed signature on either side stops the build here.
static_assert(std::is_same_v<decltype(ReaderHooks::read_claude_credentials),
                             decltype(providers::SignInReaders::read_claude_credentials)>);
static_assert(std::is_same_v<decltype(ReaderHooks::read_claude_account),
                             decltype(providers::SignInReaders::read_claude_account)>);
static_assert(std::is_same_v<decltype(ReaderHooks::read_cursor_sign_in),
                             decltype(providers::SignInReaders::read_cursor_sign_in)>);
// The Codex lookups are compared with a written-out signature, so a change of argument or outcome
// type must be repeated here.
static_assert(std::is_same_v<decltype(ReaderHooks::lookup_codex_cli_limits),
                             std::function<providers::CodexLookupOutcome(const std::filesystem::path&)>>);
static_assert(std::is_same_v<decltype(ReaderHooks::lookup_codex_token_limits),
                             std::function<providers::CodexLookupOutcome(const credentials::AccountToken&)>>);
// Looser than the checks above: a plain function of this signature must be assignable to the hook.
// The reference makes the trait test assignment to an existing member.
static_assert(std::is_assignable_v<decltype(ReaderHooks::read_saved_account_token)&,
                                   std::expected<credentials::AccountToken, std::string> (*)(CoreProvider)>);

}  // namespace
}  // namespace tallyvane::core
