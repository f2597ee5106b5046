// The extract file format: its exact text, and the rules that make a stored extract unusable.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "history/extract_file.hpp"

namespace tallyvane::history {
namespace {

// Checks the stored extract text from both sides. The writer's output is compared character by
// character, and the reader is fed text assembled by the two builders below. With their default
// arguments the builders give a file the reader accepts, so a table case needs to change just one
// part. The text is read against this stamp, whose length, time and zone the default head repeats,
// so a change to one needs the same change in the other. The last test covers how the file name
// follows from provider and path.
const ExtractStamp k_stamp{1234, "1773576000123456789", 3600};

// The defaults satisfy the reader's rules, which the round trip depends on: 100 input + 5 output =
// 105 total, 40 cached + 10 cache writes stay within the input, and 4 one-hour writes stay within
// the 10 cache writes.
StoredUsage row(std::optional<Key> key, Tokens tokens = {100, 40, 10, 5, 105}, std::uint64_t hour_writes = 4) {
  return StoredUsage{util::CalendarDate{2026, 3, 15}, std::make_shared<const std::string>("gpt-5.4"), std::move(key),
                     tokens, hour_writes, true};
}

// Pins member order, the lack of white space and the three key forms. A row without a key is
// written as an explicit null, although the reader also accepts a record with no key member.
TEST(ExtractFile, WritesTheStoredForm) {
  FileExtract extract{{row(CodexKey{-5, 100, 40, 5}), row(ClaudeKey{"msg_1"}), row(std::nullopt)}, true, true};
  // The three records differ in their key alone, so the rest is shared. This tail also carries the
  // brace that closes the record.
  std::string record_tail =
      R"("tokens":{"inputTokens":100,"cachedInputTokens":40,"cacheWriteTokens":10,"outputTokens":5,"totalTokens":105},"hour_writes":4,"fast":true})";
  EXPECT_EQ(write_stored_extract(extract, k_stamp),
            R"({"version":3,"len":1234,"modified":"1773576000123456789","zone":3600,"partial":true,"records":[)"
            R"({"date":"2026-03-15","model":"gpt-5.4","key":{"Codex":[-5,100,40,5]},)" + record_tail +
                R"(,{"date":"2026-03-15","model":"gpt-5.4","key":{"Claude":"msg_1"},)" + record_tail +
                R"(,{"date":"2026-03-15","model":"gpt-5.4","key":null,)" + record_tail + "]}");
}

// The extract is written with cacheable false and still reads back as true. The stored text has no
// member for that flag, so the reader has to supply it.
TEST(ExtractFile, ReadsBackWhatItWrote) {
  FileExtract extract{{row(CodexKey{-5, 100, 40, 5}), row(ClaudeKey{"msg_1"}), row(std::nullopt)}, true, false};
  auto read = read_stored_extract(write_stored_extract(extract, k_stamp), k_stamp);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->partial);
  EXPECT_TRUE(read->cacheable);  // whatever was stored may be reused
  ASSERT_EQ(read->rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read->rows[i].date, extract.rows[i].date);
    // The model is held through a pointer, so the texts are compared here and not the pointers.
    EXPECT_EQ(*read->rows[i].model, "gpt-5.4");
    EXPECT_EQ(read->rows[i].key, extract.rows[i].key);
    EXPECT_EQ(read->rows[i].tokens, extract.rows[i].tokens);
    EXPECT_EQ(read->rows[i].hour_writes, 4u);
    EXPECT_TRUE(read->rows[i].fast);
  }
}

// The head carries its own trailing comma, so a case can leave out, repeat or retype a member by
// passing another head. Empty records give an empty array.
std::string stored(std::string_view records, std::string_view head = R"("version":3,"len":1234,)"
                                                                      R"("modified":"1773576000123456789","zone":3600,)") {
  // Doubled braces are literal ones for fmt; the two single pairs take the head and the records.
  return fmt::format(R"({{{}"partial":false,"records":[{}]}})", head, records);
}

