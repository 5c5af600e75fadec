// Compiler of the music text format to an XmModule.
//
// The format, line by line ('#' at the start of a word starts a comment; a
// line that begins with white space continues the statement above it):
//
//   song NAME            module name (up to 20 characters)
//   channels N           even, 2..32
//   speed N              ticks per row, 1..31
//   bpm N                32..255
//   rows N               default rows of a pattern (64)
//   restart NAME|N       where the song loops to: an order index, or the first
//                        order that plays pattern NAME
//
//   instrument NAME KIND key=value ...
//       Instruments are numbered 1, 2, ... in the order they are defined.
//       KIND and its synthesis keys are those of synth.h (kick, snare, clap,
//       hat, crash, noise, bass, pad, lead, pluck, bell). Keys of the
//       instrument itself:
//         volume=0..64  pan=0..255  fadeout=0..4095
//         vibrato=TYPE,SWEEP,DEPTH,RATE       automatic vibrato
//         env=TICK:VALUE,TICK:VALUE,...       volume envelope (values 0..64)
//         envsustain=POINT  envloop=FIRST,LAST  sustain point and loop of it
//         panenv=TICK:VALUE,...               panning envelope (32 = centre)
//
//   track NAME [step=N] [inst=INSTRUMENT]
//       CELL CELL ... | CELL ...
//       One channel's notes. Every cell lasts `step` rows (default 1); '|' is
//       ignored and only helps the eye. A cell is
//         .          nothing
//         .N         N empty rows, whatever the step
//         off        key off
//         C-4 F#3    a note (C-0 .. B-7), played with the track's instrument
//       followed by any of
//         :INSTRUMENT   another instrument for this note
//         @VOLUME       loudness 0..64 (decimal), relative to the instrument's
//                       volume (64 = the instrument's volume); a cell with no
//                       instrument is relative to the channel's last one in
//                       the pattern
//         !EPP          effect E (0-9, A-Z) with parameter PP (two hex digits)
//         *EPP          the same effect, held: repeated on every row up to
//                       the track's next cell that holds anything (a note,
//                       key off, volume or effect; `.!000` only ends the
//                       hold) - vibrato, slides and arpeggios in XM act only
//                       on the rows that carry them
//         ~N            glide into this note (see ~N of a pattern item)
//       e.g. C-4:bell@40  .!F04  off@0  .@20  E-5*404 . . .  F-5~2
//       A note with tone portamento (3xx, 5xy) keeps the channel's sounding
//       instrument: it is written without an instrument number, so the
//       envelope carries on and only the pitch moves.
//
//   pattern NAME [rows=N] [from=PATTERN]
//       CHANNEL = ITEM ITEM ...
//       Channels count from 1. Items are played one after the other and the
//       whole list repeats until the pattern is full (and is cut at its end);
//       a single track longer than the pattern is refused.
//       An item is a track name with optional suffixes
//         +N or -N       transpose notes by N semitones
//         :INSTRUMENT    play every note with this instrument
//         @VOLUME        scale volumes by VOLUME/64 (notes without a volume
//                        get VOLUME)
//         ~N             legato: every note glides from the note sounding
//                        before it (tone portamento fast enough to arrive
//                        within N rows, worked out from the order list); a
//                        note equal to the one sounding is simply held, and
//                        one that never has a note before it is struck. A
//                        glide ends with its pattern.
//         >PAN           place the item's struck notes at PAN (0..255,
//                        written as effect 8xx where the cell has none and
//                        the instrument does not sit there already)
//       or '.N' for N empty rows ('.' alone: empty to the end). from=PATTERN
//       starts from that pattern's channel lists.
//
//   order ITEM ...       appends patterns to the song; NAME*N repeats one.
//
// Names of instruments, tracks and patterns are letters, digits and '_'.
// Tracks may be used above their definition, and so may patterns in `order`;
// from= names a pattern defined above.
#include "content/music_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "content/synth.h"

