/*
 * Builds the two engine records on NativeRecord and reads and writes their fields by name. The
 * tables below give each field's name and byte size in layout order; each Init creates a block of
 * the record's size and appends every table entry in turn with its starting bytes, and the
 * macro-made accessors then reach fields by the same names. Text is converted between UTF-8 and
 * UTF-16LE, while numbers are copied byte for byte. Accessors used before a successful Init read
 * zero and their writes return false.
 */
#include "download/task_records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "support/encoding.h"

// Values are memcpy'd raw into and out of the record, so a big-endian host would store every
// number byte-swapped; the build refuses it.
static_assert(std::endian::native == std::endian::little,
              "records are little-endian and copied as they are");

namespace corvane {
namespace {

struct FieldLayout {
    std::string_view name;
    int32_t size;
};

// Table order is the byte layout. With alignment 1 each offset is the sum of the sizes before it:
// szTaskUrl starts at 4 and szRefUrl at 4 + 4168 = 4172.
constexpr FieldLayout kParamFields[] = {
    {"nReserved", 4},    {"szTaskUrl", 4168},      {"szRefUrl", 4168},   {"szCookies", 8192},
    {"szFilename", 520}, {"szReserved0", 520},     {"szSavePath", 520},  {"hReserved", 4},
    {"bReserved", 4},    {"szReserved1", 128},     {"szReserved2", 128}, {"IsOnlyOriginal", 4},
    {"nReserved1", 4},   {"DisableAutoRename", 4}, {"IsResume", 4},      {"reserved", 8192},
};

// The one-byte bIsOriginUsable puts every later field at an odd offset, which makes the odd total
// of 1429.
constexpr FieldLayout kInfoFields[] = {
    {"stat", 4},
    {"fail_code", 4},
    {"szFilename", 520},
    {"szReserved0", 520},
    {"nTotalSize", 8},
    {"nTotalDownload", 8},
    {"fPercent", 4},
    {"nReserved0", 4},
    {"nSrcTotal", 4},
    {"nSrcUsing", 4},
    {"nReserved1", 4},
    {"nReserved2", 4},
    {"nReserved3", 4},
    {"nReserved4", 4},
    {"nReserved5", 8},
    {"nDonationP2P", 8},
    {"nReserved6", 8},
    {"nDonationOrgin", 8},
    {"nDonationP2S", 8},
    {"nReserved7", 8},
    {"nReserved8", 8},
    {"nSpeed", 4},
    {"nSpeedP2S", 4},
    {"nSpeedP2P", 4},
    {"bIsOriginUsable", 1},
    {"fHashPercent", 4},
    {"IsCreatingFile", 4},
    {"reserved", 256},
};

constexpr int32_t SumSizes(std::span<const FieldLayout> fields) {
    int32_t total = 0;
    for (const auto& field : fields) total += field.size;
    return total;
}
// A size edited in a table without changing kSize fails the build instead of shifting the layout
// the engine expects.
static_assert(SumSizes(kParamFields) == TaskParamRecord::kSize);
static_assert(SumSizes(kInfoFields) == TaskInfoRecord::kSize);

// 0 for a name not in the table, which makes EncodeText produce no bytes at all.
int32_t FieldSize(std::span<const FieldLayout> fields, std::string_view name) {
    for (const auto& field : fields) {
        if (field.name == name) return field.size;
    }
    return 0;
}

// UTF-16LE with terminator, cut to the field. A cut text has no terminator,
// except that a high surrogate whose partner was cut off becomes one.
std::vector<std::byte> EncodeText(std::string_view text, int32_t fieldSize) {
    // Example: a 520-byte field holds 260 units. A 259-unit text plus its terminator fills it
    // exactly, while a 300-unit text is cut to 260 units and has no terminator.
    std::u16string units = Utf8ToUtf16(text);
    units.push_back(u'\0');
    const std::size_t room = static_cast<std::size_t>(fieldSize) / 2;
    if (units.size() > room) {
        units.resize(room);
        // A lone high surrogate at the cut would start a pair with nothing after it, so it becomes
        // the terminator instead.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.back() = 0;
    }
    std::vector<std::byte> bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

std::string DecodeText(const std::vector<std::byte>& bytes) {
    // An odd trailing byte is dropped. A field with no NUL, such as a cut text, is decoded to its
    // full length.
    std::u16string units(bytes.size() / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
    const auto end = units.find(u'\0');
    if (end != std::u16string::npos) units.resize(end);
    return Utf16ToUtf8(units);
}

// A missing field (CopyField gives -1) or one shorter than T leaves the value-initialized zero. A
// longer field contributes only its first sizeof(T) bytes.
template <typename T>
T ReadValue(const NativeRecord& record, std::string_view name) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::byte bytes[sizeof(T)];
    T value{};
    // Read each time the engine is asked about a task: no allocation.
    if (record.CopyField(name, bytes) >= static_cast<int32_t>(sizeof(T)))
        std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T>
bool WriteValue(NativeRecord& record, std::string_view name, T value) {
    // SetField writes at most the field's size, so a field smaller than T keeps only T's low-order
    // bytes on this little-endian host.
    std::byte bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return record.SetField(name, bytes);
}

// Written as a single byte into the first byte of the field; the rest stays.
bool WriteFlag(NativeRecord& record, std::string_view name, bool value) {
    // ReadBool32 reads all four bytes, so it sees exactly 0 or 1 only while the other three bytes
    // are still zero from the block's zero fill.
    const std::byte byte{static_cast<unsigned char>(value ? 1 : 0)};
    return record.SetField(name, std::span<const std::byte>(&byte, 1));
}

bool ReadBool32(const NativeRecord& record, std::string_view name) {
    return ReadValue<int32_t>(record, name) != 0;
}

std::string ReadText(const NativeRecord& record, std::string_view name) {
    return DecodeText(record.GetField(name));
}

bool WriteText(NativeRecord& record, std::span<const FieldLayout> fields, std::string_view name,
               std::string_view value) {
    // The size comes from the static table, and FindField also requires the field to exist in the
    // record, so writing before Init fails even though the table knows the name.
    const int32_t size = FieldSize(fields, name);
    if (record.FindField(name) == 0) return false;
    return record.SetField(name, EncodeText(value, size));
}

std::span<const std::byte> Flag(bool value) {
    // Static storage keeps the returned span valid after the call. Init holds it until AddField
    // copies the byte.
    static constexpr std::byte kOne[] = {std::byte{1}};
    static constexpr std::byte kZero[] = {std::byte{0}};
    return value ? std::span<const std::byte>(kOne) : std::span<const std::byte>(kZero);
}

}  // namespace

void* TaskParamRecord::Init(std::string_view taskUrl, std::string_view fileName,
                            std::string_view saveFolder, std::string_view refUrl,
                            std::string_view cookies, bool isOnlyOriginal, bool disableAutoRename,
                            bool isResume) {
    // The block is created at the full layout size, so no AddField has to grow it and the address
    // taken here is still the block's address at the end.
    void* address = record_.Create(1, std::byte{0xCC}, kSize, 1024);
    if (!address) return nullptr;
    // nReserved1 starts as 5 in its first byte; its other bytes stay zero.
    static constexpr std::byte kFive[] = {std::byte{5}};
    for (const auto& field : kParamFields) {
        // Declared inside the loop so that `initial`, which may point into it, stays valid through
        // this iteration's AddField.
        std::vector<std::byte> text;
        std::span<const std::byte> initial;
        const std::string_view name = field.name;
        if (name == "szTaskUrl") {
            text = EncodeText(taskUrl, field.size);
        } else if (name == "szRefUrl") {
            text = EncodeText(refUrl, field.size);
        } else if (name == "szCookies") {
            text = EncodeText(cookies, field.size);
        } else if (name == "szFilename") {
            text = EncodeText(fileName, field.size);
        } else if (name == "szSavePath") {
            text = EncodeText(saveFolder, field.size);
        } else if (name == "bReserved") {
            initial = Flag(false);
        } else if (name == "IsOnlyOriginal") {
            initial = Flag(isOnlyOriginal);
        } else if (name == "nReserved1") {
            initial = kFive;
        } else if (name == "DisableAutoRename") {
            initial = Flag(disableAutoRename);
        } else if (name == "IsResume") {
            initial = Flag(isResume);
        }
        // EncodeText returns at least the two terminator bytes, so text fields always get their
        // encoded text, even for an empty string. Table fields not named above get an empty span
        // and keep the zero fill.
        if (!text.empty()) initial = text;
        if (!record_.AddField(name, field.size, initial)) {
            // A partly built record is dropped, so Pointer() gives nullptr rather than a short
            // layout.
            record_.Free();
            return nullptr;
        }
    }
    return address;
}

// The accessor's name is stringized as the field name, so a method name must match its table entry
// exactly.
#define CORVANE_TEXT_ACCESSOR(Record, Fields, name)      \
    std::string Record::name() const {                   \
        return ReadText(record_, #name);                 \
    }                                                    \
    bool Record::name(std::string_view value) {          \
        return WriteText(record_, Fields, #name, value); \
    }
#define CORVANE_FLAG_ACCESSOR(Record, name)      \
    bool Record::name() const {                  \
        return ReadBool32(record_, #name);       \
    }                                            \
    bool Record::name(bool value) {              \
        return WriteFlag(record_, #name, value); \
    }
#define CORVANE_VALUE_ACCESSOR(Record, Type, name)      \
    Type Record::name() const {                         \
        return ReadValue<Type>(record_, #name);         \
    }                                                   \
    bool Record::name(Type value) {                     \
        return WriteValue<Type>(record_, #name, value); \
    }

CORVANE_TEXT_ACCESSOR(TaskParamRecord, kParamFields, szTaskUrl)
CORVANE_TEXT_ACCESSOR(TaskParamRecord, kParamFields, szRefUrl)
CORVANE_TEXT_ACCESSOR(TaskParamRecord, kParamFields, szCookies)
CORVANE_TEXT_ACCESSOR(TaskParamRecord, kParamFields, szFilename)
CORVANE_TEXT_ACCESSOR(TaskParamRecord, kParamFields, szSavePath)
CORVANE_FLAG_ACCESSOR(TaskParamRecord, IsOnlyOriginal)
CORVANE_FLAG_ACCESSOR(TaskParamRecord, DisableAutoRename)
CORVANE_FLAG_ACCESSOR(TaskParamRecord, IsResume)

void* TaskInfoRecord::Init() {
    void* address = record_.Create(1, std::byte{0xCC}, kSize, 1024);
    if (!address) return nullptr;
    // Only stat (2) and fail_code (0) are written explicitly; every other field keeps the block's
    // zero fill.
    for (const auto& field : kInfoFields) {
        std::byte initial[4] = {};
        std::span<const std::byte> bytes;
        if (field.name == "stat") {
            const int32_t paused = 2;
            std::memcpy(initial, &paused, sizeof paused);
            bytes = initial;
        } else if (field.name == "fail_code") {
            bytes = initial;
        }
        if (!record_.AddField(field.name, field.size, bytes)) {
            record_.Free();
            return nullptr;
        }
    }
    return address;
}

CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, stat)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, fail_code)
CORVANE_TEXT_ACCESSOR(TaskInfoRecord, kInfoFields, szFilename)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int64_t, nTotalSize)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int64_t, nTotalDownload)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, float, fPercent)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, nSrcTotal)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, nSrcUsing)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int64_t, nDonationP2P)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int64_t, nDonationOrgin)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int64_t, nDonationP2S)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, nSpeed)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, nSpeedP2S)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, nSpeedP2P)
CORVANE_VALUE_ACCESSOR(TaskInfoRecord, int32_t, IsCreatingFile)

bool TaskInfoRecord::bIsOriginUsable() const {
    // The field is one byte, so it is read as uint8_t. ReadBool32 would always return false here,
    // because CopyField gives 1, which is less than 4.
    return ReadValue<uint8_t>(record_, "bIsOriginUsable") != 0;
}
bool TaskInfoRecord::bIsOriginUsable(bool value) {
    return WriteFlag(record_, "bIsOriginUsable", value);
}

}  // namespace corvane

namespace corvane {

int32_t TaskInfoRecord::notice() const {
    // Only the field's first byte counts; higher bytes of nReserved1 are ignored, and a missing
    // field reads as 0.
    const auto bytes = record_.GetField("nReserved1");
    return bytes.empty() ? 0 : std::to_integer<int32_t>(bytes[0]);
}

}  // namespace corvane