// The key argument includes its trailing comma, so an empty string removes the member altogether.
// The tokens must be five numbers in the order of the names below; nothing checks their sums,
// which lets cases break them.
std::string record(std::string_view key = R"("key":null,)", std::string_view tokens = "100,40,10,5,105",
                   std::string_view rest = R"("hour_writes":4,"fast":false)", std::string_view date = "2026-03-15",
                   std::string_view model = "m") {
  std::string t(tokens);
  std::string names[] = {"inputTokens", "cachedInputTokens", "cacheWriteTokens", "outputTokens", "totalTokens"};
  std::string tokens_json = "{";
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    // For "100,40,10,5,105" the first comma is at 3, giving "100" and a next start of 4. After the
    // last number find returns npos, substr then stops at the end of the text, and the wrapped
    // start is not used because the loop is over. With fewer than five numbers it would begin
    // again at the front.
    std::size_t comma = t.find(',', at);
    tokens_json += fmt::format(R"({}"{}":{})", i ? "," : "", names[i], t.substr(at, comma - at));
    at = comma + 1;
  }
  tokens_json += "}";
  return R"({"date":")" + std::string(date) + R"(","model":")" + std::string(model) + "\"," + std::string(key) +
         R"("tokens":)" + tokens_json + "," + std::string(rest) + "}";
}

// Each case sits on the permitted side of a rule; those with a limit have a partner just past it
// in the next test.
TEST(ExtractFile, AcceptsWhatTheRulesAllow) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The extra "note" goes in at position 1, directly after the opening brace. For the largest
  // total, 9007199254740990 + 1 gives 2^53 - 1, and hour_writes drops to 0 because the default 4
  // would exceed the zero cache writes.
  const Case cases[] = {
      {"key missing", stored(record(""))},
      {"unknown members", stored(record(R"("key":null,"extra":[1,2],)")).insert(1, R"("note":"x",)")},
      {"white space around", "  \n" + stored(record()) + "\n "},
      {"model of 200 bytes", stored(record(R"("key":null,)", "100,40,10,5,105", R"("hour_writes":4,"fast":false)",
                                           "2026-03-15", std::string(200, 'm')))},
      {"Claude id of 200 bytes", stored(record(R"("key":{"Claude":")" + std::string(200, 'i') + "\"},"))},
      {"total just below 2^53", stored(record(R"("key":null,)", "9007199254740990,0,0,1,9007199254740991",
                                              R"("hour_writes":0,"fast":false)"))},
      {"no records", stored("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(read_stored_extract(c.text, k_stamp));
  }
}

