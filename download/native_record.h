#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Lays out a flat record from named fields, one after the other like a packed C
// structure, so that a record whose layout an outside library fixes can be
// filled by name and handed over by address.
//
// The block is zero-filled when made and when it grows. Fields are told apart
// by the CRC-32 of their names alone: two names with equal CRC are one field.
// Copies are deep (each copy owns its own block).
class NativeRecord {
public:
    struct FieldDescriptor {
        std::string name;
        int32_t offset = 0;
        int32_t size = 0;
        uint32_t nameCrc = 0;
    };

    // Starts over with an empty zero-filled block of initialSize bytes. Returns
    // the block's address, nullptr when the arguments are unusable (alignment or
    // growth step below 1, initial size below 1) or no block can be made.
    void* Create(int32_t alignment = 1, std::byte fillByte = std::byte{0xCC},
                 int32_t initialSize = 1024, int32_t growthStep = 1024);
    // Drops the block and the fields; alignment, fill byte, growth step and
    // capacity stay.
    void Free();
    // Appends a field of `size` bytes holding at most `size` leading bytes of
    // `initial`, followed by its padding in fill bytes. False (and nothing
    // changed) for a name whose CRC is already present, a negative size, no
    // block, or a block that cannot grow. May move the block.
    bool AddField(std::string_view name, int32_t size, std::span<const std::byte> initial = {});
    // 1-based position of the field, 0 when none.
    int32_t FindField(std::string_view name) const;
    // Copy of the field's bytes; empty when there is no such field.
    std::vector<std::byte> GetField(std::string_view name) const;
    // The field's first bytes into out (as many as both hold); returns the
    // field's size, -1 when there is no such field. Nothing is allocated.
    int32_t CopyField(std::string_view name, std::span<std::byte> out) const;
    // Writes at most the field's size of `bytes` at its start and leaves the rest
    // of the field as it was. False when there is no such field.
    bool SetField(std::string_view name, std::span<const std::byte> bytes);
    // Bytes laid out so far (fields and padding).
    int32_t Size() const { return usedSize_; }
    // The block's address; nullptr before Create and after Free. Valid until the
    // next AddField or Free.
    void* Pointer() { return block_.empty() ? nullptr : block_.data(); }
    const void* Pointer() const { return block_.empty() ? nullptr : block_.data(); }

    int32_t Capacity() const { return capacity_; }
    const std::vector<FieldDescriptor>& Fields() const { return fields_; }

    static uint32_t NameCrc(std::string_view name);

private:
    const FieldDescriptor* Find(std::string_view name) const;

    std::byte fillByte_{0xCC};
    int32_t usedSize_ = 0;
    std::vector<std::byte> block_;
    std::vector<FieldDescriptor> fields_;
    int32_t alignment_ = 1;
    int32_t growthStep_ = 1024;
    int32_t capacity_ = 1024;
};

}  // namespace corvane
