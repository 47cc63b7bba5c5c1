#include "tools/service_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "support/encoding.h"

namespace corvane::testing::service_text {

std::string ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Hex64(std::uint64_t value) {
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[i] = hex[value & 15];
    return out;
}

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
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

void AppendChunk(std::string& png, const char* type, const std::string& data) {
    std::uint32_t length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(length >> shift));
    std::string body = std::string(type, 4) + data;
    png += body;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(crc >> shift));
}

}  // namespace

// A 16x16 grey-scale picture: enough for a prompt to show something.
std::string CaptchaPng(const std::string& seed) {
    constexpr int kSide = 16;
    std::string raw;
    std::uint64_t h = Fnv1a(seed);
    for (int y = 0; y < kSide; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < kSide; ++x) {
            h = h * 6364136223846793005ull + 1442695040888963407ull;
            raw.push_back(static_cast<char>(h >> 56));
        }
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header = {0, 0, 0, kSide, 0, 0, 0, kSide, 8, 0, 0, 0, 0};
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", "");
    return png;
}

// Form body or query text into decoded pairs ("+" is a space).
std::multimap<std::string, std::string> ParseForm(const std::string& text) {
    std::multimap<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = pair.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
            std::replace(key.begin(), key.end(), '+', ' ');
            std::replace(value.begin(), value.end(), '+', ' ');
            out.emplace(UrlDecode(key), UrlDecode(value));
        }
        start = end + 1;
    }
    return out;
}

std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& key,
                      bool* present) {
    auto it = form.find(key);
    if (present) *present = it != form.end();
    return it == form.end() ? std::string() : it->second;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return ToLower(a) == ToLower(b);
}

}  // namespace corvane::testing::service_text
