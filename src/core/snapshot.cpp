/*
 * Turns a Snapshot into JSON and back. One set of functions streams text through a JsonWriter,
 * another assembles an nlohmann value, and both must use the member names that read_snapshot looks
 * up. For reading, read_snapshot and its helpers wrap each object in a MemberReader, and all these
 * readers share one failure string owned by read_snapshot. The first problem at whatever depth
 * therefore silences the reads that follow, and a half-filled Snapshot is dropped instead of
 * returned.
 */
#include "core/snapshot.hpp"

#include <cmath>
#include <limits>

namespace tallyvane::core {
namespace {

nlohmann::json optional_number_value(const std::optional<double>& value) {
  return value ? finite_or_null(*value) : nlohmann::json();
}

template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

void credits_to_json(util::JsonWriter& writer, const CodexCredits& credits) {
  writer.begin_object();
  writer.key("hasCredits").optional_boolean(credits.has_credits);
  writer.key("unlimited").optional_boolean(credits.unlimited);
  writer.key("balance").optional_number(credits.balance);
  writer.end_object();
}

// A missing credits block is still written, as an explicit null, so the member is present in both
// cases; read_codex_account takes that null back as absent.
void codex_account_to_json(util::JsonWriter& writer, const CodexAccount& account) {
  writer.begin_object();
  writer.key("credits");
  if (account.credits) {
    credits_to_json(writer, *account.credits);
  } else {
    writer.null();
  }
  writer.key("availableResets").optional_unsigned(account.available_resets);
  writer.key("includedUsageAllowed").optional_boolean(account.included_usage_allowed);
  writer.end_object();
}

void extra_usage_to_json(util::JsonWriter& writer, const ClaudeExtraUsage& extra) {
  writer.begin_object();
  writer.key("spent").optional_number(extra.spent);
  writer.key("monthlyLimit").optional_number(extra.monthly_limit);
  writer.key("currency").optional_string(extra.currency);
  writer.key("decimalPlaces")
      .optional_unsigned(extra.decimal_places ? std::optional<std::uint64_t>(*extra.decimal_places) : std::nullopt);
  writer.end_object();
}

// ---- reader ----

using Json = nlohmann::json;

// Reads members of one object; the first failure is kept and later reads do nothing.
class MemberReader {
 public:
  // Both references are kept, so the object and the failure string must outlive the reader. A
  // failure already in the string silences this reader from the start.
  MemberReader(const Json& object, std::string& failure) : m_object(object), m_failure(failure) {
    if (!object.is_object()) fail("not an object");
  }

  bool ok() const { return m_failure.empty(); }

  // A required member: missing or null fails.
  const Json* required(std::string_view name) {
    const Json* value = find(name);
    if (ok() && !value) fail("missing " + std::string(name));
    return ok() ? value : nullptr;
  }
  // An optional member: missing and null both mean absent.
  const Json* optional(std::string_view name) { return ok() ? find(name) : nullptr; }

  void text(std::string_view name, std::string& out) {
    if (const Json* value = required(name)) read_text(name, *value, out);
  }
  // The optional overloads call emplace before the type check, so a wrong type leaves a default
  // value in out; the recorded failure makes read_snapshot discard the whole reading.
  void text(std::string_view name, std::optional<std::string>& out) {
    if (const Json* value = optional(name)) read_text(name, *value, out.emplace());
  }
  void number(std::string_view name, double& out) {
    if (const Json* value = required(name)) read_number(name, *value, out);
  }
  void number(std::string_view name, std::optional<double>& out) {
    if (const Json* value = optional(name)) read_number(name, *value, out.emplace());
  }
  void integer(std::string_view name, std::int64_t& out) {
    if (const Json* value = required(name)) read_integer(name, *value, out);
  }
  void integer(std::string_view name, std::optional<std::int64_t>& out) {
    if (const Json* value = optional(name)) read_integer(name, *value, out.emplace());
  }
  // Accepts only what the parser stores as unsigned: 5 passes, while -5 and 5.0 are type errors. A
  // value above max is reported as a wrong type too, and out stays untouched on failure.
  void whole(std::string_view name, std::optional<std::uint64_t>& out,
             std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    const Json* value = optional(name);
    if (!value) return;
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) return fail_type(name);
    out = value->get<std::uint64_t>();
  }
  void flag(std::string_view name, std::optional<bool>& out) {
    const Json* value = optional(name);
    if (!value) return;
    if (!value->is_boolean()) return fail_type(name);
    out = value->get<bool>();
  }

