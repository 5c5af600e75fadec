// Y4M, WAV and the contact sheet.
#include "media.h"

#include <numeric>

#include "platform/host.h"
#include "platform/sound_kit.h"

namespace vela {

namespace {

// BT.601, studio range, from 8-bit R, G, B.
u8 lumaOf(u32 c) {
    // Unpacks 0xRRGGBB. The +128 rounds before the shift by 8, and the +16 lifts the result into
    // studio range. White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235. Black gives (128 >>
    // 8) + 16 = 16.
    const i32 r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return static_cast<u8>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
// The coefficients sum to zero (-38 - 74 + 112), so any grey comes out at (128 >> 8) + 128 = 128.
// The result stays i32 so that the caller decides how to narrow it.
i32 blueDiff(u32 c) {
    const i32 r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
}
// Grey again gives 128, because 112 - 94 - 18 = 0. Pure red gives ((112 * 255 + 128) >> 8) + 128 =
// 240.
i32 redDiff(u32 c) {
    const i32 r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

// Little-endian, low byte first, whatever the host's byte order.
void put16(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
// Low half first, so 0x12345678 is written as bytes 78 56 34 12, as RIFF needs.
void put32(std::vector<u8>& out, u32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Each row is a 5-bit mask. Bit 4 is the leftmost column, which is why drawText shifts by (4 -
// col).
struct Glyph {
    char c;
    u8 rows[7];
};
// drawText searches this table linearly. A character missing from it draws nothing but still takes
// its 6-pixel advance.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}}, {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'s', {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E}}, {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
};

// Each cell is 164 pixels wide and 136 high with the gap, so a sheet is always 4 + 4 * 164 = 660
// pixels wide.
constexpr u32 kThumbWidth = 160, kThumbHeight = 120, kLabelHeight = 12, kGap = 4, kColumns = 4;
constexpr u32 kSheetBackground = 0x202020, kSheetText = 0xE0E0E0;

}  // namespace

// ------------------------------------------------------------------ Y4M

bool Y4mWriter::open(const std::string& path, u32 width, u32 height, u32 rateMilli, bool full444) {
    // Closing first releases any earlier file, so a writer can be reopened. That close's result is
    // dropped.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    width_ = width;
    height_ = height;
    full444_ = full444;
    failed_ = false;
    frames_ = 0;
    // Reduces the rate fraction. 59940 has gcd 20 with 1000, giving F2997:50, and 60000 gives
    // F60:1.
    const u32 rateDiv = std::gcd(rateMilli, 1000u);
    // Pixels of a 4:3 picture: (4 h) : (3 w).
    const u32 aspectDiv = std::gcd(4 * height, 3 * width);
    // The aspect fraction is reduced the same way. For 320 x 200, 800 and 960 have gcd 160, giving
    // A5:6. The chroma tag tells readers which plane layout follows each FRAME.
    std::fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u Ip A%u:%u %s\n", width, height, rateMilli / rateDiv, 1000 / rateDiv,
                 4 * height / aspectDiv, 3 * width / aspectDiv, full444 ? "C444" : "C420jpeg");
    return !std::ferror(file_);
}

bool Y4mWriter::write(const Picture& picture) {
    // Once a write has failed, every later frame is refused, so no frame follows a partial one.
    if (!file_ || failed_) return false;
    if (picture.width != width_ || picture.height != height_) return false;
    const u32 w = width_, h = height_;
    // Chroma sizes round up, so an odd width of 321 gives 161 chroma columns.
    const u32 cw = full444_ ? w : (w + 1) / 2, ch = full444_ ? h : (h + 1) / 2;
    // The Y, U and V planes sit back to back in one reused buffer, which is the byte order of one
    // Y4M frame. u64 keeps w * h from overflowing 32 bits.
    planes_.assign(u64{w} * h + 2 * u64{cw} * ch, 0);
    u8* y = planes_.data();
    u8* u = y + u64{w} * h;
    u8* v = u + u64{cw} * ch;
    // Every pixel's three components once; the chroma then averaged.
    fullU_.resize(u64{w} * h);
    // Full-resolution chroma is stored as i16 and summed in i32, so four values add without
    // wrapping before they are averaged.
    fullV_.resize(u64{w} * h);
    const u32* rgb = picture.pixels.data();
    // Relies on picture.pixels holding w * h row-major pixels, which the size check above pairs
    // with.
    for (u64 i = 0; i < u64{w} * h; ++i) {
        y[i] = lumaOf(rgb[i]);
        fullU_[i] = static_cast<i16>(blueDiff(rgb[i]));
        fullV_[i] = static_cast<i16>(redDiff(rgb[i]));
    }
    for (u32 row = 0; row < ch; ++row)
        for (u32 x = 0; x < cw; ++x) {
            // In 4:4:4, cw == w and ch == h, so the chroma index and the pixel index name the same
            // pixel.
            if (full444_) {
                u[u64{row} * cw + x] = static_cast<u8>(fullU_[u64{row} * w + x]);
                v[u64{row} * cw + x] = static_cast<u8>(fullV_[u64{row} * w + x]);
                continue;
            }
            // Indices are clamped to the last column and row, so an odd edge averages a pixel with
            // itself. With w = 5 and x = 2, x0 and x1 are both 4.
            const u32 x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1);
            const u64 r0 = u64{2 * row} * w, r1 = u64{std::min(2 * row + 1, h - 1)} * w;
            const i32 su = fullU_[r0 + x0] + fullU_[r0 + x1] + fullU_[r1 + x0] + fullU_[r1 + x1];
            const i32 sv = fullV_[r0 + x0] + fullV_[r0 + x1] + fullV_[r1 + x0] + fullV_[r1 + x1];
            // The +2 rounds the mean of four, so a sum of 481 gives 483 / 4 = 120.
            u[u64{row} * cw + x] = static_cast<u8>((su + 2) / 4);
            v[u64{row} * cw + x] = static_cast<u8>((sv + 2) / 4);
        }
    // Each frame is the marker line followed by its three planes, with no per-frame parameters.
    std::fputs("FRAME\n", file_);
    if (std::fwrite(planes_.data(), 1, planes_.size(), file_) != planes_.size()) failed_ = true;
    ++frames_;
    return !failed_;
}

bool Y4mWriter::close() {
    // Closing a writer that is not open just reports whether the last file failed.
    if (!file_) return !failed_;
    // fclose flushes buffered output, so a late write error also makes close return false.
    const bool ok = std::fclose(file_) == 0 && !failed_;
    file_ = nullptr;
    return ok;
}

// ------------------------------------------------------------------ WAV

bool WavWriter::open(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    failed_ = false;
    frames_ = 0;
    // A 44-byte placeholder that keeps the sample data at the offset the final header expects.
    std::vector<u8> header(44, 0);  // written again with the sizes on close
    return std::fwrite(header.data(), 1, header.size(), file_) == header.size();
}

// `samples` holds 2 * frames interleaved left/right values. frames_ counts stereo frames of 4
// bytes each.
void WavWriter::write(const i16* samples, u32 frames) {
    if (!file_ || failed_) return;
    bytes_.clear();
    for (u32 i = 0; i < 2 * frames; ++i) put16(bytes_, static_cast<u16>(samples[i]));
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) failed_ = true;
    frames_ += frames;
}

void WavWriter::padTo(u64 frames) {
    // Zeroed once and shared, so silence goes out in chunks of at most 1024 frames. Going from
    // 1500 to 4000 frames writes 1024, 1024 and 452.
    static const i16 silence[2 * 1024] = {};
    while (frames_ < frames && file_ && !failed_)
        write(silence, static_cast<u32>(std::min<u64>(frames - frames_, 1024)));
}

bool WavWriter::close() {
    if (!file_) return !failed_;
    // 2 channels times 2 bytes per sample.
    const u64 data = frames_ * 4;
    std::vector<u8> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    // RIFF sizes are 32-bit, so both the RIFF size and the data size are clamped to 0xFFFFFFFF. 36
    // is the header's length after this field, not counting the data.
    put32(h, static_cast<u32>(std::min<u64>(36 + data, 0xFFFFFFFFu)));
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // fmt chunk: 16 bytes, format 1, 2 channels, rate, byte rate (rate * 4), block align 4, 16
    // bits per sample.
    put32(h, 16);
    put16(h, 1);  // PCM
    put16(h, 2);
    put32(h, kSoundRate);
    put32(h, kSoundRate * 4);
    put16(h, 4);
    put16(h, 16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, static_cast<u32>(std::min<u64>(data, 0xFFFFFFFFu)));
    // The header is rewritten only when nothing has failed. After a failure the zero placeholder
    // stays, and fclose still runs.
    bool ok = !failed_ && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

// ---------------------------------------------------------- contact sheet

void drawText(Picture& picture, u32 x, u32 y, const std::string& text, u32 colour) {
    // Each character advances 6 pixels, 5 for the glyph and 1 for the gap. Pixels outside the
    // picture are skipped rather than written.
    for (char c : text) {
        for (const Glyph& g : kFont) {
            if (g.c != c) continue;
            for (u32 row = 0; row < 7; ++row)
                for (u32 col = 0; col < 5; ++col) {
                    const u32 px = x + col, py = y + row;
                    // A row of 0x11 (10001) lights columns 0 and 4.
                    if ((g.rows[row] >> (4 - col)) & 1 && px < picture.width && py < picture.height)
                        picture.pixels[u64{py} * picture.width + px] = colour;
                }
        }
        x += 6;
    }
}

void ContactSheet::add(const Picture& picture, const std::string& label) {
    // Empty pictures are neither drawn nor counted.
    if (picture.width == 0 || picture.height == 0) return;
    // The count gives the grid cell. The fifth thumbnail (count_ = 4) goes to column 0, row 1.
    const u32 column = count_ % kColumns, row = count_ / kColumns;
    const u32 cellW = kThumbWidth + kGap, cellH = kThumbHeight + kLabelHeight + kGap;
    // The height needed to hold this row. Row 1 needs 4 + 2 * 136 = 276.
    const u32 width = kGap + kColumns * cellW, height = kGap + (row + 1) * cellH;
    // The first add fixes the width. After that, rows are only ever appended.
    if (sheet_.width == 0) {
        sheet_.width = width;
        sheet_.pixels.clear();
    }
    if (height > sheet_.height) {
        // With the width fixed, resizing appends whole rows at the end, filled with background,
        // and leaves earlier thumbnails in place.
        sheet_.pixels.resize(u64{width} * height, kSheetBackground);
        sheet_.height = height;
    }
    // Each thumbnail pixel is the average of the picture's block under it.
    const u32 bx = std::max<u32>(1, picture.width / kThumbWidth), by = std::max<u32>(1, picture.height / kThumbHeight);
    const u32 x0 = kGap + column * cellW, y0 = kGap + row * cellH;
    for (u32 ty = 0; ty < kThumbHeight; ++ty)
        for (u32 tx = 0; tx < kThumbWidth; ++tx) {
            u32 sum[3] = {0, 0, 0}, n = 0;
            for (u32 dy = 0; dy < by; ++dy)
                for (u32 dx = 0; dx < bx; ++dx) {
                    // The block starts at the scaled position, so for a 640-wide picture tx = 10
                    // starts at x = 40. Offsets that fall past the edge are skipped.
                    const u32 px = tx * picture.width / kThumbWidth + dx, py = ty * picture.height / kThumbHeight + dy;
                    if (px >= picture.width || py >= picture.height) continue;
                    const u32 c = picture.at(px, py);
                    sum[0] += (c >> 16) & 0xFF;
                    sum[1] += (c >> 8) & 0xFF;
                    sum[2] += c & 0xFF;
                    ++n;
                }
            if (n == 0) continue;
            // Each channel is the rounded mean, packed back as 0xRRGGBB.
            const u32 c = ((sum[0] + n / 2) / n << 16) | ((sum[1] + n / 2) / n << 8) | ((sum[2] + n / 2) / n);
            sheet_.pixels[u64{y0 + ty} * sheet_.width + x0 + tx] = c;
        }
    // The label sits 3 pixels below the thumbnail and 1 pixel in from its left edge.
    drawText(sheet_, x0 + 1, y0 + kThumbHeight + 3, label, kSheetText);
    ++count_;
}

bool ContactSheet::save(const std::string& path) const { return writePicturePng(path, sheet_); }

}  // namespace vela
