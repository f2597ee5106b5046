/*
 * Checks which provider pages open_provider_page hands to the desktop and which it refuses before
 * anything is opened. A Fixture holds invented host settings, a catalogue built from them and an
 * opener that records addresses, so both the answer and the attempt can be seen. A provider and
 * page lead to an address either through the host settings directly or through a catalogue entry's
 * dashboard. The last test applies the address check to the built-in settings themselves.
 */
#include "app/provider_pages.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <fmt/format.h>

namespace tallyvane::app {
namespace {

// The id and state go into the JSON text without escaping, so they must not contain quotes or
// backslashes.
std::string entry(std::string_view id, std::string_view state = "ready") {
  return fmt::format(R"({{"id":"{}","name":"N","state":"{}","authHeader":"Authorization","requests":[],"source":"local"}})",
                     id, state);
}

// Catalogue entries keep their address under "dashboard", which is opened by asking for "usage".
// The entries from "query" on each break the address check in one way: a query string, a capital
// letter in the host, a dot at its end, a port, a host without a dot, and a scheme cut short. The
// id "empty" is in the catalogue but is given no address here.
config::HostSettings page_hosts() {
  config::HostSettings hosts;
  hosts.set("codex", "usage", "https://chatgpt.example/settings/usage?tab=overview")
      .set("codex", "status", "https://status.openai.example/")
      .set("claude", "usage", "https://claude.example/settings/usage")
      .set("claude", "status", "https://status.claude.example/")
      .set("cursor", "usage", "https://cursor.example/dashboard")
      .set("cursor", "status", "https://status.cursor.example/")
      .set("tallyvane", "repository", "https://git.example/tallyvane/tallyvane")
      .set("plain", "dashboard", "https://plain.example/usage_page")
      .set("research", "dashboard", "https://research.example")
      .set("same-as-codex", "dashboard", "https://chatgpt.example/settings/usage?tab=overview")
      .set("query", "dashboard", "https://query.example/usage?tab=x")
      .set("capitals", "dashboard", "https://Query.example")
      .set("trailing-dot", "dashboard", "https://dot.example.")
      .set("port", "dashboard", "https://port.example:8443/usage")
      .set("no-dot", "dashboard", "https://localhost/usage")
      .set("short", "dashboard", "https:/");
  return hosts;
}

struct Fixture {
  // Has to stay above catalog, whose initializer reads it.
  config::HostSettings hosts = page_hosts();
  additional::Catalog catalog{
      fmt::format("[{}]", fmt::join(std::vector<std::string>{entry("plain"), entry("research", "research"),
                                                             entry("same-as-codex"), entry("query"), entry("capitals"),
                                                             entry("trailing-dot"), entry("port"), entry("no-dot"),
                                                             entry("short"), entry("empty")},
                                    ",")),
      hosts};
  std::vector<std::string> opened;
  bool opener_works = true;

