/*
 * Loads the panel artwork from embedded image data through the library's image cache and draws it
 * in panel pixels. When the context maps one panel pixel onto more than one device pixel, each
 * image comes from its 2x twin and is drawn at half size. art picks a 1x/2x pair from a fixed
 * table, and drawAt and drawPart take the hiRes flag that drawsHiRes returns. drawNumber builds
 * readouts from the glyph strip in entry 12, cutting one glyph at a time with drawPart.
 */
#include "EditorArt.h"

#include "VelmoImages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace VelmoImages;

namespace velmo::panel
{
juce::Image image (const unsigned char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

bool drawsHiRes (juce::Graphics& g)
{
    // The small margin above 1 keeps a factor of exactly 1 that carries float rounding on the 1x
    // path.
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.001f;
}

Art art (int n)
{
    static const Art all[] = {
        { temp1, temp1Size, temp1_2x, temp1_2xSize },     { temp2, temp2Size, temp2_2x, temp2_2xSize },
        { temp3, temp3Size, temp3_2x, temp3_2xSize },     { temp4, temp4Size, temp4_2x, temp4_2xSize },
        { temp5, temp5Size, temp5_2x, temp5_2xSize },     { temp6, temp6Size, temp6_2x, temp6_2xSize },
        { temp7, temp7Size, temp7_2x, temp7_2xSize },     { temp8, temp8Size, temp8_2x, temp8_2xSize },
        { temp9, temp9Size, temp9_2x, temp9_2xSize },     { temp10, temp10Size, temp10_2x, temp10_2xSize },
        { temp11, temp11Size, temp11_2x, temp11_2xSize }, { temp12, temp12Size, temp12_2x, temp12_2xSize },
        { temp13, temp13Size, temp13_2x, temp13_2xSize }, { temp14, temp14Size, temp14_2x, temp14_2xSize },
    };
    // n counts from 1, so art (1) is temp1 and art (14) is temp14.
    return all[n - 1];
}

void drawAt (juce::Graphics& g, bool hiRes, const Art& a, int x, int y)
{
    if (! hiRes)
    {
        g.drawImageAt (image (a.data, a.size), x, y);
        return;
    }
    const auto big = image (a.data2x, a.size2x);
    // The 2x image is squeezed into half its pixel size. For example, a 200x100 source fills
    // 100x50 panel pixels.
    g.drawImage (big, x, y, big.getWidth() / 2, big.getHeight() / 2, 0, 0, big.getWidth(), big.getHeight());
}

// In 2x the source rectangle doubles while the destination stays in panel pixels. For example, sx
// 2 and w 10 read source x 4 with width 20.
void drawPart (juce::Graphics& g, bool hiRes, const Art& a, int x, int y, int w, int h, int sx, int sy)
{
    if (! hiRes)
        g.drawImage (image (a.data, a.size), x, y, w, h, sx, sy, w, h);
    else
        g.drawImage (image (a.data2x, a.size2x), x, y, w, h, 2 * sx, 2 * sy, 2 * w, 2 * h);
}

void drawNumber (juce::Graphics& g, int x, int y, bool integerFormat, int cells, double value, bool signedDisplay)
{
    // The peak readouts rest at -99.9: blank.
    if (value <= -99.9)
        return;

    const bool hiRes = drawsHiRes (g);
    const auto glyphArt = art (12);
    const auto glyphs = image (glyphArt.data, glyphArt.size);
    const int glyphWidth = glyphs.getWidth();
    // The strip stacks 12 equal rows: digits 0 to 9 in rows 0 to 9, the minus in row 10 and the
    // point in row 11.
    const int glyphHeight = glyphs.getHeight() / 12;

    char text[64] {};
    const double magnitude = std::abs (value);
    if (! integerFormat)
        std::snprintf (text, sizeof (text), "%.1f", magnitude);
    else if (magnitude < 2147483648.0)
        std::snprintf (text, sizeof (text), "%d", static_cast<int> (magnitude));
    else
        std::snprintf (text, sizeof (text), "%.0f", std::trunc (magnitude)); // too big or not a number

    // Too long a text loses its right end; the decimal point takes a whole cell here
    // although it is drawn narrower.
    const int length = juce::jmin (juce::jmax (cells, 0), static_cast<int> (std::strlen (text)));
    // Right alignment: with cells 5 and text "12.5" (length 4), the first glyph starts one glyph
    // width right of x.
    int pen = x + (cells - length) * glyphWidth;

    if (signedDisplay)
    {
        if (value < 0.0)
            drawPart (g, hiRes, glyphArt, x, y, 10, glyphHeight, 2, 10 * glyphHeight);
        // The 10-pixel sign slot is always skipped, so positive and negative values line up.
        pen += 10;
    }

    for (int i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c >= '0' && c <= '9')
        {
            drawPart (g, hiRes, glyphArt, pen, y, glyphWidth, glyphHeight, 0, (c - '0') * glyphHeight);
            pen += glyphWidth;
        }
        else if (c == '.')
        {
            // The point takes a 6-pixel slice from x 3 of its row and advances the pen by only 6.
            drawPart (g, hiRes, glyphArt, pen, y, 6, glyphHeight, 3, 11 * glyphHeight);
            pen += 6;
        }
        else if (c == '-')
        {
            drawPart (g, hiRes, glyphArt, pen, y, 10, glyphHeight, 2, 10 * glyphHeight);
            pen += glyphWidth;
        }
        else
        {
            // Any other character, such as letters from a non-numeric value's text, leaves a blank
            // cell.
            pen += glyphWidth;
        }
    }
}
} // namespace velmo::panel
