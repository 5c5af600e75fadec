// Owning array of polymorphic objects, counted from 1. Shrinking destroys
// the objects past the new count; growing leaves empty positions.
#pragma once

#include "std/basic.h"
#include "std/warray.h"

namespace vela {

class ObjArray {
public:
    u32 count = 0;
    Basic** data = nullptr;

    explicit ObjArray(u32 n = 0) { resize(n); }
    ObjArray(const ObjArray&) = delete;
    ObjArray& operator=(const ObjArray&) = delete;
    virtual ~ObjArray() {
        resize(0);
        freeBlock(data);
    }

    void resize(u32 n) {
        for (u32 i = n + 1; i <= count; ++i) {
            delete data[i];
            data[i] = nullptr;
        }
        if (n == 0) {
            freeBlock(data);
            data = nullptr;
            count = 0;
            return;
        }
        if (arrayCapacity(count) < u64{n} + 2)
            data = static_cast<Basic**>(reallocBlock(data, arrayCapacity(n) * sizeof(Basic*)));
        for (u32 i = count + 1; i <= n; ++i) data[i] = nullptr;
        count = n;
    }

    void insert(u32 position, Basic* object) {
        resize(count + 1);
        if (position != count)
            std::memmove(data + position + 1, data + position,
                         (u64{count} - position) * sizeof(Basic*));
        data[position] = object;
    }

    void append(Basic* object) { insert(count + 1, object); }

    void clear() {
        if (count != 0) resize(0);
    }

    Basic* operator[](u32 position) const { return data[position]; }
    template <typename T>
    T* at(u32 position) const {
        return static_cast<T*>(data[position]);
    }
};

}  // namespace vela
