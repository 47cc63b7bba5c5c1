/*
 * Runs one PCRE2 pattern over one subject and keeps every match, so its text can be read
 * afterwards by 1-based match index and group index. Execute first compiles in UTF mode and falls
 * back to byte mode when the pattern or subject is not valid UTF-8. It then collects all matches,
 * or only the first when global is false, into State and marks the result usable. The readers take
 * the stored spans from there, while Replace reruns the compiled code through pcre2_substitute.
 * Every result belongs to the last Execute call.
 */
#include "support/regex_matcher.h"

#include <pcre2.h>

#include <optional>
#include <vector>

namespace corvane {
namespace {

// Bounds for one run; a catastrophic pattern ends with PCRE2_ERROR_MATCHLIMIT
// after a fraction of a second instead of running for hours.
constexpr uint32_t kMatchLimit = 2'000'000;
// Both limits are set once, on the match context that the first Execute creates; later calls reuse
// that context.
constexpr uint32_t kDepthLimit = 200'000;

// These deleters let unique_ptr release PCRE2 objects through the library's own free functions.
// State's code and context are freed on reset or destruction, and each run's match data when the
// run ends.
struct CodeDeleter {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

// The bytes are reinterpreted, not copied, as PCRE2's unsigned 8-bit code units. A length is
// always passed beside them, so no terminating NUL is needed.
PCRE2_SPTR8 Bytes(std::string_view s) {
    return reinterpret_cast<PCRE2_SPTR8>(s.data());
}

// PCRE2's UTF-8 error codes form one contiguous negative range, so a single range test catches
// every one of them.
bool IsUtfError(int rc) {
    return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21;
}

// Byte offsets into State::subject; a start of PCRE2_UNSET marks a group that took no part in the
// match.
struct Span {
    PCRE2_SIZE start = PCRE2_UNSET;
    PCRE2_SIZE end = PCRE2_UNSET;
};

// Replaces non-overlapping occurrences from left to right, resuming the search after each one. It
// is only called with a fixed, non-empty marker: "a#引号b" becomes a"b.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    return out.append(text.substr(start));
}

// "$&" (the whole match, as script engines write it) becomes PCRE2's "${0}".
std::string TranslateReplacement(std::string_view replacement) {
    // Example: "[$&]" becomes "[${0}]". Other forms, such as $1, pass through unchanged for PCRE2
    // to interpret.
    std::string out;
    for (size_t i = 0; i < replacement.size(); ++i) {
        if (replacement[i] == '$' && i + 1 < replacement.size()) {
            if (replacement[i + 1] == '&') {
                out += "${0}";
                ++i;
                continue;
            }
            // The pair is copied whole so that PCRE2 still reads it as one literal dollar, and the
            // second $ cannot start a "$&" translation.
            if (replacement[i + 1] == '$') {
                out += "$$";
                ++i;
                continue;
            }
        }
        out += replacement[i];
    }
    return out;
}

}  // namespace

// ok is set only after an Execute that succeeded completely, and the readers check it before using
// matches. subject is an owned copy because the spans index into it and Replace reuses it.
struct RegexMatcher::State {
    bool hasExpression = false;
    std::string pattern;
    std::string subject;
    CodePtr code;
    MatchContextPtr context;
    bool global = true;
    bool utf = false;
    // One entry per match: the whole match first, then its groups.
    std::vector<std::vector<Span>> matches;
    bool ok = false;

    // Replaces any previous code; the compile error code and offset are discarded. utf records the
    // mode so that matching knows whether steps must move by whole characters.
    bool Compile(uint32_t options, bool useUtf) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code.reset(pcre2_compile(Bytes(pattern), pattern.size(), options | (useUtf ? PCRE2_UTF : 0),
                                 &error, &offset, nullptr));
        utf = useUtf;
        return code != nullptr;
    }

    // Returns 0 on success, else the PCRE2 error code.
    int CollectMatches() {
        matches.clear();
        MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        if (!data) return PCRE2_ERROR_NOMEMORY;
        uint32_t groups = 0;
        pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
        PCRE2_SIZE offset = 0;
        uint32_t flags = 0;
        // The subject's UTF-8 is checked by the first call only; later offsets
        // are character boundaries.
        uint32_t noCheck = 0;
        // "<=" lets an empty match at the very end of the subject still be found.
        while (offset <= subject.size()) {
            int rc = pcre2_match(code.get(), Bytes(subject), subject.size(), offset,
                                 flags | noCheck, data.get(), context.get());
            noCheck = utf ? PCRE2_NO_UTF_CHECK : 0;
            if (rc == PCRE2_ERROR_NOMATCH) {
                // flags 0 means the last try was an ordinary search, so no match then means there
                // are no more matches.
                if (flags == 0) break;
                // No non-empty match at an empty match's position: step one character.
                flags = 0;
                offset = NextCharacter(offset);
                continue;
            }
            if (rc < 0) return rc;
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
            std::vector<Span> spans(groups + 1);
            for (uint32_t g = 0; g <= groups && g < pcre2_get_ovector_count(data.get()); ++g)
                spans[g] = {ov[2 * g], ov[2 * g + 1]};
            matches.push_back(std::move(spans));
            if (!global) break;
            offset = ov[1];
            // After an empty match, the next try is anchored at the same offset and must be
            // non-empty; when it fails, the branch above steps one character. For a* over "ba": an
            // empty match at 0; the retry fails, step to 1; "a" at 1..2; an empty match at 2; the
            // retry fails, step to 3, which ends the loop.
            flags = ov[0] == ov[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        }
        return 0;
    }

    // In UTF mode this skips continuation bytes (10xxxxxx), so the next start is a character
    // boundary, as the unchecked calls need; in byte mode it steps one byte. It may return
    // subject.size()+1, which ends the collect loop.
    PCRE2_SIZE NextCharacter(PCRE2_SIZE at) const {
        ++at;
        if (utf)
            while (at < subject.size() && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80)
                ++at;
        return at;
    }

    // i is 1-based over the matches; j is 0-based over the whole match and then the groups. An
    // out-of-range index, an unsuccessful last Execute, or an unset group gives null.
    const Span* Find(int i, int j) const {
        if (!ok || i < 1 || static_cast<size_t>(i) > matches.size()) return nullptr;
        const auto& spans = matches[static_cast<size_t>(i) - 1];
        if (j < 0 || static_cast<size_t>(j) >= spans.size()) return nullptr;
        const Span& s = spans[static_cast<size_t>(j)];
        return s.start == PCRE2_UNSET ? nullptr : &s;
    }

    std::string Text(int i, int j, long* position) const {
        const Span* s = Find(i, j);
        // position gets the byte offset where the span starts, or -2 when there is no span. A span
        // that ends before its start gives empty text but still reports its start.
        if (position) *position = s ? static_cast<long>(s->start) : -2;
        if (!s || s->end < s->start) return {};
        return subject.substr(s->start, s->end - s->start);
    }
};

RegexMatcher::RegexMatcher() : state_(std::make_unique<State>()) {}
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(RegexMatcher&&) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&&) noexcept = default;