namespace vela {

namespace {

struct Line {
    int number = 0;
    std::vector<std::string> tokens;
};

struct Statement {
    Line head;
    std::vector<Line> body;
};

struct Track {
    int line = 0;
    std::vector<XmCell> cells;
    std::vector<int> cellLines;
    std::vector<int> cellGlides;  // rows of a glide into the cell's note, 0 for none
};

struct ChannelItem {
    std::string track;  // "" for empty rows
    u32 emptyRows = 0;  // with track "": 0 means to the end
    int transpose = 0;
    std::string instrument;
    int volume = -1;
    int glideRows = 0;  // ~N: notes glide over N rows
    int pan = -1;       // >PAN
};

// A note laid out as a glide, resolved once the order list is known.
struct Glide {
    u32 row = 0;
    u32 channel = 0;  // from 0
    int rows = 0;
    int line = 0;
    u8 instrument = 0;  // struck with it when nothing ever sounds before
    int pan = -1;
    int interval = -1;  // largest distance in semitones from the note sounding before
    bool fromSilence = false;
};

bool tonePortamento(const XmCell& c) { return c.effect == 0x3 || c.effect == 0x5; }

struct PatternDef {
    int line = 0;
    u32 rows = 64;
    std::map<u32, std::vector<ChannelItem>> channels;
    std::map<u32, int> channelLines;
};

class Compiler {
public:
    Compiler(const std::string& source, XmModule& module) : source(source), m(module) {}

    bool run(const std::string& text, std::string& error);

private:
    std::string source;
    XmModule& m;
    std::string message;
    int errorLine = 0;
    u32 defaultRows = 64;
    std::map<std::string, u8> instrumentNumbers;
    std::map<std::string, Track> tracks;
    std::vector<std::string> patternOrder;
    std::map<std::string, PatternDef> patterns;
    std::map<std::string, u8> patternNumbers;
    std::vector<std::pair<std::string, int>> orderNames;
    std::string restartName;
    int restartLine = 0;
    std::map<u8, std::vector<Glide>> glides;  // by pattern number

    bool fail(int line, const std::string& text) {
        if (message.empty()) {
            errorLine = line;
            message = text;
        }
        return false;
    }

    bool split(const std::string& text, std::vector<Statement>& out);
    bool number(const std::string& text, int line, long lo, long hi, long& value);
    bool setting(const Statement& s);
    bool instrument(const Statement& s);
    bool envelope(const std::string& text, int line, XmEnvelope& env);
    bool track(const Statement& s);
    bool cell(const std::string& token, int line, XmCell& c, bool& held, bool& marked, int& glide);
    bool pattern(const Statement& s);
    bool channelItem(const std::string& token, int line, ChannelItem& item);
    bool buildPattern(const std::string& name, XmPattern& out, std::vector<Glide>& glideCells);
    bool orders();
    bool resolveGlides();
};

bool Compiler::split(const std::string& text, std::vector<Statement>& out) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        // '#' opens a comment at the start of a word only: C#4 is a note.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(raw[i - 1])))) {
                raw.erase(i);
                break;
            }
        }
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        Line line;
        line.number = number;
        std::istringstream words(raw);
        std::string w;
        while (words >> w) line.tokens.push_back(w);
        if (line.tokens.empty()) continue;
        bool continuation = std::isspace(static_cast<unsigned char>(raw[0])) != 0;
        if (continuation) {
            if (out.empty()) return fail(number, "continuation line without a statement above it");
            out.back().body.push_back(line);
        } else {
            out.push_back(Statement{line, {}});
        }
    }
    return true;
}

