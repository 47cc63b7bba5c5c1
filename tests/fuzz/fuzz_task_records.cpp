// The engine records filled from arbitrary texts: a text field never spills
// into its neighbours, always reads back as valid UTF-8, and a text that fits
// reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "download/task_records.h"
#include "support/encoding.h"

namespace {

bool ValidUtf8(const std::string& text) {
    return corvane::ToValidUtf8(text) == text;
}

// A text that fits keeps its value; any text reads back valid.
void Check(const std::string& written, const std::string& read, size_t fieldUnits) {
    if (!ValidUtf8(read)) __builtin_trap();
    const std::u16string units = corvane::Utf8ToUtf16(written);
    if (ValidUtf8(written) && written.find('\0') == std::string::npos &&
        units.size() < fieldUnits && read != written)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= input.size() && parts.size() < 5) {
        size_t end = input.find('\x1f', start);
        if (end == std::string_view::npos) end = input.size();
        parts.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    parts.resize(5);

    corvane::TaskParamRecord param;
    if (!param.Init(parts[0], parts[1], parts[2], parts[3], parts[4], true, false, true))
        __builtin_trap();
    Check(parts[0], param.szTaskUrl(), 2084);
    Check(parts[1], param.szFilename(), 260);
    Check(parts[2], param.szSavePath(), 260);
    Check(parts[3], param.szRefUrl(), 2084);
    Check(parts[4], param.szCookies(), 4096);
    // The flags after the texts are untouched by them.
    if (!param.IsOnlyOriginal() || param.DisableAutoRename() || !param.IsResume()) __builtin_trap();

    corvane::TaskInfoRecord info;
    if (!info.Init()) __builtin_trap();
    int64_t number = 0;
    std::memcpy(&number, data, std::min(size, sizeof number));
    info.nTotalSize(number);
    info.szFilename(parts[1]);
    info.nTotalDownload(~number);
    Check(parts[1], info.szFilename(), 260);
    if (info.nTotalSize() != number || info.nTotalDownload() != ~number || info.stat() != 2)
        __builtin_trap();
    return 0;
}
