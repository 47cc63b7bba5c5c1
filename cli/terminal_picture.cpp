/*
 * Turns a PNG or JPEG picture held in memory into text that draws it on a terminal. DrawPicture
 * picks the decoder from the leading bytes. DecodePng and DecodeJpeg both fill Pixels with 8-bit
 * RGBA rows and refuse empty pictures or a side over kMaxSide. chafa then fits the picture into
 * the given columns and rows and renders it with block and space characters in its 240-colour
 * indexed mode. ChafaPtr frees each chafa and GLib object when DrawPicture returns; on failure the
 * result is empty and error holds the reason.
 */
#include "cli/terminal_picture.h"

#include <chafa.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::cli {
namespace {

// Larger pictures are not captchas; they are not decoded.
constexpr unsigned kMaxSide = 4096;

struct Pixels {
    unsigned width = 0;
    unsigned height = 0;
    // width * height * 4 bytes, rows top to bottom with no padding.
    std::vector<std::uint8_t> rgba;
};

bool DecodePng(const std::string& bytes, Pixels& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads only the header, which gives the size checked below.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide) {
        // begin_read allocated internal memory, which this early return must free.
        png_image_free(&image);
        return false;
    }
    // Makes libpng convert any stored format to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // finish_read frees the image's memory on success and failure.
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

struct JpegError {
    jpeg_error_mgr manager;
    // manager comes first, so info->err, which points at it, can be cast back to the whole
    // JpegError.
    std::jmp_buf jump;
};

extern "C" void OnJpegError(j_common_ptr info) {
    // Never returns: control jumps back to the setjmp in DecodeJpeg, which then yields 1.
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// libjpeg reports errors by longjmp: nothing with a destructor is created
// between setjmp and the end of decoding.
bool DecodeJpeg(const std::string& bytes, Pixels& out) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    // Reached again after a longjmp; destroy releases what the decompressor had allocated.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxSide ||
        info.image_height > kMaxSide) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // RGBA output is a libjpeg-turbo extension of the colour spaces.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW line =
            out.rgba.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        // Reads one scanline straight into its row of out.rgba.
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct ChafaDeleter {
    void operator()(ChafaSymbolMap* p) const { chafa_symbol_map_unref(p); }
    void operator()(ChafaCanvasConfig* p) const { chafa_canvas_config_unref(p); }
    void operator()(ChafaCanvas* p) const { chafa_canvas_unref(p); }
    void operator()(GString* p) const { g_string_free(p, TRUE); }
};
template <typename T>
using ChafaPtr = std::unique_ptr<T, ChafaDeleter>;

}  // namespace

std::string DrawPicture(const std::string& bytes, int columns, int rows, std::string& error) {
    Pixels pixels;
    // rfind at position 0 is a prefix test, against the start of the PNG signature and the JPEG
    // start-of-image marker.
    const bool png = bytes.rfind("\x89PNG", 0) == 0;
    const bool jpeg = bytes.rfind("\xFF\xD8", 0) == 0;
    // A PNG that fails to decode gets no JPEG attempt; the error then tells an undecodable picture
    // from an unknown format.
    if (!(png && DecodePng(bytes, pixels)) && !(jpeg && DecodeJpeg(bytes, pixels))) {
        error = png || jpeg ? "图片无法解码" : "不是 PNG 或 JPEG 图片";
        return {};
    }
    // width and height go in as the bounding box; chafa shrinks one of them to keep the picture's
    // aspect.
    gint width = columns > 0 ? columns : 1;
    gint height = rows > 0 ? rows : 1;
    // Terminal cells are about twice as high as wide.
    chafa_calc_canvas_geometry(static_cast<gint>(pixels.width), static_cast<gint>(pixels.height),
                               &width, &height, 0.5f, TRUE, FALSE);

    ChafaPtr<ChafaSymbolMap> symbols(chafa_symbol_map_new());
    chafa_symbol_map_add_by_tags(
        symbols.get(),
        static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    ChafaPtr<ChafaCanvasConfig> config(chafa_canvas_config_new());
    chafa_canvas_config_set_geometry(config.get(), width, height);
    chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_INDEXED_240);
    chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
    ChafaPtr<ChafaCanvas> canvas(chafa_canvas_new(config.get()));
    chafa_canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels.rgba.data(),
                                 static_cast<gint>(pixels.width), static_cast<gint>(pixels.height),
                                 static_cast<gint>(pixels.width * 4));
    ChafaPtr<GString> text(chafa_canvas_print(canvas.get(), nullptr));
    // Copies the text before the GString is freed at return.
    std::string drawn(text->str, text->len);
    // Back to the terminal's own colours after the picture.
    drawn += "\x1b[0m\n";
    return drawn;
}

}  // namespace corvane::cli
