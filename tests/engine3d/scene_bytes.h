// Test fixtures: a little-endian byte builder with nested scene chunks
// (2-byte identifier, 4-byte length counting the header), and helpers that
// load a System from bytes and save one to bytes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine3d/system.h"
#include "stream/stream.h"

namespace vela::test {

class Bytes {
public:
    std::vector<u8> data;

    Bytes& u8v(u32 v) {
        data.push_back(static_cast<u8>(v));
        return *this;
    }
    Bytes& u16v(u32 v) {
        u8v(v);
        return u8v(v >> 8);
    }
    Bytes& u32v(u32 v) {
        u16v(v);
        return u16v(v >> 16);
    }
    Bytes& f32(float f) {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        return u32v(bits);
    }
    Bytes& text(const std::string& s) {
        u32v(static_cast<u32>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    // Opens a chunk; end() fills in its length (payload + 6).
    Bytes& begin(u32 id) {
        u16v(id);
        open_.push_back(data.size());
        return u32v(0);
    }
    Bytes& end() {
        const size_t at = open_.back();
        open_.pop_back();
        const u32 len = static_cast<u32>(data.size() - at + 2);
        putLE32(&data[at], len);
        return *this;
    }
    // Records: an empty flag track, an empty spline track.
    Bytes& flagTrack(std::initializer_list<u32> lengths = {}, u32 loop = 0) {
        u8v(loop).u16v(static_cast<u32>(lengths.size()));
        for (u32 l : lengths) u16v(l);
        return *this;
    }
    Bytes& splineTrack(std::initializer_list<u32> lengths = {}, std::initializer_list<float> values = {},
                       u32 loop = 0) {
        flagTrack(lengths, loop);
        u16v(static_cast<u32>(values.size()));
        for (float v : values) f32(v);
        return *this;
    }
    // A plain unit record.
    Bytes& unit(u32 id, u32 parent, u32 flags = 0, u32 renderClass = 1) {
        u32v(id).u32v(flags).u32v(parent).u32v(renderClass);
        flagTrack();
        return splineTrack();
    }

private:
    std::vector<size_t> open_;
};

inline void loadBytes(System& system, const std::vector<u8>& bytes) {
    MemStream stream;
    stream.open("scene", Stream::modeRead | Stream::modeWrite);
    if (!bytes.empty()) stream.write(bytes.data(), static_cast<u32>(bytes.size()));
    stream.seek(0, 0);
    system.load(stream);
    stream.close();
}

inline std::vector<u8> saveBytes(System& system) {
    MemStream stream;
    stream.open("scene", Stream::modeRead | Stream::modeWrite);
    system.save(stream);
    std::vector<u8> out(stream.data(), stream.data() + stream.size());
    stream.close();
    return out;
}

}  // namespace vela::test
