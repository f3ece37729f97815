// The help texts of the command line.
#pragma once

#include <optional>
#include <string>

namespace cli {

// The help of `command`, the top level's for "", or nothing for a command there is not.
std::optional<std::string> HelpOf(const std::string& command);

}  // namespace cli
