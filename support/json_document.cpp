/*
 * Holds one JSON value and reads and writes it through script-like path expressions such as
 * "a[2].c". PathReader splits a path into steps; Resolve walks them with StepFrom for reads, and
 * ResolveParent finds the holder of the last step so Assign and DeleteMember can change it.
 * Setters first build a value with MakeValue or json_literal::Parse, then store it. Reads keep
 * script rules: "length" of arrays and strings, undefined versus a failed access, and deletion
 * leaving holes. Every public member with a Guarded body turns an exception into its fallback
 * result, so callers see empty text, zero or no change instead.
 */
#include "support/json_document.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "support/encoding.h"
#include "support/json_literal.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Elements that an assignment past the end of an array may add as nulls; a
// larger index is refused rather than allocating without bound.
constexpr uint64_t kMaxArrayGrowth = 1u << 16;
// An index too large for uint64_t takes this value, so it never falls inside an array and Assign's
// growth limit refuses it.
constexpr uint64_t kBadIndex = std::numeric_limits<uint64_t>::max();

// Either a member name or a numeric index; name is a view into the path text, valid only while
// that text lives.
struct Step {
    bool isIndex = false;
    std::string_view name;
    uint64_t index = 0;
};

// Walks a path expression step by step without allocating: "a.b", "a[2].c",
// "[0].name", "a['b c']". A path that starts with "[" indexes the root.
class PathReader {
public:
    explicit PathReader(std::string_view path) : path_(path) {}

    // False at the end of the path or on a syntax error (then ok() is false).
    bool Next(Step& step) {
        // The first step has no leading dot: "a[2].c" reads name "a", index 2, then ".c" as name
        // "c".
        if (!ok_ || pos_ >= path_.size()) return false;
        if (pos_ == 0) {
            if (path_[0] == '[') return Bracket(step);
            return Name(step);
        }
        if (path_[pos_] == '.') {
            ++pos_;
            return Name(step);
        }
        if (path_[pos_] == '[') return Bracket(step);
        // Any other character after a step is a syntax error, e.g. the ']' in "a]b", since Name
        // stops at it.
        return Fail();
    }
    bool ok() const { return ok_; }

private:
    bool Fail() {
        ok_ = false;
        return false;
    }
    // A name runs to the next '.', '[' or ']' and keeps spaces; an empty one, as in "a..b" or a
    // trailing ".", fails the whole path.
    bool Name(Step& step) {
        size_t end = pos_;
        while (end < path_.size() && path_[end] != '.' && path_[end] != '[' && path_[end] != ']')
            ++end;
        if (end == pos_) return Fail();
        step = Step{false, path_.substr(pos_, end - pos_), 0};
        pos_ = end;
        return true;
    }
    bool Bracket(Step& step) {
        ++pos_;  // '['
        SkipSpaces();
        if (pos_ >= path_.size()) return Fail();
        const char c = path_[pos_];
        // A quoted key is taken verbatim up to the next matching quote, with no escapes, so it
        // cannot contain that quote character; it becomes a name step, not an index.
        if (c == '\'' || c == '"') {
            const size_t close = path_.find(c, pos_ + 1);
            if (close == std::string_view::npos) return Fail();
            step = Step{false, path_.substr(pos_ + 1, close - pos_ - 1), 0};
            pos_ = close + 1;
        } else if (c >= '0' && c <= '9') {
            uint64_t value = 0;
            const auto [end, ec] =
                std::from_chars(path_.data() + pos_, path_.data() + path_.size(), value);
            if (ec == std::errc::result_out_of_range) value = kBadIndex;
            while (pos_ < path_.size() && path_[pos_] >= '0' && path_[pos_] <= '9') ++pos_;
            (void)end;
            step = Step{true, {}, value};
        } else {
            return Fail();
        }
        SkipSpaces();
        if (pos_ >= path_.size() || path_[pos_] != ']') return Fail();
        ++pos_;
        return true;
    }
    void SkipSpaces() {
        while (pos_ < path_.size() && path_[pos_] == ' ') ++pos_;
    }