  // Passes hosts as they are at the time of the call, so a test may replace them after the fixture
  // was built.
  platform::CommandResult open(std::string_view provider, std::string_view page) {
    return open_provider_page({hosts, catalog},
                              [this](std::string_view address) {
                                // Recorded before the result is returned, so an attempt that fails
                                // is seen as well.
                                opened.emplace_back(address);
                                return opener_works;
                              },
                              provider, page);
  }
};

// Ids and page names are matched by case, so "Usage" and "Plain" are refused. The fixed providers
// open only the pages set for them: codex has no "repository" and tallyvane no "usage". A
// catalogue entry has no "status" page.
TEST(ProviderPages, OpensBuiltInAndCatalogueAddressesAndRefusesTheRest) {
  struct Case {
    std::string_view provider, page;
    std::string_view opened;  // empty: "Unknown provider page" and nothing opened
  };
  const Case cases[] = {
      {"codex", "usage", "https://chatgpt.example/settings/usage?tab=overview"},
      {"codex", "status", "https://status.openai.example/"},
      {"claude", "usage", "https://claude.example/settings/usage"},
      {"claude", "status", "https://status.claude.example/"},
      {"cursor", "usage", "https://cursor.example/dashboard"},
      {"cursor", "status", "https://status.cursor.example/"},
      {"tallyvane", "repository", "https://git.example/tallyvane/tallyvane"},
      {"plain", "usage", "https://plain.example/usage_page"},
      {"research", "usage", "https://research.example"},  // the entry's state is not consulted
      // The Codex usage page given as a dashboard opens too, query and all.
      {"same-as-codex", "usage", "https://chatgpt.example/settings/usage?tab=overview"},
      {"claude", "Usage", ""},
      {"codex", "repository", ""},
      {"tallyvane", "usage", ""},
      {"plain", "status", ""},
      {"query", "usage", ""},
      {"capitals", "usage", ""},
      {"trailing-dot", "usage", ""},
      {"port", "usage", ""},
      {"no-dot", "usage", ""},
      {"short", "usage", ""},
      {"empty", "usage", ""},
      {"not-in-catalogue", "usage", ""},
      {"Plain", "usage", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.provider << " " << c.page);
    // A new fixture for each row keeps `opened` limited to that row's addresses.
    Fixture fixture;
    auto result = fixture.open(c.provider, c.page);
    if (c.opened.empty()) {
      ASSERT_FALSE(result);
      // The error text is compared as raw JSON, which is why the expected string includes the
      // quotes.
      EXPECT_EQ(result.error().value.text, R"("Unknown provider page")");
      // The refusal must come before the opener is called, not after a failed attempt.
      EXPECT_TRUE(fixture.opened.empty());
    } else {
      ASSERT_TRUE(result) << result.error().value.text;
      EXPECT_EQ(result->text, "null");
      EXPECT_EQ(fixture.opened, std::vector<std::string>{std::string(c.opened)});
    }
  }
}

// The address is acceptable here and only the opener fails, so the sentence differs from the one
// for an unknown page.
TEST(ProviderPages, ReportsWhatTheDesktopCouldNotOpen) {
  Fixture fixture;
  fixture.opener_works = false;
  auto result = fixture.open("cursor", "usage");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().value.text, R"("The provider page could not be opened")");
}

// The Codex usage address may carry a query that is refused elsewhere. If that exception compares
// an address with the configured one, an unset setting would make empty equal empty, so the empty
// address must still be refused.
TEST(ProviderPages, AnUnsetCodexPageIsNoPassForEmptyAddresses) {
  Fixture fixture;
  fixture.hosts = config::HostSettings{};
  auto result = fixture.open("codex", "usage");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().value.text, R"("Unknown provider page")");
  EXPECT_TRUE(fixture.opened.empty());
}

TEST(ProviderPages, TheBuiltInAddressesPassTheirOwnCheck) {
  const config::HostSettings& hosts = config::HostSettings::builtin();
  // The first std::pair gives the list its element type; the braces after it have no type of their
  // own to deduce from.
  for (auto [provider, page] : {std::pair{"codex", "status"}, {"claude", "usage"}, {"claude", "status"},
                                {"cursor", "usage"}, {"cursor", "status"}, {"tallyvane", "repository"}}) {
    SCOPED_TRACE(::testing::Message() << provider << " " << page);
    // A page whose address is not known yet stays empty, which the page check refuses.
    const std::string_view address = hosts.address(provider, page);
    // A page without an address is skipped, so this test does not report one that is still unset.
    if (!address.empty()) {
      EXPECT_TRUE(is_acceptable_page_address(address));
    }
  }
  // The Codex usage page is left out of the loop above and must be set; of its address only the
  // scheme is checked.
  EXPECT_TRUE(hosts.address("codex", "usage").starts_with("https://"));
}

}  // namespace
}  // namespace tallyvane::app
