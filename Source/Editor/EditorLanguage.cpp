#include "EditorLanguage.h"

#include <cstdlib>
#include <utility>

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
#endif

namespace velmo
{
juce::String preferredLanguage (const std::function<juce::String (const char*)>& getEnv)
{
    // "ja_JP.UTF-8@euro" -> "ja-JP"
    auto toTag = [] (const juce::String& locale)
    {
        return locale.upToFirstOccurrenceOf (".", false, false)
            .upToFirstOccurrenceOf ("@", false, false)
            .replaceCharacter ('_', '-')
            .trim();
    };

    for (auto& entry : juce::StringArray::fromTokens (getEnv ("LANGUAGE"), ":", ""))
        if (toTag (entry).isNotEmpty())
            return toTag (entry);

    for (auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (auto tag = toTag (getEnv (name)); tag.isNotEmpty())
            return tag;

    return {};
}

juce::String preferredLanguage()
{
#if JUCE_MAC
    juce::String first;
    if (auto languages = CFLocaleCopyPreferredLanguages())
    {
        if (CFArrayGetCount (languages) > 0)
            first = juce::String::fromCFString ((CFStringRef) CFArrayGetValueAtIndex (languages, 0));
        CFRelease (languages);
    }
    return first;
#else
    return preferredLanguage ([] (const char* name) { return juce::String (std::getenv (name)); });
#endif
}

juce::String typefaceForLanguage (const juce::String& language, const juce::StringArray& installedTypefaces)
{
    const auto prefix = language.substring (0, 2);

#if JUCE_MAC
    juce::ignoreUnused (installedTypefaces);
    if (prefix == "zh") return "PingFang SC";
    if (prefix == "ja") return "Arial Unicode MS";
    return {};
#else
    // The library's own default has no CJK glyphs on Linux. Its font scan reads single
    // font files only (not .ttc collections), so the usual Noto CJK packages stay
    // invisible to it; these come as plain TrueType/OpenType files.
    juce::StringArray candidates;
    if (prefix == "zh")
        candidates = { "Droid Sans Fallback", "Noto Sans SC", "Noto Sans TC", "AR PL SungtiL GB",
                       "AR PL Mingti2L Big5" };
    else if (prefix == "ja")
        candidates = { "IPAexGothic", "IPAGothic", "VL Gothic", "Noto Sans JP", "Droid Sans Fallback" };

    for (auto& name : candidates)
        if (installedTypefaces.contains (name))
            return name;
    return {};
#endif
}
} // namespace velmo

//==============================================================================
namespace
{
#if ! JUCE_MAC
// The library draws a character its face lacks with that face's missing-glyph box, and
// some CJK faces (Droid Sans Fallback) have no Latin letters at all. This face takes
// every glyph the CJK face has from it and all others from the library's own sans-serif.
class FilledTypeface final : public juce::CustomTypeface
{
public:
    // thickening: how much wider the main face's strokes are drawn, in units of the font
    // height, so that they match the filler's.
    FilledTypeface (juce::Typeface::Ptr mainFace, juce::Typeface::Ptr fillerFace, float thickening)
        : main (std::move (mainFace)), filler (std::move (fillerFace)), extra (juce::jmax (0.0f, thickening))
    {
        takeMainCharacteristics();
    }

    static bool hasGlyph (juce::Typeface& face, juce::juce_wchar c)
    {
        // A private-use code point that no face maps shows what "missing" looks like.
        juce::Path glyph, missing;
        face.getOutlineForGlyph ((int) c, glyph);
        face.getOutlineForGlyph (0x10fffd, missing);
        return glyph != missing;
    }

    // The width of a glyph's stem, in units of the font height: the bounds of a glyph
    // that is one upright stroke.
    static float stemWidth (juce::Typeface& face, juce::juce_wchar c)
    {
        juce::Path glyph;
        face.getOutlineForGlyph ((int) c, glyph);
        return glyph.getBounds().getWidth();
    }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar c) override
    {
        // A face that cannot load a glyph asks the default face, which is this one.
        if (loading)
            return false;

        const juce::ScopedValueSetter<bool> busy (loading, true);
        if (! hasGlyph (*main, c))
            addGlyphsFromOtherTypeface (*filler, c, 1);
        else if (extra <= 0.0f)
            addGlyphsFromOtherTypeface (*main, c, 1);
        else
            addThickenedGlyph (c);
        takeMainCharacteristics(); // copying a glyph takes on its source's
        return true;
    }

private:
    void takeMainCharacteristics()
    {
        setCharacteristics (main->getName(), main->getStyle(), main->getAscent(), ' ');
    }

