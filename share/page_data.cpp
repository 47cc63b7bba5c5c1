/*
 * Reads a share page's HTML without running it. Each page form has a locator that finds the "{"
 * its marker leads to. CutObject slices out the balanced object, and the object is parsed as JSON
 * and ranked by whether it holds a file list, only the share's members, or neither. FindForm keeps
 * the best object in one Found shared across all forms and stops at the first file list. ReadData
 * then copies the members as text into PageData. When no file list was found, DeadPageState's
 * marker texts may replace the result with a dead-page state.
 */
#include "share/page_data.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "support/encoding.h"
#include "support/json_document.h"

namespace corvane {
namespace {

using Json = nlohmann::ordered_json;

// Occurrences of one form tried before giving up on it: a page holds a few.
constexpr int kTriesPerForm = 8;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Returns text.size() when only spaces remain, so callers must bounds-check before reading
// text[at].
size_t SkipSpaces(std::string_view text, size_t at) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    return at;
}

// A member's value as text: strings as they are, integers exactly, whole
// doubles without a fraction, booleans as "1"/"0".
std::string ValueText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The 9e15 bound stays below 2^53, where every whole double is exact and fits a long long.
        // For example, 3.0 gives "3", while 2.5 or 1e20 fall through to dump().
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return std::to_string(static_cast<long long>(d));
        return value.dump();
    }
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    // Null, arrays and objects give empty text, which HasMember treats like a missing member.
    return {};
}

std::string Member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? std::string() : ValueText(*it);
}

// A member that is present but null or empty counts as absent, so ReadData falls back to the other
// key name; for example, "share_uk":"" makes "uk" the sharer.
bool HasMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && !it->is_null() && !ValueText(*it).empty();
}

// The position of the "{" that a form's marker leads to, or npos.
using Locator = size_t (*)(std::string_view page, size_t from, size_t& next);

// next is set just past the marker even when no "{" follows, so FindForm resumes after this
// occurrence instead of finding it again. With opener '{' the object must follow the marker after
// spaces only; otherwise the first opener after the marker is stepped over and the object must
// follow it.
size_t AfterMarker(std::string_view page, size_t from, size_t& next, std::string_view marker,
                   char opener) {
    const size_t at = page.find(marker, from);
    // With no marker, next stays as the caller set it (FindForm sets page.size()), which ends that
    // form's search.
    if (at == std::string_view::npos) return std::string_view::npos;
    next = at + marker.size();
    size_t i = at + marker.size();
    if (opener != '{') {
        i = page.find(opener, i);
        if (i == std::string_view::npos) return std::string_view::npos;
        ++i;
    }
    i = SkipSpaces(page, i);
    return i < page.size() && page[i] == '{' ? i : std::string_view::npos;
}

size_t LocalsDataScript(std::string_view page, size_t from, size_t& next) {
    // The tag's attributes come in either order: find the id, then the tag's end.
    return AfterMarker(page, from, next, "id=\"locals-data\"", '>');
}

size_t LocalsMset(std::string_view page, size_t from, size_t& next) {
    return AfterMarker(page, from, next, "locals.mset(", '{');
}

size_t YunDataSetData(std::string_view page, size_t from, size_t& next) {
    return AfterMarker(page, from, next, "yunData.setData(", '{');
}

size_t WindowLocals(std::string_view page, size_t from, size_t& next) {
    return AfterMarker(page, from, next, "window.locals", '=');
}

// Matches "try", spaces, "{", spaces and then "{", so the object must sit directly inside the
// block. Any "try" substring is examined, since only the braces after it decide.
size_t TryBlock(std::string_view page, size_t from, size_t& next) {
    for (size_t at = page.find("try", from); at != std::string_view::npos;
         at = page.find("try", at + 3)) {
        next = at + 3;
        size_t i = SkipSpaces(page, at + 3);
        if (i >= page.size() || page[i] != '{') continue;
        i = SkipSpaces(page, i + 1);
        if (i < page.size() && page[i] == '{') return i;
    }
    // Scanned to the end: next at page.size() stops FindForm from retrying this form.
    next = page.size();
    return std::string_view::npos;
}

// Only a JSON object is accepted; arrays, scalars and parse failures leave object untouched and
// return false.
bool LoadObject(std::string_view text, Json& object) {
    JsonDocument document;
    if (!document.Load(text) || !document.Root().is_object()) return false;
    object = document.Root();
    return true;
}

