/*
 * Helpers that let the engine tests build task records, query tasks and check results. MakeParam
 * fills a zeroed XL_TaskParam with texts converted by U16. Query reads a task through
 * XL_QueryTaskInfoEx, and WaitFor and WaitStat poll Query until a condition holds or a deadline
 * passes. SameContent reads a finished file back with ReadFile and reports where it first differs.
 */
#pragma once

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/include/xldl.h"

namespace corvane::test {

// Widens ASCII or UTF-8 text to UTF-16; enough for the test's own texts.
inline std::u16string U16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c = b;
        int len = 1;
        // The lead byte's high bits pick the sequence length and keep its payload bits; each
        // continuation byte then adds six bits, so "中" (E4 B8 AD) goes 0x4, 0x138, 0x4E2D.
        if (b >= 0xF0)
            c = b & 0x07, len = 4;
        else if (b >= 0xE0)
            c = b & 0x0F, len = 3;
        else if (b >= 0xC0)
            c = b & 0x1F, len = 2;
        for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D then 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

struct TaskOptions {
    std::string referer;
    std::string cookies;
    bool disableAutoRename = true;
    bool resume = true;
};

// A task record on the heap (it is 26 KB), filled like the program fills it.
inline std::unique_ptr<XL_TaskParam> MakeParam(const std::string& url,
                                               const std::filesystem::path& dir,
                                               const std::string& name, const TaskOptions& o = {}) {
    auto p = std::make_unique<XL_TaskParam>();
    // Zeroing first gives each text field its terminator, and each flag and number not set below a
    // zero.
    std::memset(p.get(), 0, sizeof(XL_TaskParam));
    auto put = [](char16_t* field, std::size_t units, const std::string& text) {
        // Cutting to units - 1 keeps the field's last unit zero, so the engine always finds a
        // terminator; the cut counts UTF-16 units and can split a surrogate pair.
        std::u16string u = U16(text).substr(0, units - 1);
        std::memcpy(field, u.data(), u.size() * sizeof(char16_t));
    };
    put(p->szTaskUrl, 2084, url);
    put(p->szRefUrl, 2084, o.referer);
    put(p->szCookies, 4096, o.cookies);
    put(p->szFilename, 260, name);
    put(p->szSavePath, 260, dir.string());
    p->nReserved1 = 5;
    p->DisableAutoRename = o.disableAutoRename;
    p->IsResume = o.resume;
    return p;
}

inline XL_TaskInfo Query(XL_HANDLE h, int* rc = nullptr) {
    XL_TaskInfo info;
    std::memset(&info, 0, sizeof info);
    const int r = XL_QueryTaskInfoEx(h, &info);
    // The record is returned whatever the call gave; callers that need the return value pass rc.
    if (rc) *rc = r;
    return info;
}

// Polls the task until `done` holds or the time runs out; returns the last record.
inline XL_TaskInfo WaitFor(XL_HANDLE h, const std::function<bool(const XL_TaskInfo&)>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    XL_TaskInfo info = Query(h);
    // The condition is checked before the first sleep, so a task already in the wanted state
    // returns at once; on timeout the last record comes back as it is, and callers must test it
    // themselves.
    while (!done(info) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        info = Query(h);
    }
    return info;
}

inline XL_TaskInfo WaitStat(XL_HANDLE h, int stat,
                            std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return WaitFor(
        h, [stat](const XL_TaskInfo& i) { return i.stat == stat; }, limit);
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares a file with the expected bytes without printing megabytes of them.
inline ::testing::AssertionResult SameContent(const std::filesystem::path& p,
                                              const std::string& expected) {
    const std::string got = ReadFile(p);
    if (got == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << p << ": " << got.size() << " bytes, expected "
                                         << expected.size() << "; first difference at " << at;
}

}  // namespace corvane::test
