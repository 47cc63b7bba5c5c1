#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Text, time and URL encodings. Every text is UTF-8.
namespace corvane {

// Standard Base64 (RFC 4648 section 4) with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Decimal time stamp: 13 digits (milliseconds) or, with secondsOnly, 10 digits
// (seconds). Counted from the local date and time 1970-01-01 08:00:00 to the
// local time now, so it is the Unix time on a machine set to UTC+8.
std::string TimestampText(bool secondsOnly = false);
// The same for a given instant and a given offset of local time from UTC.
std::string TimestampTextAt(std::chrono::system_clock::time_point when,
                            std::chrono::seconds utcOffset, bool secondsOnly = false);

// Replaces every "%" and the two hexadecimal digits after it by that byte; "+"
// stays "+". A "%" without two hexadecimal digits after it is copied as it is.
// With fromUtf8 the result is made valid UTF-8 (invalid sequences become U+FFFD).
std::string UrlDecode(std::string_view text, bool fromUtf8 = false);

// Percent-encodes every byte outside the unreserved set of RFC 3986
// (A-Z a-z 0-9 - . _ ~), for values placed into queries and form bodies.
std::string UrlEncode(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string ToValidUtf8(std::string_view bytes);

// UTF-8 <-> UTF-16 (invalid input becomes U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace corvane
