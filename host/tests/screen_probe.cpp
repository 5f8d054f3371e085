// Reads a screen rectangle without grabbing the X server (a grabbing capture
// such as `import` stalls the very drawing it watches) and prints, every
// interval, the share of its pixels in the splash card's dark blue.
// Usage: screen_probe X Y W H FRAMES INTERVAL_MS
//        screen_probe --save PATH   (the whole screen as a PNG)
//        screen_probe --pixel X Y   (one pixel's red, green and blue)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--save") {
        if (!gtk_init_check(nullptr, nullptr)) return 2;
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        const bool saved = pb && gdk_pixbuf_save(pb, argv[2], "png", nullptr, nullptr);
        if (pb) g_object_unref(pb);
        return saved ? 0 : 1;
    }
    if (argc == 4 && std::string_view(argv[1]) == "--pixel") {
        if (!gtk_init_check(nullptr, nullptr)) return 2;
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), std::atoi(argv[2]), std::atoi(argv[3]), 1, 1);
        if (!pb) return 1;
        const guchar* p = gdk_pixbuf_read_pixels(pb);
        std::printf("%d %d %d\n", p[0], p[1], p[2]);
        g_object_unref(pb);
        return 0;
    }
    if (argc != 7 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage: screen_probe X Y W H FRAMES INTERVAL_MS (needs a display)\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]), w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const int frames = std::atoi(argv[5]), interval = std::atoi(argv[6]);
    GdkWindow* root = gdk_get_default_root_window();
    for (int f = 0; f < frames; ++f) {
        long dark = 0;
        if (GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, x, y, w, h)) {
            const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
            const guchar* px = gdk_pixbuf_read_pixels(pb);
            for (int r = 0; r < gdk_pixbuf_get_height(pb); ++r)
                for (int c = 0; c < gdk_pixbuf_get_width(pb); ++c) {
                    const guchar* p = px + r * stride + c * n;
                    if (p[2] > p[0] + 8 && p[2] > 20 && p[2] < 170 && p[0] < 100 && p[1] < 130) ++dark;
                }
            g_object_unref(pb);
        }
        std::printf("%lld %.3f\n", static_cast<long long>(g_get_monotonic_time() / 1000),
                    static_cast<double>(dark) / (static_cast<double>(w) * h));
        std::fflush(stdout);
        g_usleep(static_cast<gulong>(interval) * 1000);
    }
    return 0;
}
