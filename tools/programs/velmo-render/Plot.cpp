/*
 * Draws a fixed-size picture of an analysed render. At the top are a title and subtitle, then a
 * level panel with input and output peak fills, their RMS lines and an optional threshold line.
 * Below it is a gain reduction panel on the same time axis, and encodePng turns the finished image
 * into PNG bytes. Panel maps decibels to pixel rows, perColumn reduces per-hop values to one per
 * pixel column, and area and line build the filled and stroked paths from those columns. Each
 * panel's frame and grid are drawn first, then its data, clipped to the panel.
 */
#include "Plot.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmo::render
{
namespace
{
// A dark background and panels, with blue for input, orange for output and red for gain reduction.
// Each signal's fill and line use a darker and a lighter shade.
const juce::Colour background (0xff101318), panel (0xff181c23), grid (0xff2a313c), axisText (0xffa3adba),
    titleText (0xffeef1f5), inputFill (0xff35597f), inputLine (0xffa8cff7), outputFill (0xffd9822b),
    outputLine (0xffffe2a6), reductionColour (0xffe5534b);

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

// Returns the first step that divides span into at most maxTicks parts. With 95 s and 16 ticks, 5
// gives 19 parts and fails, so 10 (9.5 parts) is taken. Spans beyond 3600 * maxTicks fall through
// to 7200.
double niceStep (double span, int maxTicks)
{
    const double steps[] = { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 3600 };
    for (double s : steps)
        if (span / s <= maxTicks)
            return s;
    return 7200;
}

juce::String secondsLabel (double t, double step)
{
    // Below one second per tick, labels keep one decimal. From one minute up they read
    // minutes:seconds, so 150 s becomes "2:30". Otherwise they show whole seconds.
    if (step < 1.0) return juce::String (t, 1);
    if (step >= 60.0) return juce::String ((int) (t / 60)) + ":" + juce::String ((int) std::fmod (t, 60.0)).paddedLeft ('0', 2);
    return juce::String ((int) std::round (t));
}

struct Panel
{
    juce::Rectangle<float> area;
    double top, bottom;   // dB at the upper and lower edge

    float y (double db) const
    {
        // Values outside the panel are clamped to its edge, then mapped linearly with top on the
        // upper edge. With top 0, bottom -60, y 100 and height 370, -30 dB lands at 100 + 0.5 *
        // 370 = 285.
        const double clamped = juce::jlimit (juce::jmin (top, bottom), juce::jmax (top, bottom), db);
        return area.getY() + (float) ((top - clamped) / (top - bottom)) * area.getHeight();
    }
};

// One value per pixel column: the largest of the hops that fall into it.
std::vector<float> perColumn (const std::vector<float>& hops, int columns)
{
    // Columns start at -200 dB, below every panel, so an empty hop list draws along the bottom
    // edge.
    std::vector<float> out ((size_t) columns, -200.0f);
    if (hops.empty()) return out;
    for (int c = 0; c < columns; ++c)
    {
        // Column c covers hops from c/columns to (c+1)/columns of the list, always at least one.
        // With 3 hops and 6 columns, columns 0 and 1 take hop 0, 2 and 3 take hop 1, and 4 and 5
        // take hop 2.
        const auto first = (size_t) ((double) c / columns * hops.size());
        const auto last = juce::jmax (first + 1, (size_t) ((double) (c + 1) / columns * hops.size()));
        for (auto h = first; h < juce::jmin (last, hops.size()); ++h)
            out[(size_t) c] = juce::jmax (out[(size_t) c], hops[h]);
    }
    return out;
}

juce::Path area (const Panel& p, const std::vector<float>& values, double baseDb)
{
    juce::Path path;
    const float x0 = p.area.getX(), dx = p.area.getWidth() / (float) values.size();
    // Builds a closed staircase. It starts at baseDb on the left, runs flat across each column at
    // that column's value, and returns to baseDb at the right edge; a baseDb of -200 clamps to the
    // panel bottom.
    path.startNewSubPath (x0, p.y (baseDb));
    for (size_t i = 0; i < values.size(); ++i)
    {
        path.lineTo (x0 + dx * (float) i, p.y (values[i]));
        path.lineTo (x0 + dx * (float) (i + 1), p.y (values[i]));
    }
    path.lineTo (p.area.getRight(), p.y (baseDb));
    path.closeSubPath();
    return path;
}

juce::Path line (const Panel& p, const std::vector<float>& values)
{
    juce::Path path;
    const float x0 = p.area.getX(), dx = p.area.getWidth() / (float) values.size();
    for (size_t i = 0; i < values.size(); ++i)
    {
        // Each point sits at its column's centre, and the points are joined by straight segments.
        const float x = x0 + dx * ((float) i + 0.5f);
        if (i == 0) path.startNewSubPath (x, p.y (values[i]));
        else path.lineTo (x, p.y (values[i]));
    }
    return path;
}

void drawPanelFrame (juce::Graphics& g, const Panel& p, double step, const juce::String& yLabel,
                     double seconds, double timeStep, bool timeLabels)
{
    g.setColour (panel);
    g.fillRect (p.area);

    g.setFont (font (13.0f));
    const double lo = juce::jmin (p.top, p.bottom), hi = juce::jmax (p.top, p.bottom);
    // Grid lines start at the first multiple of step at or above the lower end. The 1e-9 slack
    // keeps the top line when repeated addition lands just past it, and the 0 dB line is drawn
    // brighter.
    for (double db = std::ceil (lo / step) * step; db <= hi + 1e-9; db += step)
    {
        const float y = p.y (db);
        g.setColour (std::abs (db) < 1e-9 ? grid.brighter (0.4f) : grid);
        g.drawHorizontalLine ((int) std::round (y), p.area.getX(), p.area.getRight());
        g.setColour (axisText);
        g.drawText (juce::String ((int) std::round (db)), juce::Rectangle<float> (p.area.getX() - 46, y - 8, 40, 16),
                    juce::Justification::centredRight);
    }
    // Every panel gets vertical lines, but only panels with timeLabels set get times, which here
    // is just the gain reduction panel.
    for (double t = 0; t <= seconds + 1e-9; t += timeStep)
    {
        const float x = p.area.getX() + (float) (t / seconds) * p.area.getWidth();
        g.setColour (grid);
        g.drawVerticalLine ((int) std::round (x), p.area.getY(), p.area.getBottom());
        if (timeLabels)
        {
            g.setColour (axisText);
            g.drawText (secondsLabel (t, timeStep), juce::Rectangle<float> (x - 30, p.area.getBottom() + 4, 60, 16),
                        juce::Justification::centred);
        }
    }

    // Vertical axis title, turned to read upwards.
    juce::Graphics::ScopedSaveState save (g);
    // The save state declared just above restores the graphics on return, so the rotation applies
    // to this title only.
    const auto centre = juce::Point<float> (p.area.getX() - 62, p.area.getCentreY());
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, centre.x, centre.y));
    g.setColour (axisText);
    g.setFont (font (14.0f));
    g.drawText (yLabel, juce::Rectangle<float> (centre.x - 150, centre.y - 9, 300, 18), juce::Justification::centred);
}

