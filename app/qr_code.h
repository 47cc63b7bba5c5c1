#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The modules of a QR code, row by row, without the quiet zone.
struct QrMatrix {
    int size = 0;                    // modules per side
    std::vector<std::uint8_t> dark;  // size * size, 1 for a dark module
    bool Dark(int x, int y) const {
        return x >= 0 && y >= 0 && x < size && y < size &&
               dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                    static_cast<std::size_t>(x)] != 0;
    }
};

// Light modules a scanner wants around the code.
inline constexpr int kQrQuietZone = 4;

// Encodes text (medium error correction); nothing when it does not fit.
std::optional<QrMatrix> EncodeQr(std::string_view text);

// The code as text for a terminal: two module rows per line drawn with half
// blocks, black on white whatever the terminal's own colours (a phone reads
// dark on light), each line ending in the terminal's own colours again.
std::string QrHalfBlocks(const QrMatrix& matrix);

// The code as a greyscale PNG, `scale` pixels per module, with the quiet zone.
std::string QrPng(const QrMatrix& matrix, int scale);

}  // namespace corvane
