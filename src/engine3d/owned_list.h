// A list of owned records counted from 1 (the engine's meshes, materials,
// animations and units); destroying or clearing the list deletes them.
#pragma once

#include "std/parray.h"

namespace vela {

template <typename T>
class OwnedList {
public:
    OwnedList() = default;
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() { clear(); }

    u32 count() const { return items_.count; }
    T* operator[](u32 position) const { return static_cast<T*>(items_[position]); }
    T* append(T* item) {
        items_.append(item);
        return item;
    }
    // Puts item at a position and hands back the record that was there,
    // which the caller now owns.
    T* swapOut(u32 position, T* item) {
        T* old = static_cast<T*>(items_[position]);
        items_[position] = item;
        return old;
    }
    void clear() {
        for (u32 i = 1; i <= items_.count; ++i) delete static_cast<T*>(items_[i]);
        items_.clear();
    }

private:
    PtrArray items_;
};

}  // namespace vela
