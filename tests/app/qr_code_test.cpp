// The sign-in's QR code as a PNG and as terminal half blocks: both show the
// encoder's modules where a scanner looks for them, quiet zone included.
#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "app/qr_code.h"

namespace corvane {
namespace {

// Text encoded by both tests; the expected pictures come from the matrix EncodeQr returns for it,
// not from stored images.
constexpr const char* kText =
    "https://wappass.baidu.com/wp/?qrlogin&t=1765000000000&error=0&sign="
    "0123456789abcdef0123456789abcdef&cmd=login&lp=pc&tpl=netdisk";

// The PNG is read back with libpng's simplified API as 8-bit gray and must be (size + 2 ×
// kQrQuietZone) × kScale pixels on a side. Every pixel of each module must be 0 where the module
// is dark and 255 where it is light. Quiet-zone coordinates are negative or at least size, so Dark
// must report them light.
TEST(QrCode, PngShowsEveryModuleInsideItsQuietZone) {
    const auto matrix = EncodeQr(kText);
    ASSERT_TRUE(matrix);
    constexpr int kScale = 3;
    const std::string png = QrPng(*matrix, kScale);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_GRAY;
    // PNG_IMAGE_SIZE is taken after the format is set to gray, one byte per pixel; the row stride
    // of 0 below means packed rows, which is why a pixel is at y * side + x.
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const int side = (matrix->size + 2 * kQrQuietZone) * kScale;
    ASSERT_EQ(image.width, static_cast<unsigned>(side));
    ASSERT_EQ(image.height, static_cast<unsigned>(side));
    for (int my = -kQrQuietZone; my < matrix->size + kQrQuietZone; ++my)
        for (int mx = -kQrQuietZone; mx < matrix->size + kQrQuietZone; ++mx) {
            // Every pixel of the module, not only one.
            for (int k = 0; k < kScale * kScale; ++k) {
                // k walks the kScale × kScale block row by row: with kScale 3, k = 5 is column 2,
                // row 1 of the block.
                const int x = (mx + kQrQuietZone) * kScale + k % kScale;
                const int y = (my + kQrQuietZone) * kScale + k / kScale;
                ASSERT_EQ(pixels[static_cast<std::size_t>(y) * side + x],
                          matrix->Dark(mx, my) ? 0 : 255)
                    << mx << "," << my;
            }
        }
}

// Reads the half blocks back into modules.
TEST(QrCode, HalfBlocksShowEveryModule) {
    const auto matrix = EncodeQr(kText);
    ASSERT_TRUE(matrix);
    const std::string drawn = QrHalfBlocks(*matrix);
    // Each line holds two module rows, so side rows take (side + 1) / 2 lines; with an odd side,
    // the last line's lower half lies one row past the quiet zone and must read light.
    const int side = matrix->size + 2 * kQrQuietZone;
    std::vector<std::string> lines;
    // Splits on newlines; text after the last newline is not counted, so every line, the last
    // included, must end with one.
    for (std::size_t start = 0, end; (end = drawn.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(drawn.substr(start, end - start));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>((side + 1) / 2));
    const std::string colours = "\x1b[38;5;16;48;5;231m", reset = "\x1b[0m";
    for (std::size_t row = 0; row < lines.size(); ++row) {
        std::string line = lines[row];
        // Each line is wrapped in the colour prefix and the reset sequence, which are stripped
        // before the glyphs are read.
        ASSERT_EQ(line.rfind(colours, 0), 0u);
        ASSERT_EQ(line.substr(line.size() - reset.size()), reset);
        line = line.substr(colours.size(), line.size() - colours.size() - reset.size());
        int x = -kQrQuietZone;
        for (std::size_t i = 0; i < line.size(); ++x) {
            bool top = false, bottom = false;
            // A space is one byte and stands for two light modules. Any other glyph is taken as
            // three bytes, the UTF-8 length of the full, upper and lower half blocks, and anything
            // else fails the test.
            if (line[i] == ' ') {
                ++i;
            } else {
                const std::string glyph = line.substr(i, 3);
                top = glyph == "█" || glyph == "▀";
                bottom = glyph == "█" || glyph == "▄";
                ASSERT_TRUE(top || bottom) << row;
                i += 3;
            }
            const int y = static_cast<int>(row) * 2 - kQrQuietZone;
            ASSERT_EQ(top, matrix->Dark(x, y)) << x << "," << y;
            ASSERT_EQ(bottom, matrix->Dark(x, y + 1)) << x << "," << y + 1;
        }
        // Every line must cover the full width, with the quiet zone on both sides.
        ASSERT_EQ(x, matrix->size + kQrQuietZone);
    }
}

}  // namespace
}  // namespace corvane