    std::string_view path_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// At most 19 digits keeps from_chars inside uint64_t; leading zeros pass, so "01" names index 1.
bool AllDigits(std::string_view s) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Counts the UTF-16 units a script length reports: continuation bytes are skipped and a four-byte
// lead adds two, so "é😀" (C3 A9, F0 9F 98 80) gives 1 + 2 = 3.
uint64_t Utf16Length(std::string_view s) {
    uint64_t n = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) != 0x80) ++n;  // one unit per character
        if (c >= 0xF0) ++n;           // and a second one beyond U+FFFF
    }
    return n;
}

// What a path names: a value, nothing (undefined), a failed evaluation (a
// step below null or undefined, or a malformed path), or the length of an
// array or string.
struct Target {
    // The default is kError, so Target{} doubles as the result of a malformed path or a step below
    // undefined.
    enum State { kValue, kMissing, kError, kLength } state = kError;
    Json* value = nullptr;
    uint64_t length = 0;
};

// One step from the value at cur. Steps below null or undefined fail, as a
// script member access does; other misses are undefined.
Target StepFrom(Json& cur, const Step& step) {
    // Starts as undefined: numbers, booleans and string members other than "length" stay kMissing,
    // while null turns into kError below.
    Target t;
    t.state = Target::kMissing;
    if (cur.is_object()) {
        // On an object an index step looks up its decimal key, so "[2]" finds member "2".
        auto it = step.isIndex ? cur.find(std::to_string(step.index)) : cur.find(step.name);
        if (it != cur.end()) {
            t.state = Target::kValue;
            t.value = &it.value();
        }
    } else if (cur.is_array()) {
        uint64_t index = step.index;
        if (!step.isIndex) {
            if (step.name == "length") {
                t.state = Target::kLength;
                t.length = cur.size();
                return t;
            }
            // A digit name indexes an array like a bracket, so "a.0" equals "a[0]"; other names
            // such as "push" are undefined.
            if (!AllDigits(step.name)) return t;
            std::from_chars(step.name.data(), step.name.data() + step.name.size(), index);
        }
        if (index < cur.size()) {
            t.state = Target::kValue;
            t.value = &cur[static_cast<size_t>(index)];
        }
    } else if (cur.is_string() && !step.isIndex && step.name == "length") {
        t.state = Target::kLength;
        t.length = Utf16Length(cur.get_ref<const std::string&>());
    } else if (cur.is_null()) {
        t.state = Target::kError;
    }
    return t;
}

// An empty path names the root only where the path is optional.
Target Resolve(Json& root, std::string_view path, bool emptyIsRoot) {
    // With emptyIsRoot false an empty path is an error; the getters pass false, GetCount,
    // AppendItem, GetMemberNames and GetType pass true.
    Target t;
    if (path.empty() && !emptyIsRoot) return t;
    t.state = Target::kValue;
    t.value = &root;
    PathReader reader(path);
    Step step;
    while (reader.Next(step)) {
        // A further step after an undefined one fails: "a.x.y" with no x is an error, "a.x" is
        // only missing.
        if (t.state == Target::kMissing) return Target{};
        // After "length" one more step is undefined and a second fails: "a.length.x" is missing,
        // "a.length.x.y" an error.
        if (t.state == Target::kLength) {
            t.state = Target::kMissing;  // members of a number are undefined
            continue;
        }
        t = StepFrom(*t.value, step);
        if (t.state == Target::kError) return t;
    }
    if (!reader.ok()) return Target{};
    return t;
}

// Lets the const getters share the walker.
Target Resolve(const Json& root, std::string_view path, bool emptyIsRoot) {
    // Reads never write through the pointer.
    return Resolve(const_cast<Json&>(root), path, emptyIsRoot);
}

// Splits path into the value holding its last step and that step. False when
// the holder cannot be reached.
bool ResolveParent(Json& root, std::string_view path, Json*& parent, Step& last) {
    // Each step is applied one iteration late, so the loop ends holding the last step unapplied:
    // for "a.b.c" parent is root.a.b and last is "c". Every holder on the way must be an actual
    // value, not a length or undefined.
    PathReader reader(path);
    Step step;
    bool any = false;
    Json* cur = &root;
    while (reader.Next(step)) {
        if (any) {
            Target t = StepFrom(*cur, last);
            if (t.state != Target::kValue) return false;
            cur = t.value;
        }
        last = step;
        any = true;
    }
    if (!reader.ok() || !any) return false;
    parent = cur;
    return true;
}

