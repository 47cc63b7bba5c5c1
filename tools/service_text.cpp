/*
 * Text, form and picture helpers for the share service handlers: ASCII lower-casing, fixed-width
 * hex, a 64-bit FNV-1a hash, JSON output with escaped slashes, form parsing and a small PNG
 * encoder. CaptchaPng seeds noise from Fnv1a and lays raw scanlines. It draws glyphs over them,
 * deflates the result with zlib and wraps it in IHDR, IDAT and IEND chunks through AppendChunk.
 * ParseForm and FormValue work as a pair: the first yields a multimap of decoded pairs, and the
 * second picks a value for one key. No function here keeps state between calls.
 */
#include "tools/service_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "support/encoding.h"

namespace corvane::testing::service_text {

// Only the bytes A to Z change, so UTF-8 sequences and other bytes come back exactly as they were.
std::string ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Fills from the right, four bits per step, so the result is always 16 lowercase digits with zero
// padding; 255 gives "00000000000000ff".
std::string Hex64(std::uint64_t value) {
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[i] = hex[value & 15];
    return out;
}

// Bytes are read as unsigned so high bytes are not sign-extended before the xor; empty text
// returns the starting value unchanged.
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// JSON text as the service writes it: non-ASCII as \uXXXX and every "/" escaped.
std::string ServiceJson(const ojson& value) {
    std::string text = value.dump(-1, ' ', true, ojson::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // A slash can appear only inside JSON strings, so escaping every one keeps the text valid
    // JSON: "a/b" becomes "a\/b".
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

// Writes the PNG chunk layout: a big-endian length of the data alone, the 4-byte type, the data,
// then a CRC over type and data; type must point at four characters.
void AppendChunk(std::string& png, const char* type, const std::string& data) {
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(length >> shift));
    std::string body = std::string(type, 4) + data;
    png += body;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(crc >> shift));
}

}  // namespace

namespace {

// A 5x7 font for the captcha's answer: 0-9, then A-Z; a row's low five bits
// are its pixels, left to right.
constexpr std::uint8_t kGlyphs[36][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
};
// Each glyph pixel becomes a 3x3 block, making a letter 15x21 pixels.
constexpr int kGlyphScale = 3;
// The advance of 18 pixels is one glyph column wider than the 15-pixel letter, leaving a 3-pixel
// gap between letters.
constexpr int kGlyphAdvance = 6 * kGlyphScale;
constexpr int kMargin = 6;

// Lowercase letters share the uppercase rows; any other character yields null, which CaptchaPng
// skips, leaving a blank cell.
const std::uint8_t* GlyphFor(char c) {
    if (c >= '0' && c <= '9') return kGlyphs[c - '0'];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return kGlyphs[10 + c - 'A'];
    return nullptr;
}

}  // namespace

// A grey-scale picture of noise, with the answer written on it in dark
// letters so a person trying the demo can read it (and a captcha prompt has
// something to draw). Without an answer: a 16x16 square of noise.
std::string CaptchaPng(const std::string& seed, const std::string& answer) {
    // With answer "ab12" the width is 2*6 + 4*18 = 84 and the height is 2*6 + 7*3 = 33.
    const int width =
        answer.empty() ? 16 : 2 * kMargin + static_cast<int>(answer.size()) * kGlyphAdvance;
    const int height = answer.empty() ? 16 : 2 * kMargin + 7 * kGlyphScale;
    std::string raw;
    // Seeding from the hash makes the same seed give the same noise every time.
    std::uint64_t h = Fnv1a(seed);
    for (int y = 0; y < height; ++y) {
        // Every scanline opens with filter byte 0, so a row takes width + 1 bytes in raw.
        raw.push_back('\0');
        for (int x = 0; x < width; ++x) {
            // One 64-bit linear congruential step per pixel; only the top byte is used as the grey
            // level.
            h = h * 6364136223846793005ull + 1442695040888963407ull;
            // Light noise behind letters, full-range noise without them.
            const auto noise = static_cast<unsigned char>(h >> 56);
            // Behind letters the background is squeezed into 176..239, so letter pixels at 24
            // stand out; without an answer the full 0..255 range is used.
            raw.push_back(static_cast<char>(answer.empty() ? noise : 176 + noise / 4));
        }
    }
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const std::uint8_t* glyph = GlyphFor(answer[i]);
        if (glyph == nullptr) continue;
        for (int gy = 0; gy < 7 * kGlyphScale; ++gy) {
            for (int gx = 0; gx < 5 * kGlyphScale; ++gx) {
                // Bit 4 of a row is the leftmost column; dividing by the scale maps each output
                // pixel back to its glyph row and column.
                if (((glyph[gy / kGlyphScale] >> (4 - gx / kGlyphScale)) & 1) == 0) continue;
                const int x = kMargin + static_cast<int>(i) * kGlyphAdvance + gx;
                const int y = kMargin + gy;
                // The + 1 skips the row's filter byte; the glyph at index i starts 18 * i pixels
                // right of the margin.
                raw[static_cast<std::size_t>(y * (width + 1) + 1 + x)] = static_cast<char>(24);
            }
        }
    }
    // compressBound gives the worst-case size; compress writes the real size back into packedSize,
    // and the resize below trims to it.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packedSize);
    // The fixed 8-byte PNG signature that precedes every chunk.
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header(13, '\0');
    for (int i = 0; i < 4; ++i) {
        // Width fills header bytes 0-3 and height bytes 4-7, both big-endian.
        header[static_cast<std::size_t>(i)] = static_cast<char>(width >> (24 - 8 * i));
        header[static_cast<std::size_t>(4 + i)] = static_cast<char>(height >> (24 - 8 * i));
    }
    // Bytes 9 to 12 stay zero: colour type, compression, filter and interlace method.
    header[8] = 8;  // bit depth; colour type 0: grey
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", "");
    return png;
}

// Form body or query text into decoded pairs ("+" is a space).
std::multimap<std::string, std::string> ParseForm(const std::string& text) {
    std::multimap<std::string, std::string> out;
    std::size_t start = 0;
    // The <= lets the text after a final '&' be visited; empty pairs are skipped. So "" gives an
    // empty map, and "a=1&&b" gives a=1 and b with an empty value.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = pair.substr(0, eq);
            // A pair without '=' keeps the whole pair as key and an empty value.
            std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
            // '+' becomes a space before decoding, so an encoded %2B still decodes to a literal
            // plus.
            std::replace(key.begin(), key.end(), '+', ' ');
            std::replace(value.begin(), value.end(), '+', ' ');
            // Repeated keys are all kept in the multimap.
            out.emplace(UrlDecode(key), UrlDecode(value));
        }
        start = end + 1;
    }
    return out;
}

// Absent keys give an empty string, so a caller comparing to a non-empty expected value sees a
// mismatch. When a key repeats, multimap::find may return any of its values.
std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& key,
                      bool* present) {
    auto it = form.find(key);
    if (present) *present = it != form.end();
    return it == form.end() ? std::string() : it->second;
}

// Folding is ASCII-only through ToLower, so non-ASCII letters must match byte for byte.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return ToLower(a) == ToLower(b);
}

}  // namespace corvane::testing::service_text
