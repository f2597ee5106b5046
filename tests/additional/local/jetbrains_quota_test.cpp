/*
 * Tests how a saved JetBrains AI Assistant quota is located, read and turned into a single usage
 * metric. JetBrainsHome lays out a temporary configuration folder with chosen modification times,
 * and read_jetbrains_quota runs on it under a clock fixed at k_local_now, so limits on age and
 * window end can be tried to the millisecond. Two lower steps, read_quota_options and
 * decode_attribute_value, are also called directly on XML and raw attribute text. Failures are
 * compared by their exact message, which shows not only that an input was refused but which check
 * refused it first.
 */
#include "additional/local/jetbrains_quota.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "additional/local/jetbrains_options.hpp"
#include "additional/local/local_fixtures.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FileRecord;
using testing::k_local_now;
using testing::TempDir;
using testing::write_file;

// These texts are compared whole with what the reader returns, so a change of wording there has to
// be repeated here.
constexpr std::string_view k_no_quota_file =
    "No saved AI Assistant quota was found. Open AI Assistant in your IDE first.";
constexpr std::string_view k_stale =
    "The saved IDE quota is older than 24 hours or has a future timestamp. Refresh AI Assistant in your IDE.";
// The parsing faults have separate messages for XML structure, document type, attribute syntax,
// character references and JSON. The option tests put two faults in one input and tell from the
// message which was met first.
constexpr std::string_view k_invalid_xml = "The IDE quota XML is invalid.";
constexpr std::string_view k_doctype = "External or custom XML entities are not supported.";
constexpr std::string_view k_invalid_attribute = "The IDE quota attribute is invalid.";
constexpr std::string_view k_undecodable = "The IDE quota attribute cannot be decoded.";
constexpr std::string_view k_invalid_json = "The IDE quota JSON is invalid.";

