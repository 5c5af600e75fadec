// Keyframe tracks: loading, saving, the cursor, the three interpolations and
// the key-based builders.
#include "engine3d/track.h"

#include <cmath>

namespace vela {

namespace {
// This is the largest value a 16-bit file field holds. Counts and lengths above it cannot be
// saved.
constexpr u32 kMax16 = 0xFFFF;
}

// ---------------------------------------------------------------- KF_Track

void KF_Track::load(SceneReader& in) {
    loop = 0;
    loop = in.u8v();
    // Each stored length takes 2 bytes, so the count is bounded by left() / 2. For example, a
    // count of 500 with 40 bytes left becomes 20. The loop stops at the first short read, and
    // resize(got) drops the unread slots.
    u64 s = in.u16v();
    if (s > in.left() / 2) s = in.left() / 2;
    segmentLengths.resize(static_cast<u32>(s));
    u32 got = 0;
    for (; got < s; ++got) {
        const u16 len = in.u16v();
        if (in.exhausted) break;
        segmentLengths[got + 1] = len;
    }
    segmentLengths.resize(got);
    // A cursor beyond the segments that now exist would read past them.
    if (segment > segmentLengths.count) segment = 0;
}

// save writes every count and length as u16, so the two array counts and each length are checked.
bool KF_Track::fitsFile() const {
    if (segmentLengths.count > kMax16 || values.count > kMax16) return false;
    for (u32 i = 1; i <= segmentLengths.count; ++i)
        if (segmentLengths[i] > kMax16) return false;
    return true;
}

bool KF_Track::saveLengths(SceneWriter& out) const {
    // The check comes first, so a track that does not fit writes nothing at all.
    if (!fitsFile()) return false;
    out.u8v(loop);
    out.u16v(static_cast<u16>(segmentLengths.count));
    for (u32 i = 1; i <= segmentLengths.count; ++i) out.u16v(static_cast<u16>(segmentLengths[i]));
    return true;
}

bool KF_Track::save(SceneWriter& out) const { return saveLengths(out); }

void KF_Track::reset() {
    u64 sum = 0;
    for (u32 i = 1; i <= segmentLengths.count; ++i) sum += segmentLengths[i];
    // The sum is taken in u64 and clamped to the u32 maximum rather than wrapping.
    totalLength = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(sum);
    // A lastFrame of -1 never equals a total of 0 or more, so the first evaluation after a reset
    // always writes the target.
    lastFrame = -1;
    segmentStart = 0;
    // With no segments the cursor is 0, and evaluate then does nothing.
    if (segmentLengths.count == 0) {
        segment = 0;
        segmentLength = 0;
    } else {
        segment = 1;
        segmentLength = segmentLengths[1];
    }
}

// Segment 0 means there is nothing to evaluate, and negative frames are ignored.
void KF_Track::evaluate(i32 frame) {
    if (segment == 0 || frame < 0) return;
    // The cursor may have been left behind by a reload: keep it in range.
    if (segment > segmentLengths.count) return;
    i64 t = frame;
    const i64 total = totalLength;
    // When looping, the frame wraps: total 100 and frame 250 give t = 50. Otherwise the frame is
    // clamped to the end, and a repeat past the end is skipped.
    if (loop != 0 && total > 0) {
        t %= total;
    } else if (t > total) {
        if (lastFrame == total) return;  // the end value is already written
        t = total;
    }
    i64 start = segmentStart;
    // The cursor walks backward, subtracting lengths, when t lies before the current segment.
    while (t < start && segment > 1) {
        --segment;
        start -= segmentLengths[segment];
    }
    // The forward walk moves on only while t is strictly past the segment end. With lengths {10,
    // 20}, t = 10 stays in segment 1 with u = 1, and t = 11 enters segment 2 with start 10 and u =
    // 1/20.
    while (segment < segmentLengths.count && t > start + segmentLengths[segment]) {
        start += segmentLengths[segment];
        ++segment;
    }
    segmentStart = static_cast<u32>(start);
    segmentLength = segmentLengths[segment];
    lastFrame = static_cast<i32>(t);
    // A zero-length segment is evaluated at its end value, u = 1.
    const float u = segmentLength == 0 ? 1.0f
                                       : static_cast<float>(t - start) / static_cast<float>(segmentLength);
    interpolate(u);
}

// n keys give n-1 gaps plus an optional leading hold. Frames {10, 30, 35} give a hold and the
// lengths {10, 20, 5}. All checks run before segmentLengths is touched.
bool KF_Track::keySegments(bool& leadingHold) {
    const u32 n = keys.count;
    leadingHold = false;
    if (n == 0) {
        segmentLengths.clear();
        return true;
    }
    if (key(1).frame < 0 || static_cast<u32>(key(1).frame) > kMax16) return false;
    for (u32 i = 2; i <= n; ++i) {
        const i64 gap = i64{key(i).frame} - key(i - 1).frame;
        if (gap < 0 || gap > kMax16) return false;
    }
    leadingHold = key(1).frame > 0;
    segmentLengths.clear();
    if (leadingHold) segmentLengths.append(static_cast<u32>(key(1).frame));
    for (u32 i = 2; i <= n; ++i) segmentLengths.append(static_cast<u32>(key(i).frame - key(i - 1).frame));
    return true;
}

// ---------------------------------------------------------------- KF_Spline

void KF_Spline::load(SceneReader& in) {
    KF_Track::load(in);
    // Each value is a 4-byte float, so the count is bounded by left() / 4. A short read ends the
    // loop, and the array is trimmed to what was read.
    u64 m = in.u16v();
    if (m > in.left() / 4) m = in.left() / 4;
    values.resize(static_cast<u32>(m));
    u32 got = 0;
    for (; got < m; ++got) {
        const float v = in.f32();
        if (in.exhausted) break;
        values[got + 1] = v;
    }
    values.resize(got);
    // Keep only the segments whose coefficients are all there.
    const u32 covered = coveredSegments();
    if (segmentLengths.count > covered) segmentLengths.resize(covered);
    if (segment > segmentLengths.count) segment = 0;
}

u32 KF_Spline::coveredSegments() const {
    const u32 per = valuesPerSegment();
    // Zero components give zero covered segments, which also avoids dividing by zero.
    return per == 0 ? 0 : values.count / per;
}

bool KF_Spline::save(SceneWriter& out) const {
    if (!saveLengths(out)) return false;
    // fitsFile, checked inside saveLengths, has already bounded values.count to 65535, so this
    // cast does not truncate.
    out.u16v(static_cast<u16>(values.count));
    for (u32 i = 1; i <= values.count; ++i) out.f32(values[i]);
    return true;
}

void KF_Spline::interpolate(float u) {
    // Each segment holds four coefficients for each component in turn, and the offset is computed
    // in u64 so it cannot wrap. With segment 2 and 3 components, base is 24 and component 1 starts
    // at values[29].
    const u64 base = u64{4} * components * (segment - 1);
    if (base + u64{4} * components > values.count || target == nullptr) return;
    const long double x = u;
    for (u32 k = 0; k < components; ++k) {
        const float* c = &values[static_cast<u32>(base + 4 * k + 1)];
        // Horner's form of c0 + c1*u + c2*u^2 + c3*u^3, computed in long double.
        const long double v = ((c[3] * x + c[2]) * x + c[1]) * x + c[0];
        target[k] = static_cast<float>(v);
    }
}

bool KF_Spline::buildFromKeys() {
    bool hold = false;
    // A KF_Key holds four values, so 1 to 4 components are accepted. On failure the method returns
    // before values is cleared.
    if (components == 0 || components > 4 || !keySegments(hold)) return false;
    const u32 n = keys.count;
    values.clear();
    if (n == 0) return true;
    const u32 c = components;
    // A constant segment stores the key's value with zero higher coefficients, so it holds that
    // value for its whole length.
    auto appendConstant = [&](const KF_Key& k) {
        for (u32 j = 0; j < c; ++j) {
            values.append(k.value[j]);
            values.append(0.0f);
            values.append(0.0f);
            values.append(0.0f);
        }
    };
    if (hold) appendConstant(key(1));
    // A single key after frame 0 is held by the leading segment, and evaluation clamps there. At
    // frame 0 it gets a zero-length segment.
    if (n == 1) {
        if (!hold) {
            segmentLengths.append(0);  // one still segment holding the key
            appendConstant(key(1));
        }
        return true;
    }
    // Kochanek-Bartels: incoming (ts) and outgoing (td) tangent per key and
    // component, scaled to the lengths of the neighbouring segments.
    const bool wrap = loop != 0 && n >= 3;
    const u32 cells = n * 4;
    FloatArray ts(cells), td(cells);
    auto P = [&](u32 i, u32 j) -> double { return key(i).value[j]; };
    auto F = [&](u32 i) -> double { return key(i).frame; };
    for (u32 i = 1; i <= n; ++i) {
        u32 prev = i - 1, next = i + 1;
        if (wrap && i == 1) prev = n - 1;
        if (wrap && i == n) next = 2;
        // Without wrapping, keys 1 and n have only one neighbour and are handled after this loop.
        if (prev == 0 || next > n) continue;  // open ends are done below
        const KF_Key& k = key(i);
        const double t = k.tension, co = k.continuity, b = k.bias;
        // The tangents are weighted by the lengths of the neighbouring segments. nPrev 10 and
        // nNext 30 give adjOut 1.5 and adjIn 0.5. With wrapping, key 1 borrows the last segment
        // and key n borrows the first.
        double nPrev = (i == 1) ? F(n) - F(n - 1) : F(i) - F(prev);
        double nNext = (i == n) ? F(2) - F(1) : F(next) - F(i);
        const double sum = nPrev + nNext;
        const double adjOut = sum > 0 ? 2 * nNext / sum : 1.0;
        const double adjIn = sum > 0 ? 2 * nPrev / sum : 1.0;
        for (u32 j = 0; j < c; ++j) {
            // With wrapping, the first and last keys stand for one point.
            const double here = P(i, j);
            const double g1 = (i == 1 ? P(n, j) : here) - P(prev, j);
            const double g2 = P(next, j) - (i == n ? P(1, j) : here);
            // out becomes td, the tangent leaving key i, which starts segment i. in becomes ts,
            // the tangent arriving at key i, which ends segment i-1.
            const double out = (1 - t) * ((1 + co) * (1 + b) / 2 * g1 + (1 - co) * (1 - b) / 2 * g2);
            const double in = (1 - t) * ((1 - co) * (1 + b) / 2 * g1 + (1 + co) * (1 - b) / 2 * g2);
            // There are four cells per key, one per possible component, and the index is 1-based.
            td[(i - 1) * 4 + j + 1] = static_cast<float>(out * adjOut);
            ts[(i - 1) * 4 + j + 1] = static_cast<float>(in * adjIn);
        }
    }
    if (!wrap) {
        for (u32 j = 0; j < c; ++j) {
            const double t0 = key(1).tension, tn = key(n).tension;
            const double first = P(2, j) - P(1, j), last = P(n, j) - P(n - 1, j);
            // With only two keys, both end tangents are the chord scaled by (1 - tension).
            if (n == 2) {
                td[j + 1] = static_cast<float>((1 - t0) * first);
                ts[(n - 1) * 4 + j + 1] = static_cast<float>((1 - tn) * last);
            } else {
                // Open ends: no curvature at the end keys.
                td[j + 1] = static_cast<float>((1 - t0) * (3 * first - ts[4 + j + 1]) / 2);
                // Setting the second derivative of the end segment to zero at the end key gives
                // the tangent (3 * chord - other tangent) / 2.
                ts[(n - 1) * 4 + j + 1] =
                    static_cast<float>((1 - tn) * (3 * last - td[(n - 2) * 4 + j + 1]) / 2);
            }
        }
    }
    // Hermite data are converted to power-basis coefficients, which sum to p1 at u = 1. For p0 =
    // 0, p1 = 1 and both tangents 1, the coefficients are 0, 1, 0, 0, a straight line.
    for (u32 i = 1; i < n; ++i) {
        for (u32 j = 0; j < c; ++j) {
            const double p0 = P(i, j), p1 = P(i + 1, j);
            const double m0 = td[(i - 1) * 4 + j + 1], m1 = ts[i * 4 + j + 1];
            values.append(static_cast<float>(p0));
            values.append(static_cast<float>(m0));
            values.append(static_cast<float>(3 * p1 - 3 * p0 - 2 * m0 - m1));
            values.append(static_cast<float>(2 * p0 - 2 * p1 + m0 + m1));
        }
    }
    return true;
}

// ------------------------------------------------------------- KF_SplineRot

void axisRotation(Affine34& out, float x, float y, float z, float angle) {
    // This is the rotation of the given angle about the axis (x, y, z). An angle of 0 gives co = 1
    // and si = t = 0, so the result is the identity. The translation column is not written.
    const float co = std::cos(angle), si = std::sin(angle), t = 1.0f - co;
    out.m[0][0] = co + t * x * x;
    out.m[0][1] = t * x * y - si * z;
    out.m[0][2] = t * x * z + si * y;
    out.m[1][0] = t * x * y + si * z;
    out.m[1][1] = co + t * y * y;
    out.m[1][2] = t * y * z - si * x;
    out.m[2][0] = t * x * z - si * y;
    out.m[2][1] = t * y * z + si * x;
    out.m[2][2] = co + t * z * z;
}

namespace {
// out (3x3 part) := r * a; the translation column of out is left alone.
void rotate3(Affine34& out, const Affine34& r, const Affine34& a) {
    // The product is built in p first, so out may be the same object as r or a.
    float p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = r.m[i][0] * a.m[0][j] + r.m[i][1] * a.m[1][j] + r.m[i][2] * a.m[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.m[i][j] = p[i][j];
}
}  // namespace

void KF_SplineRot::interpolate(float u) {
    // There are four values per segment: the angle, then the axis.
    if (u64{4} * segment > values.count || rotationTarget == nullptr) return;
    // accumulated holds the full rotations of all segments before accumulatedSegment. Going
    // backward restarts from identity at segment 1 and replays forward.
    if (segment < accumulatedSegment) {
        accumulatedSegment = 1;
        identity(accumulated);
    }
    Affine34 r;
    // rotationTarget serves as scratch while each completed segment's whole rotation is multiplied
    // on from the left.
    while (accumulatedSegment < segment) {
        const float* v = &values[4 * (accumulatedSegment - 1) + 1];
        axisRotation(r, v[1], v[2], v[3], v[0]);
        rotate3(*rotationTarget, r, accumulated);
        accumulated = *rotationTarget;
        ++accumulatedSegment;
    }
    const float* v = &values[4 * (segment - 1) + 1];
    // Only the fraction u of the current segment's angle is applied on top of the accumulated
    // rotation.
    axisRotation(r, v[1], v[2], v[3], v[0] * u);
    rotate3(*rotationTarget, r, accumulated);
}

bool KF_SplineRot::buildFromKeys() {
    bool hold = false;
    if (!keySegments(hold)) return false;
    const u32 n = keys.count;
    values.clear();
    if (n == 0) return true;
    auto appendRotation = [&](const KF_Key& k) {
        // The axis is normalised in double. A zero or non-finite length becomes a rotation of
        // angle 0 about z.
        double x = k.value[1], y = k.value[2], z = k.value[3];
        const double len = std::sqrt(x * x + y * y + z * z);
        float angle = k.value[0];
        if (len > 0 && std::isfinite(len)) {
            x /= len;
            y /= len;
            z /= len;
        } else {
            x = 0, y = 0, z = 1, angle = 0;
        }
        values.append(angle);
        values.append(static_cast<float>(x));
        values.append(static_cast<float>(y));
        values.append(static_cast<float>(z));
    };
    KF_Key still;
    still.value[3] = 1.0f;
    // The first key's rotation is the orientation at frame 0: a segment of
    // length 0 applies it whole before anything else.
    ULArray lengths;
    // The lengths from keySegments are copied aside and then consumed in order, one per rotation
    // segment. Keys at 0 (angle 0.5), 20 and 50 give the lengths {0, 20, 30} with the rotations of
    // key 1, key 2 and key 3.
    for (u32 i = 1; i <= segmentLengths.count; ++i) lengths.append(segmentLengths[i]);
    segmentLengths.clear();
    if (key(1).value[0] != 0.0f) {
        segmentLengths.append(0);
        appendRotation(key(1));
    }
    u32 next = 1;
    if (hold) {
        segmentLengths.append(lengths[next++]);
        appendRotation(still);
    }
    for (u32 i = 2; i <= n; ++i) {
        segmentLengths.append(lengths[next++]);
        appendRotation(key(i));
    }
    // If no segment was made, one still zero-length segment is added, so segment 1 exists and
    // evaluation runs.
    if (segmentLengths.count == 0) {
        segmentLengths.append(0);
        appendRotation(still);
    }
    return true;
}

// --------------------------------------------------------------- KF_Boolean

void KF_Boolean::interpolate(float) {
    if (target == nullptr) return;
    // The flag is odd at the exact end of a segment and its opposite inside it. Segment 1 reads 0
    // until its last frame, then 1, so the flag flips at each key frame. Only the low byte is
    // replaced.
    const u32 odd = segment % 2;
    const u32 flag = (i64{lastFrame} == i64{segmentStart} + segmentLength) ? odd : 1 - odd;
    *target = (*target & ~0xFFu) | flag;
}

bool KF_Boolean::buildFromKeys() {
    const u32 n = keys.count;
    if (n == 0) {
        segmentLengths.clear();
        return true;
    }
    if (key(1).frame < 0 || key(1).frame > static_cast<i32>(kMax16)) return false;
    for (u32 i = 2; i <= n; ++i) {
        const i64 gap = i64{key(i).frame} - key(i - 1).frame;
        if (gap < 0 || gap > kMax16) return false;
    }
    // Every key toggles the flag: segment i ends at key i.
    segmentLengths.clear();
    // Unlike keySegments, the first segment is added even when its length is 0, so segment i
    // always ends at key i. Frames {0, 10} give 1 at frame 0, 1 at frame 5 and 0 at frame 10.
    segmentLengths.append(static_cast<u32>(key(1).frame));
    for (u32 i = 2; i <= n; ++i) segmentLengths.append(static_cast<u32>(key(i).frame - key(i - 1).frame));
    return true;
}

}  // namespace vela
