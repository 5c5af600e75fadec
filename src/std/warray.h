// The growable array of four-byte elements that ULArray, FloatArray and
// PtrArray share. Elements live at positions 1..count; position 0 is never
// used. Capacity is not stored: it follows from count, always leaving room
// for positions 0..count+1, and storage never shrinks except to nothing.
#pragma once

#include <cstring>

#include "std/memory.h"

namespace vela {

// Room (in elements) the block holds for a given count.
inline u64 arrayCapacity(u64 n) { return n == 0 ? 0 : 16 * ((n + 1) / 16 + 1); }

template <typename T>
class FourByteArray {
    static_assert(sizeof(T) <= 8, "word-sized elements only");

public:
    u32 count = 0;
    T* data = nullptr;

    explicit FourByteArray(u32 n = 0) { resize(n); }
    FourByteArray(const FourByteArray&) = delete;
    FourByteArray& operator=(const FourByteArray&) = delete;
    ~FourByteArray() { freeBlock(data); }

    void resize(u32 n) {
        if (n == 0) {
            freeBlock(data);
            data = nullptr;
            count = 0;
            return;
        }
        // 64-bit arithmetic: a count near 2^32 must not wrap to a small block.
        if (arrayCapacity(count) < u64{n} + 2)
            data = static_cast<T*>(reallocBlock(data, arrayCapacity(n) * sizeof(T)));
        count = n;
    }

    void insert(u32 position, T value) {
        resize(count + 1);
        if (position != count)
            std::memmove(data + position + 1, data + position, (u64{count} - position) * sizeof(T));
        data[position] = value;
    }

    void remove(u32 position) {
        if (position != count)
            std::memmove(data + position, data + position + 1, (u64{count} - position) * sizeof(T));
        --count;
    }

    void append(T value) { insert(count + 1, value); }

    void clear() {
        if (count != 0) resize(0);
    }

    T& operator[](u32 position) { return data[position]; }
    const T& operator[](u32 position) const { return data[position]; }
};

}  // namespace vela
