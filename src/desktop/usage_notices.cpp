/*
 * Turns the page's JSON list of usage notices into the text of one desktop notification and hands
 * it to the notifier. Reading the JSON checks only its shape, the field types and the kind; id
 * digits, label, provider and batch size are checked later, when the text is composed. Results
 * travel as std::expected, and the first error ends the whole batch, so no notification goes out
 * with some of its notices missing. Nothing is kept between calls: texts, provider lookup and
 * notifier come in as arguments.
 */
#include "desktop/usage_notices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tallyvane::desktop {
namespace {

struct KindName {
  std::string_view name;
  NoticeKind kind;
};
// The spellings accepted in JSON. The error message in parse_notice lists the same five by hand,
// and reason_text has a case for each, so a new kind has to be added in all three places.
constexpr std::array<KindName, 5> k_kinds{{{"low", NoticeKind::low},
                                           {"threshold", NoticeKind::threshold},
                                           {"pace_close", NoticeKind::pace_close},
                                           {"pace_risk", NoticeKind::pace_risk},
                                           {"reset", NoticeKind::reset}}};

constexpr std::string_view k_invalid_notice = "Invalid usage notification.";

// A null value counts as a wrong type, not as a missing field, so the two cases give different
// messages.
std::expected<std::string, std::string> string_member(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!found->is_string()) {
    return std::unexpected(fmt::format("field `{}`: invalid type: {}, expected a string", key, found->type_name()));
  }
  return found->get<std::string>();
}

