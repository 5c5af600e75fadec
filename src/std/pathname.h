// Owned zero-terminated texts and the 256-byte path-name helpers that turn
// scene texture names into archive names ("maps\" + name + ".gif").
#pragma once

#include "std/memory.h"

namespace vela {

inline constexpr u32 kPathSize = 256;  // 255 characters and the terminator

class String {
public:
    char* text = nullptr;

    String() = default;
    explicit String(const char* source) { assign(source); }
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    virtual ~String() { freeBlock(text); }

    // A missing text counts as the empty text.
    void assign(const char* source);

    // Reads the length-prefixed form: 32-bit little-endian length, then the
    // characters. The length is bounded by what the stream still holds, so a
    // damaged length never allocates more than the data could fill; the text
    // ends where the read ended.
    template <typename S>
    void readFrom(S& stream) {
        unsigned char raw[4] = {0, 0, 0, 0};
        stream.read(raw, 4);
        u64 n = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (u64{raw[3]} << 24);
        const i64 left = static_cast<i64>(stream.size()) - static_cast<i64>(stream.tell());
        if (left <= 0)
            n = 0;
        else if (n > static_cast<u64>(left))
            n = static_cast<u64>(left);
        text = static_cast<char*>(reallocBlock(text, n + 1));
        u64 got = n ? stream.read(text, static_cast<u32>(n)) : 0;
        if (got > n) got = n;
        text[got] = '\0';
    }

    const char* c_str() const { return text ? text : ""; }
};

// Copies at most n-1 characters and always terminates at n-1.
char* copyBounded(char* destination, const char* source, u32 n);
// Everything up to and including the last '\', or "".
char* directoryOf(char* destination, const char* path);
// name := directoryOf(path) + name, within 255 characters.
char* prependDirectory(char* name, const char* path);
// Replaces what follows the last '.' (or appends '.') with the extension.
char* setExtension(char* name, const char* extension);

}  // namespace vela
