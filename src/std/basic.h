// The root class and the two error policies. `Basic` objects end the program
// on error (images, the display); `Basic_ErrHnd` objects record the code and
// let the caller judge (streams, the archive, the scene container).
#pragma once

#include "std/_def.h"

namespace vela {

enum ErrorCode : i32 {
    errNone = 0,
    errRangeCheck = 1,
    errStructureFull = 2,
    errArrayWidth = 3,
    errOutOfMemory = 4,
    errHeapCrash = 5,
    errInterrupted = 6,
    errFloatingPoint = 7,
    errSwapping = 8,
    errThrashing = 9,
    errSwapFileWrite = 10,
    errFileNotExists = 11,
    errFileExists = 12,
    errFileCreation = 13,
    errOpen = 14,
    errCreate = 15,
    errClose = 16,
    errWrite = 17,
    errSeek = 18,
    errRead = 19,
    errLock = 20,
    errNotEnoughSpace = 21,
    errGraphicMode = 22,
    errInvalidFormat = 23,
    errInvalidOption = 24,
    errInvalidOptionValue = 25,
    errMissingParameter = 26,
    errTooManyParameters = 27,
    errInvalidChunkOrder = 28,
};

// Message of a code; codes outside 0..28 (compared unsigned) give "".
const char* errorMessage(i32 code);

// Runs the registered cleanups, prints the code's message and exits with the
// code as status (out of memory: "Out of memory error!" on stdout, status 4).
[[noreturn]] void fatalError(i32 code);

// Appends a cleanup run by fatalError, in order of registration.
void addErrorCleanup(void (*cleanup)());

class Basic {
public:
    static constexpr u32 flagOpen = 0x0002;
    static constexpr u32 flagError = 0x8000;

    u32 flags = 0;

    Basic() = default;
    Basic(const Basic&) = delete;
    Basic& operator=(const Basic&) = delete;

    // slot 0
    virtual ~Basic() = default;
    // slot 1: sets (on) or clears the bits of mask.
    virtual void setFlags(u32 mask, bool on);
    // slot 2: raises flagError and ends the program with the code.
    virtual void error(i32 code);

    bool hasFlag(u32 mask) const { return (flags & mask) != 0; }
};

class Basic_ErrHnd : public Basic {
public:
    i32 errorCode = 0;

    // Records the code and raises flagError; returns to the caller.
    void error(i32 code) override;

    // The failed state every caller tests right after a call that may fail.
    bool failed() const { return (flags & flagError) != 0 && errorCode != 0; }
};

}  // namespace vela
