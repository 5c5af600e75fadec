// Arrays of 32-bit numbers and floats, counted from 1.
#pragma once

#include "std/warray.h"

namespace vela {

class ULArray : public FourByteArray<u32> {
public:
    using FourByteArray<u32>::FourByteArray;
};

class FloatArray : public FourByteArray<float> {
public:
    using FourByteArray<float>::FourByteArray;
};

}  // namespace vela
