// Build-time converter: reads X11 PCF bitmap fonts (gzip-compressed, as Debian ships them) and
// writes a C++ source file with our one-bit glyph tables for the built-in fonts.
//
// usage: font_convert OUTPUT.cpp NAME=FILE.pcf.gz [NAME=FILE.pcf.gz ...]
//
// Every font gets printable ASCII plus a few symbols the interface needs; a symbol missing
// from the source font is taken from our own fallback drawings.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fallback_glyphs.h"

namespace {

struct Glyph {
    int lsb = 0, rsb = 0, width = 0, ascent = 0, descent = 0;
    std::vector<std::vector<bool>> ink; // [row][col], rows = ascent + descent, cols = rsb - lsb
};

struct Font {
    int ascent = 0, descent = 0;
    std::map<uint32_t, Glyph> glyphs;
};

bool read_gz(const char* path, std::vector<uint8_t>& out) {
    gzFile f = gzopen(path, "rb");
    if(!f) return false;
    uint8_t buf[65536];
    int n;
    while((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return n == 0;
}

struct Reader {
    const std::vector<uint8_t>& d;
    size_t pos;
    bool big = false;
    uint32_t u32le() {
        uint32_t v = d.at(pos) | d.at(pos + 1) << 8 | d.at(pos + 2) << 16 | uint32_t(d.at(pos + 3)) << 24;
        pos += 4;
        return v;
    }
    uint32_t u32() {
        if(!big) return u32le();
        uint32_t v = uint32_t(d.at(pos)) << 24 | d.at(pos + 1) << 16 | d.at(pos + 2) << 8 | d.at(pos + 3);
        pos += 4;
        return v;
    }
    int16_t i16() {
        uint16_t v = big ? (d.at(pos) << 8 | d.at(pos + 1)) : (d.at(pos) | d.at(pos + 1) << 8);
        pos += 2;
        return int16_t(v);
    }
    uint8_t u8() { return d.at(pos++); }
};

constexpr uint32_t kAccelerators = 2, kMetrics = 4, kBitmaps = 8, kEncodings = 32, kBdfAccelerators = 256;

bool parse_pcf(const std::vector<uint8_t>& d, Font& font) {
    if(d.size() < 8 || memcmp(d.data(), "\1fcp", 4) != 0) return false;
    Reader r{d, 4};
    uint32_t count = r.u32le();
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> tables; // type -> (format, offset)
    for(uint32_t i = 0; i < count; i++) {
        uint32_t type = r.u32le(), format = r.u32le();
        r.u32le();
        uint32_t offset = r.u32le();
        tables[type] = {format, offset};
    }
    auto open = [&](uint32_t type) -> Reader {
        Reader t{d, tables.at(type).second};
        uint32_t format = t.u32le();
        t.big = (format & 4) != 0;
        return t;
    };
    // Font ascent / descent.
    uint32_t accel_type = tables.count(kBdfAccelerators) ? kBdfAccelerators : kAccelerators;
    {
        Reader t = open(accel_type);
        t.pos += 8;
        font.ascent = int32_t(t.u32());
        font.descent = int32_t(t.u32());
    }
    // Metrics.
    std::vector<Glyph> metrics;
    {
        uint32_t format = tables.at(kMetrics).first;
        Reader t = open(kMetrics);
        if(format & 0x100) {
            int n = uint16_t(t.i16());
            for(int i = 0; i < n; i++) {
                Glyph g;
                g.lsb = t.u8() - 0x80;
                g.rsb = t.u8() - 0x80;
                g.width = t.u8() - 0x80;
                g.ascent = t.u8() - 0x80;
                g.descent = t.u8() - 0x80;
                metrics.push_back(g);
            }
        } else {
            uint32_t n = t.u32();
            for(uint32_t i = 0; i < n; i++) {
                Glyph g;
                g.lsb = t.i16();
                g.rsb = t.i16();
                g.width = t.i16();
                g.ascent = t.i16();
                g.descent = t.i16();
                t.i16();
                metrics.push_back(g);
            }
        }
    }
    // Bitmaps.
    {
        uint32_t format = tables.at(kBitmaps).first;
        Reader t = open(kBitmaps);
        uint32_t n = t.u32();
        std::vector<uint32_t> offsets(n);
        for(auto& o : offsets) o = t.u32();
        uint32_t sizes[4];
        for(auto& s : sizes) s = t.u32();
        size_t data = t.pos;
        int pad = 1 << (format & 3);
        bool msb_bit = (format & 8) != 0;
        for(uint32_t i = 0; i < n && i < metrics.size(); i++) {
            Glyph& g = metrics[i];
            int w = g.rsb - g.lsb, h = g.ascent + g.descent;
            int row_bytes = ((w + 7) / 8 + pad - 1) / pad * pad;
            g.ink.assign(h, std::vector<bool>(w, false));
            for(int y = 0; y < h; y++)
                for(int x = 0; x < w; x++) {
                    uint8_t byte = d.at(data + offsets[i] + y * row_bytes + x / 8);
                    int bit = msb_bit ? 7 - (x % 8) : x % 8;
                    g.ink[y][x] = (byte >> bit) & 1;
                }
        }
    }
    // Encodings.
    {
        Reader t = open(kEncodings);
        int min2 = t.i16(), max2 = t.i16(), min1 = t.i16(), max1 = t.i16();
        t.i16();
        for(int b1 = min1; b1 <= max1; b1++)
            for(int b2 = min2; b2 <= max2; b2++) {
                uint16_t idx = uint16_t(t.i16());
                if(idx == 0xFFFF || idx >= metrics.size()) continue;
                font.glyphs[uint32_t(b1 << 8 | b2)] = metrics[idx];
            }
    }
    return true;
}

Glyph fallback_glyph(const FallbackGlyph& f) {
    Glyph g;
    int h = 0;
    while(f.rows[h]) h++;
    int w = int(strlen(f.rows[0]));
    g.lsb = 0;
    g.rsb = w;
    g.width = w + 1;
    g.ascent = f.bottom + h;
    g.descent = -f.bottom;
    g.ink.assign(h, std::vector<bool>(w));
    for(int y = 0; y < h; y++)
        for(int x = 0; x < w; x++) g.ink[y][x] = f.rows[y][x] == '#';
    return g;
}

// A visible box for codepoints a font lacks: an outline as wide as a digit, from the top of
// the digits to the baseline.
Glyph replacement_glyph(const Font& font) {
    int w = 3, h = font.ascent - 1;
    auto it = font.glyphs.find('0');
    if(it != font.glyphs.end()) {
        w = std::max(3, it->second.width - 2);
        h = std::max(3, it->second.ascent);
    }
    Glyph g;
    g.lsb = 0;
    g.rsb = w;
    g.width = w + 1;
    g.ascent = h;
    g.descent = 0;
    g.ink.assign(h, std::vector<bool>(w, false));
    for(int y = 0; y < h; y++)
        for(int x = 0; x < w; x++) g.ink[y][x] = y == 0 || y == h - 1 || x == 0 || x == w - 1;
    return g;
}

struct Output {
    std::string bitmap, glyphs;
    uint32_t offset = 0, count = 0;

    // Writes a glyph with its box trimmed to its ink (an empty glyph has an empty box).
    void emit(uint32_t cp, const Glyph& g, int font_ascent) {
        int w = g.rsb - g.lsb, h = g.ascent + g.descent;
        int top = h, bottom = -1, left = w, right = -1;
        for(int y = 0; y < h; y++)
            for(int x = 0; x < w; x++)
                if(g.ink[y][x]) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        int bw = right >= left ? right - left + 1 : 0, bh = bottom >= top ? bottom - top + 1 : 0;
        if(!bw || !bh) {
            bw = bh = 0;
            top = left = 0;
        }
        char line[160];
        snprintf(line, sizeof line, "    {0x%04X, %d, %d, %d, %d, %d, %u},\n", cp, g.width, bw, bh, g.lsb + left,
                 font_ascent - g.ascent + top, offset);
        glyphs += line;
        for(int y = 0; y < bh; y++) {
            for(int bx = 0; bx < (bw + 7) / 8; bx++) {
                unsigned byte = 0;
                for(int b = 0; b < 8; b++) {
                    int x = bx * 8 + b;
                    if(x < bw && g.ink[y + top][x + left]) byte |= 0x80u >> b;
                }
                snprintf(line, sizeof line, "0x%02X,", byte);
                bitmap += line;
                offset++;
            }
        }
        bitmap += "\n";
        count++;
    }
};

} // namespace

int main(int argc, char** argv) {
    if(argc < 3) {
        fprintf(stderr, "usage: %s OUTPUT.cpp NAME=FILE.pcf.gz[:ASCENT:DESCENT] ...\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> wanted;
    for(uint32_t c = 32; c < 127; c++) wanted.push_back(c);
    for(uint32_t c : {0xB0u, 0x221Eu, 0x25B9u, 0x25C3u}) wanted.push_back(c);

    std::string out = "// Generated by font_convert from the system's pixel fonts. Do not edit.\n"
                      "#include \"gui_toolkit/ui_font.h\"\n\n";
    for(int a = 2; a < argc; a++) {
        std::string arg = argv[a];
        size_t eq = arg.find('=');
        if(eq == std::string::npos) {
            fprintf(stderr, "bad argument %s\n", argv[a]);
            return 2;
        }
        std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
        // Optional line metrics: a font placed in a taller line keeps its baseline at ASCENT.
        int want_ascent = -1, want_descent = -1;
        size_t colon = path.find(':');
        if(colon != std::string::npos) {
            if(sscanf(path.c_str() + colon, ":%d:%d", &want_ascent, &want_descent) != 2) {
                fprintf(stderr, "bad line metrics in %s\n", argv[a]);
                return 2;
            }
            path.resize(colon);
        }
        std::vector<uint8_t> data;
        Font font;
        if(!read_gz(path.c_str(), data) || !parse_pcf(data, font)) {
            fprintf(stderr, "cannot read font %s\n", path.c_str());
            return 1;
        }
        const int source_ascent = font.ascent;
        if(want_ascent >= 0) {
            font.ascent = want_ascent;
            font.descent = want_descent;
        }
        const FallbackGlyph* fallbacks = source_ascent <= 6 ? fallback_glyphs_small : fallback_glyphs_large;
        size_t fallback_count =
            source_ascent <= 6 ? std::size(fallback_glyphs_small) : std::size(fallback_glyphs_large);
        Output o;
        for(uint32_t cp : wanted) {
            Glyph g;
            auto it = font.glyphs.find(cp);
            bool has_ink = false;
            if(it != font.glyphs.end()) {
                g = it->second;
                for(auto& row : g.ink)
                    for(bool b : row) has_ink |= b;
            }
            if(it == font.glyphs.end() || (!has_ink && cp != ' ')) {
                bool found = false;
                for(size_t i = 0; i < fallback_count; i++)
                    if(fallbacks[i].codepoint == cp) {
                        g = fallback_glyph(fallbacks[i]);
                        found = true;
                    }
                if(!found) {
                    fprintf(stderr, "%s: no glyph for U+%04X\n", name.c_str(), cp);
                    return 1;
                }
            }
            o.emit(cp, g, font.ascent);
        }
        o.emit(0xFFFD, replacement_glyph(font), font.ascent);
        out += "static const uint8_t " + name + "_bitmap[] = {\n" + o.bitmap + "0};\n";
        out += "static const ui_glyph_t " + name + "_glyphs[] = {\n" + o.glyphs + "};\n";
        char def[512];
        snprintf(def, sizeof def,
                 "extern \"C\" const ui_font_t ui_font_%s = {\"%s\", %d, %d, %s_glyphs, %u, %s_bitmap};\n\n",
                 name.c_str(), name.c_str(), font.ascent + font.descent, font.ascent, name.c_str(), o.count,
                 name.c_str());
        out += def;
    }
    FILE* f = fopen(argv[1], "w");
    if(!f) {
        perror(argv[1]);
        return 1;
    }
    fputs(out.c_str(), f);
    fclose(f);
    return 0;
}
