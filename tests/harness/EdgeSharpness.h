#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <vector>

// Edge sharpness of the editor's picture at any scale, measured where the panel has hard
// edges: knob rims and LED edges. Positions are in panel pixels; the picture's scale is
// its width over the panel's 960.
namespace velmo::test
{
inline double luminance (juce::Colour c)
{
    return 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
}

// Along a vertical line of device pixels across an edge: the largest step between
// neighbours as a share of the whole rise. 1 for an edge that turns within one pixel,
// about 0.5 when the turn is spread over two, as stretching a picture to twice its size
// spreads it. Negative where the line crosses no edge.
inline double acutance (const juce::Image& picture, int x, int top, int bottom)
{
    const double s = picture.getWidth() / 960.0;
    const int column = (int) ((x + 0.5) * s);
    std::vector<double> profile;
    for (int y = (int) (top * s); y < (int) (bottom * s); ++y)
        profile.push_back (luminance (picture.getPixelAt (column, y)));
    double step = 0;
    for (size_t i = 1; i < profile.size(); ++i)
        step = std::max (step, std::abs (profile[i] - profile[i - 1]));
    const auto [low, high] = std::minmax_element (profile.begin(), profile.end());
    return *high - *low > 8.0 ? step / (*high - *low) : -1.0;
}

struct Sharpness
{
    double knobRims = 0, ledEdges = 0;   // mean acutance over the edges found
};

inline double meanOfEdges (const std::vector<double>& values)
{
    double sum = 0;
    int n = 0;
    for (auto v : values)
        if (v >= 0)
        {
            sum += v;
            ++n;
        }
    return n > 0 ? sum / n : 0.0;
}

// Knob rims: below each knob's centre, where the pointer never turns, across the
// pointer ring's rim. LED edges: in each meter well the gap between the two LEDs that a
// bar reaches last (the top two of a level meter, the bottom two of gain reduction),
// plus the lit ends of any bars given as (x, edge row) pairs.
inline Sharpness sharpness (const juce::Image& picture, const std::vector<juce::Point<int>>& litBarEdges = {})
{
    static const juce::Point<int> knobs[] = {
        { 48, 151 },  { 148, 151 }, { 48, 328 },  { 148, 328 }, { 289, 151 }, { 389, 151 },
        { 489, 151 }, { 289, 328 }, { 389, 328 }, { 649, 358 }, { 748, 358 }, { 847, 358 },
    };
    std::vector<double> rims, leds;
    for (auto k : knobs)
        rims.push_back (acutance (picture, k.x + 33, k.y + 33 + 24, k.y + 33 + 36));

    std::vector<juce::Point<int>> edges { { 645, 104 }, { 701, 104 }, { 745, 104 }, { 800, 104 }, { 871, 248 } };
    edges.insert (edges.end(), litBarEdges.begin(), litBarEdges.end());
    for (auto e : edges)
        leds.push_back (acutance (picture, e.x + 9, e.y - 6, e.y + 6));
    return { meanOfEdges (rims), meanOfEdges (leds) };
}

// The picture drawn at twice its size with smooth interpolation: what a screen shows of
// a panel that has only its 1x images.
inline juce::Image stretchedTwice (const juce::Image& picture)
{
    juce::Image result (juce::Image::RGB, picture.getWidth() * 2, picture.getHeight() * 2, true);
    juce::Graphics g (result);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (picture, juce::AffineTransform::scale (2.0f));
    return result;
}

// The largest mean luminance difference over blocks of 8 x 8 panel pixels between a 1x
// picture and a 2x one: small when everything sits where it does at 1x. Small text
// comes out about 5 % heavier at 1x, which makes the largest differences in a block
// of lettering.
inline double largestBlockDifference (const juce::Image& normal, const juce::Image& twice)
{
    double worst = 0;
    for (int by = 0; by + 8 <= normal.getHeight(); by += 8)
        for (int bx = 0; bx + 8 <= normal.getWidth(); bx += 8)
        {
            double a = 0, b = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x)
                {
                    a += luminance (normal.getPixelAt (x, y));
                    for (int d = 0; d < 4; ++d)
                        b += luminance (twice.getPixelAt (2 * x + d % 2, 2 * y + d / 2)) / 4.0;
                }
            worst = std::max (worst, std::abs (a - b) / 64.0);
        }
    return worst;
}
} // namespace velmo::test
