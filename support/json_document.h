#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

// Type codes of JsonDocument::GetType.
enum JsonType : int {
    kJsonMissing = 0,  // null, undefined or missing
    kJsonNumber = 2,
    kJsonObject = 4,
    kJsonArray = 5,
    kJsonString = 6,
    kJsonOther = -1,  // boolean, or a path below a missing member
};

// One JSON value read and written by path expressions: dotted member names,
// element indexes in square brackets counted from 0, and "length" of arrays and
// strings ("file_list.list.length", "list[3].server_filename", "[0].name").
// Loaded text is parsed as data, never run; the forms of a script object
// literal (unquoted member names, single-quoted strings, trailing commas) are
// accepted. Integers stay exact. No operation throws: failures give empty
// text, 0, false or kJsonOther, and leave the document unchanged.
class JsonDocument {
public:
    JsonDocument();  // root: empty object

    void Init();                       // root: empty object
    bool Load(std::string_view text);  // false (root null) for null, empty or malformed text
    std::string ToText() const;        // the root as JSON text

    void SetText(std::string_view path, std::string_view value, bool json = false);
    void SetJson(std::string_view path, std::string_view jsonText);
    void SetNumber(std::string_view path, double value);
    double GetNumber(std::string_view path) const;  // numbers; true gives -1; else 0
    std::string GetJson(std::string_view path) const;
    // Strings as they are; numbers in the format F (six decimals, trailing zeros
    // and point removed; integers exactly); with json, the value as JSON text.
    std::string GetText(std::string_view path, bool json = false) const;
    JsonDocument GetObject(std::string_view path) const;  // an independent copy
    int GetCount(std::string_view path = {}) const;       // members or elements
    void AppendItem(std::string_view value, std::string_view path = {}, bool raw = false);
    JsonDocument GetItemObject(int index, std::string_view path = {}) const;
    std::string GetItemText(int index, std::string_view path = {}, bool json = false) const;
    void SetItem(int index, std::string_view value, bool raw = false);
    void RemoveItem(int index);
    void DeleteMember(std::string_view path);
    void Reset(int typeCode);  // 0 or 4: empty object; 5: empty array
    void SetRoot(std::string_view value, bool raw = false);
    bool Exists(std::string_view path) const;
    int GetMemberNames(std::vector<std::string>& names, std::string_view path = {}) const;
    int GetType(std::string_view path = {}) const;
    void Clear();

    const nlohmann::ordered_json& Root() const { return root_; }

private:
    nlohmann::ordered_json root_;
};

}  // namespace corvane