// One fault anywhere makes the whole result empty; the good records are not returned on their own.
// The case with a wrong total puts a sound record first to show this.
TEST(ExtractFile, RefusesTheWholeFileForOneBadPart) {
  struct Case {
    const char* name;
    std::string text;
  };
  // This record is acceptable, so the cases that alter the head can fail because of the head
  // alone.
  const std::string fine = record();
  // The numbers are chosen so that one rule breaks at a time. A total of 2^53 still equals input
  // plus output, and so does -1 + 5 = 4 in the negative case. Cache parts of 60 + 50 = 110 exceed
  // an input of 100, and 11 one-hour writes exceed 10 cache writes. Cutting ten characters removes
  // the brace and the quoted word version, so the text starts at a colon.
  const Case cases[] = {
      {"version 2", stored(fine, R"("version":2,"len":1234,"modified":"1773576000123456789","zone":3600,)")},
      {"length changed", stored(fine, R"("version":3,"len":1235,"modified":"1773576000123456789","zone":3600,)")},
      {"time changed", stored(fine, R"("version":3,"len":1234,"modified":"1773576000123456788","zone":3600,)")},
      {"zone changed", stored(fine, R"("version":3,"len":1234,"modified":"1773576000123456789","zone":7200,)")},
      {"zone missing", stored(fine, R"("version":3,"len":1234,"modified":"1773576000123456789",)")},
      {"len as text", stored(fine, R"("version":3,"len":"1234","modified":"1773576000123456789","zone":3600,)")},
      {"repeated top member",
       stored(fine, R"("version":3,"version":3,"len":1234,"modified":"1773576000123456789","zone":3600,)")},
      {"not JSON", stored(fine).substr(10)},
      {"something after the object", stored(fine) + "{}"},
      {"total differs from input + output", stored(fine + "," + record(R"("key":null,)", "100,40,10,5,104"))},
      {"total at 2^53", stored(record(R"("key":null,)", "9007199254740991,0,0,1,9007199254740992",
                                      R"("hour_writes":0,"fast":false)"))},
      {"cache parts above the input", stored(record(R"("key":null,)", "100,60,50,5,105"))},
      {"one-hour writes above cache writes",
       stored(record(R"("key":null,)", "100,40,10,5,105", R"("hour_writes":11,"fast":false)"))},
      {"unknown key variant", stored(record(R"("key":{"Cursor":"x"},)"))},
      {"key with two variants", stored(record(R"("key":{"Claude":"x","Codex":[1,1,1,1]},)"))},
      {"Codex key of three numbers", stored(record(R"("key":{"Codex":[1,100,40]},)"))},
      {"Codex key cached above input", stored(record(R"("key":{"Codex":[1,100,140,5]},)"))},
      {"Codex key sum at 2^53", stored(record(R"("key":{"Codex":[1,9007199254740991,0,1]},)"))},
      {"Claude id of 201 bytes", stored(record(R"("key":{"Claude":")" + std::string(201, 'i') + "\"},"))},
      {"model of 201 bytes", stored(record(R"("key":null,)", "100,40,10,5,105", R"("hour_writes":4,"fast":false)",
                                           "2026-03-15", std::string(201, 'm')))},
      {"impossible date", stored(record(R"("key":null,)", "100,40,10,5,105", R"("hour_writes":4,"fast":false)",
                                        "2026-02-30"))},
      {"fast as a number", stored(record(R"("key":null,)", "100,40,10,5,105", R"("hour_writes":4,"fast":1)"))},
      {"hour_writes missing", stored(record(R"("key":null,)", "100,40,10,5,105", R"("fast":false)"))},
      {"repeated record member", stored(record(R"("key":null,"key":null,)"))},
      {"negative count", stored(record(R"("key":null,)", "-1,0,0,5,4", R"("hour_writes":0,"fast":false)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_stored_extract(c.text, k_stamp));
  }
}

TEST(ExtractFile, HoldsAtMostOneHundredThousandRecords) {
  // Repeats one record, reserving a byte more than its length each time for the comma. The two
  // counts used below therefore differ in nothing but the number of records.
  auto many = [](std::size_t count) {
    std::string records;
    std::string one = record();
    records.reserve(count * (one.size() + 1));
    for (std::size_t i = 0; i < count; ++i) {
      if (i) records += ',';
      records += one;
    }
    return stored(records);
  };
  // The default record takes 182 bytes, so this text is about 18.3 million bytes long and must
  // still be read: the limit tested here is on records, not on bytes.
  auto full = read_stored_extract(many(100'000), k_stamp);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->rows.size(), 100'000u);
  EXPECT_FALSE(read_stored_extract(many(100'001), k_stamp));
}

// Both calls use the same log path, so the differing names show that the provider goes into the
// digest as well.
TEST(ExtractFile, NameIsTheDigestOfProviderAndPath) {
  auto codex = extract_cache_path("/x", LogProvider::codex, "/home/u/.codex/sessions/a.jsonl");
  auto claude = extract_cache_path("/x", LogProvider::claude, "/home/u/.codex/sessions/a.jsonl");
  EXPECT_NE(codex, claude);
  EXPECT_EQ(codex.parent_path(), "/x");
  // 64 hexadecimal digits plus the five characters of ".json".
  EXPECT_EQ(codex.filename().string().size(), 69u);
  EXPECT_TRUE(codex.filename().string().ends_with(".json"));
  // SHA-256 of the byte 0 followed by "p".
  EXPECT_EQ(extract_cache_path("/x", LogProvider::codex, "p").filename(),
            "4cf5af027d9a949a881e505bd7c7b14c5eb61ff47d159b585a331d690501d13d.json");
}

}  // namespace
}  // namespace tallyvane::history
