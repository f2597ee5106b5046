#pragma once
// The page's usage notices as one desktop notification in the user's language, and what the
// page asks about notifications: whether the desktop shows them and where they are set up.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native_texts.hpp"
#include "desktop/tray_summary.hpp"
#include "platform/notifier.hpp"

namespace tallyvane::desktop {

enum class NoticeKind { low, threshold, pace_close, pace_risk, reset };

struct UsageNotice {
  std::string id;  // 64 hexadecimal digits once checked
  std::string provider_id;
  std::string metric_label;
  NoticeKind kind = NoticeKind::low;
};

inline constexpr std::size_t k_max_notices = 3;
inline constexpr std::size_t k_notice_id_digits = 64;
inline constexpr std::size_t k_max_metric_label_chars = 64;

// The `notices` argument: an array of objects with the four keys (others ignored) and a known
// kind. The error is the reader's reason.
std::expected<std::vector<UsageNotice>, std::string> parse_usage_notices(const nlohmann::json& value);

// One notice as a line of the notification, or the sentence that refuses the batch.
std::expected<std::string, std::string> compose_notice_text(const UsageNotice& notice,
                                                            const LocalizedTexts& texts,
                                                             const ProviderFinder& find_provider);

// The notification's text: one to three notices, their distinct lines in the order received,
// joined with line feeds.
std::expected<std::string, std::string> usage_notification_text(const std::vector<UsageNotice>& notices,
                                                                 const LocalizedTexts& texts,
                                                                 const ProviderFinder& find_provider);

// Shows one notification with the lines; `title_texts` gives the title's language when it is
// built. `stop` ends the wait for the notification server (the program quits). The error is the
// command's sentence.
std::expected<void, std::string> queue_usage_notification(const std::vector<UsageNotice>& notices,
                                                          const LocalizedTexts& line_texts,
                                                          const std::function<const LocalizedTexts&()>& title_texts,
                                                          const ProviderFinder& find_provider,
                                                          platform::Notifier& notifier, std::stop_token stop);

// "authorized", "denied" or "unavailable".
std::string_view permission_state_name(platform::NotificationPermission permission);

}  // namespace tallyvane::desktop
