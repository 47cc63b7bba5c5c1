/*
 * Encodes text into a QR module matrix with libqrencode, then renders that matrix either as
 * terminal half-block text or as a greyscale PNG through libpng's simplified API. Both renderers
 * draw the quiet zone by asking QrMatrix::Dark for coordinates outside the code, which it answers
 * as light.
 */
#include "app/qr_code.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <string>

namespace corvane {

std::optional<QrMatrix> EncodeQr(std::string_view text) {
    const std::string copy(text);  // the library wants a terminated string
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(copy.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    // A failed encode gives nothing; the unique_ptr frees the QRcode on every path.
    if (!code || code->width <= 0) return std::nullopt;
    QrMatrix matrix;
    matrix.size = code->width;
    const std::size_t cells = static_cast<std::size_t>(code->width) * code->width;
    matrix.dark.resize(cells);
    // libqrencode keeps flags in each byte; only bit 0 says dark.
    for (std::size_t i = 0; i < cells; ++i) matrix.dark[i] = code->data[i] & 1;
    return matrix;
}

std::string QrHalfBlocks(const QrMatrix& matrix) {
    // Black foreground on white: the upper half block paints the upper module.
    static constexpr const char* kColours = "\x1b[38;5;16;48;5;231m";
    static constexpr const char* kReset = "\x1b[0m";
    // Rows and columns run from -4 to size+4. For size 21 that gives 29 columns and 15 lines, rows
    // -4, -2 … 24.
    const int first = -kQrQuietZone, last = matrix.size + kQrQuietZone;
    std::string out;
    for (int y = first; y < last; y += 2) {
        out += kColours;
        for (int x = first; x < last; ++x) {
            // On an odd last row the lower half lies past the border and counts as light.
            const bool top = matrix.Dark(x, y), bottom = y + 1 < last && matrix.Dark(x, y + 1);
            out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        out += kReset;
        out += '\n';
    }
    return out;
}

// The first write, with a null buffer, only asks libpng for the encoded size; the second fills a
// string of that size. A failure in either gives an empty string.
std::string QrPng(const QrMatrix& matrix, int scale) {
    if (scale < 1) scale = 1;
    // Example: size 21, scale 4 gives (21 + 8) × 4 = 116 pixels per side.
    const int side = (matrix.size + 2 * kQrQuietZone) * scale;
    std::vector<png_byte> pixels(static_cast<std::size_t>(side) * side, 255);
    // Integer division maps each pixel to its module. With scale 3, pixels 0–11 give modules -4 to
    // -1, which is the quiet zone, left white.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (matrix.Dark(x / scale - kQrQuietZone, y / scale - kQrQuietZone))
                pixels[static_cast<std::size_t>(y) * side + x] = 0;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace corvane