void legendEntry (juce::Graphics& g, float& x, float y, juce::Colour colour, const juce::String& text, bool filled)
{
    // Peaks get a filled box and RMS a thin bar, like the line it stands for. x then moves past
    // the swatch, the text and a gap, so the next entry follows on the same row.
    if (filled)
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, y - 6, 18, 12));
    }
    else
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (x, y - 1.5f, 18, 3));
    }
    g.setColour (titleText);
    g.setFont (font (13.0f));
    const int w = g.getCurrentFont().getStringWidth (text);
    g.drawText (text, juce::Rectangle<float> (x + 24, y - 8, (float) w + 4, 16), juce::Justification::centredLeft);
    x += 24 + (float) w + 22;
}
} // namespace

juce::Image drawPlot (const Analysis& a, const PlotText& text)
{
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    const float left = 96, right = plotWidth - 28.0f;
    // A floor of one millisecond keeps niceStep and the time-to-x division away from zero for
    // empty audio.
    const double seconds = juce::jmax (a.seconds(), 1e-3);
    const double timeStep = niceStep (seconds, 16);

    g.setColour (titleText);
    g.setFont (font (22.0f, true));
    g.drawText (text.title, juce::Rectangle<float> (left, 14, right - left, 28), juce::Justification::centredLeft);
    g.setColour (axisText);
    g.setFont (font (14.0f));
    g.drawText (text.subtitle, juce::Rectangle<float> (left, 42, right - left, 20), juce::Justification::centredLeft);

    // Level panel: -60 dBFS up to 0 dBFS, or higher when the signal goes over.
    const double maxPeak = juce::jmax (toDb (a.peakIn), toDb (a.peakOut));
    // The top is 0 dBFS, or the next multiple of 6 above a peak over full scale, so a +2.5 dB peak
    // gives a top of 6. The panel is 1252 - 96 = 1156 pixels wide, which gives 1156 columns.
    const Panel levels { { left, 100, right - left, 370 }, maxPeak > 0.0 ? std::ceil (maxPeak / 6.0) * 6.0 : 0.0, -60.0 };
    const auto columns = (int) levels.area.getWidth();
    drawPanelFrame (g, levels, 10.0, "Level (dBFS)", seconds, timeStep, false);

    {
        juce::Graphics::ScopedSaveState save (g);
        // Clipping to the panel keeps the fills, which close at -200 dB, and any out-of-range line
        // inside the frame.
        g.reduceClipRegion (levels.area.toNearestInt());
        // Output drawn over input: the blue left showing above the orange is what the
        // compressor took away.
        // Fading towards the floor keeps the eye on the peaks, where the difference is.
        const auto fade = [&] (juce::Colour c, float strength)
        {
            return juce::ColourGradient (c.withAlpha (strength), 0, levels.area.getY(), c.withAlpha (0.18f * strength), 0,
                                         levels.area.getBottom(), false);
        };
        g.setGradientFill (fade (inputFill.brighter (0.25f), 1.0f));
        g.fillPath (area (levels, perColumn (a.peakInDb, columns), -200));
        g.setGradientFill (fade (outputFill, 0.95f));
        g.fillPath (area (levels, perColumn (a.peakOutDb, columns), -200));
        g.setColour (juce::Colours::white.withAlpha (0.10f));
        // Faint lines every 10 dB from the top edge down are drawn over the fills, so the scale
        // stays readable through them.
        for (double db = levels.top; db >= levels.bottom; db -= 10.0)
            g.drawHorizontalLine ((int) std::round (levels.y (db)), left, right);
        g.setColour (inputLine);
        g.strokePath (line (levels, perColumn (a.rmsInDb, columns)), juce::PathStrokeType (1.5f));
        g.setColour (outputLine);
        g.strokePath (line (levels, perColumn (a.rmsOutDb, columns)), juce::PathStrokeType (1.5f));

        if (text.thresholdDb)
        {
            const float y = levels.y (*text.thresholdDb);
            juce::Path rule, dashed;
            rule.startNewSubPath (left, y);
            rule.lineTo (right, y);
            const float dashes[] = { 8.0f, 6.0f };
            // The rule is dashed 8 pixels on and 6 off. Its label sits right-aligned just above it
            // on a translucent box.
            juce::PathStrokeType (1.2f).createDashedStroke (dashed, rule, dashes, 2);
            g.setColour (juce::Colours::white.withAlpha (0.85f));
            g.fillPath (dashed);
            g.setFont (font (12.0f));
            const auto label = "threshold " + juce::String (*text.thresholdDb, 1) + " dB";
            const auto box = juce::Rectangle<float> (right - 8 - (float) g.getCurrentFont().getStringWidth (label) - 10,
                                                     y - 20, (float) g.getCurrentFont().getStringWidth (label) + 10, 16);
            g.setColour (panel.withAlpha (0.85f));
            g.fillRoundedRectangle (box, 3.0f);
            g.setColour (titleText);
            g.drawText (label, box, juce::Justification::centred);
        }
    }

    float lx = left;
    // The legend runs in one row at y 82, between the subtitle and the level panel.
    legendEntry (g, lx, 82, inputFill, "input peak", true);
    legendEntry (g, lx, 82, inputLine, "input RMS (30 ms)", false);
    legendEntry (g, lx, 82, outputFill, "output peak", true);
    legendEntry (g, lx, 82, outputLine, "output RMS (30 ms)", false);

    // Gain reduction hangs down from 0 dB, in 3 dB steps (6 dB when deep).
    const double deepest = juce::jmax (6.0, std::ceil (a.largestReductionDb / 3.0) * 3.0);
    const Panel reduction { { left, 520, right - left, 150 }, 0.0, -deepest };
    drawPanelFrame (g, reduction, deepest > 24 ? 6.0 : 3.0, "Gain reduction (dB)", seconds, timeStep, true);
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (reduction.area.toNearestInt());
        // perColumn keeps each column's largest value. The values are then clamped at 0 and
        // negated, so reduction hangs down from 0 dB and any gain is drawn as none.
        auto values = perColumn (a.reductionDb, columns);
        for (auto& v : values)
            v = -juce::jmax (0.0f, v);
        g.setColour (reductionColour.withAlpha (0.55f));
        g.fillPath (area (reduction, values, 0.0));
        g.setColour (reductionColour.brighter (0.2f));
        g.strokePath (line (reduction, values), juce::PathStrokeType (1.4f));
    }
    g.setColour (titleText);
    g.setFont (font (15.0f, true));
    juce::String grTitle = "Gain reduction: largest " + juce::String (a.largestReductionDb, 1) + " dB at "
                           + juce::String (a.largestReductionAt, 2) + " s";
    // Without a known static gain the panel compares plain output against input level, and the
    // title says so.
    if (! text.reductionIsExact)
        grTitle << "  (output level against input level; the plug-in's make-up gain is not known)";
    g.drawText (grTitle, juce::Rectangle<float> (left, 494, right - left, 20), juce::Justification::centredLeft);

    g.setColour (axisText);
    g.setFont (font (14.0f));
    g.drawText ("Time (s)", juce::Rectangle<float> (left, plotHeight - 28.0f, right - left, 20), juce::Justification::centred);
    return image;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat png;
    // An image that cannot be encoded is reported through fail.
    if (! png.writeImageToStream (image, stream))
        fail ("cannot encode a PNG image");
    return stream.getMemoryBlock();
}
} // namespace velmo::render
