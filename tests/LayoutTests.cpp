// The artwork generator draws the panel from tools/generators/artwork/layout.py, and the
// editor places its controls from EditorLayout.h: the two must name the same pixels.
#include "Editor/EditorLayout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// layout.py's tables as JSON, from the generator's own Python.
juce::var artworkLayout()
{
    // Runs the generator's own module in a python3 child process. The artwork directory is passed
    // as argv[1] and put first on sys.path, so `import layout` finds that module. Every upper-case
    // module attribute is then printed as one JSON object. VELMO_ARTWORK_DIR is a string literal
    // joined into the command at compile time.
    const std::string command = "python3 -c 'import json, sys; sys.path.insert(0, sys.argv[1]); import layout as L; "
                                "print(json.dumps({k: getattr(L, k) for k in dir(L) if k.isupper()}))' "
                                "'" VELMO_ARTWORK_DIR "'";
    std::string out;
    // If popen fails, or python3 prints nothing usable, out stays empty or holds no JSON. The
    // parse then gives a non-object, and the test's ASSERT_TRUE stops with "layout.py could not be
    // read".
    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        // Reads until fread returns 0 at the end of the child's output, appending exactly the n
        // bytes each read produced.
        for (size_t n; (n = fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
            out.append (chunk, n);
        pclose (pipe);
    }
    return juce::JSON::parse (juce::String (out));
}

// Layout tables give rectangles and places as JSON lists; this reads element i of such a list as
// an int.
int at (const juce::var& list, int i) { return (int) list[i]; }
} // namespace

TEST (Layout, ArtworkAndEditorNameTheSamePixels)
{
    namespace L = velmo::layout;
    const auto art = artworkLayout();
    ASSERT_TRUE (art.isObject()) << "layout.py could not be read";

    EXPECT_EQ ((int) art["W"], L::panelWidth);
    EXPECT_EQ ((int) art["H"], L::panelHeight);

    // The power switch is the switchPlaces entry chosen by powerSwitchPlace; the artwork's POWER
    // list is x, y, width, height.
    const auto power = L::switchPlaces[L::powerSwitchPlace].area();
    EXPECT_EQ (juce::Rectangle<int> (at (art["POWER"], 0), at (art["POWER"], 1), at (art["POWER"], 2), at (art["POWER"], 3)), power);

    // ASSERT rather than EXPECT: with unequal counts, the indexed loop below would read past the
    // end of one table.
    ASSERT_EQ (art["KNOBS"].size(), (int) std::size (L::knobPlaces));
    EXPECT_EQ ((int) art["KNOB_SIZE"], L::knobSize);
    for (int i = 0; i < art["KNOBS"].size(); ++i)
    {
        SCOPED_TRACE (art["KNOBS"][i][0].toString());
        EXPECT_EQ (at (art["KNOBS"][i], 1), L::knobPlaces[i].x);
        EXPECT_EQ (at (art["KNOBS"][i], 2), L::knobPlaces[i].y);
    }

    ASSERT_EQ (art["DISPLAYS"].size(), (int) std::size (L::displayPlaces));
    for (int i = 0; i < art["DISPLAYS"].size(); ++i)
    {
        const auto& d = art["DISPLAYS"][i];
        const auto& place = L::displayPlaces[i];
        SCOPED_TRACE (d[0].toString());
        // A display row is name, x, y, integer flag, digit count, signed flag. Width is digits
        // times GLYPH_W plus SIGN_W when signed. For example, 3 digits at GLYPH_W 10 with a SIGN_W
        // of 6 gives 36.
        const int width = (int) d[4] * (int) art["GLYPH_W"] + ((bool) d[5] ? (int) art["SIGN_W"] : 0);
        EXPECT_EQ (juce::Rectangle<int> (at (d, 1), at (d, 2), width, (int) art["GLYPH_H"]), place.area());
        EXPECT_EQ ((bool) d[3], place.integerFormat);
        EXPECT_EQ ((bool) d[5], place.signedDisplay);
    }

    // The mode buttons follow the power switch, each with its lit face.
    ASSERT_EQ (art["BUTTONS"].size() + 1, (int) std::size (L::switchPlaces));
    // Artwork button i is compared with switchPlaces[i + 1], so the editor's table must keep the
    // buttons in the artwork's order after its first entry.
    for (int i = 0; i < art["BUTTONS"].size(); ++i)
    {
        const auto& b = art["BUTTONS"][i];
        const auto& place = L::switchPlaces[i + 1];
        SCOPED_TRACE (b[0].toString());
        EXPECT_EQ (juce::Rectangle<int> (at (b, 1), at (b, 2), (int) art["BUTTON_W"], (int) art["BUTTON_H"]), place.area());
        // The artwork names a button's lit face as "temp" followed by the editor's litFace number.
        EXPECT_EQ (b[3].toString(), "temp" + juce::String (place.litFace));
    }

    // Three reset plates, each placed by its top-left corner and all sharing RESET_W by RESET_H.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (juce::Rectangle<int> (at (art["RESET_PLATES"][i], 0), at (art["RESET_PLATES"][i], 1), (int) art["RESET_W"],
                                         (int) art["RESET_H"]),
                   L::resetPlateAreas[i]);

    // The first four bar columns stand on IO_BOTTOM, so each top is IO_BOTTOM minus STRIP_H.
    // Column 4, the gain-reduction strip, is placed by its top edge instead.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (juce::Rectangle<int> (at (art["IO_BARS"], i), (int) art["IO_BOTTOM"] - (int) art["STRIP_H"], (int) art["STRIP_W"],
                                         (int) art["STRIP_H"]),
                   L::barColumns[i]);
    EXPECT_EQ (juce::Rectangle<int> ((int) art["GR_BAR"], (int) art["GR_TOP"], (int) art["STRIP_W"], (int) art["STRIP_H"]),
               L::barColumns[4]);

    EXPECT_EQ (juce::Point<int> (at (art["LOGO"], 0), at (art["LOGO"], 1)), L::logoPosition);
}
