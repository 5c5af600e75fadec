/*
 * Implements the text copy of String and the path helpers, which all work in place on caller
 * buffers of kPathSize bytes. prependDirectory builds its result in a local buffer with
 * directoryOf and copyBounded before copying it back over the name. setExtension reuses the name's
 * last dot or appends one.
 */
#include "std/pathname.h"

#include <cstring>

namespace vela {

void String::assign(const char* source) {
    if (source == nullptr) source = "";
    const u64 n = std::strlen(source);
    // reallocBlock treats a null text as a fresh allocation, so the first assign and later ones
    // take the same path; the copy of n + 1 bytes includes the terminator.
    text = static_cast<char*>(reallocBlock(text, n + 1));
    std::memcpy(text, source, n + 1);
}

char* copyBounded(char* destination, const char* source, u32 n) {
    if (n == 0) return destination;
    u32 i = 0;
    for (; i + 1 < n && source[i] != '\0'; ++i) destination[i] = source[i];
    destination[i] = '\0';
    destination[n - 1] = '\0';
    return destination;
}

char* directoryOf(char* destination, const char* path) {
    const char* last = std::strrchr(path, '\\');
    if (last == nullptr) {
        destination[0] = '\0';
        return destination;
    }
    u64 n = static_cast<u64>(last - path) + 1;
    if (n > kPathSize - 2) n = kPathSize - 2;  // at most 254 characters
    std::memmove(destination, path, n);
    destination[n] = '\0';
    return destination;
}

char* prependDirectory(char* name, const char* path) {
    char result[kPathSize];
    directoryOf(result, path);
    const u64 used = std::strlen(result);
    copyBounded(result + used, name, static_cast<u32>(kPathSize - used));
    std::memcpy(name, result, std::strlen(result) + 1);
    return name;
}

char* setExtension(char* name, const char* extension) {
    char* dot = std::strrchr(name, '.');
    u64 used;
    if (dot != nullptr) {
        used = static_cast<u64>(dot - name) + 1;
    } else {
        used = std::strlen(name);
        if (used >= kPathSize - 1) used = kPathSize - 2;
        name[used++] = '.';
    }
    // A leading dot in the extension is skipped, so gif and .gif both turn wall.bmp into wall.gif.
    if (extension[0] == '.') ++extension;
    copyBounded(name + used, extension, static_cast<u32>(kPathSize - used));
    return name;
}

}  // namespace vela