// Escapes a JSON text for a double-quoted XML attribute.
std::string attribute(std::string_view text) {
  std::string out;
  // Working one character at a time means the ampersand of an inserted reference is never escaped
  // again. A value such as {"a":1} comes out as {&quot;a&quot;:1}. The characters > and ' pass
  // unchanged because they are legal in a double-quoted attribute.
  for (char c : text) {
    if (c == '"') {
      out += "&quot;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Gives the shortest form, 25 or 12.5, where std::to_string would print 25.000000 and miss the
// expected texts.
std::string fmt_percent(double value) { return fmt::format("{}", value); }

// An empty refill_json leaves the nextRefill option out altogether, which is a different input
// from an option whose value is empty.
std::string quota_xml(std::string_view quota_json, std::string_view refill_json = "") {
  std::string xml = "<application>\n  <component name=\"AIAssistantQuotaManager2\">\n";
  xml += "    <option name=\"quotaInfo\" value=\"" + attribute(quota_json) + "\" />\n";
  if (!refill_json.empty()) xml += "    <option name=\"nextRefill\" value=\"" + attribute(refill_json) + "\" />\n";
  return xml + "  </component>\n</application>\n";
}

// A home starts without a settings folder; it appears only once a test writes into it, which is
// how the missing-folder case is made. The clock is a member because read() hands it to the
// machine, and it stays at k_local_now unless a test moves it.
struct JetBrainsHome {
  TempDir dir;
  FakeClock clock{k_local_now};

  fs::path settings() const { return dir / "config/JetBrains"; }
  // The modification time is the age that the reader judges, so it must be set after the content
  // is written, as writing would move it to the real present. The default of one minute before
  // k_local_now is fresh, for tests that are not about age.
  fs::path write_quota(std::string_view ide_folder, std::string_view xml,
                       std::int64_t modified = k_local_now - 60'000) {
    const fs::path path = settings() / ide_folder / k_jetbrains_quota_file;
    write_file(path, xml);
    testing::set_modified(path, modified);
    return path;
  }
  std::expected<additional::AdditionalSnapshot, std::string> read() const {
    return read_jetbrains_quota(testing::local_spec("jetbrains"),
                                testing::machine_with({{"XDG_CONFIG_HOME", (dir / "config").string()}}, clock));
  }
  // Folds success into the word "reading", so one table or assertion can cover accepted and
  // refused files alike.
  std::string error() const {
    auto reading = read();
    return reading ? "reading" : reading.error();
  }
};

TEST(JetBrainsQuota, ReadsTheSavedAllowanceAsACachedWindow) {
  JetBrainsHome home;
  // The odd 123 milliseconds show that fetched_at keeps the file time to the millisecond and is
  // not rounded to a second.
  const std::int64_t modified = k_local_now - 3'600'123;
  const fs::path file =
      home.write_quota("PyCharm2025.1", quota_xml(R"({"current":"x","maximum":1})"), modified - 1'000);  // older
  // This file is one second newer than the PyCharm one, whose usage is text and would fail if
  // chosen. The leading bytes are a UTF-8 byte order mark, which must not upset the XML reading.
  // 25 of 200 gives the 12.5 percent expected below.
  home.write_quota("IntelliJIdea2024.3.2",
                   "\xEF\xBB\xBF" + quota_xml(R"({"current":25,"maximum":200,"until":"2024-03-20T00:00:00Z"})"),
                   modified);
  const FileRecord before = FileRecord::of(file);

  auto reading = home.read();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->id, "jetbrains");
  EXPECT_EQ(reading->name, "Name of jetbrains");
  EXPECT_EQ(reading->fetched_at, modified);
  EXPECT_TRUE(reading->cached);
  EXPECT_TRUE(reading->warning);
  EXPECT_EQ(reading->notice,
            "Cached quota from the most recently updated JetBrains IDE, at the file modification time. Refresh AI "
            "Assistant in that IDE to update it. Multiple IDE accounts are not combined.");
  ASSERT_EQ(reading->metrics.size(), 1u);
  EXPECT_EQ(reading->metrics[0],
            (core::Metric{"Saved IDE allowance", 12.5, testing::utc_ms(2024, 3, 20), std::nullopt}));
  EXPECT_FALSE(reading->plan);
  EXPECT_TRUE(reading->amounts.empty());
  before.expect_unchanged(file);
}

TEST(JetBrainsQuota, MatchesOnlyKnownIdeFoldersWithAVersion) {
  // A match needs a known product name in its exact case, then a version that starts with 20 and
  // contains a dot, with nothing foreign after it. Rider20. shows that no further digits are
  // required on either side of the dot, while IntelliJIdea2024 fails for want of a dot,
  // PyCharm19.1 for its year and GoLand2024.1-backup for its ending.
  const std::pair<std::string_view, bool> cases[] = {
      {"PyCharm2025.1", true},
      {"IntelliJIdea2024.3.2", true},
      {"PyCharmCE2024.1", true},
      {"IntelliJIdeaCE2023.2", true},
      {"AndroidStudio2024.2", true},
      {"Writerside2024.1", true},
      {"IntelliJIdea2024", false},
      {"WebStorm2024", false},
      {"GoLand2024.1-backup", false},
      {"Fleet2024.1", false},
      {"PyCharm", false},
      {"PyCharm19.1", false},
      {"pycharm2025.1", false},
      {"Rider20.", true},
      {"CLion2", false},
  };
  for (const auto& [name, matches] : cases) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(is_jetbrains_settings_folder(name), matches);
  }
}

TEST(JetBrainsQuota, ChoosesTheNewestFileAndTheFirstListedOnATie) {
  JetBrainsHome home;
  const std::string xml = quota_xml(R"({"current":1,"maximum":4})");
  // The two tied files hold the same 1 of 4, so the expected 25 percent does not depend on the
  // order in which the file system lists the folders.
  home.write_quota("GoLand2024.1", xml, k_local_now - 5'000);
  home.write_quota("CLion2024.1", xml, k_local_now - 5'000);
  // Newer, but no usable candidate: a link, a folder in place of the file, a name that does not match.
  const fs::path real = home.write_quota("real/WebStorm2025.1", xml, k_local_now - 10);
  // Two parent steps lead from the quota file up to the WebStorm2025.1 folder, which the link then
  // presents as an IDE folder. Its file is only 10 ms old, so following the link would turn
  // fetched_at into k_local_now - 10.
  fs::create_directory_symlink(real.parent_path().parent_path(), home.settings() / "WebStorm2025.1");
  // This makes a directory at the very path of the quota file. Its time comes from the real clock,
  // later than the fixed one, so it would win if directories counted as candidates.
  fs::create_directories(home.settings() / "Rider2025.1" / k_jetbrains_quota_file);
  // Fleet is not a known product, and its 3 of 4 would show as 75 percent if the folder were read.
  home.write_quota("Fleet2025.1", quota_xml(R"({"current":3,"maximum":4})"), k_local_now - 10);

  auto reading = home.read();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->fetched_at, k_local_now - 5'000);
  EXPECT_EQ(reading->metrics.at(0).used_percent, 25);
}

TEST(JetBrainsQuota, FollowsALinkedQuotaFileInsideAnIdeFolder) {
  JetBrainsHome home;
  const fs::path target = home.dir / "elsewhere.xml";
  write_file(target, quota_xml(R"({"current":2,"maximum":4})"));
  // The time is set on the target, and fetched_at must equal it. The link itself carries the real
  // time of its creation, which lies after the fixed clock and would make the quota stale if it
  // were used. Links are thus accepted for the file but not for the IDE folder.
  testing::set_modified(target, k_local_now - 1'000);
  fs::create_directories(home.settings() / "PyCharm2025.1/options");
  fs::create_symlink(target, home.settings() / "PyCharm2025.1" / k_jetbrains_quota_file);
  auto reading = home.read();
  ASSERT_TRUE(reading) << reading.error();
  EXPECT_EQ(reading->fetched_at, k_local_now - 1'000);
}

TEST(JetBrainsQuota, InspectsAtMostTwoHundredEntries) {
  JetBrainsHome home;
  fs::create_directories(home.settings());
  // None of these names matches an IDE, yet they count towards the limit: 200 entries still end in
  // the ordinary message about a missing quota. The plain file added next is entry 201 and brings
  // the refusal, so files count as well as folders.
  for (int i = 0; i < 200; ++i) fs::create_directory(home.settings() / ("Other" + std::to_string(i)));
  EXPECT_EQ(home.error(), k_no_quota_file);
  write_file(home.settings() / "notes.txt", "");
  EXPECT_EQ(home.error(), "Too many IDE settings directories to inspect safely.");

  JetBrainsHome none;
  EXPECT_EQ(none.error(), "No JetBrains IDE settings were found.");
  JetBrainsHome no_config;
  auto reading = read_jetbrains_quota(testing::local_spec("jetbrains"), testing::machine_with({}, no_config.clock));
  EXPECT_EQ(reading.error(), "The IDE configuration directory is unavailable.");
}

TEST(JetBrainsQuota, ReadsAtMostOneMebibyte) {
  JetBrainsHome home;
  std::string xml = quota_xml(R"({"current":1,"maximum":2})");
  // The 7 is the length of the comment marks, four characters to open and three to close, which
  // makes the document exactly as long as the limit and keeps it well-formed. One blank more must
  // then be refused.
  xml += "<!--" + std::string(k_jetbrains_quota_bytes - xml.size() - 7, 'c') + "-->";
  ASSERT_EQ(xml.size(), k_jetbrains_quota_bytes);
  home.write_quota("GoLand2024.1", xml);
  EXPECT_EQ(home.error(), "reading");
  home.write_quota("GoLand2024.1", xml + " ");
  EXPECT_EQ(home.error(), "The IDE quota file exceeds the read limit.");
  // The byte FF cannot occur in UTF-8, so this small file is refused before its XML matters.
  home.write_quota("GoLand2024.1", "<a>\xFF</a>");
  EXPECT_EQ(home.error(), "The saved IDE quota could not be read.");
}

TEST(JetBrainsQuota, AcceptsAFileUpToTwentyFourHoursOld) {
  // Both ends of the accepted range are inclusive: a file exactly 24 hours old and one stamped at
  // the present moment are read. One millisecond older, or a second in the future, counts as
  // stale.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {k_local_now - k_jetbrains_fresh_ms, "reading"},
      {k_local_now - k_jetbrains_fresh_ms - 1, k_stale},
      {k_local_now + 1'000, k_stale},
      {k_local_now, "reading"},
  };
  for (const auto& [modified, expected] : cases) {
    SCOPED_TRACE(modified);
    JetBrainsHome home;
    home.write_quota("GoLand2024.1", quota_xml(R"({"current":1,"maximum":2})"), modified);
    EXPECT_EQ(home.error(), expected);
  }
}

TEST(JetBrainsQuota, TakesUsageAllowanceAndWindowEnd) {
  const std::string future = "2024-03-15T13:00:00Z";  // an hour ahead
  struct Case {
    const char* name;
    std::string quota;
    std::string refill;
    std::string expected;  // "percent@reset", or the failure
  };
  // Usage is checked before the allowance, so [1,2], which has neither, reports missing usage. The
  // allowance must be above zero and below 2^53, as 9007199254740992 is already refused; usage may
  // exceed it and gives 150 percent. Any text in until takes precedence over the next refill, even
  // when it is no date, and then leaves no reset time; an until of another type lets the refill
  // stand in. The end must lie after the present: one at exactly 12:00:00 has expired.
  const Case cases[] = {
      {"nothing used", R"({"current":0,"maximum":100})", "", "0@none"},
      {"beyond the allowance", R"({"current":150,"maximum":100})", "", "150@none"},
      {"fractions", R"({"current":0.5,"maximum":2.0})", "", "25@none"},
      {"no allowance", R"({"current":1,"maximum":0})", "", "Missing IDE quota allowance."},
      {"a negative allowance", R"({"current":1,"maximum":-5})", "", "Missing IDE quota allowance."},
      {"an allowance past 2^53", R"({"current":1,"maximum":9007199254740992})", "", "Missing IDE quota allowance."},
      {"usage as text", R"({"current":"10","maximum":100})", "", "Missing IDE quota usage."},
      {"negative usage", R"({"current":-1,"maximum":100})", "", "Missing IDE quota usage."},
      {"usage missing", R"({"maximum":100})", "", "Missing IDE quota usage."},
      {"not an object", R"([1,2])", "", "Missing IDE quota usage."},
      {"the next refill stands in", R"({"current":1,"maximum":4})", R"({"next":")" + future + R"("})",
       "25@1710507600000"},
      {"an unreadable until hides the refill", R"({"current":1,"maximum":4,"until":"soon"})",
       R"({"next":")" + future + R"("})", "25@none"},
      {"an until that is no text", R"({"current":1,"maximum":4,"until":5})", R"({"next":")" + future + R"("})",
       "25@1710507600000"},
      {"a window that ended", R"({"current":1,"maximum":4,"until":"2024-03-15T12:00:00Z"})", "",
       "The saved IDE quota window has expired. Refresh AI Assistant in your IDE."},
      {"a refill that passed", R"({"current":1,"maximum":4})", R"({"next":"2024-03-15T11:59:59.999Z"})",
       "The saved IDE quota window has expired. Refresh AI Assistant in your IDE."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JetBrainsHome home;
    home.write_quota("GoLand2024.1", quota_xml(c.quota, c.refill));
    auto reading = home.read();
    std::string got;
    if (!reading) {
      got = reading.error();
    } else {
      const core::Metric& metric = reading->metrics.at(0);
      got = fmt_percent(metric.used_percent) + "@" + (metric.reset_at ? std::to_string(*metric.reset_at) : "none");
    }
    EXPECT_EQ(got, c.expected);
  }
}

std::string options_outcome(std::string xml) {
  auto named = read_quota_options(std::move(xml));
  if (!named) return named.error();
  std::string text;
  // Writes compact JSON after each name, so the tests see which options were kept and the type of
  // their values. An empty text means that the XML was accepted but held no option of interest.
  for (const auto& [name, value] : *named) text += name + "=" + value.dump() + ";";
  return text;
}

TEST(JetBrainsQuotaOptions, ReadsOptionElementsWhereverTheyStand) {
  struct Case {
    const char* name;
    std::string xml;
    std::string expected;
  };
  // Attributes are taken from left to right and the JSON is parsed only after the last one, hence
  // value="{" x=1 reports the attribute and not the JSON. Syntax faults and repeats in an option
  // element have their own message; elsewhere a malformed attribute is plain invalid XML and a
  // repeat is tolerated. A document type declaration is refused wherever it stands, even without
  // entities. The referenced tab ends as a JSON fault because a JSON string may not contain a raw
  // control character.
  const Case cases[] = {
      {"deep inside", R"(<a><b><c><option name="quotaInfo" value="{&quot;current&quot;:1}"/></c></b></a>)",
       R"(quotaInfo={"current":1};)"},
      {"the later wins",
       R"(<a><option name="quotaInfo" value="1"/><x><option name="quotaInfo" value="2"></option></x></a>)",
       "quotaInfo=2;"},
      {"attributes in any order", R"(<a><option value="[3]" name="nextRefill"/></a>)", "nextRefill=[3];"},
      {"character references", R"(<a><option name="quotaInfo" value="{&#34;a&#x22;:&#x0031;}"/></a>)",
       R"(quotaInfo={"a":1};)"},
      // Literal tabs and line ends become blanks; a tab written as a reference stays a tab.
      {"literal white space in the value", "<a><option name=\"quotaInfo\" value=\"&quot;a\tb\r\nc&quot;\"/></a>",
       R"(quotaInfo="a b c";)"},
      {"a referenced tab", R"(<a><option name="quotaInfo" value="&quot;a&#9;b&quot;"/></a>)",
       std::string(k_invalid_json)},
      {"other names are not read", R"(<a><option name="other" value="{"/><opt name="quotaInfo" value="{"/></a>)", ""},
      {"a prefixed name is another element", R"(<a><x:option name="quotaInfo" value="{"/></a>)", ""},
      {"case matters", R"(<a><Option name="quotaInfo" value="{"/><option name="QuotaInfo" value="{"/></a>)", ""},
      {"other elements may repeat attributes", R"(<a x="1" x="2"><option name="quotaInfo" value="0"/></a>)",
       "quotaInfo=0;"},
      {"declaration, comment, CDATA and instruction",
       "<?xml version=\"1.0\"?><!-- c --><a><![CDATA[<option name=\"quotaInfo\" value=\"{\"/>]]><?pi x?>"
       "<option name=\"quotaInfo\" value=\"5\"/></a>",
       "quotaInfo=5;"},
      {"no element at all", "", ""},
      {"a document type declaration", "<!DOCTYPE a><a/>", std::string(k_doctype)},
      {"one that declares an entity", R"(<!DOCTYPE a [<!ENTITY e "x">]><a><option name="quotaInfo" value="&e;"/></a>)",
       std::string(k_doctype)},
      {"a declaration inside an element", "<a><!DOCTYPE a></a>", std::string(k_doctype)},
      {"a declaration after the element", "<a/><!DOCTYPE a>", std::string(k_doctype)},
      {"an unknown entity", R"(<a><option name="quotaInfo" value="&nbsp;"/></a>)", std::string(k_undecodable)},
      {"a bare ampersand", R"(<a><option name="quotaInfo" value="a & b"/></a>)", std::string(k_undecodable)},
      {"a reference to NUL", R"(<a><option name="quotaInfo" value="&#0;"/></a>)", std::string(k_undecodable)},
      {"a reference to a surrogate", R"(<a><option name="quotaInfo" value="&#xD800;"/></a>)",
       std::string(k_undecodable)},
      {"an undecodable name is also refused", R"(<a><option name="&bad;" value="1"/></a>)", std::string(k_undecodable)},
      {"a repeated attribute", R"(<a><option name="quotaInfo" name="x" value="1"/></a>)",
       std::string(k_invalid_attribute)},
      {"a malformed attribute", R"(<a><option name="quotaInfo" value=1/></a>)", std::string(k_invalid_attribute)},
      {"a malformed attribute elsewhere", R"(<a><b x=1/><option name="quotaInfo" value="1"/></a>)",
       std::string(k_invalid_xml)},
      {"invalid JSON", R"(<a><option name="quotaInfo" value="{"/></a>)", std::string(k_invalid_json)},
      {"two JSON documents", R"(<a><option name="nextRefill" value="1 2"/></a>)", std::string(k_invalid_json)},
      {"an unterminated comment", R"(<a><option name="quotaInfo" value="1"/><!-- x</a>)", std::string(k_invalid_xml)},
      {"mismatched end tags", R"(<a><b></a></b>)", std::string(k_invalid_xml)},
      {"an element left open", R"(<a><option name="quotaInfo" value="1"/>)", std::string(k_invalid_xml)},
      {"an unterminated start tag", R"(<a><option name="quotaInfo" value="{")", std::string(k_invalid_xml)},
      // Faults are reported in the order they stand in the document.
      {"bad JSON before a syntax error", R"(<a><option name="quotaInfo" value="{"/></b>)", std::string(k_invalid_json)},
      {"a syntax error before bad JSON", R"(<a><b></c><option name="quotaInfo" value="{"/></a>)",
       std::string(k_invalid_xml)},
      {"bad JSON before a declaration", R"(<a><option name="quotaInfo" value="{"/><!DOCTYPE a></a>)",
       std::string(k_invalid_json)},
      {"an undecodable value before a malformed attribute", R"(<a><option value="&x;" name=q/></a>)",
       std::string(k_undecodable)},
      {"a malformed attribute stops before the JSON", R"(<a><option name="quotaInfo" value="{" x=1/></a>)",
       std::string(k_invalid_attribute)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(options_outcome(c.xml), c.expected);
  }
}

TEST(JetBrainsQuotaOptions, DecodesThePredefinedEntitiesOnly) {
  // One bad reference spoils the whole value: the second case starts with two good references and
  // still yields nothing. Code points are written as UTF-8, so 233 becomes the two bytes C3 A9 and
  // 1F600 becomes four. 110000 is refused as one past the last Unicode code point, 10FFFF, and
  // &amp for its missing semicolon.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#34;&#x22;&#X22;", std::nullopt},  // an upper-case X is no hexadecimal reference
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#233;", "\xC3\xA9"},
      {"&#x110000;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#12a;", std::nullopt},
      {"&amp", std::nullopt},
      {"plain", "plain"},
  };
  for (const auto& [raw, expected] : cases) {
    SCOPED_TRACE(std::string(raw));
    EXPECT_EQ(decode_attribute_value(raw), expected);
  }
}

}  // namespace
}  // namespace tallyvane::local