bool validName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool Compiler::number(const std::string& text, int line, long lo, long hi, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return fail(line, "'" + text + "' is not a whole number");
    if (value < lo || value > hi)
        return fail(line, "'" + text + "' is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return true;
}

bool Compiler::setting(const Statement& s) {
    const Line& h = s.head;
    const std::string& key = h.tokens[0];
    if (!s.body.empty()) return fail(s.body[0].number, "'" + key + "' takes no continuation lines");
    if (h.tokens.size() != 2) return fail(h.number, "'" + key + "' takes one value");
    const std::string& v = h.tokens[1];
    long n = 0;
    if (key == "song") {
        if (v.size() > 20) return fail(h.number, "song name longer than 20 characters");
        m.name = v;
    } else if (key == "channels") {
        if (!number(v, h.number, 2, 32, n)) return false;
        if (n & 1) return fail(h.number, "channels must be even");
        m.channels = static_cast<u32>(n);
    } else if (key == "speed") {
        if (!number(v, h.number, 1, 31, n)) return false;
        m.speed = static_cast<u32>(n);
    } else if (key == "bpm") {
        if (!number(v, h.number, 32, 255, n)) return false;
        m.bpm = static_cast<u32>(n);
    } else if (key == "rows") {
        if (!number(v, h.number, 1, 256, n)) return false;
        defaultRows = static_cast<u32>(n);
    } else if (key == "restart") {
        restartName = v;
        restartLine = h.number;
    }
    return true;
}

bool Compiler::envelope(const std::string& text, int line, XmEnvelope& env) {
    env.points.clear();
    std::istringstream in(text);
    std::string pair;
    while (std::getline(in, pair, ',')) {
        size_t colon = pair.find(':');
        if (colon == std::string::npos) return fail(line, "envelope point '" + pair + "' is not TICK:VALUE");
        long tick = 0, value = 0;
        if (!number(pair.substr(0, colon), line, 0, 65535, tick) || !number(pair.substr(colon + 1), line, 0, 64, value))
            return false;
        if (!env.points.empty() && tick <= env.points.back().tick) return fail(line, "envelope ticks must rise");
        env.points.push_back({static_cast<u16>(tick), static_cast<u16>(value)});
    }
    if (env.points.empty() || env.points.size() > 12) return fail(line, "an envelope has 1 to 12 points");
    if (env.points[0].tick != 0) return fail(line, "an envelope starts at tick 0");
    env.on = true;
    return true;
}

bool Compiler::instrument(const Statement& s) {
    const Line& h = s.head;
    if (h.tokens.size() < 3) return fail(h.number, "instrument needs a name and a kind");
    const std::string& name = h.tokens[1];
    if (!validName(name)) return fail(h.number, "'" + name + "' is not a name (letters, digits, '_')");
    if (instrumentNumbers.count(name)) return fail(h.number, "instrument '" + name + "' defined twice");
    if (m.instruments.size() >= 128) return fail(h.number, "more than 128 instruments");
    XmInstrument ins;
    ins.name = name;
    std::map<std::string, double> synthParams;
    std::vector<std::pair<std::string, int>> words;
    for (size_t i = 3; i < h.tokens.size(); ++i) words.push_back({h.tokens[i], h.number});
    for (const Line& l : s.body)
        for (const std::string& t : l.tokens) words.push_back({t, l.number});
    int sustainLine = 0;
    long sustain = -1;
    for (const auto& [word, line] : words) {
        size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) return fail(line, "'" + word + "' is not KEY=VALUE");
        std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        long n = 0;
        if (key == "volume") {
            if (!number(value, line, 0, 64, n)) return false;
            ins.sample.volume = static_cast<u8>(n);
        } else if (key == "pan") {
            if (!number(value, line, 0, 255, n)) return false;
            ins.sample.panning = static_cast<u8>(n);
        } else if (key == "fadeout") {
            if (!number(value, line, 0, 4095, n)) return false;
            ins.fadeout = static_cast<u16>(n);
        } else if (key == "vibrato") {
            std::istringstream in(value);
            std::string part;
            long v[4];
            int count = 0;
            while (std::getline(in, part, ',')) {
                if (count == 4 || !number(part, line, 0, 255, v[count])) return fail(line, "vibrato is TYPE,SWEEP,DEPTH,RATE");
                ++count;
            }
            if (count != 4 || v[0] > 3 || v[2] > 15 || v[3] > 63)
                return fail(line, "vibrato is TYPE(0-3),SWEEP,DEPTH(0-15),RATE(0-63)");
            ins.vibratoType = static_cast<u8>(v[0]);
            ins.vibratoSweep = static_cast<u8>(v[1]);
            ins.vibratoDepth = static_cast<u8>(v[2]);
            ins.vibratoRate = static_cast<u8>(v[3]);
        } else if (key == "env") {
            if (!envelope(value, line, ins.volumeEnvelope)) return false;
        } else if (key == "panenv") {
            if (!envelope(value, line, ins.panningEnvelope)) return false;
        } else if (key == "envsustain") {
            if (!number(value, line, 0, 11, sustain)) return false;
            sustainLine = line;
        } else if (key == "envloop") {
            size_t comma = value.find(',');
            long a = 0, b = 0;
            if (comma == std::string::npos || !number(value.substr(0, comma), line, 0, 11, a) ||
                !number(value.substr(comma + 1), line, 0, 11, b) || a > b)
                return fail(line, "envloop is FIRST,LAST with FIRST <= LAST");
            ins.volumeEnvelope.loop = true;
            ins.volumeEnvelope.loopStart = static_cast<u8>(a);
            ins.volumeEnvelope.loopEnd = static_cast<u8>(b);
        } else {
            char* end = nullptr;
            double d = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0') return fail(line, "'" + value + "' is not a number");
            if (synthParams.count(key)) return fail(line, "'" + key + "' given twice");
            synthParams[key] = d;
        }
    }
    if (sustain >= 0) {
        if (!ins.volumeEnvelope.on || static_cast<size_t>(sustain) >= ins.volumeEnvelope.points.size())
            return fail(sustainLine, "envsustain names no point of the volume envelope");
        ins.volumeEnvelope.sustain = true;
        ins.volumeEnvelope.sustainPoint = static_cast<u8>(sustain);
    }
    if (ins.volumeEnvelope.loop && ins.volumeEnvelope.loopEnd >= ins.volumeEnvelope.points.size())
        return fail(h.number, "envloop names no point of the volume envelope");
    std::string error;
    if (!synthesize(h.tokens[2], synthParams, ins.sample, error)) return fail(h.number, name + ": " + error);
    ins.sample.name = name;
    m.instruments.push_back(std::move(ins));
    instrumentNumbers[name] = static_cast<u8>(m.instruments.size());
    return true;
}

