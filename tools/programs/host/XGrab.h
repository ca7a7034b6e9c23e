#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Plain Xlib, kept apart from JUCE's headers whose names clash with X11's macros. The
// library is loaded only when a picture is asked for: renders and listings run on
// machines without X.
namespace velmo::x11
{
// Xlib's default reaction to a protocol error is to end the process; JUCE replaces it
// only inside its own applications. Call before anything opens a display.
void prepareXlib();

// Empty when a connection to DISPLAY can be made, else the reason.
std::string checkDisplay();

// Pixels as 0xffRRGGBB, row by row.
struct Picture
{
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool settled = false; // two grabs in a row agreed and showed more than one colour

    bool isUniform() const;
};

// What the server shows in an area of the screen, whichever process drew it.
bool grabScreenArea (int x, int y, int width, int height, Picture&, std::string& error);

// The same for a window and its children.
bool grabWindow (unsigned long window, int width, int height, Picture&, std::string& error);

// Grabs a window until its content has painted and settled: pump (told the attempt's
// number) lets its owner paint, size tells the window's size then, which may change
// while it opens. Gives up after 20 grabs, leaving the last one, unsettled.
bool grabSettledWindow (unsigned long window, const std::function<void (int attempt)>& pump,
                        const std::function<std::pair<int, int>()>& size, Picture&, std::string& error);
} // namespace velmo::x11
