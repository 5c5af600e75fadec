// Key queue, terminal reader and the VELA_KEYS schedule.
#include "platform/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <thread>

#include "platform/host.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"

namespace vela {

namespace {

using Clock = std::chrono::steady_clock;

// One process-wide state, made on first use by state(). The queue holds bytes as readKey returns
// them, with each extended key stored as two entries: 0, then its code.
struct KeyboardState {
    std::deque<u8> queue;
    std::vector<ScheduledKey> schedule;  // sorted by time, due ones removed
    // This flag keeps VELA_KEYS parsed at most once until resetKeyboard clears it.
    bool scheduleRead = false;
    bool started = false;
    Clock::time_point start;
    // Terminal set-up is tried once. When standard input is not a terminal, or its settings cannot
    // be changed, the terminal is never read.
    bool terminalChecked = false;
    // The last key read was the 0 of an extended key; its code comes next.
    bool extendedNext = false;
};

// The terminal's own settings, kept outside the state above so that a
// signal handler may put them back.
termios savedTerminal{};
// Atomic because restoreTerminalAtOnce runs from a signal handler; its exchange lets only one path
// restore the settings.
std::atomic<bool> terminalRaw{false};

KeyboardState& state() {
    static KeyboardState s;
    return s;
}

struct KeyName {
    const char* name;
    u32 code;
    bool extended;
};
// The VELA_KEYS names. The lookup lowercases the given name first, so "ESC" matches "esc". f11 has
// a code here, although in the window F11 toggles fullscreen.
constexpr KeyName kNames[] = {
    {"esc", 27, false},   {"enter", 13, false}, {"space", 32, false}, {"tab", 9, false},
    {"backspace", 8, false}, {"up", 72, true},  {"down", 80, true},   {"left", 75, true},
    {"right", 77, true},  {"home", 71, true},   {"end", 79, true},    {"pgup", 73, true},
    {"pgdn", 81, true},   {"ins", 82, true},    {"del", 83, true},    {"f1", 59, true},
    {"f2", 60, true},     {"f3", 61, true},     {"f4", 62, true},     {"f5", 63, true},
    {"f6", 64, true},     {"f7", 65, true},     {"f8", 66, true},     {"f9", 67, true},
    {"f10", 68, true},    {"f11", 133, true},   {"f12", 134, true},
};

// The flag is set before parsing, so the list is read once. An unset or empty variable means no
// scheduled keys; a malformed one goes to platformFailure with the parser's message.
void readSchedule() {
    KeyboardState& s = state();
    if (s.scheduleRead) return;
    s.scheduleRead = true;
    const char* text = std::getenv("VELA_KEYS");
    if (!text || !*text) return;
    std::string error;
    if (!parseKeySchedule(text, s.schedule, error)) platformFailure("VELA_KEYS: " + error);
}

// With ICANON off, bytes arrive without Enter; with ECHO off, they are not shown. VMIN = VTIME = 0
// makes read return 0 at once when nothing is waiting, so polling never blocks. ISIG is kept, so
// Ctrl+C is normally still a signal. restoreTerminal is registered only after raw mode took
// effect.
void setupTerminal() {
    KeyboardState& s = state();
    if (s.terminalChecked) return;
    s.terminalChecked = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios raw = savedTerminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    terminalRaw = true;
    std::atexit(restoreTerminal);
}

// Terminal escape sequences of the keys that have extended codes.
bool sequenceCode(const std::string& seq, u32& code) {
    // `seq` is what follows the Esc, starting with '[' or 'O'. Several sequences share a code
    // because terminals differ: "[H", "OH" and "[1~" are all 71.
    static const std::pair<const char*, u32> table[] = {
        {"[A", 72},   {"[B", 80},   {"[C", 77},   {"[D", 75},   {"[H", 71},   {"[F", 79},
        {"OH", 71},   {"OF", 79},   {"[1~", 71},  {"[4~", 79},  {"[2~", 82},  {"[3~", 83},
        {"[5~", 73},  {"[6~", 81},  {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},
        {"[15~", 63}, {"[17~", 64}, {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68},
        {"[23~", 133}, {"[24~", 134}};
    for (const auto& [text, value] : table)
        if (seq == text) {
            code = value;
            return true;
        }
    return false;
}

// Each call reads at most 64 bytes. A return of 0 (nothing waiting) or an error is ignored.
void pollTerminal() {
    setupTerminal();
    if (!terminalRaw) return;
    u8 buffer[64];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) feedTerminalBytes(buffer, static_cast<size_t>(n));
}

void pollSchedule() {
    readSchedule();
    KeyboardState& s = state();
    if (!s.started || s.schedule.empty()) return;
    const double now = std::chrono::duration<double>(Clock::now() - s.start).count();
    while (!s.schedule.empty() && s.schedule.front().seconds <= now) {
        pushKey(s.schedule.front().code, s.schedule.front().extended);
        s.schedule.erase(s.schedule.begin());
    }
}

}  // namespace

