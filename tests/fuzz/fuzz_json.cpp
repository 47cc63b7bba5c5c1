// JsonDocument::Load on arbitrary text, then path reads: nothing may crash,
// hang or read out of bounds, whatever the page data holds; and a text the
// parser takes as it is means what its strict form means.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/encoding.h"
#include "support/json_document.h"
#include "support/json_literal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first line is a path to read; the rest is the document.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string_view path =
        newline == std::string_view::npos ? std::string_view{} : input.substr(0, newline);
    std::string_view text = newline == std::string_view::npos ? input : input.substr(newline + 1);

    corvane::JsonDocument doc;
    doc.Load(text);
    static const char* const kPaths[] = {"file_list.list.length",
                                         "file_list.list[0].fs_id",
                                         "list[0].server_filename",
                                         "[0].name",
                                         "errno",
                                         "a.b.c"};
    for (const char* p : kPaths) {
        doc.GetText(p);
        doc.GetText(p, true);
        doc.GetType(p);
        doc.GetCount(p);
    }
    doc.GetText(path);
    doc.GetText(path, true);
    doc.GetType(path);
    doc.GetNumber(path);
    doc.Exists(path);
    std::vector<std::string> names;
    doc.GetMemberNames(names, path);
    doc.GetObject(path).ToText();
    doc.GetItemObject(0, path);

    // Strict JSON goes straight to the parser; it must mean what the
    // literal's way through its strict form gives.
    nlohmann::ordered_json direct;
    if (corvane::json_literal::Parse(text, direct)) {
        std::string strict;
        if (!corvane::json_literal::ToStrictJson(corvane::ToValidUtf8(text), strict))
            __builtin_trap();
        const auto literal = nlohmann::ordered_json::parse(strict, nullptr, false);
        if (literal.is_discarded() || literal != direct) __builtin_trap();
    }
    return 0;
}
