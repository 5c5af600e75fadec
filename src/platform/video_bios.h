// The video BIOS of the virtual card: interrupt 10h as far as the display
// uses it.
//
// VBE 4F00h (controller information), 4F01h (mode information), 4F02h (set
// mode, bit 14 of BX for the linear frame buffer, bit 15 keeps memory),
// 4F05h (bank switch: BH 0 sets, 1 reads), and BIOS 0003h (text), 0013h
// (320 × 200 × 8), 1012h (load a block of DAC registers). VBE calls answer
// AX = 004Fh on success and 014Fh on failure; a card without VBE leaves AX
// as it was. Buffers are addressed through ES:DI / ES:DX in the first MiB.
#pragma once

namespace vela {

class VirtualPC;

void videoBiosInterrupt(VirtualPC& pc);

}  // namespace vela
