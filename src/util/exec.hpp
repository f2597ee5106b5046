#pragma once
// Replacing the running program with another executable, in the same process.
#include <filesystem>
#include <string>
#include <vector>

namespace tallyvane::util {

// Runs `executable` in place of this program with `arguments` after its own name and the same
// environment; descriptors opened close-on-exec are closed. Returns only when that failed, with
// the errno of the failure.
int replace_process_image(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace tallyvane::util
