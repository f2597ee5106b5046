/*
 * Checks how Cline task ledgers on disk become token totals for today, yesterday and the month.
 * Tests write ui_messages.json files below the command-line or VS Code task root of a temporary
 * home, read them with a fixed clock, and reduce the result to a Summary. A request is identified
 * by its task and timestamp, which decides what is merged across repeats and roots. Most cases
 * turn on the partial mark: skipped data must show up as a warning while the sound rest still
 * counts. The last tests fix the limits on bytes, folders, records and requests.
 */
#include "additional/local/cline_usage.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "additional/local/local_fixtures.hpp"

namespace tallyvane::local {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeClock;
using testing::FileRecord;
using testing::k_day_ms;
using testing::k_local_now;
using testing::TempDir;
using testing::write_file;

// This one is an error, not a notice: a reading that finds no request fails, whereas requests that
// are merely too old give a snapshot of zeros.
constexpr std::string_view k_no_requests =
    "No supported request-level Cline usage was found. Current SDK session formats and aggregated deleted requests "
    "are not inferred as daily usage.";
constexpr std::string_view k_complete_notice =
    "Cline VS Code/legacy CLI request history on this device. Cache tokens are separate in this source. No account "
    "quota, billing or account ownership inference.";
// Goes with the warning flag. summary() checks that the notice and the flag agree in each
// successful reading it is given.
constexpr std::string_view k_partial_notice =
    "Partial Cline request history. Aggregated deleted/subagent rows without original request dates are excluded. "
    "No account quota or billing inference.";

// The counts are a JSON text stored inside a JSON string, so a ledger is parsed once for its
// records and again for each request's text. Taking them as raw text lets a case pass broken or
// odd counts.
json request(std::int64_t ts, std::string_view counts) {
  return json{{"type", "say"}, {"say", "api_req_started"}, {"ts", ts}, {"text", std::string(counts)}};
}
json request(std::int64_t ts, std::uint64_t tokens_in, std::uint64_t tokens_out) {
  return request(ts, json{{"tokensIn", tokens_in}, {"tokensOut", tokens_out}}.dump());
}

// A temporary home with both task roots. dir must stay the first member, because the initializer
// of variables builds its paths from it.
struct ClineHome {
  TempDir dir;
  FakeClock clock{k_local_now};
  // Public and changeable: a test may add or erase a variable between two calls of read(), which
  // passes the current map each time.
  std::map<std::string, std::string, std::less<>> variables{{"HOME", (dir / "home").string()},
                                                            {"XDG_CONFIG_HOME", (dir / "config").string()}};

  fs::path cli_tasks() const { return dir / "home/.cline/data/tasks"; }
  fs::path vscode_tasks() const { return dir / "config" / k_cline_vscode_tasks; }
  // Returns the ledger's path so that a test can compare the file before and after a reading.
  static fs::path write_ledger(const fs::path& tasks, std::string_view task, const json& records) {
    const fs::path path = tasks / task / "ui_messages.json";
    write_file(path, records.dump());
    return path;
  }
  std::expected<additional::AdditionalSnapshot, std::string> read() const {
    return read_cline_usage(testing::local_spec("cline"), testing::machine_with(variables, clock));
  }
};

// A reading flattened for comparison. When error is set, the totals stay 0 and partial stays
// false, so a partial reading that found nothing looks the same as any other failed one.
struct Summary {
  std::string error;
  double today = 0, yesterday = 0, month = 0;
  bool partial = false;
  bool operator==(const Summary&) const = default;
};
// Lets a failed comparison print the totals instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Summary& s) {
  return out << "{error=\"" << s.error << "\" today=" << s.today << " yesterday=" << s.yesterday << " month=" << s.month
             << " partial=" << s.partial << "}";
}