// The data's "errno", clamped to an int however large it is written; 0 when
// absent or not a number.
int ErrnoOf(const Json& object) {
    const auto it = object.find("errno");
    if (it == object.end()) return 0;
    double value = 0;
    // Numbers go through double, so a huge unsigned errno clamps to INT_MAX below.
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        long long parsed = 0;
        const std::from_chars_result read =
            std::from_chars(text.data(), text.data() + text.size(), parsed);
        // from_chars stops at the first non-digit, so "12abc" gives 12 and "abc" leaves 0. Only
        // out-of-range is caught here, and its sign is taken from a leading '-'.
        if (read.ec == std::errc::result_out_of_range)
            return text.starts_with('-') ? INT_MIN : INT_MAX;
        value = static_cast<double>(parsed);
    }
    if (!std::isfinite(value)) return 0;
    // For example, 3e10 clamps to INT_MAX and -7.9 truncates to -7.
    return static_cast<int>(std::clamp<double>(value, INT_MIN, INT_MAX));
}

// Whether an object is the share's data: other scripts on the page carry
// objects of their own (widget configs, the visitor's yunData literal).
enum class Holds { kOther, kShareMembers, kFileList };

// "file_list" as a bare array or as {"list": […]}; null when neither.
const Json* FileListOf(const Json& object) {
    const auto fileList = object.find("file_list");
    if (fileList == object.end()) return nullptr;
    if (fileList->is_array()) return &*fileList;
    if (fileList->is_object()) {
        const auto inner = fileList->find("list");
        if (inner != fileList->end() && inner->is_array()) return &*inner;
    }
    return nullptr;
}

// The enum order is the rank: kFileList beats kShareMembers, which FindForm relies on when it
// compares with <=. A "file_list" of another shape, or any non-zero errno, still counts as share
// members, so an error page's data object is kept.
Holds WhatItHolds(const Json& object) {
    if (FileListOf(object) != nullptr) return Holds::kFileList;
    if (object.contains("shareid") || object.contains("share_id") || object.contains("share_uk") ||
        object.contains("file_list") || ErrnoOf(object) != 0)
        return Holds::kShareMembers;
    return Holds::kOther;
}

// Shared across all forms by ReadSharePage. holds starts at kOther so any share object replaces
// it, and form records where the kept object came from.
struct Found {
    Json object;
    PageForm form = PageForm::kNone;
    Holds holds = Holds::kOther;
};

// Tries the occurrences of one form; an object with a file list ends the
// search, the first with the share's members only is kept as a fallback.
bool FindForm(std::string_view page, PageForm form, Locator locate,
              bool (*accept)(std::string_view cut), Found& found) {
    size_t from = 0;
    // Misses count as tries too, so at most kTriesPerForm occurrences of one form are examined.
    for (int tried = 0; tried < kTriesPerForm && from < page.size(); ++tried) {
        size_t next = page.size();
        const size_t open = locate(page, from, next);
        if (open == std::string_view::npos) {
            // The search stops when the locator ran to the end or made no progress. Otherwise it
            // resumes after that marker, for example after a "locals.mset(" whose argument is not
            // an object.
            if (next >= page.size() || next <= from) return false;
            from = next;
            continue;
        }
        // Resumes after the marker, not after the object, so a marker nested inside this object is
        // still found.
        from = next;
        const std::string_view cut = CutObject(page, open);
        if (cut.empty() || (accept && !accept(cut))) continue;
        Json object;
        if (!LoadObject(cut, object)) continue;
        const Holds holds = WhatItHolds(object);
        // Only a strictly better rank replaces the kept object, so the first share-members object
        // across all forms stays unless a file list turns up.
        if (holds == Holds::kOther || holds <= found.holds) continue;
        found = {std::move(object), form, holds};
        if (holds == Holds::kFileList) return true;
    }
    return false;
}

// cut begins with "{" and ends with "}"; the result is true when a non-space sits between them.
// For example, "{ }" gives SkipSpaces 2, and 3 < 3 is false.
bool NotEmptyObject(std::string_view cut) {
    return SkipSpaces(cut, 1) + 1 < cut.size();
}

// A plain text search over keys and values alike.
bool HasLoginState(std::string_view cut) {
    return cut.find("loginstate") != std::string_view::npos;
}

// A non-object item still yields an entry: empty path and app_id, fs_id 0, size -1, and
// unknown_kind set by the empty isdir.
ShareEntry ReadItem(const Json& item) {
    ShareEntry entry;
    if (!item.is_object()) {
        ReadShareKind({}, entry);
        return entry;
    }
    entry.size = ReadShareSize(Member(item, "size"));
    entry.path = Member(item, "path");
    entry.fs_id = ReadShareFsId(Member(item, "fs_id"));
    ReadShareKind(Member(item, "isdir"), entry);
    entry.app_id = Member(item, "app_id");
    // Missing and empty app_id alike take the default.
    if (entry.app_id.empty()) entry.app_id = "250528";
    entry.parent_path = Member(item, "parent_path");
    entry.parent_path_decoded = UrlDecode(entry.parent_path, true);
    entry.server_filename = Member(item, "server_filename");
    return entry;
}

