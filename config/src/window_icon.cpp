/*
 * Turns PNG bytes into a host RGBA image, and is used here for the window icon linked into the
 * program. complete_png walks the PNG chunk layout first, so a file that is cut short is rejected
 * before gdk-pixbuf reads it. decode_png then writes the whole buffer into a pixbuf loader and
 * accepts only 8-bit RGB results with three or four channels. It copies the rows into a tightly
 * packed RGBA vector. load_default_window_icon runs this path over the embedded bytes.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "config/app_context.hpp"

namespace config {

// The 32x32 rendering of the logo, embedded by the build.
extern const std::uint8_t window_icon_png[];
// Byte count of the embedded array; the span built in load_default_window_icon relies on it
// matching the array.
extern const std::size_t window_icon_png_size;

namespace {

// Reads a big-endian 32-bit value, so the bytes 00 00 00 0D give 13; the caller must make sure
// four bytes are readable.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The loader accepts a cut-off file and shows what it got; an icon must be
// whole, so walk the chunks up to the end marker first.
bool complete_png(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) return false;
    std::size_t pos = 8;
    // A chunk takes at least 12 bytes (length, type, CRC) besides its data; if fewer remain before
    // IEND is seen, the loop ends and the file counts as incomplete.
    while (png.size() - pos >= 12) {
        // Widened to 64 bits so that pos += 12 + length cannot wrap when a length is near 2^32.
        const std::uint64_t length = be32(png.data() + pos);
        // The data must fit after the 12 fixed bytes: in a 100-byte file, a chunk at pos 8 may
        // declare at most 80.
        if (length > png.size() - pos - 12) return false;
        const bool end = std::equal(png.begin() + static_cast<std::ptrdiff_t>(pos) + 4,
                                    png.begin() + static_cast<std::ptrdiff_t>(pos) + 8, "IEND");
        pos += 12 + length;
        // Stops at the first IEND; any bytes after it are not examined.
        if (end) return true;
    }
    return false;
}

}  // namespace

std::optional<host::RgbaImage> decode_png(std::span<const std::uint8_t> png) {
    // Incomplete input is rejected before any loader is created, so no cleanup is needed on this
    // path.
    if (!complete_png(png)) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return std::nullopt;
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    // Closing is required even after a failed write; its error tells whether
    // the image was complete.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    // The loader owns the pixbuf, which is why it is never unreffed here; it is freed with the
    // loader below.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<host::RgbaImage> out;
    if (pixbuf && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
        const int w = gdk_pixbuf_get_width(pixbuf);
        const int h = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        // Rows may be padded, so each row is addressed by rowstride rather than by width times
        // channels.
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guint8* px = gdk_pixbuf_read_pixels(pixbuf);
        if (w > 0 && h > 0 && (channels == 4 || channels == 3) && px) {
            host::RgbaImage img;
            img.width = static_cast<std::uint32_t>(w);
            img.height = static_cast<std::uint32_t>(h);
            // The output has no padding: 4 bytes per pixel, so a 32x32 icon takes 4096 bytes.
            img.rgba.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
            for (int y = 0; y < h; ++y) {
                const guint8* row = px + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = 0; x < w; ++x) {
                    const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
                    // A pixbuf without alpha gets an opaque 255 as its fourth byte.
                    img.rgba.insert(img.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
                }
            }
            out = std::move(img);
        }
    }
    // Runs on every path after the loader was made; out is still empty if the format checks
    // failed.
    g_object_unref(loader);
    return out;
}

std::optional<host::RgbaImage> load_default_window_icon() {
    return decode_png({window_icon_png, window_icon_png_size});
}

}  // namespace config
