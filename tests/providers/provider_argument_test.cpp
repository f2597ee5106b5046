/*
 * Checks how a JSON argument is turned into a provider, which forms are accepted and what the
 * error says for an unknown id.
 */
#include "providers/provider_argument.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tallyvane::providers {
namespace {

using core::CoreProvider;

TEST(ParseCoreProvider, ReadsTheIdOrTheOneMemberObjectForm) {
  struct Case {
    const char* json;
    std::optional<CoreProvider> provider;
  };
  // Ids must match exactly, including case and spacing. The object form needs a single member
  // whose value is null, so a value of true or a second member is refused even when the names are
  // known.
  const Case cases[] = {
      {R"("claude")", CoreProvider::claude},
      {R"("codex")", CoreProvider::codex},
      {R"("cursor")", CoreProvider::cursor},
      {R"({"cursor":null})", CoreProvider::cursor},
      {R"("Codex")", std::nullopt},
      {R"("codex ")", std::nullopt},
      {R"("gemini")", std::nullopt},
      {R"({"codex":true})", std::nullopt},
      {R"({"codex":null,"claude":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"gemini":null})", std::nullopt},
      {R"(["codex"])", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(3)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_core_provider(nlohmann::json::parse(c.json));
    // Dropping the error text here lets accepted and refused inputs share one comparison.
    EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, c.provider);
  }
}

TEST(ParseCoreProvider, NamesTheUnknownValueAndTheAcceptedIds) {
  auto parsed = parse_core_provider(nlohmann::json("gemini"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), R"(unknown provider id "gemini", expected one of "claude", "codex", "cursor")");
}

}  // namespace
}  // namespace tallyvane::providers
