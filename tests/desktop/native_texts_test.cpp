/*
 * Checks the table of translated texts and the function that fills in their placeholders. Each
 * language code maps to an index, the index selects a record, and the records are compared entry
 * by entry with the English one at index 0. Two helpers serve that comparison: one flattens a
 * record into a list, the other collects the placeholders of a text. Selected strings are also
 * pinned character by character, and filling is tested separately on literal texts.
 */
#include "desktop/native_texts.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace tallyvane::desktop {
namespace {

// The order matters: cached_suffix has to stay first because the completeness test reads it as
// record[0]. A text missing from this list is not checked for emptiness or placeholders. The views
// copy nothing, so the record's texts must outlive them.
std::vector<std::string_view> entries(const LocalizedTexts& texts) {
  return {texts.cached_suffix, texts.demo_label, texts.tray_open, texts.tray_check_updates, texts.tray_quit,
          texts.update_title, texts.update_body, texts.install_button, texts.later_button,
          texts.install_failed_title, texts.install_failed_body, texts.up_to_date_title, texts.up_to_date_body,
          texts.check_failed_title, texts.check_failed_body, texts.export_usage_title,
          texts.export_preferences_title, texts.export_diagnostics_title, texts.export_filter_name,
          texts.import_preferences_title, texts.import_filter_name, texts.toast_title, texts.notice_line,
          texts.reason_low, texts.reason_threshold, texts.reason_pace_close, texts.reason_pace_risk,
          texts.reason_reset};
}

// A multiset keeps repeats but not positions, so a translation may reorder its placeholders but
// not drop, add or double one.
std::multiset<std::string> placeholders(std::string_view text) {
  std::multiset<std::string> found;
  static const std::regex pattern(R"(\{[a-z]+\})");
  // The regex iterator works on std::string iterators and its matches point into this copy, which
  // therefore has to live through the loop.
  const std::string copy(text);
  for (auto it = std::sregex_iterator(copy.begin(), copy.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(NativeTexts, LanguageCodesSelectTheirRecordExactly) {
  const std::pair<std::string_view, std::uint8_t> codes[] = {{"en", 0}, {"fr", 1}, {"ar", 2},   {"es", 3},
                                                             {"ja", 4}, {"pt-BR", 5}, {"de", 6}};
  for (const auto& [code, index] : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(language_index_of(code), index);
  }
  // Codes are matched whole: no case folding, no trimming, and no falling back from "en-US" to
  // "en" or from "pt" to "pt-BR".
  for (std::string_view refused : {"pt-br", "PT-BR", "pt", "EN", "en ", "", "en-US", "it"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(language_index_of(refused), std::nullopt);
  }
  EXPECT_EQ(localized_texts(4).tray_open, "Tallyvane を開く");
  EXPECT_EQ(localized_texts(5).tray_quit, "Sair do Tallyvane");
  EXPECT_EQ(localized_texts(7).tray_open, "Open Tallyvane");  // out of range: English
}

TEST(NativeTexts, EveryRecordIsCompleteWithTheEnglishPlaceholders) {
  const auto english = entries(localized_texts(0));
  for (std::uint8_t index = 0; index < k_language_count; ++index) {
    const auto record = entries(localized_texts(index));
    // 28 is the length of the list in entries(); adding a text there means raising this number
    // too.
    ASSERT_EQ(record.size(), 28u);
    for (std::size_t entry = 0; entry < record.size(); ++entry) {
      // The cast makes the index print as a number; a std::uint8_t would be streamed as a
      // character.
      SCOPED_TRACE(::testing::Message() << "record " << int(index) << " entry " << entry);
      EXPECT_FALSE(record[entry].empty());
      EXPECT_EQ(placeholders(record[entry]), placeholders(english[entry]));
    }
    // Every language but Japanese puts a blank before the cached mark.
    EXPECT_EQ(record[0].starts_with(' '), index != 4) << int(index);
  }
}

TEST(NativeTexts, KeepsTheirExactCharacters) {
  const LocalizedTexts& en = localized_texts(0);
  EXPECT_EQ(en.tray_check_updates, "Check for updates\u2026");
  EXPECT_EQ(en.notice_line, "{name} \u00b7 {label}: {message}.");
  EXPECT_EQ(en.update_body,
            "Tallyvane {new} is available. You have version {current}.\n\nDownload and install it now? Tallyvane "
            "restarts to finish the update.");
  EXPECT_EQ(localized_texts(4).cached_suffix, "\uff08\u30ad\u30e3\u30c3\u30b7\u30e5\uff09");
  EXPECT_EQ(localized_texts(1).install_failed_body, "La mise \u00e0 jour n\u2019a pas pu \u00eatre install\u00e9e. {error}");
  EXPECT_EQ(localized_texts(6).tray_check_updates, "Nach Updates suchen \u2026");
  EXPECT_EQ(localized_texts(4).notice_line, "{name} \u00b7 {label}\uff1a{message}\u3002");
}

TEST(FillPlaceholders, AppliesThePairsInOrder) {
  struct Case {
    std::string_view text;
    std::vector<Placeholder> values;
    std::string_view filled;
  };
  // Each pair replaces its placeholder throughout the text and hands the result to the next pair.
  // In the second case "{new} and {current}" first becomes "{current} and {current}", then "0.1.5
  // and 0.1.5". In the last one only the inner {error} matches, so the outer braces remain around
  // "e".
  const Case cases[] = {
      {"Version {version} is the latest version.", {{"version", "0.1.5"}}, "Version 0.1.5 is the latest version."},
      // A value holding a later pair's placeholder is filled by that pair; its own is not.
      {"{new} and {current}", {{"new", "{current}"}, {"current", "0.1.5"}}, "0.1.5 and 0.1.5"},
      {"{name} · {label}", {{"name", "{name}"}, {"label", "x"}}, "{name} · x"},
      {"No placeholders here.", {{"error", "boom"}}, "No placeholders here."},
      {"Failed. {error}", {{"error", ""}}, "Failed. "},
      {"{error}{error} {error}", {{"error", "e"}}, "ee e"},
      // The first pair of a repeated key takes every occurrence.
      {"{error}", {{"error", "first"}, {"error", "second"}}, "first"},
      // Unknown keys, lone braces, blanks and case differences stay as written.
      {"{missing} { error} {Error} {error {", {{"error", "e"}}, "{missing} { error} {Error} {error {"},
      {"{{error}}", {{"error", "e"}}, "{e}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fill_placeholders(c.text, c.values), c.filled);
  }
}

}  // namespace
}  // namespace tallyvane::desktop