int noteValue(const std::string& t) {
    static const char* names = "C-C#D-D#E-F-F#G-G#A-A#B-";
    if (t.size() < 3 || t[2] < '0' || t[2] > '7') return -1;
    for (int i = 0; i < 12; ++i)
        if (t[0] == names[2 * i] && t[1] == names[2 * i + 1]) return (t[2] - '0') * 12 + i + 1;
    return -1;
}

bool Compiler::cell(const std::string& token, int line, XmCell& c, bool& held, bool& marked, int& glide) {
    held = false;
    marked = false;
    glide = 0;
    size_t pos = 0;
    if (token[0] == '.') {
        pos = 1;
    } else if (token.compare(0, 3, "off") == 0) {
        c.note = kXmNoteOff;
        pos = 3;
    } else {
        int n = noteValue(token);
        if (n < 0) return fail(line, "'" + token + "' is not a cell (., off, or a note like C-4 or F#3)");
        c.note = static_cast<u8>(n);
        pos = 3;
    }
    while (pos < token.size()) {
        char mark = token[pos++];
        size_t end = pos;
        while (end < token.size() && token[end] != ':' && token[end] != '@' && token[end] != '!' && token[end] != '*' &&
               token[end] != '~')
            ++end;
        std::string arg = token.substr(pos, end - pos);
        pos = end;
        marked = true;
        if (mark == ':') {
            auto it = instrumentNumbers.find(arg);
            if (it == instrumentNumbers.end()) return fail(line, "unknown instrument '" + arg + "'");
            c.instrument = it->second;
        } else if (mark == '@') {
            long v = 0;
            if (!number(arg, line, 0, 64, v)) return false;
            c.volume = static_cast<u8>(0x10 + v);
        } else if (mark == '~') {
            long rows = 0;
            if (!c.note || c.note == kXmNoteOff) return fail(line, "only a note can glide: '" + token + "'");
            if (!number(arg, line, 1, 64, rows)) return false;
            glide = static_cast<int>(rows);
        } else if (mark == '!' || mark == '*') {
            held = mark == '*';
            if (arg.size() != 3 || !std::isxdigit(static_cast<unsigned char>(arg[1])) ||
                !std::isxdigit(static_cast<unsigned char>(arg[2])))
                return fail(line, "effect '" + arg + "' is not a letter or digit and two hex digits");
            char e = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
            if (e >= '0' && e <= '9') c.effect = static_cast<u8>(e - '0');
            else if (e >= 'A' && e <= 'Z') c.effect = static_cast<u8>(e - 'A' + 10);
            else return fail(line, "effect '" + arg + "' has no type");
            c.param = static_cast<u8>(std::strtol(arg.substr(1).c_str(), nullptr, 16));
        } else {
            return fail(line, "unexpected '" + std::string(1, mark) + "' in cell '" + token + "'");
        }
    }
    return true;
}

