/*
 * Captures what the X server shows on screen, loading libX11 with dlopen the first time it is
 * needed so that machines without it still run everything else. The eight needed Xlib functions
 * are resolved once into a static table shared by every call, and the table is null if the library
 * or any symbol is missing. Each grab opens its own connection, reads the root window's pixels for
 * the requested rectangle and turns each pixel into opaque 0xffRRGGBB. grabSettledWindow repeats
 * window grabs until two consecutive ones match, and prepareXlib must run before any display is
 * opened.
 */
#include "XGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

namespace velmo::x11
{
namespace
{
// Loaded only when a picture is asked for, like the library's own X11 code: renders and
// listings run on machines without X.
struct Xlib
{
    decltype (&::XInitThreads) initThreads = nullptr;
    decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype (&::XTranslateCoordinates) translateCoordinates = nullptr;
    decltype (&::XGetImage) getImage = nullptr;
    decltype (&::XSync) sync = nullptr;
};

const Xlib* xlib()
{
    // A function-local static runs the loader once, even with concurrent callers, and caches a
    // failure too, so a missing library is not looked for again.
    static const Xlib* const loaded = []() -> const Xlib*
    {
        void* handle = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        // Static so that the returned pointer outlives the lambda; the dlopen handle is kept open
        // for the same reason.
        static Xlib x;
        bool all = true;
        const auto get = [&] (auto& function, const char* name)
        {
            // decltype of the parameter is a reference, so the reference is stripped to get the
            // member's function-pointer type for the cast.
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            // One missing symbol makes the whole table unusable: all stays false and the loader
            // returns null.
            all = all && function != nullptr;
        };
        get (x.initThreads, "XInitThreads");
        get (x.setErrorHandler, "XSetErrorHandler");
        get (x.openDisplay, "XOpenDisplay");
        get (x.closeDisplay, "XCloseDisplay");
        get (x.getWindowAttributes, "XGetWindowAttributes");
        get (x.translateCoordinates, "XTranslateCoordinates");
        get (x.getImage, "XGetImage");
        get (x.sync, "XSync");
        return all ? &x : nullptr;
    }();
    return loaded;
}

// Returning 0 lets Xlib carry on, whereas its default handler ends the process on a protocol
// error.
int ignoreErrors (Display*, XErrorEvent*) { return 0; }

// Scales the colour field picked out by mask to 0..255: for a 16-bit visual's red mask 0xf800 the
// shift is 11 and max is 31, so a field of 16 gives 16*255/31 = 131; an 8-bit mask such as
// 0xff0000 passes the value through unchanged.
uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask would make the shift loop run forever.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long max = mask >> shift;
    // Multiplying before dividing keeps precision for narrow fields.
    return (uint32_t) (((pixel & mask) >> shift) * 255 / max);
}
} // namespace

void prepareXlib()
{
    // Without libX11 there is nothing to prepare, and later calls report the missing library
    // themselves.
    if (auto* x = xlib())
    {
        x->initThreads();
        x->setErrorHandler (ignoreErrors);
    }
}

std::string checkDisplay()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "DISPLAY is not set";
    auto* x = xlib();
    if (x == nullptr)
        return "libX11.so.6 is not installed";
    // A null name makes Xlib use DISPLAY; the connection is only a probe and is closed at once.
    Display* d = x->openDisplay (nullptr);
    if (d == nullptr)
        return std::string ("cannot open display ") + name;
    x->closeDisplay (d);
    return {};
}

// An empty picture counts as uniform, because the loop never runs and front() is never reached.
bool Picture::isUniform() const
{
    for (auto p : pixels)
        if (p != pixels.front())
            return false;
    return true;
}

namespace
{
// Only called inside withDisplay, so xlib() is known to be non-null here; XGetPixel and
// XDestroyImage are Xutil.h macros that call through the image's own function table and so need no
// entry in the table.
bool grab (Display* d, int x, int y, int width, int height, Picture& picture, std::string& error)
{
    // From the root window: what is on screen, whichever process drew it.
    XImage* image = xlib()->getImage (d, DefaultRootWindow (d), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        error = "the X server returned no image";
        return false;
    }
    picture.width = width;
    picture.height = height;
    // Casting to size_t before multiplying keeps large areas from overflowing int.
    picture.pixels.resize ((size_t) width * (size_t) height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            const unsigned long p = XGetPixel (image, col, row);
            // Row-major index with alpha forced opaque, matching the layout Picture documents.
            picture.pixels[(size_t) row * (size_t) width + (size_t) col] = 0xff000000u | channel (p, image->red_mask) << 16
                                                                           | channel (p, image->green_mask) << 8
                                                                           | channel (p, image->blue_mask);
        }
    XDestroyImage (image);
    return true;
}

// A connection for one grab, closed again whatever happens.
template <typename Function>
bool withDisplay (std::string& error, Function&& use)
{
    auto* lib = xlib();
    // A missing library and a failed connection give the same message.
    Display* d = lib != nullptr ? lib->openDisplay (nullptr) : nullptr;
    if (d == nullptr)
    {
        error = "cannot open the display";
        return false;
    }
    const bool ok = use (d);
    // Waits for the server to finish outstanding requests while the connection is still open.
    lib->sync (d, False);
    lib->closeDisplay (d);
    return ok;
}
} // namespace

bool grabScreenArea (int x, int y, int width, int height, Picture& picture, std::string& error)
{
    return withDisplay (error, [&] (Display* d) { return grab (d, x, y, width, height, picture, error); });
}

bool grabWindow (unsigned long window, int width, int height, Picture& picture, std::string& error)
{
    return withDisplay (error, [&] (Display* d)
    {
        auto* lib = xlib();
        const Window root = DefaultRootWindow (d);
        int x = 0, y = 0;
        Window child = 0;
        XWindowAttributes rootAttributes {};
        // Zero-initialised, so if the query fails the root looks 0x0 and the bounds check below
        // turns the grab down.
        lib->getWindowAttributes (d, root, &rootAttributes);
        // Finds the window's top-left corner in root coordinates; XTranslateCoordinates returns
        // zero when the two windows are on different screens.
        if (lib->translateCoordinates (d, (Window) window, root, 0, 0, &x, &y, &child) == 0)
        {
            error = "the window is not on the screen";
            return false;
        }
        // The whole rectangle must lie on the root; a window partly off screen is refused, and the
        // screen's size goes into the message.
        if (x < 0 || y < 0 || x + width > rootAttributes.width || y + height > rootAttributes.height)
        {
            error = "the screen (" + std::to_string (rootAttributes.width) + "x" + std::to_string (rootAttributes.height)
                    + ") is too small for the window";
            return false;
        }
        return grab (d, x, y, width, height, picture, error);
    });
}

bool grabSettledWindow (unsigned long window, const std::function<void (int)>& pump,
                        const std::function<std::pair<int, int>()>& size, Picture& picture, std::string& error)
{
    Picture previous;
    picture.settled = false;
    // At most 20 grabs; true is returned even when the last one never settled.
    for (int attempt = 0; attempt < 20 && ! picture.settled; ++attempt)
    {
        pump (attempt);
        const auto [width, height] = size();
        if (! grabWindow (window, width, height, picture, error))
            return false;
        // The first grab cannot settle because previous is empty, so the earliest possible settle
        // is the second grab; a size change such as 400x300 to 420x300 also prevents settling.
        picture.settled = ! picture.isUniform() && picture.width == previous.width && picture.height == previous.height
                          && picture.pixels == previous.pixels;
        previous = picture;
    }
    return true;
}
} // namespace velmo::x11
