// Prints the colour of one pixel of the X screen as RRGGBB (capitals), for
// the app tests' checks of what the window painted: reading one pixel
// costs the X server and this tool next to nothing, where a dump of the
// whole screen converted to text cost a tenth of a second of CPU per check.
// Usage: yemt_x11_pixel X Y. Exit 0 with the colour printed, 1 when the
// point is off the screen or the pixel can't be read, 2 when the display
// can't be opened.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The 8-bit value of the channel `mask` selects in a true-colour pixel.
unsigned channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const unsigned long top = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<unsigned>(value * 255u / top);
}

bool parse(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1000000)
        return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int x = 0, y = 0;
    if (argc != 3 || !parse(argv[1], x) || !parse(argv[2], y)) {
        std::fprintf(stderr, "usage: %s X Y\n", argv[0]);
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    if (x >= DisplayWidth(display, screen) || y >= DisplayHeight(display, screen)) {
        std::fprintf(stderr, "%d,%d is off the screen\n", x, y);
        XCloseDisplay(display);
        return 1;
    }
    XImage* image = XGetImage(display, RootWindow(display, screen), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "the pixel at %d,%d could not be read\n", x, y);
        XCloseDisplay(display);
        return 1;
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    std::printf("%02X%02X%02X\n", channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                channel(pixel, image->blue_mask));
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