bool Compiler::track(const Statement& s) {
    const Line& h = s.head;
    if (h.tokens.size() < 2) return fail(h.number, "track needs a name");
    const std::string& name = h.tokens[1];
    if (!validName(name)) return fail(h.number, "'" + name + "' is not a name (letters, digits, '_')");
    if (tracks.count(name)) return fail(h.number, "track '" + name + "' defined twice");
    long step = 1;
    u8 defaultInstrument = 0;
    for (size_t i = 2; i < h.tokens.size(); ++i) {
        const std::string& t = h.tokens[i];
        if (t.compare(0, 5, "step=") == 0) {
            if (!number(t.substr(5), h.number, 1, 256, step)) return false;
        } else if (t.compare(0, 5, "inst=") == 0) {
            auto it = instrumentNumbers.find(t.substr(5));
            if (it == instrumentNumbers.end()) return fail(h.number, "unknown instrument '" + t.substr(5) + "'");
            defaultInstrument = it->second;
        } else {
            return fail(h.number, "track takes step=N and inst=NAME, not '" + t + "'");
        }
    }
    Track tr;
    tr.line = h.number;
    XmCell hold;  // the effect held over the empty rows that follow
    auto emptyRow = [&](int line) {
        tr.cells.push_back(XmCell{0, 0, 0, hold.effect, hold.param});
        tr.cellLines.push_back(line);
        tr.cellGlides.push_back(0);
    };
    for (const Line& l : s.body) {
        for (const std::string& t : l.tokens) {
            if (t == "|") continue;
            if (t.size() > 1 && t[0] == '.' && std::isdigit(static_cast<unsigned char>(t[1]))) {
                long n = 0;
                if (!number(t.substr(1), l.number, 1, 256, n)) return false;
                for (long r = 0; r < n; ++r) emptyRow(l.number);
                continue;
            }
            XmCell c;
            bool held = false, marked = false;
            int glide = 0;
            if (!cell(t, l.number, c, held, marked, glide)) return false;
            if (c.empty() && !marked) {
                emptyRow(l.number);
            } else {
                if (c.note && c.note != kXmNoteOff && !c.instrument && !tonePortamento(c)) c.instrument = defaultInstrument;
                hold = held ? XmCell{0, 0, 0, c.effect, c.param} : XmCell{};
                tr.cells.push_back(c);
                tr.cellLines.push_back(l.number);
                tr.cellGlides.push_back(glide);
            }
            for (long r = 1; r < step; ++r) emptyRow(l.number);
        }
    }
    if (tr.cells.empty()) return fail(h.number, "track '" + name + "' has no cells");
    if (tr.cells.size() > 256) return fail(h.number, "track '" + name + "' is longer than 256 rows");
    tracks[name] = std::move(tr);
    return true;
}

bool Compiler::channelItem(const std::string& token, int line, ChannelItem& item) {
    if (token[0] == '.') {
        long n = 0;
        if (token.size() > 1 && !number(token.substr(1), line, 1, 256, n)) return false;
        item.emptyRows = static_cast<u32>(n);
        return true;
    }
    auto isMark = [](char c) { return c == '+' || c == '-' || c == ':' || c == '@' || c == '~' || c == '>'; };
    size_t end = 0;
    while (end < token.size() && !isMark(token[end])) ++end;
    item.track = token.substr(0, end);
    size_t pos = end;
    while (pos < token.size()) {
        char mark = token[pos++];
        size_t stop = pos;
        while (stop < token.size() && !isMark(token[stop])) ++stop;
        std::string arg = token.substr(pos, stop - pos);
        pos = stop;
        long n = 0;
        if (mark == '+' || mark == '-') {
            if (!number(arg, line, 0, 95, n)) return false;
            item.transpose += mark == '+' ? static_cast<int>(n) : -static_cast<int>(n);
        } else if (mark == ':') {
            if (!instrumentNumbers.count(arg)) return fail(line, "unknown instrument '" + arg + "'");
            item.instrument = arg;
        } else if (mark == '~') {
            if (!number(arg, line, 1, 64, n)) return false;
            item.glideRows = static_cast<int>(n);
        } else if (mark == '>') {
            if (!number(arg, line, 0, 255, n)) return false;
            item.pan = static_cast<int>(n);
        } else {
            if (!number(arg, line, 0, 64, n)) return false;
            item.volume = static_cast<int>(n);
        }
    }
    return true;
}