// The number format F: six decimals, then trailing zeros and point removed.
// Integers print exactly, beyond the precision of a double.
std::string FormatNumber(const Json& v) {
    // Large enough for "%f" of the largest double, which prints over 300 integer digits.
    char buf[512];
    if (v.is_number_unsigned() || v.is_number_integer()) {
        const auto r = v.is_number_unsigned()
                           ? std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>())
                           : std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
        return std::string(buf, r.ptr);
    }
    // 2.5 prints "2.500000" and trims to "2.5"; 3.0 gives "3"; 1e-7 gives "0.000000", then "0."
    // and finally "0".
    const int n = std::snprintf(buf, sizeof buf, "%f", v.get<double>());
    // A failed or truncated print yields empty text.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    std::string_view s(buf, static_cast<size_t>(n));
    // Trimming only where a point exists keeps text without one unchanged; "100.000000" loses its
    // zeros and point to "100" without touching the integer digits.
    if (s.find('.') != std::string_view::npos) {
        while (s.ends_with('0')) s.remove_suffix(1);
        if (s.ends_with('.')) s.remove_suffix(1);
    }
    return std::string(s);
}

std::string Dump(const Json& v) {
    // Compact, non-ASCII left unescaped, and invalid UTF-8 replaced rather than thrown on.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Undefined and failed paths give empty text; a string comes back quoted as JSON.
std::string JsonText(const Target& t) {
    if (t.state == Target::kLength) return std::to_string(t.length);
    if (t.state != Target::kValue) return {};
    return Dump(*t.value);
}

// Strings come back unquoted and numbers in the F format; booleans, null, objects and arrays give
// empty text.
std::string PlainText(const Target& t) {
    if (t.state == Target::kLength) return std::to_string(t.length);
    if (t.state != Target::kValue) return {};
    if (t.value->is_string()) return t.value->get<std::string>();
    if (t.value->is_number()) return FormatNumber(*t.value);
    return {};
}

// A value text of a setter: parsed as a script literal when raw, else a string.
bool MakeValue(std::string_view text, bool raw, Json& value) {
    // Only the raw parse can fail; plain text always becomes a string, made valid UTF-8 first.
    if (raw) return json_literal::Parse(text, value);
    value = ToValidUtf8(text);
    return true;
}

// Stores value at the path as a script assignment would. Fails (no change)
// when the holder of the last step is missing or null; assignments to members
// of strings, numbers and booleans are ignored, as in a script.
void Assign(Json& root, std::string_view path, Json value) {
    // On an object an index step stores under its decimal key.
    Json* parent = nullptr;
    Step last;
    if (!ResolveParent(root, path, parent, last)) return;
    if (parent->is_object()) {
        if (last.isIndex) {
            (*parent)[std::to_string(last.index)] = std::move(value);
        } else {
            (*parent)[std::string(last.name)] = std::move(value);
        }
        return;
    }
    // A holder that is null, a string, a number or a boolean is left unchanged.
    if (!parent->is_array()) return;
    uint64_t index = last.index;
    if (!last.isIndex) {
        if (!AllDigits(last.name)) return;
        std::from_chars(last.name.data(), last.name.data() + last.name.size(), index);
    }
    // An array grows with nulls up to the index: size 3 and index 5 add nulls at 3 and 4 and then
    // store at 5; index 3 + 65536 is refused.
    if (index >= parent->size() + kMaxArrayGrowth) return;
    while (parent->size() <= index) parent->push_back(nullptr);
    (*parent)[static_cast<size_t>(index)] = std::move(value);
}

// Turns any exception from the body into the fallback; changes made before the throw stay.
template <class T, class F>
T Guarded(T fallback, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <class F>
void Guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// With an empty path this gives "[3]", which PathReader reads as an index of the root.
std::string IndexPath(std::string_view path, int index) {
    std::string p(path);
    p += '[';
    p += std::to_string(index);
    p += ']';
    return p;
}

}  // namespace

// A new document is an empty object, as after Init or Clear.
JsonDocument::JsonDocument() : root_(Json::object()) {}

void JsonDocument::Init() {
    root_ = Json::object();
}

void JsonDocument::Clear() {
    root_ = Json::object();
}

bool JsonDocument::Load(std::string_view text) {
    return Guarded(false, [&] {
        // Set to null first, so a failed parse leaves a null document; text that parses to null,
        // like "null", also returns false.
        root_ = nullptr;
        Json value;
        if (!json_literal::Parse(text, value) || value.is_null()) return false;
        root_ = std::move(value);
        return true;
    });
}

std::string JsonDocument::ToText() const {
    return Guarded(std::string(), [&] { return Dump(root_); });
}

void JsonDocument::SetText(std::string_view path, std::string_view value, bool json) {
    Guarded([&] {
        Json v;
        // With json true an empty value stores an empty object: SetText("a", "", true) makes a =
        // {}.
        if (!MakeValue(json && value.empty() ? std::string_view("{}") : value, json, v)) return;
        Assign(root_, path, std::move(v));
    });
}

void JsonDocument::SetJson(std::string_view path, std::string_view jsonText) {
    Guarded([&] {
        Json v;
        // Unlike SetText, empty text goes to the parser as it is.
        if (!json_literal::Parse(jsonText, v)) return;
        Assign(root_, path, std::move(v));
    });
}

void JsonDocument::SetNumber(std::string_view path, double value) {
    Guarded([&] {
        // Stored as its F text reads back: rounded to six decimals, whole
        // numbers as integers. NaN and infinities are not numbers of JSON.
        Json v;
        // 2.0 is stored as the integer 2, and 0.1234567 as 0.123457.
        if (!json_literal::Parse(FormatNumber(Json(value)), v) || !v.is_number()) return;
        Assign(root_, path, std::move(v));
    });
}

double JsonDocument::GetNumber(std::string_view path) const {
    return Guarded(0.0, [&] {
        const Target t = Resolve(root_, path, false);
        // A length counts as a number; true reads as -1, and strings are not converted, giving 0.
        if (t.state == Target::kLength) return static_cast<double>(t.length);
        if (t.state != Target::kValue) return 0.0;
        if (t.value->is_number()) return t.value->get<double>();
        if (t.value->is_boolean()) return t.value->get<bool>() ? -1.0 : 0.0;
        return 0.0;
    });
}

std::string JsonDocument::GetJson(std::string_view path) const {
    return Guarded(std::string(), [&] { return JsonText(Resolve(root_, path, false)); });
}

std::string JsonDocument::GetText(std::string_view path, bool json) const {
    return Guarded(std::string(), [&] {
        const Target t = Resolve(root_, path, false);
        return json ? JsonText(t) : PlainText(t);
    });
}

// The result holds a copy of the value, so changing it leaves this document as it is; a length
// becomes a number root, and a miss or error a null root.
JsonDocument JsonDocument::GetObject(std::string_view path) const {
    return Guarded(JsonDocument(), [&] {
        JsonDocument doc;
        const Target t = Resolve(root_, path, false);
        if (t.state == Target::kLength) {
            doc.root_ = t.length;
        } else if (t.state == Target::kValue) {
            doc.root_ = *t.value;
        } else {
            doc.root_ = nullptr;  // as a load of nothing
        }
        return doc;
    });
}

int JsonDocument::GetCount(std::string_view path) const {
    // Only objects and arrays are counted; a size past int's range reports 0.
    return Guarded(0, [&] {
        const Target t = Resolve(root_, path, true);
        if (t.state != Target::kValue) return 0;
        if (!t.value->is_object() && !t.value->is_array()) return 0;
        const size_t n = t.value->size();
        return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? 0 : static_cast<int>(n);
    });
}

// With root {"a":5}, AppendItem("x", "a", false) makes a = ["x"]; when Assign cannot reach the
// holder nothing changes.
void JsonDocument::AppendItem(std::string_view value, std::string_view path, bool raw) {
    Guarded([&] {
        Json v;
        if (!MakeValue(value, raw, v)) return;
        Target t = Resolve(root_, path, true);
        if (t.state == Target::kValue && t.value->is_array()) {
            t.value->push_back(std::move(v));
            return;
        }
        // Whatever was there becomes a one-element array.
        Json array = Json::array();
        array.push_back(std::move(v));
        if (path.empty()) {
            root_ = std::move(array);
        } else {
            Assign(root_, path, std::move(array));
        }
    });
}

JsonDocument JsonDocument::GetItemObject(int index, std::string_view path) const {
    // A negative index skips the path and gives a null-root document.
    if (index < 0) {
        JsonDocument none;
        none.root_ = nullptr;  // as a load of nothing
        return none;
    }
    return GetObject(IndexPath(path, index));
}

std::string JsonDocument::GetItemText(int index, std::string_view path, bool json) const {
    if (index < 0) return {};
    return Guarded(std::string(), [&] { return GetText(IndexPath(path, index), json); });
}

// The root itself is indexed, so it must be an array (growing as Assign allows) or an object,
// which gets a decimal key.
void JsonDocument::SetItem(int index, std::string_view value, bool raw) {
    if (index < 0) return;
    Guarded([&] {
        Json v;
        if (!MakeValue(value, raw, v)) return;
        Assign(root_, IndexPath({}, index), std::move(v));
    });
}

void JsonDocument::RemoveItem(int index) {
    Guarded([&] {
        if (!root_.is_array()) return;
        // As splice: a negative index counts from the end.
        long long at = index;
        const auto size = static_cast<long long>(root_.size());
        if (at < 0) at = std::max(0LL, at + size);
        if (at < size) root_.erase(root_.begin() + at);
    });
}

void JsonDocument::DeleteMember(std::string_view path) {
    Guarded([&] {
        Json* parent = nullptr;
        Step last;
        if (!ResolveParent(root_, path, parent, last)) return;
        // On an array only a bracket index clears a slot, leaving later items in place; a digit
        // name such as "a.0" changes nothing there.
        if (parent->is_object()) {
            parent->erase(last.isIndex ? std::to_string(last.index) : std::string(last.name));
        } else if (parent->is_array() && last.isIndex && last.index < parent->size()) {
            (*parent)[static_cast<size_t>(last.index)] = nullptr;  // a hole, as delete leaves
        }
    });
}

// Any other type code leaves the root unchanged.
void JsonDocument::Reset(int typeCode) {
    if (typeCode == kJsonMissing || typeCode == kJsonObject) {
        root_ = Json::object();
    } else if (typeCode == kJsonArray) {
        root_ = Json::array();
    }
}

void JsonDocument::SetRoot(std::string_view value, bool raw) {
    Guarded([&] {
        Json v;
        // A failed raw parse keeps the old root, unlike Load.
        if (MakeValue(value, raw, v)) root_ = std::move(v);
    });
}

bool JsonDocument::Exists(std::string_view path) const {
    return Guarded(false, [&] {
        const Target t = Resolve(root_, path, false);
        // A null value counts as absent; a length counts as present.
        return t.state == Target::kLength || (t.state == Target::kValue && !t.value->is_null());
    });
}

int JsonDocument::GetMemberNames(std::vector<std::string>& names, std::string_view path) const {
    // Cleared before the walk, so a missing path or a non-container gives an empty list; array
    // members are listed as "0" up to size minus one, object members in stored order.
    names.clear();
    return Guarded(0, [&] {
        const Target t = Resolve(root_, path, true);
        if (t.state != Target::kValue) return 0;
        if (t.value->is_object()) {
            for (const auto& item : t.value->items()) names.push_back(item.key());
        } else if (t.value->is_array()) {
            for (size_t i = 0; i < t.value->size(); ++i) names.push_back(std::to_string(i));
        }
        return static_cast<int>(names.size());
    });
}

int JsonDocument::GetType(std::string_view path) const {
    return Guarded(static_cast<int>(kJsonOther), [&]() -> int {
        const Target t = Resolve(root_, path, true);
        // A length types as a number, undefined and null both as missing, and a failed path and
        // booleans as other.
        switch (t.state) {
            case Target::kLength:
                return kJsonNumber;
            case Target::kMissing:
                return kJsonMissing;
            case Target::kError:
                return kJsonOther;
            case Target::kValue:
                break;
        }
        const Json& v = *t.value;
        if (v.is_null()) return kJsonMissing;
        if (v.is_number()) return kJsonNumber;
        if (v.is_string()) return kJsonString;
        if (v.is_array()) return kJsonArray;
        if (v.is_object()) return kJsonObject;
        return kJsonOther;
    });
}

}  // namespace corvane
