// Seams in the file layer for the tests: they let a test see the temporary file of a save,
// fail its flush to disk and disturb what it reads back, to show that neither ever replaces
// a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::testing {

// Called with each piece of a new file as it was read back, before it is compared with what
// was written; a test may change the piece.
extern std::function<void(uint8_t* piece, size_t size)> readBackHook;

// Called once a new file is flushed to disk: true makes the flush fail, as a disk that
// cannot take the data fails it (an I/O error).
extern std::function<bool()> flushFailsHook;

// Called with the temporary file and the target just before the rename that replaces it.
extern std::function<void(const std::string& temporary, const std::string& target)>
    beforeRenameHook;

}  // namespace platform::testing