// Also checks what holds for every successful reading here: the matching notice, no cache mark, no
// metrics and the clock's time. The amounts are taken by position: today, yesterday, month.
Summary summary(const std::expected<additional::AdditionalSnapshot, std::string>& reading) {
  if (!reading) return Summary{reading.error()};
  EXPECT_EQ(reading->notice, reading->warning ? k_partial_notice : k_complete_notice);
  EXPECT_FALSE(reading->cached);
  EXPECT_TRUE(reading->metrics.empty());
  EXPECT_EQ(reading->fetched_at, k_local_now);
  return Summary{"", reading->amounts.at(0).value, reading->amounts.at(1).value, reading->amounts.at(2).value,
                 reading->warning};
}

TEST(ClineUsage, CountsEachRequestOfALedger) {
  // One second back, so that t and t - 1 both lie in the past and on the present day. A second
  // request at t - 1 is distinct from the one at t.
  const std::int64_t t = k_local_now - 1000;
  const std::int64_t y = k_local_now - k_day_ms;
  struct Case {
    const char* name;
    json records;
    // The partial flag is what separates data that is passed over on purpose from data that could
    // not be used.
    Summary expected;
  };
  // A repeated timestamp in one task is one request, and its larger total stands: 50+50 then
  // 100+50 gives 150, not 250, in either order. 1.5e12 is a whole number but is stored as floating
  // point, which is refused as a ts. For the sum limit, 9007199254740991 + 1 is 2^53, one past the
  // largest accepted total. Messages of another kind pass silently, while deleted and subagent
  // rows mark the reading partial.
  const Case cases[] = {
      {"cache counts are added",
       json::array({request(t, R"({"tokensIn":10,"tokensOut":5,"cacheWrites":2})")}),
       {"", 17, 0, 17, false}},
      {"today and yesterday", json::array({request(t, 1, 2), request(y, 3, 4)}), {"", 3, 7, 10, false}},
      {"a request that grew", json::array({request(t, 50, 50), request(t, 100, 50)}), {"", 150, 0, 150, false}},
      {"a repeat that is smaller", json::array({request(t, 100, 50), request(t, 50, 50)}), {"", 150, 0, 150, false}},
      {"no token members is passed over",
       json::array({request(t, R"({"cost":1})"), request(t - 1, 1, 1)}),
       {"", 2, 0, 2, false}},
      {"a text that is not an object is passed over",
       json::array({request(t, "[1]"), request(t - 1, 1, 1)}),
       {"", 2, 0, 2, false}},
      {"a fractional ts",
       json::array({request(t, 1, 1), json{{"type", "say"},
                                           {"say", "api_req_started"},
                                           {"ts", 1.5e12},
                                           {"text", R"({"tokensIn":1,"tokensOut":1})"}}}),
       {"", 2, 0, 2, true}},
      {"a ts of 2^63",
       json::array(
           {request(t, 1, 1),
            json::parse(
                R"({"type":"say","say":"api_req_started","ts":9223372036854775808,"text":"{\"tokensIn\":1,\"tokensOut\":1}"})")}),
       {"", 2, 0, 2, true}},
      {"tokensOut missing", json::array({request(t, 1, 1), request(t - 1, R"({"tokensIn":4})")}), {"", 2, 0, 2, true}},
      {"a cache count as text",
       json::array({request(t, 1, 1), request(t - 1, R"({"tokensIn":4,"tokensOut":1,"cacheReads":"2"})")}),
       {"", 2, 0, 2, true}},
      {"a sum of 2^53",
       json::array(
           {request(t, 1, 1), request(t - 1, R"({"tokensIn":9007199254740991,"tokensOut":0,"cacheWrites":1})")}),
       {"", 2, 0, 2, true}},
      {"text that is not JSON", json::array({request(t, 1, 1), request(t - 1, "tokens")}), {"", 2, 0, 2, true}},
      {"no text",
       json::array({request(t, 1, 1), json{{"type", "say"}, {"say", "api_req_started"}, {"ts", t - 1}}}),
       {"", 2, 0, 2, true}},
      {"a subagent row",
       json::array({request(t, 1, 1), json{{"type", "say"}, {"say", "subagent_usage"}, {"ts", t}}}),
       {"", 2, 0, 2, true}},
      {"other messages pass",
       json::array({request(t, 1, 1), json{{"type", "ask"}, {"say", "api_req_started"}},
                    json{{"type", "say"}, {"say", "text"}}, 7}),
       {"", 2, 0, 2, false}},
      {"a future request", json::array({request(t, 1, 1), request(k_local_now + 1, 5, 5)}), {"", 2, 0, 2, true}},
      {"only older requests", json::array({request(k_local_now - 40 * k_day_ms, 5, 5)}), {"", 0, 0, 0, false}},
      {"only deleted requests",
       json::array({json{{"type", "say"}, {"say", "deleted_api_reqs"}, {"ts", t}}}),
       {std::string(k_no_requests)}},
      {"an empty ledger", json::array(), {std::string(k_no_requests)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home per case keeps one ledger from adding to the next.
    ClineHome home;
    ClineHome::write_ledger(home.cli_tasks(), "task-1", c.records);
    EXPECT_EQ(summary(home.read()), c.expected);
  }
}

// The same task name and timestamp in both roots is one request, counted with its larger total:
// max(100, 150) = 150, plus 1 from the other task, gives 151.
TEST(ClineUsage, CountsARequestMetInBothRootsOnce) {
  const std::int64_t t = k_local_now - 1000;
  // Both orders are tried so that neither keeping the first copy nor keeping the last one would
  // pass.
  for (const auto& [first, second] : {std::pair{100u, 150u}, std::pair{150u, 100u}}) {
    SCOPED_TRACE(first);
    ClineHome home;
    ClineHome::write_ledger(home.cli_tasks(), "1712000000000", json::array({request(t, first, 0)}));
    ClineHome::write_ledger(home.vscode_tasks(), "1712000000000", json::array({request(t, second, 0)}));
    // Another task with the same ts is another request.
    ClineHome::write_ledger(home.vscode_tasks(), "other-task", json::array({request(t, 1, 0)}));
    EXPECT_EQ(summary(home.read()), (Summary{"", 151, 0, 151, false}));
  }
}

TEST(ClineUsage, TakesTheCommandLineRootFromItsVariable) {
  ClineHome home;
  // This ledger lies in the default root. Its 100 would show in the total if the variable added a
  // root instead of replacing the default.
  ClineHome::write_ledger(home.cli_tasks(), "ignored", json::array({request(k_local_now, 100, 0)}));
  ClineHome::write_ledger(home.dir / "custom/tasks", "t", json::array({request(k_local_now, 7, 0)}));
  // The variable names the data folder, and the reader looks in "tasks" below it.
  home.variables["CLINE_DATA_DIR"] = (home.dir / "custom").string();
  EXPECT_EQ(summary(home.read()), (Summary{"", 7, 0, 7, false}));

  // No home folder fails the reading even when the variable names a folder.
  home.variables.erase("HOME");
  EXPECT_EQ(summary(home.read()), (Summary{"The home directory is unavailable."}));

  // Without any root there is nothing to count.
  ClineHome empty;
  EXPECT_EQ(summary(empty.read()), (Summary{std::string(k_no_requests)}));
}

// A linked task folder and a stray file beside the task folders are passed over without making the
// reading partial.
TEST(ClineUsage, ReadsOnlyRealTaskFoldersAndLeavesThemAsTheyWere) {
  ClineHome home;
  const fs::path ledger = ClineHome::write_ledger(home.cli_tasks(), "task", json::array({request(k_local_now, 3, 0)}));
  ClineHome::write_ledger(home.dir / "elsewhere", "linked", json::array({request(k_local_now, 100, 0)}));
  // Following this link would add 100 to the total.
  fs::create_directory_symlink(home.dir / "elsewhere/linked", home.cli_tasks() / "linked");
  write_file(home.cli_tasks() / "notes.txt", "x");
  // Taken before the first reading, so that the later comparison shows whether reading changed the
  // ledger file.
  const FileRecord before = FileRecord::of(ledger);
  EXPECT_EQ(summary(home.read()), (Summary{"", 3, 0, 3, false}));
  before.expect_unchanged(ledger);

  // A task folder without a ledger, or with one that is no array, makes the reading partial.
  fs::create_directories(home.cli_tasks() / "empty-task");
  // The total of 3 stays. A task folder that gives nothing costs the partial mark but not the
  // other tasks' counts.
  EXPECT_EQ(summary(home.read()), (Summary{"", 3, 0, 3, true}));
  // Removed again so that the next partial mark can come from the object ledger alone.
  fs::remove(home.cli_tasks() / "empty-task");
  write_file(home.cli_tasks() / "object/ui_messages.json", "{}");
  EXPECT_EQ(summary(home.read()), (Summary{"", 3, 0, 3, true}));
}

// A ledger of exactly the limit is read. One byte more stops the whole reading there, so roots
// that come later are not looked at.
TEST(ClineUsage, StopsReadingAtALedgerOverItsLimit) {
  ClineHome home;
  const std::string small = json::array({request(k_local_now, 1, 0)}).dump();
  // "a" sorts first in neither listing order for certain, so the large ledger is the only one in
  // the first root and the second root holds a small one.
  const fs::path large = home.cli_tasks() / "large/ui_messages.json";
  {
    // Made by hand because an output stream does not create missing folders.
    fs::create_directories(large.parent_path());
    std::ofstream out(large, std::ios::binary);
    // Spaces after the array are valid JSON white space: the file reaches exactly
    // k_cline_ledger_bytes while still holding one request of 1 token.
    out << small << std::string(k_cline_ledger_bytes - small.size(), ' ');
  }
  // The VS Code root is read after the command-line one, so this 5 tells whether the reading went
  // on.
  ClineHome::write_ledger(home.vscode_tasks(), "later", json::array({request(k_local_now - 1, 5, 0)}));
  EXPECT_EQ(summary(home.read()), (Summary{"", 6, 0, 6, false}));  // exactly 16 MiB is read
  // One more space takes the file over the limit without changing its JSON meaning. The temporary
  // stream is closed at the end of the statement, before the next reading.
  std::ofstream(large, std::ios::binary | std::ios::app) << ' ';
  EXPECT_EQ(summary(home.read()), (Summary{std::string(k_no_requests)}));  // partial, and the later root unread
}

// A thousand folders in one root are all read. With one more, a folder is left out and the reading
// becomes partial.
TEST(ClineUsage, HandlesAThousandTaskFoldersPerRoot) {
  ClineHome home;
  for (int i = 0; i < 1000; ++i) {
    // The timestamps differ by 1 ms and span less than a second, so all the requests fall on
    // today.
    ClineHome::write_ledger(home.cli_tasks(), fmt::format("t{}", i), json::array({request(k_local_now - i, 1, 0)}));
  }
  EXPECT_EQ(summary(home.read()), (Summary{"", 1000, 0, 1000, false}));
  // Folder listings have no fixed order, so any of the 1001 may be the one left out. Each ledger
  // holds 1 token, which keeps the total at 1000 whichever it is.
  ClineHome::write_ledger(home.cli_tasks(), "one-more", json::array({request(k_local_now, 1, 0)}));
  EXPECT_EQ(summary(home.read()), (Summary{"", 1000, 0, 1000, true}));
}

// The bound has two edges: up to 100,000 records the reading is complete, the 100,001st is
// examined but marks it partial, and what follows is ignored.
TEST(ClineUsage, ExaminesAtMostOneHundredThousandAndOneRecordsOfALedger) {
  ClineHome home;
  json records = json::array();
  // Fillers that are valid but not requests, so that the record bound is tested apart from the
  // bound on held requests.
  for (int i = 0; i < 100'000; ++i) records.push_back(json{{"type", "say"}, {"say", "text"}});
  records.push_back(request(k_local_now, 2, 0));  // the 100,001st is still examined
  ClineHome::write_ledger(home.cli_tasks(), "t", records);
  EXPECT_EQ(summary(home.read()), (Summary{"", 2, 0, 2, true}));
  // Dropping one filler leaves 100,000 records with the request last: the total is the same 2, now
  // without the partial mark.
  records.erase(records.begin());
  ClineHome::write_ledger(home.cli_tasks(), "t", records);
  EXPECT_EQ(summary(home.read()), (Summary{"", 2, 0, 2, false}));
  // Puts the filler back, so the request of 2 is again the 100,001st record and the one appended
  // next is the 100,002nd. A total of 7 would mean that record was read too.
  records.insert(records.begin(), json{{"type", "say"}, {"say", "text"}});
  records.push_back(request(k_local_now - 1, 5, 0));  // the 100,002nd is not
  ClineHome::write_ledger(home.cli_tasks(), "t", records);
  EXPECT_EQ(summary(home.read()), (Summary{"", 2, 0, 2, true}));
}

// A request record written out as text, so that a case can repeat members or break the JSON.
std::string request_text(std::int64_t ts, std::string_view counts, std::string_view extra = "") {
  // Dumping the counts as a JSON string escapes their quotes. The extra members come after the
  // text, so a member repeated there is the last of its name.
  return R"({"type":"say","say":"api_req_started","ts":)" + std::to_string(ts) + R"(,"text":)" +
         json(std::string(counts)).dump() + std::string(extra) + "}";
}

// A depth of 3 gives "[[[]]]". The value itself is the outermost of the nested containers.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A ledger counts as a whole or not at all: if its text is not one valid array, even the sound
// records before the break are dropped.
TEST(ClineUsage, ReadsLedgerTextExactlyAsOneStrictJsonDocument) {
  const std::int64_t t = k_local_now - 1000;
  const std::string counts = R"({"tokensIn":5,"tokensOut":5})";
  // Worth 10 tokens when counted. With the 2 from the ledger beside it, an accepted case totals 12
  // and a refused one 2.
  const std::string good = request_text(t, counts);
  struct Case {
    const char* name;
    std::string ledger;  // beside a ledger that counts 2
    Summary expected;
  };
  // The nesting limit is 128 containers. In the ledger the outer array and the record take two, so
  // 126 inner arrays just fit. The request text is counted by itself and its object takes one, so
  // 127 fit there. Where a member is repeated, the last value decides, even when it is unusable
  // and the first was sound. Counts must be written as plain non-negative integers: -0, 5e0 and
  // null each make the reading partial.
  const Case cases[] = {
      {"a broken tail after valid records", "[" + good + R"(,{"type":"say")", {"", 2, 0, 2, true}},
      {"text after the array", "[" + good + "] x", {"", 2, 0, 2, true}},
      {"a second document after the array", "[" + good + "][]", {"", 2, 0, 2, true}},
      {"invalid UTF-8 after valid records", "[" + good + ",\"\xff\"]", {"", 2, 0, 2, true}},
      {"an object holding the records", R"({"messages":[)" + good + "]}", {"", 2, 0, 2, true}},
      {"records below the elements are not records",
       "[[" + good + R"(],{"type":"say","say":"text","reply":)" + good + "}]",
       {"", 2, 0, 2, false}},
      {"other values among the records", R"([1,"x",null,true,{},[],)" + good + "]", {"", 12, 0, 12, false}},
      {"128 nested containers",
       "[" + request_text(t, counts, R"(,"deep":)" + nested_arrays(126)) + "]",
       {"", 12, 0, 12, false}},
      {"129 nested containers",
       "[" + request_text(t, counts, R"(,"deep":)" + nested_arrays(127)) + "]",
       {"", 2, 0, 2, true}},
      {"a request text of 128 nested containers",
       "[" + request_text(t, R"({"tokensIn":5,"tokensOut":5,"deep":)" + nested_arrays(127) + "}") + "]",
       {"", 12, 0, 12, false}},
      {"a request text of 129 nested containers",
       "[" + request_text(t, R"({"tokensIn":5,"tokensOut":5,"deep":)" + nested_arrays(128) + "}") + "]",
       {"", 2, 0, 2, true}},
      {"a repeated type: the last counts",
       "[" + request_text(t, counts, R"(,"type":"ask")") + "]",
       {"", 2, 0, 2, false}},
      {"a repeated say: the last counts",
       R"([{"type":"say","say":"text","ts":)" + std::to_string(t) + R"(,"text":)" + json(counts).dump() +
           R"(,"say":"api_req_started"}])",
       {"", 12, 0, 12, false}},
      {"a repeated ts whose last is no integer",
       "[" + request_text(t, counts, R"(,"ts":1.5)") + "]",
       {"", 2, 0, 2, true}},
      {"a repeated text whose last is no text",
       "[" + request_text(t, counts, R"(,"text":7)") + "]",
       {"", 2, 0, 2, true}},
      {"a repeated count: the last counts",
       "[" + request_text(t, R"({"tokensIn":100,"tokensOut":5,"tokensIn":5})") + "]",
       {"", 12, 0, 12, false}},
      {"a ts too large for any number", R"([{"type":"say","ts":1e400}])", {"", 2, 0, 2, true}},
      {"a ts beyond 64 bits",
       "[" + request_text(t, counts, R"(,"ts":18446744073709551616)") + "]",
       {"", 2, 0, 2, true}},
      {"a negative ts is an old request", "[" + request_text(-1, counts) + "]", {"", 2, 0, 2, false}},
      {"a count beyond 64 bits",
       "[" + request_text(t, R"({"tokensIn":18446744073709551616,"tokensOut":1})") + "]",
       {"", 2, 0, 2, true}},
      {"a count too large for any number",
       "[" + request_text(t, R"({"tokensIn":1e400,"tokensOut":1})") + "]",
       {"", 2, 0, 2, true}},
      {"a negative zero count", "[" + request_text(t, R"({"tokensIn":-0,"tokensOut":1})") + "]", {"", 2, 0, 2, true}},
      {"a count written with an exponent",
       "[" + request_text(t, R"({"tokensIn":5e0,"tokensOut":5})") + "]",
       {"", 2, 0, 2, true}},
      {"a null cache count",
       "[" + request_text(t, R"({"tokensIn":5,"tokensOut":5,"cacheReads":null})") + "]",
       {"", 2, 0, 2, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClineHome home;
    // The sound neighbour, 1 + 1 = 2 tokens. It shows that a refused ledger does not take other
    // tasks with it, and it keeps the reading from failing with no requests found.
    ClineHome::write_ledger(home.cli_tasks(), "counted", json::array({request(t - 1, 1, 1)}));
    // Written as raw text because a json value could hold neither repeated members nor broken
    // syntax.
    write_file(home.cli_tasks() / "case/ui_messages.json", c.ledger);
    EXPECT_EQ(summary(home.read()), c.expected);
  }
}

// The bound on requests held at once. Reaching it exactly is complete, but any record that follows
// makes the reading partial, even one that would add nothing.
TEST(ClineUsage, HoldsAtMostOneHundredThousandRequests) {
  const std::string counts = R"({"tokensIn":1,"tokensOut":0})";
  // Built once for all cases because it is large. The closing bracket is left off so that a case
  // can add further elements.
  std::string full = "[";
  for (int i = 0; i < 100'000; ++i) {
    if (i > 0) full += ',';
    // The timestamps are 1 ms apart and distinct, so none merge. They reach back 99,999 ms, under
    // two minutes, and all count for today.
    full += request_text(k_local_now - i, counts);
  }
  struct Case {
    const char* name;
    std::string after;  // elements after the 100,000 requests, in the same ledger
    Summary expected;
  };
  // The repeat has the timestamp and counts of the first request, so the total stays at 100,000 in
  // every case and just the partial mark changes. The added element is also the ledger's 100,001st
  // record, for which the record bound tested above expects the same mark.
  const Case cases[] = {
      {"exactly full", "", {"", 100'000, 0, 100'000, false}},
      {"a record after it is full", R"(,{"type":"say","say":"text"})", {"", 100'000, 0, 100'000, true}},
      {"a repeat after it is full", "," + request_text(k_local_now, counts), {"", 100'000, 0, 100'000, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClineHome home;
    write_file(home.cli_tasks() / "full/ui_messages.json", full + c.after + "]");
    EXPECT_EQ(summary(home.read()), c.expected);
  }
}

}  // namespace
}  // namespace tallyvane::local
