#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// Runs one regular expression (PCRE2, UTF-8) over a subject and keeps the
// matches. Indexes count from 1; positions are byte offsets counted from 0.
// Failures are silent: an invalid pattern makes Execute return false and every
// read return empty text or 0. A match limit bounds catastrophic patterns.
class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;
    RegexMatcher(RegexMatcher&&) noexcept;
    RegexMatcher& operator=(RegexMatcher&&) noexcept;

    // Defaults: case ignored, multi-line, global. With quoteSubstitution every
    // "#引号" in pattern becomes a double quote first. True when the run
    // produced a match collection (also one with no match).
    bool Execute(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
                 bool multiline = true, bool global = true, bool quoteSubstitution = false);
    std::string GetPattern() const;
    // The stored subject with the matches replaced ($1.. refer to groups).
    std::string Replace(std::string_view replacement) const;
    int MatchCount() const;
    // Text of match i; position receives its byte offset, -2 when there is none.
    std::string MatchText(int i, long* position = nullptr) const;
    // Text of group j of match i; empty for a group that did not take part.
    std::string SubMatchText(int i, int j, long* position = nullptr) const;
    // Number of groups of the first match.
    int SubMatchCount() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace corvane
