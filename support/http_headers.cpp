/*
 * Builds outgoing header text and reads incoming header blocks. A request's headers pass through
 * BuildHeaderText, which adds defaults the caller did not give, and then RequestHeaderLines, which
 * splits them for libcurl and blocks libcurl's own defaults. Answer headers arrive one line at a
 * time through AppendHeaderLine. ParseResponseHeaders then reads the finished block for the
 * status, the Location and the cookies.
 */
#include "support/http_headers.h"

#include <algorithm>
#include <cctype>

namespace corvane {
namespace {

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The length is checked before comparing prefix.size() bytes, so a text shorter than the
    // prefix gives false instead of a read past its end.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return Lower(a) == Lower(b); });
}

// ASCII spaces and the full-width space U+3000.
std::string_view TrimSpaces(std::string_view s) {
    static constexpr std::string_view kWide = "\xE3\x80\x80";
    while (true) {
        if (!s.empty() && s.front() == ' ')
            s.remove_prefix(1);
        else if (s.substr(0, 3) == kWide)
            s.remove_prefix(3);
        else
            break;
    }
    while (true) {
        if (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        else if (s.size() >= 3 && s.substr(s.size() - 3) == kWide)
            s.remove_suffix(3);
        else
            break;
    }
    return s;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The "<=" makes a text ending in "\r\n" yield a final empty line, and an empty text yield one
    // empty line. "a\r\nb" gives "a" and "b", and "a\r\n" gives "a" and "".
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

std::string BuildHeaderText(std::string_view extraHeaders, int method, std::string_view cookies) {
    std::string text(extraHeaders);
    if (!text.empty()) text += "\r\n";
    // Keys are searched in a lower-case copy that grows with the text.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    // append keeps lower in step with text, so each default added here is seen by the checks after
    // it.
    auto append = [&](std::string_view line) {
        text += line;
        for (char c : line) lower += Lower(c);
    };
    auto addUnlessPresent = [&](std::string_view lowerKey, std::string_view line) {
        if (lower.find(lowerKey) == std::string::npos) append(line);
    };
    addUnlessPresent("user-agent: ",
                     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
                     "Trident/5.0)\r\n");
    addUnlessPresent("accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n");
    addUnlessPresent("accept-encoding: ", "Accept-Encoding: gbk, GB2312\r\n");
    addUnlessPresent("accept-language: ", "Accept-Language: zh-cn\r\n");
    // Exact case on purpose: a caller's "content-type:" line does not stop the default.
    if (method == 1 && text.find("Content-Type:") == std::string::npos)
        append("Content-Type: application/x-www-form-urlencoded\r\n");
    addUnlessPresent("cache-control: ", "Cache-Control: no-cache\r\n");
    // The Cookie line is the last one added, so it goes into text without updating lower.
    if (!cookies.empty() && lower.find("cookie: ") == std::string::npos)
        text += "Cookie: " + std::string(cookies) + "\r\n";
    return text;
}

std::vector<std::string> RequestHeaderLines(std::string_view headerText, bool sendsBody) {
    std::vector<std::string> lines;
    // Empty pieces are dropped, including the one after a final "\r\n".
    for (std::string_view line : SplitLines(headerText))
        if (!line.empty()) lines.emplace_back(line);
    auto suppress = [&](std::string_view name) {
        bool present = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            // The name must be followed by ":" or a space. "accept: x" counts as an Accept line,
            // but "Accept-Language: zh" does not.
            return StartsWithIgnoringCase(l, name) && l.size() > name.size() &&
                   (l[name.size()] == ':' || l[name.size()] == ' ');
        });
        // "Name:" with nothing after it tells libcurl to leave its own line out.
        if (!present) lines.push_back(std::string(name) + ":");
    };
    suppress("Accept");
    suppress("Expect");
    if (sendsBody) suppress("Content-Type");
    return lines;
}

void AppendHeaderLine(std::string& block, std::string_view line) {
    static constexpr std::string_view kName = "Set-Cookie";
    // "set-cookie: a=1" is stored as "Set-Cookie: a=1\r\n". "Set-Cookie2: x" keeps its case,
    // because "2" follows the name.
    if (StartsWithIgnoringCase(line, kName) && line.size() > kName.size() &&
        (line[kName.size()] == ':' || line[kName.size()] == ' ')) {
        block += kName;
        line.remove_prefix(kName.size());
    }
    block += line;
    block += "\r\n";
}

ParsedHeaders ParseResponseHeaders(std::string_view block) {
    ParsedHeaders out;
    std::vector<std::string_view> lines = SplitLines(block);
    if (!lines.empty()) {
        size_t space = lines.front().find(' ');
        // "HTTP/1.1 200 OK" gives "200 OK". A first line without a space leaves statusText empty.
        if (space != std::string_view::npos) out.statusText = lines.front().substr(space + 1);
    }
    std::string cookies;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Each later Location line overwrites the earlier one; 10 is the length of "Location: ".
        if (StartsWithIgnoringCase(line, "Location: ")) {
            out.location = std::string(line.substr(10));
            continue;
        }
        if (!StartsWithIgnoringCase(line, "Set-Cookie:")) continue;
        std::string_view value = line.substr(11);
        // Attributes after the first ";" are dropped, so "Set-Cookie: a=1; Path=/" contributes
        // "a=1".
        value = TrimSpaces(value.substr(0, value.find(';')));
        // A control byte (a bare CR above all) would travel into the next
        // request's Cookie line and could start a header of its own there.
        if (value.empty() || HasControl(value)) continue;
        if (!cookies.empty()) cookies += "; ";
        cookies += value;
    }
    out.newCookies = std::move(cookies);
    return out;
}

}  // namespace corvane
