/*
 * Builds a flat byte block of named fields laid out one after another, each padded to the record's
 * alignment, and reads or overwrites them by name. Create must come first: it sets alignment,
 * growth step and fill byte and allocates the block, which AddField grows in whole steps. Fields
 * are found by a linear scan comparing the CRC-32 of their names.
 */
#include "download/native_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace corvane {

uint32_t NativeRecord::NameCrc(std::string_view name) {
    // zlib takes at most uInt bytes per call; names are short, but chunk anyway.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!name.empty()) {
        const auto chunk =
            static_cast<uInt>(std::min<std::size_t>(name.size(), std::numeric_limits<uInt>::max()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(name.data()), chunk);
        name.remove_prefix(chunk);
    }
    return static_cast<uint32_t>(crc);
}

void* NativeRecord::Create(int32_t alignment, std::byte fillByte, int32_t initialSize,
                           int32_t growthStep) {
    Free();
    alignment_ = alignment;
    growthStep_ = growthStep;
    fillByte_ = fillByte;
    // The settings are stored before validation, so a rejected call still leaves them set, along
    // with an empty block that makes AddField fail.
    if (alignment < 1 || growthStep < 1 || initialSize < 1) return nullptr;
    try {
        // The initial block is zeroed; the fill byte is used only for the padding AddField writes.
        block_.assign(static_cast<std::size_t>(initialSize), std::byte{0});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    capacity_ = initialSize;
    return block_.data();
}

void NativeRecord::Free() {
    usedSize_ = 0;
    fields_.clear();
    block_.clear();
    block_.shrink_to_fit();
}

const NativeRecord::FieldDescriptor* NativeRecord::Find(std::string_view name) const {
    const uint32_t crc = NameCrc(name);
    for (const auto& field : fields_) {
        if (field.nameCrc == crc) return &field;
    }
    return nullptr;
}

int32_t NativeRecord::FindField(std::string_view name) const {
    const FieldDescriptor* field = Find(name);
    // Positions are 1-based so that 0 can mean not found; the first field added gives 1.
    return field ? static_cast<int32_t>(field - fields_.data()) + 1 : 0;
}

bool NativeRecord::AddField(std::string_view name, int32_t size,
                            std::span<const std::byte> initial) {
    if (block_.empty() || size < 0 || Find(name)) return false;
    // Example: alignment 4 and size 6 give padding 2, so the field takes 8 bytes; size 8 needs no
    // padding.
    const int64_t padding = size % alignment_ == 0 ? 0 : alignment_ - size % alignment_;
    // The padding is part of what must fit: it is written right after the field.
    const int64_t needed = int64_t{usedSize_} + size + padding;
    if (needed > std::numeric_limits<int32_t>::max()) return false;
    try {
        if (capacity_ < needed) {
            // Growth is rounded up to whole steps: capacity 16, step 16 and 40 bytes needed give 2
            // steps and capacity 48.
            const int64_t steps = (needed - capacity_ + growthStep_ - 1) / growthStep_;
            const int64_t newCapacity = capacity_ + steps * growthStep_;
            if (newCapacity > std::numeric_limits<int32_t>::max()) return false;
            // resize zero-fills the new part and keeps the contents.
            block_.resize(static_cast<std::size_t>(newCapacity), std::byte{0});
            capacity_ = static_cast<int32_t>(newCapacity);
        }
        fields_.push_back({std::string(name), usedSize_, size, NameCrc(name)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::byte* at = block_.data() + usedSize_;
    // Initial bytes beyond the field's size are dropped, and a shorter initial leaves the rest of
    // the field as zero bytes.
    const std::size_t count = std::min(initial.size(), static_cast<std::size_t>(size));
    if (count > 0) std::memcpy(at, initial.data(), count);
    std::fill_n(at + size, padding, fillByte_);
    usedSize_ = static_cast<int32_t>(needed);
    return true;
}

int32_t NativeRecord::CopyField(std::string_view name, std::span<std::byte> out) const {
    const FieldDescriptor* field = Find(name);
    if (!field) return -1;
    const std::size_t count = std::min(out.size(), static_cast<std::size_t>(field->size));
    if (count > 0) std::memcpy(out.data(), block_.data() + field->offset, count);
    // Returns the field's full size even when out was smaller and only part was copied, so a
    // caller can detect the shortfall; -1 means there is no such field.
    return field->size;
}

std::vector<std::byte> NativeRecord::GetField(std::string_view name) const {
    const FieldDescriptor* field = Find(name);
    if (!field) return {};
    const std::byte* at = block_.data() + field->offset;
    return std::vector<std::byte>(at, at + field->size);
}

bool NativeRecord::SetField(std::string_view name, std::span<const std::byte> bytes) {
    const FieldDescriptor* field = Find(name);
    if (!field) return false;
    // Bytes beyond the field are ignored; fewer bytes overwrite only the field's start and keep
    // its old tail.
    const std::size_t count = std::min(bytes.size(), static_cast<std::size_t>(field->size));
    if (count > 0) std::memcpy(block_.data() + field->offset, bytes.data(), count);
    return true;
}

}  // namespace corvane