std::expected<UsageNotice, std::string> parse_notice(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected struct UsageNotice", value.type_name()));
  UsageNotice notice;
  // The first bad field decides the message: when `id` and `kind` are both missing, the error
  // names `id`.
  for (auto [key, target] : {std::pair{"id", &notice.id}, std::pair{"providerId", &notice.provider_id},
                             std::pair{"metricLabel", &notice.metric_label}}) {
    auto text = string_member(value, key);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  auto kind = string_member(value, "kind");
  if (!kind) return std::unexpected(kind.error());
  // The comparison is exact, so "Low" is an unknown variant.
  const auto known = std::find_if(k_kinds.begin(), k_kinds.end(), [&](const KindName& k) { return k.name == *kind; });
  if (known == k_kinds.end()) {
    return std::unexpected(fmt::format(
        "field `kind`: unknown variant `{}`, expected one of `low`, `threshold`, `pace_close`, `pace_risk`, `reset`",
        *kind));
  }
  notice.kind = known->kind;
  return notice;
}

bool is_hex_id(std::string_view id) {
  return id.size() == k_notice_id_digits && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Length is counted in code points, not bytes: 64 two-byte letters pass with 128 bytes, and a 65th
// character is refused. Control characters are refused too, and since a line feed is one of them,
// a label cannot add a line to the notification.
bool is_valid_label(std::string_view label) {
  if (util::trim_unicode_whitespace(label).empty()) return false;
  std::size_t count = 0;
  for (std::size_t position = 0; position < label.size();) {
    // The loop header has no step; next_code_point moves `position` on.
    auto c = util::next_code_point(label, position);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return false;
    if (++count > k_max_metric_label_chars) return false;
  }
  return true;
}

std::string_view reason_text(NoticeKind kind, const LocalizedTexts& texts) {
  switch (kind) {
    case NoticeKind::low: return texts.reason_low;
    case NoticeKind::threshold: return texts.reason_threshold;
    case NoticeKind::pace_close: return texts.reason_pace_close;
    case NoticeKind::pace_risk: return texts.reason_pace_risk;
    case NoticeKind::reset: return texts.reason_reset;
  }
  // Reached only by a value outside the enumerators. Having no default case lets the compiler warn
  // when a new kind is not handled.
  return texts.reason_low;
}

// The three built-in ids are answered before the finder is looked at, so they work even when
// `find_provider` is empty. Other ids need the test for an empty function, because calling one
// throws std::bad_function_call.
std::expected<std::string, std::string> provider_name(std::string_view id, const ProviderFinder& find_provider) {
  if (id == "codex") return std::string("Codex");
  if (id == "claude") return std::string("Claude");
  if (id == "cursor") return std::string("Cursor");
  if (!find_provider) return std::unexpected(std::string(additional::k_unknown_provider_message));
  auto entry = find_provider(id);
  if (!entry) return std::unexpected(entry.error());
  if (!entry->get().is_ready()) {
    return std::unexpected(std::string("This provider's read-only integration is still under review."));
  }
  return entry->get().name;
}

}  // namespace

// An empty array is a valid result here; usage_notification_text is what refuses it.
std::expected<std::vector<UsageNotice>, std::string> parse_usage_notices(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", value.type_name()));
  std::vector<UsageNotice> notices;
  // The bridge bounds the arguments' size; a list longer than three is refused after reading.
  for (const auto& element : value) {
    auto notice = parse_notice(element);
    if (!notice) return std::unexpected(notice.error());
    notices.push_back(std::move(*notice));
  }
  return notices;
}

std::expected<std::string, std::string> compose_notice_text(const UsageNotice& notice,
                                                            const LocalizedTexts& texts,
                                                             const ProviderFinder& find_provider) {
  // The id never appears in the text, yet a malformed one refuses the notice. Both checks share
  // one sentence, so the caller cannot tell which failed.
  if (!is_hex_id(notice.id) || !is_valid_label(notice.metric_label)) return std::unexpected(std::string(k_invalid_notice));
  auto name = provider_name(notice.provider_id, find_provider);
  if (!name) return std::unexpected(name.error());
  // The label goes in last, so that nothing it holds is read as a placeholder.
  const Placeholder values[] = {
      {"message", reason_text(notice.kind, texts)}, {"name", *name}, {"label", notice.metric_label}};
  return fill_placeholders(texts.notice_line, values);
}

std::expected<std::string, std::string> usage_notification_text(const std::vector<UsageNotice>& notices,
                                                                 const LocalizedTexts& texts,
                                                                 const ProviderFinder& find_provider) {
  // Notices are counted before equal lines are merged, so four identical notices are refused
  // although they would give a single line.
  if (notices.empty() || notices.size() > k_max_notices) {
    return std::unexpected(std::string("Choose one to three usage notifications."));
  }
  std::vector<std::string> lines;
  for (const auto& notice : notices) {
    auto line = compose_notice_text(notice, texts, find_provider);
    if (!line) return std::unexpected(line.error());
    // Finished lines are compared, not notices: two notices with different ids but the same
    // wording become one line. Lines A, B, A give "A", a line feed, "B".
    if (std::find(lines.begin(), lines.end(), *line) == lines.end()) lines.push_back(std::move(*line));
  }
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The text is composed first, so a bad batch fails before the permission is asked for.
std::expected<void, std::string> queue_usage_notification(const std::vector<UsageNotice>& notices,
                                                          const LocalizedTexts& line_texts,
                                                          const std::function<const LocalizedTexts&()>& title_texts,
                                                          const ProviderFinder& find_provider,
                                                          platform::Notifier& notifier, std::stop_token stop) {
  auto text = usage_notification_text(notices, line_texts, find_provider);
  if (!text) return std::unexpected(text.error());
  // Denied and unavailable both end here with the same sentence.
  if (notifier.permission(stop) != platform::NotificationPermission::authorized) {
    return std::unexpected(std::string("Notifications are not allowed."));
  }
  // The title is fetched only after the permission call, which may have waited, so it can be in a
  // newer language than `line_texts`. `title_texts` must hold a function, as it is called without
  // a test.
  if (!notifier.show(title_texts().toast_title, *text)) {
    return std::unexpected(std::string("The usage notification could not be queued."));
  }
  return {};
}

// The views returned point at string literals, so they stay valid for the whole run.
std::string_view permission_state_name(platform::NotificationPermission permission) {
  switch (permission) {
    case platform::NotificationPermission::authorized: return "authorized";
    case platform::NotificationPermission::denied: return "denied";
    case platform::NotificationPermission::unavailable: return "unavailable";
  }
  return "unavailable";
}

}  // namespace tallyvane::desktop