  void fail(std::string text) {
    if (ok()) m_failure = std::move(text);
  }
  void fail_type(std::string_view name) { fail("wrong type of " + std::string(name)); }

 private:
  // The pointer refers into m_object and holds only while that object is alive and unchanged.
  // required calls this even after a failure, so a non-object has to be handled here.
  const Json* find(std::string_view name) const {
    if (!m_object.is_object()) return nullptr;
    auto found = m_object.find(name);
    return found == m_object.end() || found->is_null() ? nullptr : &*found;
  }
  void read_text(std::string_view name, const Json& value, std::string& out) {
    if (!value.is_string()) return fail_type(name);
    out = value.get<std::string>();
  }
  void read_number(std::string_view name, const Json& value, double& out) {
    if (!value.is_number()) return fail_type(name);
    out = value.get<double>();
  }
  // Integers only (no fraction, no exponent), within the signed 64-bit range.
  void read_integer(std::string_view name, const Json& value, std::int64_t& out) {
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values. 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast and
    // is refused. Negative numbers reach the second branch.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail_type(name);
      out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
      out = value.get<std::int64_t>();
    } else {
      fail_type(name);
    }
  }

  const Json& m_object;
  std::string& m_failure;
};

// usedPercent must be present, because its target is a plain double; resetAt and periodMinutes may
// be absent or null. After a failure the returned Metric is only partly filled, so the caller has
// to check failure.
Metric read_metric(const Json& value, std::string& failure) {
  Metric metric;
  MemberReader in(value, failure);
  in.text("label", metric.label);
  in.number("usedPercent", metric.used_percent);
  in.integer("resetAt", metric.reset_at);
  in.whole("periodMinutes", metric.period_minutes);
  return metric;
}

// An object engages credits even when it is empty, and its three members then stay absent; null or
// a missing member leaves credits unset.
CodexAccount read_codex_account(const Json& value, std::string& failure) {
  CodexAccount account;
  MemberReader in(value, failure);
  if (const Json* credits = in.optional("credits")) {
    MemberReader credit(*credits, failure);
    CodexCredits& out = account.credits.emplace();
    credit.flag("hasCredits", out.has_credits);
    credit.flag("unlimited", out.unlimited);
    credit.number("balance", out.balance);
  }
  in.whole("availableResets", account.available_resets);
  in.flag("includedUsageAllowed", account.included_usage_allowed);
  return account;
}

ClaudeExtraUsage read_extra_usage(const Json& value, std::string& failure) {
  ClaudeExtraUsage extra;
  MemberReader in(value, failure);
  in.number("spent", extra.spent);
  in.number("monthlyLimit", extra.monthly_limit);
  in.text("currency", extra.currency);
  std::optional<std::uint64_t> places;
  // Reading into 64 bits with the 32-bit maximum as the limit keeps the cast below lossless:
  // 4294967296 is refused instead of wrapping to 0.
  in.whole("decimalPlaces", places, std::numeric_limits<std::uint32_t>::max());
  if (places) extra.decimal_places = static_cast<std::uint32_t>(*places);
  return extra;
}

}  // namespace

// Compares with core_provider_id, which the writers use too, so written and accepted ids cannot
// drift apart. A new provider must be added to this list or its saved readings are refused.
std::optional<CoreProvider> core_provider_from_id(std::string_view id) {
  for (CoreProvider provider : {CoreProvider::claude, CoreProvider::codex, CoreProvider::cursor})
    if (core_provider_id(provider) == id) return provider;
  return std::nullopt;
}

