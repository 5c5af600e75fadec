// Array of plain pointers, counted from 1; the elements are not owned.
#pragma once

#include "std/warray.h"

namespace vela {

class PtrArray : public FourByteArray<void*> {
public:
    using FourByteArray<void*>::FourByteArray;
};

}  // namespace vela
