/*
 * Converts a Picture into an RGB JUCE image pixel by pixel, reading the same row-major index that
 * grab writes; the opaque alpha byte is dropped.
 */
#pragma once

#include "XGrab.h"

#include <juce_graphics/juce_graphics.h>

namespace velmo::x11
{
inline juce::Image toImage (const Picture& picture)
{
    juce::Image image (juce::Image::RGB, picture.width, picture.height, false);
    juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            bits.setPixelColour (x, y, juce::Colour (picture.pixels[(size_t) y * (size_t) picture.width + (size_t) x]));
    return image;
}
} // namespace velmo::x11