// A sequence is recognised only when its Esc and what follows arrive in one read; an Esc at the
// end of the buffer becomes the Esc key.
void feedTerminalBytes(const u8* buffer, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const u8 c = buffer[i];
        // Esc alone is the key; Esc with '[' or 'O' after it in the same read
        // is a key's escape sequence.
        if (c == 0x1B && i + 1 < n && (buffer[i + 1] == '[' || buffer[i + 1] == 'O')) {
            // Bytes are collected up to a final byte in 0x40–0x7E: "\x1b[15~" gives "[15~", which
            // is code 63, and "\x1bOP" gives "OP", which is 59. Unknown sequences are dropped
            // whole.
            std::string seq(1, static_cast<char>(buffer[++i]));
            while (i + 1 < n) {
                const u8 d = buffer[++i];
                seq += static_cast<char>(d);
                if (d >= 0x40 && d <= 0x7E) break;
            }
            u32 code;
            if (sequenceCode(seq, code)) pushKey(code, true);
            continue;
        }
        if (c == 3)
            requestStop(SIGINT);  // Ctrl+C, where the terminal does not make it a signal
        else if (c == '\n')
            pushKey(13);
        else if (c == 127)
            pushKey(8);
        else
            pushKey(c);
    }
}

// Items are split at every comma. Since the loop runs while at ≤ size, an empty text or a trailing
// comma yields an empty item, which fails. rfind lets '@' itself be a key: in "@@2" the key is
// "@". A mark at 0 rejects an empty key.
bool parseKeySchedule(const std::string& text, std::vector<ScheduledKey>& keys, std::string& error) {
    keys.clear();
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        at = end + 1;
        // A comma key: ",@1" would split; "#44" names it instead.
        const size_t mark = item.rfind('@');
        if (mark == std::string::npos || mark == 0) {
            error = "\"" + item + "\" is not KEY@SECONDS";
            return false;
        }
        const std::string key = item.substr(0, mark), when = item.substr(mark + 1);
        char* rest = nullptr;
        const double seconds = std::strtod(when.c_str(), &rest);
        // strtod must use the whole text, and !(seconds >= 0) rejects both negatives and NaN.
        if (when.empty() || *rest || !(seconds >= 0)) {
            error = "\"" + when + "\" is not a number of seconds";
            return false;
        }
        ScheduledKey k{seconds, 0, false};
        bool known = false;
        if (key.size() == 1) {
            k.code = static_cast<u8>(key[0]);
            known = true;
        } else if (key[0] == '#') {
            const long code = std::strtol(key.c_str() + 1, &rest, 10);
            // "#" alone is rejected by the size test; the code must be decimal and in 0–255.
            known = key.size() > 1 && !*rest && code >= 0 && code <= 255;
            k.code = static_cast<u32>(code);
        } else {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            for (const KeyName& n : kNames)
                if (lower == n.name) {
                    k.code = n.code;
                    k.extended = n.extended;
                    known = true;
                }
        }
        if (!known) {
            error = "unknown key \"" + key + "\"";
            return false;
        }
        keys.push_back(k);
    }
    // A stable sort keeps keys with equal times in the order they were written.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.seconds < b.seconds; });
    return true;
}

// An extended key queues its 0 first; the code is kept as one byte.
void pushKey(u32 code, bool extended) {
    KeyboardState& s = state();
    if (extended) s.queue.push_back(0);
    s.queue.push_back(static_cast<u8>(code));
}

// Only the first call starts the clock, so later mode changes do not restart the schedule. A bad
// VELA_KEYS is reported here at the latest.
void keyboardGraphicsStarted() {
    KeyboardState& s = state();
    if (s.started) return;
    readSchedule();
    s.started = true;
    s.start = Clock::now();
}

// The terminal's mode and saved settings are left alone. VELA_KEYS is read again on the next poll.
void resetKeyboard() {
    KeyboardState& s = state();
    s.queue.clear();
    s.schedule.clear();
    s.scheduleRead = false;
    s.started = false;
    s.extendedNext = false;
}

// The stop check runs before and after polling, so a second stop is acted on even while keys wait.
// A first stop becomes Esc only after the new input is queued.
bool keyWaiting() {
    endIfStoppedTwice();
    if (VirtualPC::exists())
        if (Host* host = VirtualPC::current().host()) host->pumpEvents();
    pollTerminal();
    pollSchedule();
    endIfStoppedTwice();  // Ctrl+C just read from the terminal may be the second
    KeyboardState& s = state();
    if (takeStopKey()) {
        // A stop request is Esc, ahead of every queued key but after the
        // code of an extended key whose 0 has been read.
        const bool afterCode = s.extendedNext && !s.queue.empty();
        s.queue.insert(s.queue.begin() + (afterCode ? 1 : 0), 27);
    }
    return !s.queue.empty();
}

// Waiting polls every 5 ms through keyWaiting, so stops, window events and the schedule are
// handled while it blocks. A 0 read right after a prefix 0 is taken as the code, not as a new
// prefix.
u32 readKey() {
    while (!keyWaiting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    KeyboardState& s = state();
    const u8 key = s.queue.front();
    s.queue.pop_front();
    s.extendedNext = key == 0 && !s.extendedNext;
    return key;
}

// The exchange makes the restore happen at most once across atexit, the stop path and the signal
// handler.
void restoreTerminal() {
    if (!terminalRaw.exchange(false)) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void restoreTerminalAtOnce() {
    // Only what a signal handler may do: one system call.
    if (terminalRaw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

}  // namespace vela