bool Compiler::pattern(const Statement& s) {
    const Line& h = s.head;
    if (h.tokens.size() < 2) return fail(h.number, "pattern needs a name");
    const std::string& name = h.tokens[1];
    if (!validName(name)) return fail(h.number, "'" + name + "' is not a name (letters, digits, '_')");
    if (patterns.count(name)) return fail(h.number, "pattern '" + name + "' defined twice");
    PatternDef def;
    def.line = h.number;
    def.rows = defaultRows;
    for (size_t i = 2; i < h.tokens.size(); ++i) {
        const std::string& t = h.tokens[i];
        long n = 0;
        if (t.compare(0, 5, "rows=") == 0) {
            if (!number(t.substr(5), h.number, 1, 256, n)) return false;
            def.rows = static_cast<u32>(n);
        } else if (t.compare(0, 5, "from=") == 0) {
            auto it = patterns.find(t.substr(5));
            if (it == patterns.end()) return fail(h.number, "pattern '" + t.substr(5) + "' must be defined before it is copied");
            def.channels = it->second.channels;
            def.channelLines = it->second.channelLines;
        } else {
            return fail(h.number, "pattern takes rows=N and from=NAME, not '" + t + "'");
        }
    }
    for (const Line& l : s.body) {
        if (l.tokens.size() < 2 || l.tokens[1] != "=") return fail(l.number, "expected 'CHANNEL = ITEM ...'");
        long ch = 0;
        if (!number(l.tokens[0], l.number, 1, m.channels, ch)) return false;
        std::vector<ChannelItem> items;
        for (size_t i = 2; i < l.tokens.size(); ++i) {
            ChannelItem item;
            if (!channelItem(l.tokens[i], l.number, item)) return false;
            items.push_back(item);
        }
        def.channels[static_cast<u32>(ch)] = items;
        def.channelLines[static_cast<u32>(ch)] = l.number;
    }
    patterns[name] = def;
    patternOrder.push_back(name);
    return true;
}

bool Compiler::buildPattern(const std::string& name, XmPattern& out, std::vector<Glide>& glideCells) {
    const PatternDef& def = patterns.at(name);
    out.rows = def.rows;
    out.cells.assign(static_cast<size_t>(def.rows) * m.channels, XmCell{});
    for (const auto& [channel, items] : def.channels) {
        int line = def.channelLines.at(channel);
        if (channel > m.channels) return fail(line, "channel " + std::to_string(channel) + " beyond the song's channels");
        // Lay out the items once; repeat the result to fill the pattern.
        std::vector<XmCell> run;
        std::vector<Glide> runGlide;  // the glide into each cell's note; rows 0 for none
        bool toEnd = false;
        for (const ChannelItem& item : items) {
            if (item.track.empty()) {
                if (item.emptyRows == 0) {
                    toEnd = true;
                    break;
                }
                run.insert(run.end(), item.emptyRows, XmCell{});
                runGlide.insert(runGlide.end(), item.emptyRows, Glide{});
                continue;
            }
            auto it = tracks.find(item.track);
            if (it == tracks.end()) return fail(line, "unknown track '" + item.track + "'");
            if (it->second.cells.size() > def.rows)
                return fail(line, "track '" + item.track + "' (" + std::to_string(it->second.cells.size()) +
                                      " rows) is longer than pattern '" + name + "' (" + std::to_string(def.rows) +
                                      " rows)");
            for (size_t k = 0; k < it->second.cells.size(); ++k) {
                XmCell c = it->second.cells[k];
                int glide = 0;
                if (c.note && c.note != kXmNoteOff) {
                    int n = c.note + item.transpose;
                    if (n < 1 || n > 96) return fail(line, "transposing '" + item.track + "' leaves the note range");
                    c.note = static_cast<u8>(n);
                    if (!item.instrument.empty() && !tonePortamento(c)) c.instrument = instrumentNumbers.at(item.instrument);
                    if (item.volume >= 0 && c.volume == 0) c.volume = static_cast<u8>(0x10 + item.volume);
                    else if (item.volume >= 0 && c.volume >= 0x10 && c.volume <= 0x50)
                        c.volume = static_cast<u8>(0x10 + (c.volume - 0x10) * item.volume / 64);
                    int rows = item.glideRows > 0 ? item.glideRows : it->second.cellGlides[k];
                    if (rows > 0) {
                        if (c.effect || c.param) return fail(line, "a glide in '" + item.track + "' needs the effect column of its notes");
                        glide = rows;
                    } else if (item.pan >= 0 && c.instrument && !c.effect && !c.param &&
                               item.pan != m.instruments[c.instrument - 1].sample.panning) {
                        c.effect = 0x8;  // a struck note starts at its sample's panning: 8xx moves it
                        c.param = static_cast<u8>(item.pan);
                    }
                } else if (item.volume >= 0 && c.volume >= 0x10 && c.volume <= 0x50) {
                    c.volume = static_cast<u8>(0x10 + (c.volume - 0x10) * item.volume / 64);
                }
                run.push_back(c);
                Glide g;
                g.rows = glide;
                g.line = line;
                g.instrument = c.instrument;
                g.pan = item.pan;
                runGlide.push_back(g);
            }
        }
        if (run.empty()) continue;
        u32 limit = toEnd ? std::min<u32>(def.rows, static_cast<u32>(run.size())) : def.rows;
        for (u32 row = 0; row < limit; ++row) {
            out.at(row, channel - 1, m.channels) = run[row % run.size()];
            Glide g = runGlide[row % run.size()];
            if (g.rows == 0) continue;
            g.row = row;
            g.channel = channel - 1;
            glideCells.push_back(g);
        }
        // Volumes are relative to the instrument's own volume, so that an
        // instrument's level in the mix is set in one place.
        u8 playing = 0;
        for (u32 row = 0; row < def.rows; ++row) {
            XmCell& c = out.at(row, channel - 1, m.channels);
            if (c.instrument) playing = c.instrument;
            if (playing && c.volume >= 0x10 && c.volume <= 0x50) {
                u32 level = m.instruments[playing - 1].sample.volume;
                c.volume = static_cast<u8>(0x10 + ((c.volume - 0x10) * level + 32) / 64);
            }
        }
    }
    // A glide keeps the sounding instrument and its envelope.
    for (const Glide& g : glideCells) out.at(g.row, g.channel, m.channels).instrument = 0;
    return true;
}

