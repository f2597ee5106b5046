#pragma once
// The code a failed reading carries, the same for the core and the additional providers; the
// page branches on its text.
#include <string_view>

namespace tallyvane::core {

enum class ErrorCode { rate_limited, sign_in_required, unavailable };

std::string_view error_code_text(ErrorCode code);

}  // namespace tallyvane::core