// The previous result is cleared first, so after a failed call MatchCount is 0 and every reader
// gets nothing. With quoteSubstitution, each marker text in the pattern becomes a double quote
// before compiling.
bool RegexMatcher::Execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                           bool multiline, bool global, bool quoteSubstitution) {
    if (!state_) state_ = std::make_unique<State>();
    State& s = *state_;
    s.code.reset();
    s.matches.clear();
    s.ok = false;
    s.hasExpression = true;
    s.pattern = quoteSubstitution ? ReplaceAll(pattern, "#引号", "\"") : std::string(pattern);
    s.subject = std::string(subject);
    s.global = global;
    if (!s.context) {
        s.context.reset(pcre2_match_context_create(nullptr));
        if (!s.context) return false;
        pcre2_set_match_limit(s.context.get(), kMatchLimit);
        pcre2_set_depth_limit(s.context.get(), kDepthLimit);
    }

    uint32_t options = (caseSensitive ? 0 : PCRE2_CASELESS) | (multiline ? PCRE2_MULTILINE : 0);
    // UTF mode when both texts are valid UTF-8, else the run works on bytes.
    bool compiled = s.Compile(options, true);
    int rc = compiled ? s.CollectMatches() : 0;
    // A pattern that fails to compile in UTF mode, or a subject that the first match rejects as
    // invalid UTF-8, is retried in byte mode. Any other error, including a hit match or depth
    // limit, clears matches and returns false.
    if (!compiled || IsUtfError(rc)) {
        if (!s.Compile(options, false)) return false;
        rc = s.CollectMatches();
    }
    if (rc != 0) {
        s.matches.clear();
        return false;
    }
    s.ok = true;
    return true;
}

std::string RegexMatcher::GetPattern() const {
    return state_ && state_->hasExpression ? state_->pattern : std::string();
}

// Only the compiled code and the subject are used; ok and the stored matches are not. With
// OVERFLOW_LENGTH, a buffer that is too small reports the length it needs, so the second attempt,
// sized exactly to that, fits. Unset and unknown groups become empty text rather than errors.
std::string RegexMatcher::Replace(std::string_view replacement) const {
    if (!state_ || !state_->code) return {};
    const State& s = *state_;
    std::string repl = TranslateReplacement(replacement);
    uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                       PCRE2_SUBSTITUTE_UNKNOWN_UNSET | (s.global ? PCRE2_SUBSTITUTE_GLOBAL : 0);
    // A first guess at the size; the result may be longer when many matches each add text.
    std::string out(s.subject.size() + repl.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        int rc = pcre2_substitute(s.code.get(), Bytes(s.subject), s.subject.size(), 0, options,
                                  nullptr, s.context.get(), Bytes(repl), repl.size(),
                                  reinterpret_cast<PCRE2_UCHAR8*>(out.data()), &length);
        if (rc >= 0) {
            out.resize(length);
            return out;
        }
        if (rc != PCRE2_ERROR_NOMEMORY) return {};
        out.assign(length, '\0');
    }
    return {};
}

int RegexMatcher::MatchCount() const {
    return state_ && state_->ok ? static_cast<int>(state_->matches.size()) : 0;
}

std::string RegexMatcher::MatchText(int i, long* position) const {
    if (!state_) {
        if (position) *position = -2;
        return {};
    }
    return state_->Text(i, 0, position);
}

// j must be 1 or more: group 0, the whole match, is read only through MatchText.
std::string RegexMatcher::SubMatchText(int i, int j, long* position) const {
    if (!state_ || j < 1) {
        if (position) *position = -2;
        return {};
    }
    return state_->Text(i, j, position);
}

// The number of capture groups, taken from the first match. Every match holds the same number of
// spans, so the first stands for all. The count is 0 when nothing matched, even if the pattern has
// groups.
int RegexMatcher::SubMatchCount() const {
    if (!state_ || !state_->ok || state_->matches.empty()) return 0;
    return static_cast<int>(state_->matches.front().size()) - 1;
}

}  // namespace corvane