// Glides are worked out along the order list (and once more from the restart,
// for the loop): each needs a note sounding on its channel, and its speed
// covers the widest step it is asked to make within its rows.
bool Compiler::resolveGlides() {
    if (glides.empty()) return true;
    std::vector<int> sounding(m.channels, 0);
    std::vector<size_t> walk;
    for (size_t o = 0; o < m.orders.size(); ++o) walk.push_back(o);
    for (size_t o = m.restart; o < m.orders.size(); ++o) walk.push_back(o);
    for (size_t o : walk) {
        u8 number = m.orders[o];
        const XmPattern& p = m.patterns[number];
        std::vector<Glide>* list = glides.count(number) ? &glides[number] : nullptr;
        size_t next = 0;
        for (u32 row = 0; row < p.rows; ++row) {
            for (u32 ch = 0; ch < m.channels; ++ch) {
                const XmCell& c = p.cells[row * m.channels + ch];
                if (list && next < list->size() && (*list)[next].row == row && (*list)[next].channel == ch) {
                    Glide& g = (*list)[next++];
                    if (sounding[ch] == 0) g.fromSilence = true;
                    else g.interval = std::max(g.interval, std::abs(c.note - sounding[ch]));
                    if (g.fromSilence && g.interval >= 0)
                        return fail(g.line, "the note on channel " + std::to_string(ch + 1) + " at order " + std::to_string(o) +
                                                ", row " + std::to_string(row) +
                                                " glides at one place in the song and starts from silence at another");
                    sounding[ch] = c.note;
                } else if (c.note == kXmNoteOff) {
                    sounding[ch] = 0;
                } else if (c.note) {
                    sounding[ch] = c.note;
                }
            }
        }
    }
    const int slideTicks = std::max(1, static_cast<int>(m.speed) - 1);
    for (auto& [number, list] : glides) {
        XmPattern& p = m.patterns[number];
        for (const Glide& g : list) {
            XmCell& c = p.at(g.row, g.channel, m.channels);
            if (g.fromSilence) {
                c.instrument = g.instrument;  // nothing to glide from: struck
                if (g.pan >= 0 && (!g.instrument || g.pan != m.instruments[g.instrument - 1].sample.panning)) {
                    c.effect = 0x8;
                    c.param = static_cast<u8>(g.pan);
                }
                continue;
            }
            if (g.interval < 0) continue;  // the pattern is never played
            if (g.interval == 0) {
                c.note = 0;  // the same note: held
                continue;
            }
            // Linear frequencies: 3xx moves 4 x xx sixty-fourths of a semitone a tick.
            int speed = (16 * g.interval + g.rows * slideTicks - 1) / (g.rows * slideTicks);
            c.effect = 0x3;
            c.param = static_cast<u8>(std::clamp(speed, 1, 255));
            for (u32 row = g.row + 1; row < p.rows && row < g.row + static_cast<u32>(g.rows); ++row) {
                XmCell& after = p.at(row, g.channel, m.channels);
                if (after.note || after.effect || after.param) break;
                after.effect = 0x3;  // 300: carry on at the same speed
            }
        }
    }
    return true;
}

