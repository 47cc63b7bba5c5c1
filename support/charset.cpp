/*
 * Converts text between named character sets and UTF-8 with iconv, and finds the charset an HTML
 * page declares. The three public converters share one loop: each maps the name through IconvName,
 * then Convert opens a descriptor, drains the input through a fixed buffer and, when lossy, puts
 * U+FFFD in place of each byte it cannot decode. An empty charset name gives no value before any
 * descriptor is opened.
 */
#include "support/charset.h"

#include <iconv.h>

#include <strings.h>
#include <cerrno>

#include "support/regex_matcher.h"

namespace corvane {
namespace {

// Owns one iconv descriptor and closes it on destruction. Copying is deleted so the descriptor is
// closed exactly once. iconv_open reports failure as (iconv_t)-1, which valid() tests and which
// callers must check before using get().
class Iconv {
public:
    Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid()) iconv_close(handle_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because strncasecmp then reads a.size() bytes of both views, which
    // need not end in NUL.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Pages labelled GB2312 routinely hold GBK characters; browsers decode both as GBK.
std::string IconvName(std::string_view charset) {
    if (EqualsIgnoringCase(charset, "gb2312") || EqualsIgnoringCase(charset, "x-gbk")) return "GBK";
    // Any other name goes to iconv unchanged, in whatever letter case it came.
    return std::string(charset);
}

std::optional<std::string> Convert(std::string_view bytes, const std::string& to,
                                   const std::string& from, bool lossy) {
    Iconv cd(to.c_str(), from.c_str());
    if (!cd.valid()) return std::nullopt;
    std::string out;
    // Reserves 1.5 times the input plus 16 bytes as a guess at how much UTF-8 grows; the string
    // still grows past that when needed.
    out.reserve(bytes.size() * 3 / 2 + 16);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (true) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // With input left, the call converts into the 4096-byte buffer. With none left, the call
        // with null input writes any closing shift sequence of a stateful encoding.
        size_t rc = inLeft ? iconv(cd.get(), &in, &inLeft, &o, &oLeft)
                           : iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
        // errno is saved at once because the append below may change it.
        int err = errno;
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (rc != static_cast<size_t>(-1)) {
            // Once the input is used up, flushing repeats until a call writes nothing, so a shift
            // sequence longer than one buffer still comes out whole.
            if (inLeft == 0) {
                // Flushed the shift state as well.
                if (o == buffer) break;
                continue;
            }
            continue;
        }
        // E2BIG only means the buffer filled; the loop empties it into out and calls again from
        // the same input position.
        if (err == E2BIG) continue;
        if (!lossy) return std::nullopt;
        // EILSEQ or a sequence cut short at the end: replace one byte and go on.
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so the byte after it is decoded afresh and may start a
        // character of its own.
        ++in;
        --inLeft;
        // Returns the descriptor to its initial shift state, so decoding resumes cleanly after the
        // skipped byte.
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, std::string_view charset) {
    if (charset.empty()) return std::nullopt;
    return Convert(bytes, "UTF-8", IconvName(charset), false);
}

std::optional<std::string> ConvertToUtf8Lossy(std::string_view bytes, std::string_view charset) {
    if (charset.empty()) return std::nullopt;
    return Convert(bytes, "UTF-8", IconvName(charset), true);
}

std::optional<std::string> ConvertFromUtf8(std::string_view utf8, std::string_view charset) {
    if (charset.empty()) return std::nullopt;
    return Convert(utf8, IconvName(charset), "UTF-8", false);
}

std::string DeclaredCharset(std::string_view page) {
    RegexMatcher matcher;
    // Only the first 1024 bytes are searched. The lazy ".+?" takes the first "charset=" after
    // "<meta", one optional non-word byte such as a quote is skipped, and the name runs over
    // letters, digits, "_" and "-": <meta charset="gbk"> gives "gbk".
    if (!matcher.Execute(R"(<meta.+?charset=[^\w]?([-\w]+))", page.substr(0, 1024))) return {};
    return matcher.SubMatchText(1, 1);
}

bool IsUtf8Name(std::string_view charset) {
    // Only the spellings with and without the hyphen count, in any letter case; "utf_8" does not.
    return EqualsIgnoringCase(charset, "utf-8") || EqualsIgnoringCase(charset, "utf8");
}

}  // namespace corvane
