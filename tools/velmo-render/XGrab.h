#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Plain Xlib, kept apart from JUCE's headers whose names clash with X11's macros.
namespace velmo::render::x11
{
// Xlib's default reaction to a protocol error is to end the process; JUCE replaces it
// only inside its own applications. Call before anything opens a display.
void prepareXlib();

// Empty when a connection to DISPLAY can be made, else the reason.
std::string checkDisplay();

// The pixels (0xffRRGGBB) that the server shows for a window and its children.
bool grabWindow (unsigned long window, int width, int height, std::vector<uint32_t>& pixels, std::string& error);
} // namespace velmo::render::x11
