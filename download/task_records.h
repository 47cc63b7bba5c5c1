#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "download/native_record.h"

// The two records exchanged with the download engine, laid out byte for byte
// (packed, little-endian). Texts are UTF-8 here and UTF-16LE in the record, cut
// to the field when they do not fit (then without terminator, and never inside
// a surrogate pair). Every accessor reads without an argument and writes with
// one; a write returns whether the field exists.
namespace corvane {

class TaskParamRecord {
public:
    static constexpr int32_t kSize = 26564;

    // Rebuilds the record; returns its address, nullptr on failure.
    void* Init(std::string_view taskUrl, std::string_view fileName, std::string_view saveFolder,
               std::string_view refUrl = {}, std::string_view cookies = {},
               bool isOnlyOriginal = false, bool disableAutoRename = false, bool isResume = true);
    void Free() { record_.Free(); }
    void* Pointer() { return record_.Pointer(); }
    const void* Pointer() const { return record_.Pointer(); }

    std::string szTaskUrl() const;
    bool szTaskUrl(std::string_view value);
    std::string szRefUrl() const;
    bool szRefUrl(std::string_view value);
    std::string szCookies() const;
    bool szCookies(std::string_view value);
    std::string szFilename() const;
    bool szFilename(std::string_view value);
    std::string szSavePath() const;
    bool szSavePath(std::string_view value);
    bool IsOnlyOriginal() const;
    bool IsOnlyOriginal(bool value);
    bool DisableAutoRename() const;
    bool DisableAutoRename(bool value);
    bool IsResume() const;
    bool IsResume(bool value);

    // The fields without an accessor are reached through the record itself.
    NativeRecord& Native() { return record_; }
    const NativeRecord& Native() const { return record_; }

private:
    NativeRecord record_;
};

class TaskInfoRecord {
public:
    static constexpr int32_t kSize = 1429;

    // Rebuilds the record (stat 2, everything else zero); returns its address,
    // nullptr on failure.
    void* Init();
    void Free() { record_.Free(); }
    void* Pointer() { return record_.Pointer(); }
    const void* Pointer() const { return record_.Pointer(); }

    int32_t stat() const;
    bool stat(int32_t value);
    int32_t fail_code() const;
    bool fail_code(int32_t value);
    std::string szFilename() const;
    bool szFilename(std::string_view value);
    int64_t nTotalSize() const;
    bool nTotalSize(int64_t value);
    int64_t nTotalDownload() const;
    bool nTotalDownload(int64_t value);
    float fPercent() const;
    bool fPercent(float value);
    int32_t nSrcTotal() const;
    bool nSrcTotal(int32_t value);
    int32_t nSrcUsing() const;
    bool nSrcUsing(int32_t value);
    int64_t nDonationP2P() const;
    bool nDonationP2P(int64_t value);
    int64_t nDonationOrgin() const;
    bool nDonationOrgin(int64_t value);
    int64_t nDonationP2S() const;
    bool nDonationP2S(int64_t value);
    int32_t nSpeed() const;
    bool nSpeed(int32_t value);
    int32_t nSpeedP2S() const;
    bool nSpeedP2S(int32_t value);
    int32_t nSpeedP2P() const;
    bool nSpeedP2P(int32_t value);
    bool bIsOriginUsable() const;
    bool bIsOriginUsable(bool value);
    int32_t IsCreatingFile() const;
    bool IsCreatingFile(int32_t value);
    // The engine's notice bits (XL_NOTICE_*), kept in the first byte of the
    // reserved field nReserved1.
    int32_t notice() const;

    NativeRecord& Native() { return record_; }
    const NativeRecord& Native() const { return record_; }

private:
    NativeRecord record_;
};

}  // namespace corvane
