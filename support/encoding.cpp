/*
 * Implements Base64 and percent encoding, decimal time stamps, and thin wrappers over the utf8
 * helpers. UrlDecode can pass its bytes through ToValidUtf8, and TimestampText reads the local
 * offset and hands it to TimestampTextAt. The other functions stand alone.
 */
#include "support/encoding.h"

#include <ctime>

#include "unicode/utf8.h"

namespace corvane {
namespace {

int HexValue(char c) {
    // Gives 0 to 15 for a hexadecimal digit in either case and -1 for any other byte; UrlDecode
    // uses -1 to reject an escape.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The cast to unsigned char keeps bytes above 0x7F from being sign-extended into the shifted
    // value.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Each full group of three bytes becomes four characters of six bits each.
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One or two leftover bytes are padded with "=". "M" leaves rest 1 and gives "TQ==", while
    // "Ma" leaves rest 2 and gives "TWE=".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        const unsigned v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string TimestampTextAt(std::chrono::system_clock::time_point when,
                            std::chrono::seconds utcOffset, bool secondsOnly) {
    using namespace std::chrono;
    // Local wall-clock milliseconds since local 1970-01-01 08:00:00.
    const long long ms =
        duration_cast<milliseconds>(when.time_since_epoch() + utcOffset - hours(8)).count();
    // Rounds down toward negative infinity, so millis stays within 0 to 999. For example, ms = -1
    // gives seconds -1 and millis 999.
    long long seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const long long millis = ms - seconds * 1000;
    if (seconds < 0) seconds = 0;  // the text carries no sign

    // For example, ms 1234567890123 gives seconds 1234567890 and millis 123, so the text is
    // "1234567890123". With secondsOnly it is cut to "1234567890".
    std::string text = std::to_string(seconds);
    text.push_back(static_cast<char>('0' + millis / 100));
    text.push_back(static_cast<char>('0' + millis / 10 % 10));
    text.push_back(static_cast<char>('0' + millis % 10));
    const size_t width = secondsOnly ? 10 : 13;
    if (secondsOnly && text.size() > width) text.resize(width);
    // A shorter text is padded with trailing zeros up to the width, not with leading ones.
    if (text.size() < width) text.append(width - text.size(), '0');
    return text;
}

std::string TimestampText(bool secondsOnly) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    long offset = 0;
    // tm_gmtoff is local time's offset from UTC in seconds. If localtime_r fails, the offset stays
    // 0 and the stamp is taken as at UTC.
    if (localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
    return TimestampTextAt(now, std::chrono::seconds(offset), secondsOnly);
}

std::string UrlDecode(std::string_view text, bool fromUtf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "i + 2 < size" makes sure both digits exist. "%41" gives "A", while "%zz" or a "%4" at
        // the end is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            // The decoded byte can take any value, NUL included, so the result may not be valid
            // text until fromUtf8 repairs it.
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return fromUtf8 ? ToValidUtf8(out) : out;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // Digits are upper case. A space becomes "%20" and byte 0xE4 becomes "%E4".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ToValidUtf8(std::string_view bytes) {
    return utf8::ToValid(bytes);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    return utf8::ToUtf16(text);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return utf8::FromUtf16(text);
}

}  // namespace corvane
