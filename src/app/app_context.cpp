/*
 * Start-up gets a context whose plug-in section is an empty object.
 */
#include "app/app_context.hpp"

namespace tallyvane::app {

AppContext build_context() { return AppContext{}; }

}  // namespace tallyvane::app