// The writer streams, so the order of these calls is the order in the text, and each key needs
// exactly one value after it. metrics_to_json gets no key from here and supplies the member
// itself.
void snapshot_to_json(util::JsonWriter& writer, const Snapshot& reading) {
  writer.begin_object();
  writer.key("id").string(core_provider_id(reading.id));
  writer.key("name").string(reading.name);
  writer.key("plan").string(reading.plan);
  writer.key("color").string(reading.color);
  writer.key("initials").string(reading.initials);
  writer.key("spendToday").optional_number(reading.spend_today);
  metrics_to_json(writer, reading.metrics);
  writer.key("fetchedAt").integer(reading.fetched_at);
  if (reading.codex_account) {
    writer.key("codexAccount");
    codex_account_to_json(writer, *reading.codex_account);
  }
  if (reading.claude_extra_usage) {
    writer.key("claudeExtraUsage");
    extra_usage_to_json(writer, *reading.claude_extra_usage);
  }
  writer.end_object();
}

std::string snapshot_reply(const Snapshot& reading) {
  util::JsonWriter writer;
  snapshot_to_json(writer, reading);
  return std::move(writer).take();
}

// Has to be kept in step with snapshot_to_json member by member. The object sorts its members by
// name, so the order of the assignments does not affect the output.
nlohmann::json snapshot_value(const Snapshot& reading) {
  nlohmann::json object = nlohmann::json::object();
  object["id"] = core_provider_id(reading.id);
  object["name"] = reading.name;
  object["plan"] = reading.plan;
  object["color"] = reading.color;
  object["initials"] = reading.initials;
  object["spendToday"] = optional_number_value(reading.spend_today);
  metric_value(object, reading.metrics);
  put_fetched_at(object, reading.fetched_at);
  if (const auto& account = reading.codex_account) {
    nlohmann::json credits;
    if (account->credits) {
      // Each inner pair begins with a string, which makes nlohmann build an object from the list
      // and not an array.
      credits = {{"hasCredits", optional_value(account->credits->has_credits)},
                 {"unlimited", optional_value(account->credits->unlimited)},
                 {"balance", optional_number_value(account->credits->balance)}};
    }
    object["codexAccount"] = {{"credits", std::move(credits)},
                              {"availableResets", optional_value(account->available_resets)},
                              {"includedUsageAllowed", optional_value(account->included_usage_allowed)}};
  }
  if (const auto& extra = reading.claude_extra_usage) {
    object["claudeExtraUsage"] = {{"spent", optional_number_value(extra->spent)},
                                  {"monthlyLimit", optional_number_value(extra->monthly_limit)},
                                  {"currency", optional_value(extra->currency)},
                                  {"decimalPlaces", optional_value(extra->decimal_places)}};
  }
  return object;
}

// The calls need no checks in between, because after a failure they do nothing and the string is
// tested at the end. The error is the first in call order, not in the order of the text:
// {"id":"codex"} gives "missing name".
std::expected<Snapshot, std::string> read_snapshot(const nlohmann::json& value) {
  std::string failure;
  Snapshot reading;
  MemberReader in(value, failure);
  std::string id;
  in.text("id", id);
  if (in.ok()) {
    if (auto provider = core_provider_from_id(id)) {
      reading.id = *provider;
    } else {
      in.fail("unknown provider id");
    }
  }
  in.text("name", reading.name);
  in.text("plan", reading.plan);
  in.text("color", reading.color);
  in.text("initials", reading.initials);
  in.number("spendToday", reading.spend_today);
  if (const Json* metrics = in.required("metrics")) {
    // The failure recorded here keeps the loop from starting, since indexing a non-array by number
    // would throw. in.ok() also ends the loop after the first bad window. An empty array is
    // accepted.
    if (!metrics->is_array()) in.fail_type("metrics");
    for (std::size_t i = 0; in.ok() && i < metrics->size(); ++i)
      reading.metrics.push_back(read_metric((*metrics)[i], failure));
  }
  in.integer("fetchedAt", reading.fetched_at);
  if (const Json* account = in.optional("codexAccount")) reading.codex_account = read_codex_account(*account, failure);
  if (const Json* extra = in.optional("claudeExtraUsage")) reading.claude_extra_usage = read_extra_usage(*extra, failure);
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return reading;
}

}  // namespace tallyvane::core
