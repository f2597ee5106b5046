#pragma once
// The shell's answer to a request for one of the page's paths (tallyvane://app/<path>).
#include <string>
#include <utility>
#include <vector>

namespace tallyvane::platform {

struct AssetResponse {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace tallyvane::platform
