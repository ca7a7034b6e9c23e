// velmo-demo: writes the synthetic demo groove as a 32-bit float stereo WAV file.
// Usage: velmo-demo OUT.wav [--seconds S] [--rate HZ]
#include "DemoSignal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Emits v least significant byte first, as RIFF requires, whatever the machine's byte order.
void put32 (std::FILE* f, uint32_t v)
{
    const unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
    std::fwrite (b, 1, 4, f);
}

void put16 (std::FILE* f, uint16_t v)
{
    const unsigned char b[2] = { (unsigned char) v, (unsigned char) (v >> 8) };
    std::fwrite (b, 1, 2, f);
}

// Writes a 32-bit IEEE float WAVE file: a RIFF header, a 16-byte fmt chunk, the fact chunk that
// non-PCM formats carry, then interleaved left/right samples.
bool writeWav (const std::string& path, const velmo::demo::Stereo& s)
{
    // Written beside the target and renamed, so a failed run leaves no partial file.
    const auto temp = path + ".part";
    std::FILE* f = std::fopen (temp.c_str(), "wb");
    if (f == nullptr)
        return false;
    const auto frames = (uint32_t) s.left.size();
    // Each frame is two channels of four bytes: one second at 48 kHz is 48000 frames and 384000
    // bytes.
    const uint32_t dataBytes = frames * 2u * 4u;
    std::fwrite ("RIFF", 1, 4, f);
    // The RIFF size counts all that follows it: 'WAVE' 4, fmt 8+16, fact 8+4, data header 8, then
    // the samples.
    put32 (f, 4u + 8u + 16u + 8u + 4u + 8u + dataBytes);
    std::fwrite ("WAVE", 1, 4, f);
    std::fwrite ("fmt ", 1, 4, f);
    put32 (f, 16);
    put16 (f, 3);                                   // IEEE float
    put16 (f, 2);
    put32 (f, (uint32_t) s.sampleRate);
    // Bytes per second is the rate times 8 bytes per frame, and 8 is also the block align written
    // next.
    put32 (f, (uint32_t) s.sampleRate * 8u);
    put16 (f, 8);
    put16 (f, 32);
    std::fwrite ("fact", 1, 4, f);
    put32 (f, 4);
    put32 (f, frames);
    std::fwrite ("data", 1, 4, f);
    put32 (f, dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
    {
        uint32_t bits[2];
        std::memcpy (&bits[0], &s.left[i], 4);
        std::memcpy (&bits[1], &s.right[i], 4);
        put32 (f, bits[0]);
        put32 (f, bits[1]);
    }
    // ferror is read before fclose, which flushes and can fail on its own. On any failure the
    // .part file is removed and the target is left untouched.
    const bool ok = std::ferror (f) == 0;
    if (std::fclose (f) != 0 || ! ok || std::rename (temp.c_str(), path.c_str()) != 0)
    {
        std::remove (temp.c_str());
        return false;
    }
    return true;
}

int usage()
{
    std::fprintf (stderr, "usage: velmo-demo OUT.wav [--seconds S] [--rate HZ]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::string out;
    double seconds = 8.0, rate = 48000.0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if ((a == "--seconds" || a == "--rate") && i + 1 < argc)
        {
            char* end = nullptr;
            const double v = std::strtod (argv[++i], &end);
            // The whole argument must parse: '48k' or an empty value is a usage error.
            if (end == argv[i] || *end != '\0')
                return usage();
            (a == "--seconds" ? seconds : rate) = v;
        }
        else if (a.rfind ("--", 0) == 0 || ! out.empty())
            return usage();
        else
            out = a;
    }
    // The ranges are written negated so that a NaN, which strtod accepts from 'nan', fails them
    // too.
    if (out.empty() || ! (seconds > 0.0 && seconds <= 3600.0) || ! (rate >= 8000.0 && rate <= 384000.0))
        return usage();

    if (! writeWav (out, velmo::demo::groove (seconds, rate)))
    {
        std::fprintf (stderr, "velmo-demo: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf ("wrote %s (%.1f s, %.0f Hz, stereo, 32-bit float)\n", out.c_str(), seconds, rate);
    return 0;
}
