// Keyframe tracks: segment search at boundaries, clamping, looping, going
// backward, rotation accumulation, flags, loading damaged records and the
// key builders.
#include <gtest/gtest.h>

#include <cmath>

#include "engine3d/track.h"
#include "scene_bytes.h"

namespace vela {
namespace {

// Pi as a float; rotation results built from it are compared with a tolerance of 1e-6 rather than
// exactly.
constexpr float kPi = 3.14159265f;

// x runs linearly 0 -> 10 over segment 1 and 10 -> 30 over segment 2.
void linearTrack(KF_Spline& t, u32 loop = 0) {
    // Lengths are in frames, so segment 1 spans frames 0..10 and segment 2 spans frames 10..30, as
    // the boundary cases below show.
    t.segmentLengths.append(10);
    t.segmentLengths.append(20);
    // Each row is {value at the segment's start, change over the segment}, giving c0 and c1 of
    // component 0.
    const float seg[2][2] = {{0, 10}, {10, 20}};
    for (auto& s : seg)
        for (u32 k = 0; k < 3; ++k) {
            // Per segment and per component the track stores four cubic coefficients c0..c3 in
            // order, 3 components x 4 = 12 floats per segment and 24 in all; only component 0 gets
            // non-zero c0 and c1, so x = c0 + c1 * u.
            t.values.append(k == 0 ? s[0] : 0);
            t.values.append(k == 0 ? s[1] : 0);
            t.values.append(0);
            t.values.append(0);
        }
    t.loop = static_cast<u8>(loop);
    // The arrays are filled first and reset() is called last; every test evaluates only after
    // reset.
    t.reset();
}

// The bytes go into a memory stream opened for both reading and writing, and seek(0, 0) rewinds it
// so the reader starts at the first written byte.
void loadFrom(KF_Track& track, const std::vector<u8>& bytes) {
    MemStream mem;
    mem.open("t", Stream::modeRead | Stream::modeWrite);
    mem.write(bytes.data(), static_cast<u32>(bytes.size()));
    mem.seek(0, 0);
    ChunkStream cs(&mem);
    SceneReader in(cs);
    track.load(in);
    mem.close();
}

// The bytes are copied out of the memory stream before close().
std::vector<u8> saveTrack(const KF_Track& track) {
    MemStream mem;
    mem.open("t", Stream::modeRead | Stream::modeWrite);
    ChunkStream cs(&mem);
    SceneWriter out(cs);
    EXPECT_TRUE(track.save(out));
    std::vector<u8> bytes(mem.data(), mem.data() + mem.size());
    mem.close();
    return bytes;
}

// Neither evaluating before reset nor evaluating an empty track after reset touches the target,
// and segment stays 0.
TEST(KF_Spline, TrackWithoutSegmentsNeverWrites) {
    float v[3] = {99, 99, 99};
    KF_Spline t(v, 3);
    t.evaluate(0);  // never reset: cursor 0
    t.reset();
    t.evaluate(5);
    EXPECT_EQ(v[0], 99);
    EXPECT_EQ(t.segment, 0u);
}

TEST(KF_Spline, SegmentSearchAtBoundariesAndEnds) {
    struct Case {
        i32 frame;
        u32 loop;
        u32 segment;
        float x;
    } cases[] = {
        {0, 0, 1, 0},    {5, 0, 1, 5},     {10, 0, 1, 10},  // the boundary belongs to the earlier segment
        {11, 0, 2, 11},  {30, 0, 2, 30},   {45, 0, 2, 30},  // clamped to the end
        {30, 1, 1, 0},   {45, 1, 2, 15},   {-1, 0, 1, -7},  // wraps; negative frames write nothing
    };
    // Traces: frame 11 falls in segment 2, where u = (11 - 10) / 20 = 0.05 and x = 10 + 20 * 0.05
    // = 11. With loop set, frame 45 wraps to 15, giving u = 5 / 20 and x = 15. Without loop, frame
    // 45 clamps to x = 30.
    for (const Case& c : cases) {
        float v[3] = {-7, -7, -7};
        KF_Spline t(v, 3);
        linearTrack(t, c.loop);
        t.evaluate(c.frame);
        EXPECT_EQ(t.segment, c.segment) << "frame " << c.frame << " loop " << c.loop;
        EXPECT_FLOAT_EQ(v[0], c.x) << "frame " << c.frame << " loop " << c.loop;
    }
}

TEST(KF_Spline, HoldsItsEndUntilReset) {
    float v[3] = {};
    KF_Spline t(v, 3);
    linearTrack(t);
    t.evaluate(45);
    EXPECT_FLOAT_EQ(v[0], 30);
    // lastFrame records the clamped frame (30), not the requested 45.
    EXPECT_EQ(t.lastFrame, 30);
    v[0] = -1;
    t.evaluate(50);  // the end value was already written
    EXPECT_FLOAT_EQ(v[0], -1);
    t.reset();
    t.evaluate(50);
    EXPECT_FLOAT_EQ(v[0], 30);
}

TEST(KF_Spline, PlaybackGoesBackward) {
    float v[3] = {};
    KF_Spline t(v, 3);
    linearTrack(t);
    // Plays forward frame by frame so the cursor ends in segment 2 before jumping back.
    for (i32 f = 0; f < 30; ++f) t.evaluate(f);
    EXPECT_EQ(t.segment, 2u);
    t.evaluate(5);
    EXPECT_EQ(t.segment, 1u);
    EXPECT_EQ(t.segmentStart, 0u);
    EXPECT_FLOAT_EQ(v[0], 5);
}

// A segment of length 0 is taken at u = 1 instead of dividing the frame by its length.
TEST(KF_Spline, ZeroLengthSegmentIsEvaluatedAtItsEnd) {
    float v = 0;
    KF_Spline t(&v, 1);
    t.segmentLengths.append(0);
    t.segmentLengths.append(10);
    // Segment 1 is {1, 2, 3, 4}; segment 2 is all zeros.
    for (float c : {1.0f, 2.0f, 3.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f}) t.values.append(c);
    t.reset();
    t.evaluate(0);
    EXPECT_EQ(t.segment, 1u);
    EXPECT_FLOAT_EQ(v, 10);  // c0 + c1 + c2 + c3 at u = 1
}

TEST(KF_Spline, CubicCoefficientsPerComponent) {
    float v[2] = {};
    KF_Spline t(v, 2);
    t.segmentLengths.append(4);
    // Component 0 gets {1, 1, 1, 1} and component 1 gets {0, 0, 0, 8}, so at u = 0.5 the second
    // component is 8 * 0.125 = 1.
    for (float c : {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 8.0f}) t.values.append(c);
    t.reset();
    t.evaluate(2);  // u = 0.5
    EXPECT_FLOAT_EQ(v[0], 1 + 0.5f + 0.25f + 0.125f);
    EXPECT_FLOAT_EQ(v[1], 1.0f);
}

TEST(KF_Boolean, AlternatesAndFlipsOnTheBoundaryFrame) {
    // The flag starts at 0 and flips at each segment boundary (frames 10, 20 and 30). Frame 35
    // lies past the end and reads 1, and the upper 24 bits must come through unchanged.
    u32 hidden = 0xABCD00;  // only the low byte is the flag
    KF_Boolean t(&hidden);
    for (u32 l : {10u, 10u, 10u}) t.segmentLengths.append(l);
    t.reset();
    const std::pair<i32, u32> expected[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 0}, {29, 0}, {35, 1}};
    for (auto [frame, flag] : expected) {
        t.evaluate(frame);
        EXPECT_EQ(hidden & 0xFF, flag) << "frame " << frame;
        EXPECT_EQ(hidden >> 8, 0xABCDu);
    }
}

TEST(KF_SplineRot, AccumulatesSegmentsAndRebuildsGoingBack) {
    Affine34 r;
    KF_SplineRot t(&r);
    for (int s = 0; s < 2; ++s) {
        t.segmentLengths.append(10);
        // Each segment record is an angle followed by an axis (0, 0, 1). Evaluating turns by angle
        // * u about that axis on top of the product of earlier whole segments. Frame 15 gives pi/2
        // + pi/4 = 3pi/4.
        for (float c : {kPi / 2, 0.0f, 0.0f, 1.0f}) t.values.append(c);
    }
    t.reset();
    t.evaluate(20);  // end of segment 2: a half turn
    EXPECT_NEAR(r.m[0][0], -1, 1e-6);
    EXPECT_NEAR(r.m[1][1], -1, 1e-6);
    EXPECT_NEAR(r.m[0][1], 0, 1e-6);
    EXPECT_EQ(t.accumulatedSegment, 2u);
    t.evaluate(5);  // back in segment 1: the product starts again from identity
    EXPECT_EQ(t.accumulatedSegment, 1u);
    EXPECT_NEAR(r.m[0][0], std::cos(kPi / 4), 1e-6);
    EXPECT_NEAR(r.m[1][0], std::sin(kPi / 4), 1e-6);
    t.evaluate(15);  // segment 2 halfway: three eighths of a turn
    EXPECT_NEAR(r.m[0][0], std::cos(3 * kPi / 4), 1e-6);
}

TEST(KF_Track, LoadKeepsOnlyTheSegmentsTheValuesCover) {
    // Two segments declared, coefficients for one and a half.
    test::Bytes b;
    // With 3 components a segment needs 12 floats, so 14 values cover one segment; the second
    // length is dropped, but all 14 values are kept.
    b.splineTrack({10, 20}, {0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5});
    float v[3] = {};
    KF_Spline t(v, 3);
    loadFrom(t, b.data);
    EXPECT_EQ(t.segmentLengths.count, 1u);
    EXPECT_EQ(t.values.count, 14u);
    t.reset();
    // Frame 25 lies past the one kept segment, so it clamps to that segment's end: c0 + c1 = 0 +
    // 10.
    t.evaluate(25);
    EXPECT_FLOAT_EQ(v[0], 10);  // the end of the one segment left

    // Counts larger than the bytes that follow: nothing past them is read.
    test::Bytes c;
    // A loop byte of 1, then a segment count of 60000 followed by a single 16-bit value.
    c.u8v(1).u16v(60000).u16v(5);
    KF_Spline u(v, 3);
    loadFrom(u, c.data);
    EXPECT_EQ(u.segmentLengths.count, 0u);
    EXPECT_EQ(u.values.count, 0u);

    Affine34 r;
    KF_SplineRot rot(&r);
    test::Bytes d;
    // A rotation segment takes 4 floats, so 8 values cover 2 of the 3 declared lengths.
    d.splineTrack({10, 10, 10}, {1, 0, 0, 1, 1, 0, 0, 1});
    loadFrom(rot, d.data);
    EXPECT_EQ(rot.segmentLengths.count, 2u);
}

TEST(KF_Track, SaveWritesWhatLoadReads) {
    float v[3] = {};
    KF_Spline t(v, 3);
    linearTrack(t, 1);
    const std::vector<u8> bytes = saveTrack(t);
    // One loop byte, a 2-byte segment count, two 2-byte lengths, a 2-byte value count and 24
    // four-byte floats: 105 bytes.
    ASSERT_EQ(bytes.size(), 1 + 2 + 2 * 2 + 2 + 24 * 4u);
    KF_Spline back(v, 3);
    loadFrom(back, bytes);
    EXPECT_EQ(back.loop, 1);
    ASSERT_EQ(back.values.count, 24u);
    // Saving the loaded copy must reproduce the same bytes exactly.
    EXPECT_EQ(saveTrack(back), bytes);

    t.segmentLengths[1] = 70000;  // does not fit the 16-bit field
    MemStream mem;
    mem.open("t", Stream::modeRead | Stream::modeWrite);
    ChunkStream cs(&mem);
    SceneWriter out(cs);
    // A refused save leaves the stream empty rather than partly written.
    EXPECT_FALSE(t.save(out));
    EXPECT_EQ(mem.size(), 0);
    mem.close();
}

// Sets only frame and the four values; tension, continuity and bias keep KF_Key's defaults.
KF_Key key(i32 frame, float a, float b = 0, float c = 0, float d = 0) {
    KF_Key k;
    k.frame = frame;
    k.value[0] = a, k.value[1] = b, k.value[2] = c, k.value[3] = d;
    return k;
}

TEST(KF_Spline, BuildFromKeysPassesThroughTheKeys) {
    float v = 0;
    KF_Spline t(&v, 1);
    t.addKey(key(5, 0));
    t.addKey(key(15, 10));
    t.addKey(key(35, -2));
    t.addKey(key(40, 3));
    ASSERT_TRUE(t.buildFromKeys());
    // Counts and indices start at 1, as these reads show. Keys at 5, 15, 35 and 40 give lengths 5
    // (hold), 10, 20 and 5.
    ASSERT_EQ(t.segmentLengths.count, 4u);  // a hold before frame 5, then three
    EXPECT_EQ(t.segmentLengths[1], 5u);
    EXPECT_EQ(t.segmentLengths[3], 20u);
    t.reset();
    // Frame 0 lies in the hold before the first key, and frame 99 clamps to the last key's value.
    for (auto [frame, value] : {std::pair{0, 0.0f}, {5, 0.0f}, {15, 10.0f}, {35, -2.0f}, {40, 3.0f}, {99, 3.0f}}) {
        t.evaluate(frame);
        EXPECT_NEAR(v, value, 1e-5) << "frame " << frame;
    }
}

// The slope per frame at the end of one segment and the start of the next.
std::pair<double, double> slopesAt(const KF_Spline& t, u32 seg) {
    // Values are 1-based with 4 per segment, so a points at c0 of segment seg and b at c0 of
    // segment seg + 1. The end slope is (c1 + 2c2 + 3c3) / length and the start slope is c1 /
    // length, both per frame.
    const float* a = &t.values[4 * (seg - 1) + 1];
    const float* b = &t.values[4 * seg + 1];
    return {(a[1] + 2.0 * a[2] + 3.0 * a[3]) / t.segmentLengths[seg], b[1] / double(t.segmentLengths[seg + 1])};
}

TEST(KF_Spline, KochanekBartelsTangents) {
    struct Case {
        float tension, continuity, bias;
        bool smooth;
    } cases[] = {{0, 0, 0, true}, {0.5f, 0, 0.7f, true}, {0, 0.8f, 0, false}};
    for (const Case& c : cases) {
        float v = 0;
        KF_Spline t(&v, 1);
        t.addKey(key(0, 0));
        KF_Key mid = key(10, 10);
        mid.tension = c.tension, mid.continuity = c.continuity, mid.bias = c.bias;
        t.addKey(mid);
        t.addKey(key(40, 0));
        ASSERT_TRUE(t.buildFromKeys());
        auto [in, out] = slopesAt(t, 1);
        if (c.smooth)
            EXPECT_NEAR(in, out, 1e-5) << "tension " << c.tension << " bias " << c.bias;
        else
            EXPECT_GT(std::fabs(in - out), 0.01);
    }
    // Tension 1 flattens the tangent at the key: the key is a turning point.
    float v = 0;
    KF_Spline t(&v, 1);
    t.addKey(key(0, 0));
    KF_Key top = key(10, 10);
    top.tension = 1;
    t.addKey(top);
    t.addKey(key(20, 20));
    ASSERT_TRUE(t.buildFromKeys());
    auto [in, out] = slopesAt(t, 1);
    EXPECT_NEAR(in, 0, 1e-6);
    EXPECT_NEAR(out, 0, 1e-6);
}

TEST(KF_Spline, LoopingKeysJoinSmoothlyAtTheWrap) {
    float v = 0;
    KF_Spline t(&v, 1);
    t.loop = 1;
    for (auto [f, x] : {std::pair{0, 0.0f}, {10, 5.0f}, {30, -5.0f}, {40, 0.0f}}) t.addKey(key(f, x));
    ASSERT_TRUE(t.buildFromKeys());
    const float* last = &t.values[4 * 2 + 1];
    const double endSlope = (last[1] + 2.0 * last[2] + 3.0 * last[3]) / t.segmentLengths[3];
    // values[2] is c1 of segment 1 with 1-based indices, and the keys at 0, 10, 30 and 40 give
    // segments of 10, 20 and 10 frames.
    const double startSlope = t.values[2] / double(t.segmentLengths[1]);
    EXPECT_NEAR(endSlope, startSlope, 1e-5);
    EXPECT_NE(startSlope, 0);
    t.reset();
    t.evaluate(40);  // wraps to frame 0
    EXPECT_NEAR(v, 0, 1e-6);
    // Frame 50 wraps to frame 10, where the second key's value 5 lies.
    t.evaluate(50);
    EXPECT_NEAR(v, 5, 1e-5);
}

TEST(KF_Spline, BuildWithoutKeysEmptiesTheTrack) {
    float v = 7;
    KF_Spline t(&v, 1);
    t.addKey(key(0, 1));
    t.addKey(key(10, 2));
    ASSERT_TRUE(t.buildFromKeys());
    // Clearing the keys and rebuilding still succeeds, but the result is an empty track.
    t.keys.clear();
    ASSERT_TRUE(t.buildFromKeys());
    EXPECT_EQ(t.segmentLengths.count, 0u);
    EXPECT_EQ(t.values.count, 0u);
}

TEST(KF_Spline, BuildRefusesKeysOutOfOrder) {
    float v = 0;
    KF_Spline t(&v, 1);
    t.addKey(key(10, 0));
    t.addKey(key(5, 1));
    EXPECT_FALSE(t.buildFromKeys());
    KF_Spline u(&v, 1);
    u.addKey(key(0, 0));
    // A gap of 70000 frames exceeds the 16-bit segment length, so the build refuses it.
    u.addKey(key(70000, 1));
    EXPECT_FALSE(u.buildFromKeys());
}

TEST(KF_SplineRot, BuildFromKeysTurnsByEachKeysAngle) {
    Affine34 r;
    KF_SplineRot t(&r);
    t.addKey(key(0, 0, 0, 0, 1));
    // The turn at frame 10 is pi/2 about z, which gives m[0][0] = 0 and m[1][0] = 1; the key at
    // frame 20 adds a second pi/2.
    t.addKey(key(10, kPi / 2, 0, 0, 2));  // axis is normalised by the builder
    t.addKey(key(20, kPi / 2, 0, 0, 1));
    ASSERT_TRUE(t.buildFromKeys());
    t.reset();
    t.evaluate(10);
    EXPECT_NEAR(r.m[0][0], 0, 1e-6);
    EXPECT_NEAR(r.m[1][0], 1, 1e-6);
    t.evaluate(20);
    EXPECT_NEAR(r.m[0][0], -1, 1e-6);
}

TEST(KF_Boolean, BuildFromKeysTogglesAtEachKey) {
    u32 hidden = 0;
    KF_Boolean t(&hidden);
    t.addKey(key(5, 0));
    t.addKey(key(8, 0));
    ASSERT_TRUE(t.buildFromKeys());
    t.reset();
    // Key values are ignored: the flag is 1 on frames 5..7 and 0 from frame 8 on.
    const std::pair<i32, u32> expected[] = {{0, 0}, {4, 0}, {5, 1}, {7, 1}, {8, 0}, {100, 0}};
    for (auto [frame, flag] : expected) {
        t.evaluate(frame);
        EXPECT_EQ(hidden, flag) << "frame " << frame;
    }
}

}  // namespace
}  // namespace vela