    // The outline drawn four times, a little apart around its place: the union (the
    // outlines fill by non-zero winding) is each upright stroke grown by extra and each
    // level one by half that, as letters' stems are heavier than their bars.
    void addThickenedGlyph (juce::juce_wchar c)
    {
        juce::Array<int> glyphNumbers;
        juce::Array<float> offsets;
        main->getGlyphPositions (juce::String::charToString (c), glyphNumbers, offsets);
        if (glyphNumbers.isEmpty() || offsets.size() < 2)
            return;

        juce::Path outline, thick;
        main->getOutlineForGlyph (glyphNumbers.getFirst(), outline);
        const float dx = extra / 2.0f, dy = extra / 4.0f;
        for (auto [x, y] : { std::pair { -dx, -dy }, std::pair { dx, -dy }, std::pair { -dx, dy }, std::pair { dx, dy } })
            thick.addPath (outline, juce::AffineTransform::translation (x, y));
        addGlyph (c, thick, offsets[1]);
    }

    juce::Typeface::Ptr main, filler;
    float extra;
    bool loading = false;
};

// The library's default look, with the filled face in two weights: the look-and-feel's
// own answer for the sans-serif is one face for plain and bold text alike, so the
// dialogs' bold titles came out plain.
class FilledLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    FilledLookAndFeel (const juce::String& mainName, juce::Typeface::Ptr plainFace, juce::Typeface::Ptr boldFace)
        : name (mainName), plain (std::move (plainFace)), bold (std::move (boldFace))
    {
        setDefaultSansSerifTypefaceName (name);
    }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
            return font.isBold() ? bold : plain;
        return LookAndFeel_V4::getTypefaceForFont (font);
    }

    const juce::String name;

private:
    juce::Typeface::Ptr plain, bold;
};

void fillMissingGlyphs (const juce::String& typefaceName)
{
    auto& desktop = juce::Desktop::getInstance();
    if (auto* filled = dynamic_cast<FilledLookAndFeel*> (&desktop.getDefaultLookAndFeel()))
        if (filled->name == typefaceName)
            return; // an earlier editor did it

    // Straight from the platform: the look-and-feel's answer for sans-serif is what changes here.
    auto main = juce::Font::getDefaultTypefaceForFont (juce::Font (typefaceName, 10.0f, juce::Font::plain));
    const juce::Font sans (juce::Font::getDefaultSansSerifFontName(), 10.0f, juce::Font::plain);
    auto plainFiller = juce::Font::getDefaultTypefaceForFont (sans);
    auto boldFiller = juce::Font::getDefaultTypefaceForFont (sans.boldened());
    if (main == nullptr || plainFiller == nullptr || boldFiller == nullptr || FilledTypeface::hasGlyph (*main, 'A'))
        return;

    // The CJK strokes are drawn as wide as the Latin stems of each weight: the letters of
    // the library's sans-serif are heavier than this face's strokes.
    const juce::juce_wchar latinStem = 'l', cjkStem = 0x4e28; // l, 丨
    const float cjkStroke = FilledTypeface::hasGlyph (*main, cjkStem) ? FilledTypeface::stemWidth (*main, cjkStem) : 0.0f;
    const auto thickeningFor = [&] (juce::Typeface& filler)
    {
        return cjkStroke > 0.0f ? FilledTypeface::stemWidth (filler, latinStem) - cjkStroke : 0.0f;
    };

    // Made once per process and name; the library keeps only a weak reference to it.
    static std::unique_ptr<FilledLookAndFeel> look;
    auto next = std::make_unique<FilledLookAndFeel> (
        typefaceName,
        new FilledTypeface (main, plainFiller, thickeningFor (*plainFiller)),
        new FilledTypeface (main, boldFiller, thickeningFor (*boldFiller)));
    desktop.setDefaultLookAndFeel (next.get());
    juce::Typeface::clearTypefaceCache();
    look = std::move (next);
}
#endif
} // namespace

//==============================================================================
namespace velmo
{
void applyDefaultTypeface()
{
    const auto language = preferredLanguage();
    const auto prefix = language.substring (0, 2);
    if (prefix != "zh" && prefix != "ja")
        return;

    // Scanning the installed fonts is slow, so only the languages that need it pay for it.
    const auto typeface = typefaceForLanguage (language, juce::Font::findAllTypefaceNames());
    if (typeface.isEmpty())
        return;

    auto& defaultLook = juce::Desktop::getInstance().getDefaultLookAndFeel();
    defaultLook.setDefaultSansSerifTypefaceName (typeface);
   #if ! JUCE_MAC
    fillMissingGlyphs (typeface);
   #endif
}
} // namespace velmo
