// The base library in one include: root class and errors, memory blocks,
// arrays, texts and path names, random numbers and fills.
#pragma once

#include "std/_def.h"
#include "std/basic.h"
#include "std/carray.h"
#include "std/memory.h"
#include "std/parray.h"
#include "std/pathname.h"
#include "std/random.h"
#include "std/usarray.h"
#include "std/vmtarray.h"
#include "std/warray.h"
