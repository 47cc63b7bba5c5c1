#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Converts bytes in a named character set ("gbk", "GB2312", "Big5", ...) to
// UTF-8 through iconv. No value when the set is unknown or the input invalid.
std::optional<std::string> ConvertToUtf8(std::string_view bytes, std::string_view charset);

// Like ConvertToUtf8, but every byte that cannot be decoded becomes U+FFFD, so
// one bad byte does not leave a whole page undecoded. No value only when the
// set is unknown.
std::optional<std::string> ConvertToUtf8Lossy(std::string_view bytes, std::string_view charset);

// The other way: UTF-8 text in a named character set (pages and test data in
// GBK). No value when the set is unknown or a character has no place in it.
std::optional<std::string> ConvertFromUtf8(std::string_view utf8, std::string_view charset);

// The character set an HTML page declares in a meta tag within its first 1024
// bytes; empty when none.
std::string DeclaredCharset(std::string_view page);

// True for the names of UTF-8 ("utf-8", "UTF8", ...).
bool IsUtf8Name(std::string_view charset);

}  // namespace corvane