bool Compiler::orders() {
    for (size_t i = 0; i < patternOrder.size(); ++i) {
        if (i >= 256) return fail(patterns[patternOrder[i]].line, "more than 256 patterns");
        patternNumbers[patternOrder[i]] = static_cast<u8>(i);
        XmPattern p;
        std::vector<Glide> glideCells;
        if (!buildPattern(patternOrder[i], p, glideCells)) return false;
        std::sort(glideCells.begin(), glideCells.end(),
                  [](const Glide& a, const Glide& b) { return a.row != b.row ? a.row < b.row : a.channel < b.channel; });
        if (!glideCells.empty()) glides[static_cast<u8>(i)] = std::move(glideCells);
        m.patterns.push_back(std::move(p));
    }
    for (const auto& [token, line] : orderNames) {
        std::string name = token;
        long times = 1;
        size_t star = token.find('*');
        if (star != std::string::npos) {
            name = token.substr(0, star);
            if (!number(token.substr(star + 1), line, 1, 256, times)) return false;
        }
        auto it = patternNumbers.find(name);
        if (it == patternNumbers.end()) return fail(line, "unknown pattern '" + name + "'");
        for (long t = 0; t < times; ++t) m.orders.push_back(it->second);
    }
    if (m.orders.empty()) return fail(1, "the song has no order list");
    if (m.orders.size() > 256) return fail(orderNames.back().second, "more than 256 orders");
    if (!restartName.empty()) {
        char* end = nullptr;
        long n = std::strtol(restartName.c_str(), &end, 10);
        if (*end == '\0') {
            if (n < 0 || static_cast<size_t>(n) >= m.orders.size()) return fail(restartLine, "restart lies beyond the song");
            m.restart = static_cast<u32>(n);
        } else {
            auto it = patternNumbers.find(restartName);
            if (it == patternNumbers.end()) return fail(restartLine, "unknown pattern '" + restartName + "'");
            size_t i = 0;
            while (i < m.orders.size() && m.orders[i] != it->second) ++i;
            if (i == m.orders.size()) return fail(restartLine, "pattern '" + restartName + "' is not in the order list");
            m.restart = static_cast<u32>(i);
        }
    }
    return resolveGlides();
}

bool Compiler::run(const std::string& text, std::string& error) {
    m = XmModule{};
    std::vector<Statement> statements;
    bool ok = split(text, statements);
    static const char* settings[] = {"song", "channels", "speed", "bpm", "rows", "restart"};
    for (int phase = 0; ok && phase < 3; ++phase) {
        for (const Statement& s : statements) {
            const std::string& key = s.head.tokens[0];
            bool isSetting = false;
            for (const char* k : settings) isSetting = isSetting || key == k;
            if (phase == 0) {
                if (isSetting) ok = setting(s);
                else if (key == "instrument") ok = instrument(s);
                else if (key != "track" && key != "pattern" && key != "order")
                    ok = fail(s.head.number, "unknown statement '" + key + "'");
            } else if (phase == 1 && key == "track") {
                ok = track(s);
            } else if (phase == 2 && key == "pattern") {
                ok = pattern(s);
            } else if (phase == 2 && key == "order") {
                for (size_t i = 1; i < s.head.tokens.size(); ++i) orderNames.push_back({s.head.tokens[i], s.head.number});
                for (const Line& l : s.body)
                    for (const std::string& t : l.tokens) orderNames.push_back({t, l.number});
            }
            if (!ok) break;
        }
    }
    if (ok) ok = orders();
    if (ok) {
        std::string problem = checkXm(m);
        if (!problem.empty()) ok = fail(1, problem);
    }
    if (!ok) {
        error = source + ":" + std::to_string(errorLine) + ": " + message;
        return false;
    }
    return true;
}

}  // namespace

bool compileMusic(const std::string& text, const std::string& sourceName, XmModule& out, std::string& error) {
    Compiler compiler(sourceName, out);
    return compiler.run(text, error);
}

bool compileMusicFile(const std::string& path, XmModule& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string name = path.substr(path.find_last_of('/') + 1);
    return compileMusic(text.str(), name, out, error);
}

}  // namespace vela