void ReadData(const Json& object, PageForm form, PageData& data) {
    data.form = form;
    data.errnoValue = ErrnoOf(object);
    // With share_uk present, "uk" is the visitor's; without it, "uk" is the sharer's and visitorUk
    // stays empty.
    if (HasMember(object, "share_uk")) {
        data.shareUk = Member(object, "share_uk");
        data.visitorUk = Member(object, "uk");
    } else {
        data.shareUk = Member(object, "uk");
    }
    // HasMember rather than find, so an empty "shareid" falls back to "share_id".
    data.shareid =
        HasMember(object, "shareid") ? Member(object, "shareid") : Member(object, "share_id");
    data.bdstoken = Member(object, "bdstoken");
    data.loginstate = Member(object, "loginstate");
    data.sign = Member(object, "sign");
    data.timestamp = Member(object, "timestamp");
    const Json* list = FileListOf(object);
    // Without a list, hasFileList stays false, which makes ReadSharePage also consult the
    // dead-page markers.
    if (!list) return;
    data.hasFileList = true;
    // One entry per array element in page order, non-object elements included.
    for (const Json& item : *list) data.items.push_back(ReadItem(item));
}

// The reason a dead page gives, from the service's own marker texts.
PageState DeadPageState(std::string_view page) {
    const auto has = [page](std::string_view marker) {
        return page.find(marker) != std::string_view::npos;
    };
    // Maintenance markers are checked first, then the reason block. Inside it, the blocking words
    // are tested before the others, so a page carrying both a blocking word and a deletion word
    // reports kForbidden.
    if (has("百度网盘正在升级中") || has("/error/core.html") || has("系统升级"))
        return PageState::kMaintenance;
    // The reason words are searched in the whole page, not only inside the reason block.
    if (has("share_nofound_des") || has("error-reason")) {
        if (has("侵权") || has("色情") || has("反动") || has("低俗") || has("暂时不可访问") ||
            has("冻结") || has("访问范围受限"))
            return PageState::kForbidden;
        if (has("取消")) return PageState::kCancelled;
        if (has("过期")) return PageState::kExpired;
        if (has("删除")) return PageState::kDeleted;
        return PageState::kNotFound;
    }
    if (has("platform-non-found") || has("error-404")) return PageState::kNotFound;
    // kNoData tells ReadSharePage to keep whatever it found.
    return PageState::kNoData;
}

}  // namespace

// Quoted runs in either quote are skipped along with their backslash escapes, so braces inside
// strings don't count. For example, {"a":"}"} is returned whole.
std::string_view CutObject(std::string_view page, size_t open) {
    if (open >= page.size() || page[open] != '{') return {};
    int depth = 0;
    for (size_t i = open; i < page.size(); ++i) {
        const char c = page[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote runs the index to the end, which gives an empty result.
            for (++i; i < page.size() && page[i] != c; ++i)
                if (page[i] == '\\') ++i;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return page.substr(open, i - open + 1);
        }
    }
    return {};
}

SharePage ReadSharePage(std::string_view page) {
    // The table order is the search order; later forms are tried only while no file list has been
    // found.
    static const struct {
        PageForm form;
        Locator locate;
        bool (*accept)(std::string_view);
    } kForms[] = {
        {PageForm::kLocalsDataScript, LocalsDataScript, nullptr},
        {PageForm::kLocalsMset, LocalsMset, nullptr},
        {PageForm::kWindowLocals, WindowLocals, NotEmptyObject},
        {PageForm::kTryBlock, TryBlock, HasLoginState},
        {PageForm::kYunDataSetData, YunDataSetData, nullptr},
    };
    SharePage result;
    Found found;
    for (const auto& form : kForms)
        if (FindForm(page, form.form, form.locate, form.accept, found)) break;
    if (found.holds != Holds::kOther) {
        ReadData(found.object, found.form, result.data);
        result.state = PageState::kData;
    }
    if (result.state == PageState::kData && result.data.hasFileList) return result;
    const PageState dead = DeadPageState(page);
    // A marker overrides kData from a members-only object and clears its data, so state and data
    // agree. For example, an object holding only an errno, on a page with an expiry text, yields
    // kExpired with empty data.
    if (dead != PageState::kNoData) {
        result.state = dead;
        result.data = PageData();
    }
    return result;
}

}  // namespace corvane
