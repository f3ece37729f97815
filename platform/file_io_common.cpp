// What both file layers share: the test seams.
#include "platform/file_io_testing.h"

namespace platform::testing {

std::function<void(uint8_t*, size_t)> readBackHook;
std::function<bool()> flushFailsHook;
std::function<void(const std::string&, const std::string&)> beforeRenameHook;

}  // namespace platform::testing
