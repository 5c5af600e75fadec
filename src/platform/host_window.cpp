// The window host (SDL2): shows the card's picture in a resizable, high-DPI
// aware window, in the largest 4:3 area the window holds, sharply scaled: by
// whole multiples when they fill that area, otherwise by a whole-multiple
// nearest prescale smoothed bilinearly to the final size; presented with vsync at each retrace. Alt+Enter and F11
// toggle fullscreen; closing the window counts as Esc; text mode closes it.
// Only SDL's video subsystem is started and stopped here (the sound kit owns
// the audio one).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "platform/host.h"
#include "platform/keyboard.h"

namespace vela {

namespace {

// A host whose window exists only while the card shows a graphics mode: the window, the renderer
// and both textures are made on demand and all released together by closeWindow. A failed open
// sets failed_, and no later mode change tries again.
class WindowHost : public HostBase {
public:
    // Line-pair blending is on only when VELA_FILTER is exactly "lines"; an unset or any other
    // value leaves it off.
    WindowHost() : HostBase(true) {
        const char* filter = std::getenv("VELA_FILTER");
        lineFilter_ = filter && std::strcmp(filter, "lines") == 0;
    }
    // The SDL objects go first, and the video subsystem is quit only if start brought it up.
    ~WindowHost() override {
        closeWindow();
        if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Must succeed before any window opens. The high-DPI hint lets the window's pixel size differ
    // from its logical size, which is why draw asks the renderer for its output size.
    bool start(std::string& error) {
        SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
        // Ctrl+C in the terminal stays an interrupt, not a closed window.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("SDL cannot start its video: ") + SDL_GetError();
            return false;
        }
        videoStarted_ = true;
        return true;
    }

    const char* name() const override { return "window"; }

    // The base class is told first. A change between two graphics modes keeps the open window,
    // because openWindow returns early when one exists.
    void modeChanged(VideoCard& card) override {
        HostBase::modeChanged(card);
        if (card.graphics())
            openWindow();
        else
            closeWindow();
    }

