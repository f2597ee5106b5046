#pragma once
// Start-up clean-up of the temporary files that an earlier run, killed in the middle of a write,
// left beside the program's own files.
#include "platform/known_folders.hpp"

namespace tallyvane::app {

// In the data folder (the caches), the history extract folder, the login settings folder (the
// start-at-login marker) and the autostart folder (this program's entry only): every
// "<stem>.tmp-<pid>" of one of those files whose writer has gone. Runs before anything of this
// process writes there. Never fails.
void remove_left_over_files(const platform::Environment& environment);

}  // namespace tallyvane::app
