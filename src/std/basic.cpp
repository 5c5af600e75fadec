// Error table, fatal exit path and the cleanup list.
#include "std/basic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vela {

namespace {

// Indexed by error code; errorMessage returns an empty text for any code outside the table.
const char* const kMessages[] = {
    "",
    "Range check",
    "Structure full",
    "Array width",
    "Out of memory",
    "Heap crash",
    "Interrupted",
    "Floating point",
    "Swapping",
    "System thrashing (too many swaps)",
    "Swap file write",
    "File not exists",
    "File already exists",
    "File creation error",
    "Open error",
    "Create error",
    "Close error",
    "Write error",
    "Seek error",
    "Read error",
    "Lock error",
    "Not enough space",
    "Can't initialize graphic mode",
    "Invalid format",
    "Invalid option",
    "Invalid option value",
    "Missing parameter(s)",
    "Too many parameters",
    "Invalid chunk order",
};

std::vector<void (*)()>& cleanups() {
    static std::vector<void (*)()> list;
    return list;
}

// Works on a copy so the loop never walks the live vector while the cleanups run; they run in the
// order they were registered.
void runCleanups() {
    // Copy first: a cleanup may not register more, but must not invalidate us.
    const std::vector<void (*)()> list = cleanups();
    for (auto fn : list) fn();
}

}  // namespace

const char* errorMessage(i32 code) {
    // A negative code becomes a large unsigned index and so also falls outside the table.
    const u32 index = static_cast<u32>(code);
    if (index >= sizeof(kMessages) / sizeof(kMessages[0])) return "";
    return kMessages[index];
}

void fatalError(i32 code) {
    // Out of memory takes its own path, a fixed message on stdout, and needs no copy of the table
    // text.
    if (code == errOutOfMemory) {
        runCleanups();
        std::fputs("Out of memory error!\n\n", stdout);
        std::fflush(stdout);
        std::exit(errOutOfMemory);
    }
    char text[256];
    // strncpy leaves a text that fills the buffer unterminated, hence the explicit zero; at most
    // 255 characters are kept.
    std::strncpy(text, errorMessage(code), sizeof text - 1);
    text[sizeof text - 1] = '\0';
    runCleanups();
    std::fprintf(stderr, "%s!\n", text);
    std::fflush(stderr);
    // The process exit status is the error code itself.
    std::exit(code);
}

void addErrorCleanup(void (*cleanup)()) { cleanups().push_back(cleanup); }

void Basic::setFlags(u32 mask, bool on) {
    if (on)
        flags |= mask;
    else
        flags &= ~mask;
}

void Basic::error(i32 code) {
    setFlags(flagError, true);
    // Never returns, since fatalError always exits.
    fatalError(code);
}

void Basic_ErrHnd::error(i32 code) {
    // Unlike Basic::error, this records the code and returns, leaving the caller to act on
    // flagError.
    errorCode = code;
    setFlags(flagError, true);
}

}  // namespace vela
