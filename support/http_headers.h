#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Header texts of HttpClient: the request's header lines and the reading of
// an answer's header block.
namespace corvane {

// The request header text: extraHeaders, then each default line whose key the
// text does not hold yet, every line ending in "\r\n".
std::string BuildHeaderText(std::string_view extraHeaders, int method, std::string_view cookies);

// The header text split into lines for libcurl, plus empty entries that stop
// libcurl's own Accept, Expect and (with a body) Content-Type defaults.
std::vector<std::string> RequestHeaderLines(std::string_view headerText, bool sendsBody);

// Appends one answer header line (without its line end) with "\r\n"; a
// Set-Cookie name in any letter case is written "Set-Cookie".
void AppendHeaderLine(std::string& block, std::string_view line);

struct ParsedHeaders {
    std::string statusText;               // "200 OK"
    std::optional<std::string> location;  // the last "Location: " line's value
    std::string newCookies;               // "a=1; b=2": each Set-Cookie cut at its first ";"
};
ParsedHeaders ParseResponseHeaders(std::string_view block);

}  // namespace corvane
