/*
 * Builds the start-up failure text from the product name, the caller's error text and the support
 * address.
 */
#include "app/startup_failure.hpp"

#include <fmt/format.h>

#include "config/product_info.hpp"

namespace tallyvane::app {

std::string startup_failure_message(std::string_view error_text) {
  return fmt::format("{0} could not start: {1}\n\nOpen {0} again. If it keeps failing, email {2} with this message.",
                     config::product::k_name, error_text, config::product::k_support_email);
}

}  // namespace tallyvane::app
