/*
 * Maps an error code to its reply text; a value outside the enumeration also ends as
 * "unavailable".
 */
#include "core/error_code.hpp"

namespace tallyvane::core {

std::string_view error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::rate_limited: return "rate_limited";
    case ErrorCode::sign_in_required: return "sign_in_required";
    case ErrorCode::unavailable: break;
  }
  return "unavailable";
}

}  // namespace tallyvane::core