    // Without a window no events are read. Otherwise the queue is drained on each call, so key
    // presses, closes and fullscreen toggles are handled before the next picture.
    void pumpEvents() override {
        if (!window_) return;
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle(e);
    }

protected:
    // Pictures are wanted only while a window is open, so after a failed open nothing is rendered.
    bool wantsPictures() const override { return window_ != nullptr; }
    // Events are pumped before anything else, so input is still read when the frame is skipped.
    // With the line filter, a copy of the picture is blended and shown, and the card's own picture
    // is left as it was.
    void show(const Picture& picture, VideoCard&) override {
        pumpEvents();
        if (!renderer_ || picture.width == 0 || picture.height == 0) return;
        const Picture* shown = &picture;
        Picture blended;
        if (lineFilter_ && picture.pairedLines) {
            blended = picture;
            blendLinePairs(blended);
            shown = &blended;
        }
        // The streaming texture is remade only when the shown size changes. It is nearest-scaled,
        // so a whole-multiple copy stays sharp. If creation fails, the frame is dropped and
        // texture_ stays null, so the next frame tries again.
        if (!texture_ || textureW_ != shown->width || textureH_ != shown->height) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         static_cast<int>(shown->width), static_cast<int>(shown->height));
            if (!texture_) return;
            SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
            textureW_ = shown->width;
            textureH_ = shown->height;
        }
        // The pitch is width × 4 because ARGB8888 has 4 bytes a pixel: the pixels are read as
        // packed rows.
        SDL_UpdateTexture(texture_, nullptr, shown->pixels.data(), static_cast<int>(shown->width * 4));
        draw();
    }

private:
    // The window opens at a 4:3 960×720, centred. An accelerated vsync renderer is tried first,
    // then a software one.
    void openWindow() {
        if (window_ || failed_) return;
        window_ = SDL_CreateWindow("vela", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (window_) {
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
            if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        if (!window_ || !renderer_) {
            std::fprintf(stderr, "vela: cannot open the window (%s); the show goes on without one\n",
                         SDL_GetError());
            failed_ = true;
            closeWindow();
            return;
        }
        // The first clear and present show black until the first picture arrives.
        SDL_SetWindowMinimumSize(window_, 320, 240);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderPresent(renderer_);
    }

    // Textures are destroyed before the renderer that made them, and the renderer before its
    // window. Zeroed sizes force new textures after the next open. The flush runs only with video
    // started, because SDL's event calls need that subsystem.
    void closeWindow() {
        if (smooth_) SDL_DestroyTexture(smooth_);
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        smooth_ = texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        textureW_ = textureH_ = smoothW_ = smoothH_ = 0;
        if (videoStarted_) {
            // Events that arrived for the closed window are not keys any more.
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        }
    }

    // Rendering goes to the window itself, in output pixels, which can exceed the logical 960×720
    // on a high-DPI screen.
    void draw() {
        int outW = 0, outH = 0;
        SDL_GetRendererOutputSize(renderer_, &outW, &outH);
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        const int pw = static_cast<int>(textureW_), ph = static_cast<int>(textureH_);
        // The picture fills a 4:3 area: its pixels are sx × sy with
        // pw·sx : ph·sy = 4 : 3.
        const long ax = 4L * ph, ay = 3L * pw, g = std::gcd(ax, ay);
        // For a 320×200 picture: ax = 800, ay = 960, g = 160, so ux = 5 and uy = 6. Each pixel is
        // 5×6 units, giving a 1600×1200 unit picture. A 640×480 picture gives ux = uy = 1.
        const long ux = ax / g, uy = ay / g;
        // The largest 4:3 area the window holds; whole multiples only when
        // they fill it (a small exact picture in a big window is no help).
        SDL_Rect dest;
        // In a 1920×1080 output: dest.w = min(1920, 1440) = 1440 and dest.h = 1080.
        dest.w = std::min(outW, outH * 4 / 3);
        dest.h = dest.w * 3 / 4;
        // k is the number of whole unit pictures that fit. For 640×480 in 1920×1080: k = min(3, 2)
        // = 2, but 1280 < 1438, so the smooth path is taken. For 320×200 in 3200×2400: k = 2 and
        // the width is 3200, so the copy is direct.
        const long k = std::min(outW / (pw * ux), outH / (ph * uy));
        // The allowance of 2 pixels absorbs the rounding of the integer 4:3 division in dest.
        if (k >= 1 && pw * ux * k >= dest.w - 2) {
            dest.w = static_cast<int>(pw * ux * k);
            dest.h = static_cast<int>(ph * uy * k);
            dest.x = (outW - dest.w) / 2;
            dest.y = (outH - dest.h) / 2;
            SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
        } else {
            dest.x = (outW - dest.w) / 2;
            dest.y = (outH - dest.h) / 2;
            drawSmooth(dest);
        }
        // The present waits for the retrace when the renderer was made with PRESENTVSYNC; the
        // software fallback was made without that flag.
        SDL_RenderPresent(renderer_);
    }

    // Sharp bilinear: nearest to a whole multiple at least as large as the
    // destination, then one bilinear step down to it.
    void drawSmooth(const SDL_Rect& dest) {
        // The factors are the ceiling of dest over the picture, so the prescale is never smaller
        // than dest. For 320×200 into 1440×1080: fx = 1759/320 = 5 and fy = 1279/200 = 6, giving a
        // 1600×1200 prescale. The max keeps a factor of at least 1 when dest is empty.
        const int pw = static_cast<int>(textureW_), ph = static_cast<int>(textureH_);
        const int fx = std::max(1, (dest.w + pw - 1) / pw), fy = std::max(1, (dest.h + ph - 1) / ph);
        // Without render targets, the nearest-scaled texture is stretched directly to dest.
        if (!SDL_RenderTargetSupported(renderer_)) {
            SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
            return;
        }
        // The target texture is remade only when the factors change. It alone is linear, so the
        // prescale into it stays blocky and the final step down is bilinear.
        if (!smooth_ || smoothW_ != pw * fx || smoothH_ != ph * fy) {
            if (smooth_) SDL_DestroyTexture(smooth_);
            smooth_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, pw * fx,
                                        ph * fy);
            smoothW_ = pw * fx;
            smoothH_ = ph * fy;
            if (smooth_) SDL_SetTextureScaleMode(smooth_, SDL_ScaleModeLinear);
        }
        if (!smooth_) {
            SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
            return;
        }
        // The target must be reset to the window before the last copy; otherwise smooth_ would be
        // drawn into itself.
        SDL_SetRenderTarget(renderer_, smooth_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_RenderCopy(renderer_, smooth_, nullptr, &dest);
    }

    // Desktop fullscreen takes the desktop's size without a mode switch; the next draw fits the
    // picture to the new output size.
    void toggleFullscreen() {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    }

    // Printable characters come only from text input, because the key table has no letters. Text
    // longer than one byte, such as a non-ASCII character, is dropped.
    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) pushKey(27);
                break;
            case SDL_TEXTINPUT: {
                const unsigned char c = static_cast<unsigned char>(e.text.text[0]);
                if (c >= 32 && c < 127 && e.text.text[1] == 0) pushKey(c);
                break;
            }
            case SDL_KEYDOWN: key(e.key.keysym); break;
            default: break;
        }
    }

    // F11 and Alt with either Enter toggle fullscreen and queue nothing, so F11 never yields a key
    // from the window. Other keys are found in the table, and keys missing from it are ignored.
    void key(const SDL_Keysym& k) {
        const bool alt = (k.mod & KMOD_ALT) != 0;
        if (k.sym == SDLK_F11 || (alt && (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER))) {
            toggleFullscreen();
            return;
        }
        struct Map {
            SDL_Keycode sym;
            u32 code;
            bool extended;
        };
        static const Map table[] = {
            {SDLK_ESCAPE, 27, false}, {SDLK_RETURN, 13, false}, {SDLK_KP_ENTER, 13, false},
            {SDLK_BACKSPACE, 8, false}, {SDLK_TAB, 9, false},   {SDLK_UP, 72, true},
            {SDLK_DOWN, 80, true},    {SDLK_LEFT, 75, true},    {SDLK_RIGHT, 77, true},
            {SDLK_HOME, 71, true},    {SDLK_END, 79, true},     {SDLK_PAGEUP, 73, true},
            {SDLK_PAGEDOWN, 81, true}, {SDLK_INSERT, 82, true}, {SDLK_DELETE, 83, true},
            {SDLK_F1, 59, true},      {SDLK_F2, 60, true},      {SDLK_F3, 61, true},
            {SDLK_F4, 62, true},      {SDLK_F5, 63, true},      {SDLK_F6, 64, true},
            {SDLK_F7, 65, true},      {SDLK_F8, 66, true},      {SDLK_F9, 67, true},
            {SDLK_F10, 68, true},     {SDLK_F12, 134, true},
        };
        for (const Map& m : table)
            if (m.sym == k.sym) {
                pushKey(m.code, m.extended);
                return;
            }
    }

    // videoStarted_ guards the subsystem quit and the event flush; failed_ makes one failed open
    // permanent.
    bool videoStarted_ = false;
    bool failed_ = false;
    bool lineFilter_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Texture* smooth_ = nullptr;
    // textureW_ and textureH_ hold the streaming texture's size; smoothW_ and smoothH_ hold the
    // prescale target's.
    u32 textureW_ = 0, textureH_ = 0;
    int smoothW_ = 0, smoothH_ = 0;
};

}  // namespace

// When video cannot start, this returns null with `error` set; the host's destructor then leaves
// SDL alone.
std::unique_ptr<Host> makeWindowHost(std::string& error) {
    auto host = std::make_unique<WindowHost>();
    if (!host->start(error)) return nullptr;
    return host;
}

}  // namespace vela
