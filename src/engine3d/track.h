// Keyframe tracks: a value of a unit animated over integer frames as a run
// of segments, each with a length in frames and a function of the elapsed
// fraction u of the segment. KF_Spline stores cubic Hermite coefficients per
// component, KF_SplineRot an axis-angle rotation per segment (accumulated
// across segments), KF_Boolean an alternating flag. A track writes its
// target every time it is evaluated; a cursor on the current segment makes
// sequential playback cheap and also allows going backward.
//
// Loading keeps only the segments the stored values cover, so evaluation
// never reads past `values`. Tracks can also be rebuilt from keys (slot 3,
// buildFromKeys) with Kochanek-Bartels tangents, which is how scenes are
// authored; keys are not part of the file.
#pragma once

#include "engine3d/affine.h"
#include "engine3d/scene_io.h"
#include "std/std.h"

namespace vela {

// One authored key (64 bytes). For KF_Spline `value` holds up to four
// components; for KF_SplineRot value[0] is the angle in radians turned since
// the previous key and value[1..3] the axis. KF_Boolean uses the frames only.
struct KF_Key {
    i32 frame = 0;
    float value[4] = {0, 0, 0, 0};
    float tension = 0.0f;     // -1 .. 1: higher makes the curve tighter
    float continuity = 0.0f;  // -1 .. 1: 0 keeps the tangent continuous
    float bias = 0.0f;        // -1 .. 1: negative leans toward the next key
    u32 reserved[8] = {};
};
static_assert(sizeof(KF_Key) == 64, "key records are 64 bytes");

class KF_Track {
public:
    ULArray segmentLengths;
    FloatArray values;
    u8 loop = 0;
    u32 segment = 0;
    u32 segmentStart = 0;
    u32 segmentLength = 0;
    u32 totalLength = 0;
    i32 lastFrame = -1;
    RecArray keys{sizeof(KF_Key), 0, 8};

    KF_Track() = default;
    KF_Track(const KF_Track&) = delete;
    KF_Track& operator=(const KF_Track&) = delete;

    // slot 0
    virtual ~KF_Track() = default;
    // slot 1: flag-track record (loop, segment count, lengths).
    virtual void load(SceneReader& in);
    // slot 2: false (nothing written) when the track does not fit the
    // file's 16-bit counts and lengths.
    virtual bool save(SceneWriter& out) const;
    // slot 3: rebuilds segmentLengths and values from `keys`; false when the
    // keys cannot make a track (frames not ascending, gaps over 65535).
    virtual bool buildFromKeys() { return true; }
    // slot 4: writes the target for the fraction u of the current segment.
    virtual void interpolate(float u) = 0;

    void reset();
    void evaluate(i32 frame);

    void addKey(const KF_Key& key) { keys.append(&key); }
    const KF_Key& key(u32 i) const { return *keys.as<KF_Key>(i); }
    bool fitsFile() const;

protected:
    bool saveLengths(SceneWriter& out) const;
    // Keys sorted as given; checks ascending frames and 16-bit gaps, and
    // fills segmentLengths (a leading hold segment when the first key is
    // after frame 0). Returns false and changes nothing when they do not fit.
    bool keySegments(bool& leadingHold);
};

class KF_Spline : public KF_Track {
public:
    u32 components;
    float* target;

    KF_Spline(float* target, u32 components) : components(components), target(target) {}

    void load(SceneReader& in) override;
    bool save(SceneWriter& out) const override;
    bool buildFromKeys() override;
    void interpolate(float u) override;

    // Stored values per segment: four coefficients per component.
    virtual u32 valuesPerSegment() const { return 4 * components; }
    // Segments whose values are all present.
    u32 coveredSegments() const;
};

class KF_SplineRot : public KF_Spline {
public:
    Affine34 accumulated;
    u32 accumulatedSegment = 1;
    Affine34* rotationTarget;

    explicit KF_SplineRot(Affine34* target) : KF_Spline(nullptr, 4), rotationTarget(target) {}

    // Angle and axis.
    u32 valuesPerSegment() const override { return 4; }
    bool buildFromKeys() override;
    void interpolate(float u) override;
};

class KF_Boolean : public KF_Track {
public:
    u32* target;  // only the low byte is written

    explicit KF_Boolean(u32* target) : target(target) {}

    void interpolate(float u) override;
    // Keys toggle the flag: segment lengths are the gaps between key frames.
    bool buildFromKeys() override;
};

// R(n, a) for the axis as given (not normalised), 3x3 part only.
void axisRotation(Affine34& out, float x, float y, float z, float angle);

}  // namespace vela
