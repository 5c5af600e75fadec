// Owning array of polymorphic objects, counted from 1. Shrinking destroys
// the objects past the new count; growing leaves empty positions. Storage
// and growth are those of the four-byte arrays.
#pragma once

#include "std/basic.h"
#include "std/warray.h"

namespace vela {

class ObjArray : private FourByteArray<Basic*> {
    using Storage = FourByteArray<Basic*>;

public:
    using Storage::append;
    using Storage::count;
    using Storage::data;
    using Storage::insert;
    using Storage::operator[];

    explicit ObjArray(u32 n = 0) { resize(n); }
    virtual ~ObjArray() { resize(0); }

    void resize(u32 n) {
        for (u32 i = n + 1; i <= count; ++i) {
            delete data[i];
            data[i] = nullptr;
        }
        const u32 old = count;
        Storage::resize(n);
        for (u32 i = old + 1; i <= n; ++i) data[i] = nullptr;
    }

    void clear() {
        if (count != 0) resize(0);
    }

    template <typename T>
    T* at(u32 position) const {
        return static_cast<T*>(data[position]);
    }
};

}  // namespace vela
