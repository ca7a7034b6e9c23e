#pragma once

#include <JuceHeader.h>

// Drawing the panel's artwork (VelmoImages) in panel pixels, shared by the editor and
// its look-and-feels.
namespace velmo::panel
{
juce::Image image (const unsigned char* data, int size);

// The panel is laid out in its own pixels. Where the context maps one of them onto more
// than one device pixel (a HiDPI screen, a host's content scale) each image comes from the
// 2x set at half its size: at 200 % it lands one to one on the screen, at other scales it
// is drawn down from more detail than the 1x set holds. At 1x every image is drawn by the
// same call as ever.
bool drawsHiRes (juce::Graphics&);

struct Art
{
    const unsigned char* data;
    int size;
    const unsigned char* data2x;
    int size2x;
};

// tempN and its 2x twin, for N from 1 to 14.
Art art (int n);

// The whole image with its top-left corner at (x, y), at its size in panel pixels.
void drawAt (juce::Graphics&, bool hiRes, const Art&, int x, int y);

// The part (sx, sy, w, h) of the image at (x, y), unscaled; all in panel pixels.
void drawPart (juce::Graphics&, bool hiRes, const Art&, int x, int y, int w, int h, int sx, int sy);

// A number in the display glyphs, right-aligned in cells of 12 pixels at (x, y), with
// room for a sign in front when signedDisplay.
void drawNumber (juce::Graphics&, int x, int y, bool integerFormat, int cells, double value, bool signedDisplay);
} // namespace velmo::panel
