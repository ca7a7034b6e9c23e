#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The VST3 wrapper stores our state inside VST2-style framing (a "VstW" header, then a
// "CcnK" bank holding the block, with the wrapper's own private data appended to the
// block) and reads all of it back, or a whole .vstpreset file, trusting every length
// and offset in it. isIntactStateFraming says whether the wrapper can read the given
// data without going outside it; the block inside is then the state reader's to judge.
namespace velmo::vst3
{
namespace framing
{
inline uint32_t bigEndian32 (const char* p)
{
    return (uint32_t) (unsigned char) p[0] << 24 | (uint32_t) (unsigned char) p[1] << 16
         | (uint32_t) (unsigned char) p[2] << 8 | (uint32_t) (unsigned char) p[3];
}

inline uint64_t littleEndian (const char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes; --i >= 0;)
        v = v << 8 | (unsigned char) p[i];
    return v;
}

// The private data is a value tree in the library's binary form, whose reader believes
// every count and size in it: a count of two billion loops that long past the end, a
// size is allocated before it is read, and nesting recurses as deep as the data goes.
// Walks the bytes as that reader does; damaged when a count or size does not fit in
// the bytes left or the nesting goes deeper than any tree the wrapper writes.
class PrivateTree
{
public:
    static bool isIntact (const char* data, uint64_t size)
    {
        PrivateTree t (data, data + size);
        t.tree (0);
        return ! t.damaged;
    }

private:
    static constexpr int maxDepth = 64;
    const char* p;
    const char* const end;
    bool damaged = false;

    PrivateTree (const char* start, const char* finish) : p (start), end (finish) {}

    uint64_t left() const { return (uint64_t) (end - p); }
    int byte() { return p < end ? (unsigned char) *p++ : 0; }
    void skip (uint64_t n) { p += std::min (n, left()); }

    // The stream's compressed int: a size byte, then up to four little-endian bytes.
    int32_t compressedInt()
    {
        const auto sizeByte = byte();
        const auto numBytes = (uint64_t) (sizeByte & 0x7f);
        if (sizeByte == 0 || numBytes > 4)
            return 0;
        if (numBytes > left())
        {
            skip (numBytes);
            return 0;
        }
        const auto value = (uint32_t) littleEndian (p, (int) numBytes);
        p += numBytes;
        // The reader negates a signed value as an int, which -2^31 overflows.
        if ((sizeByte & 0x80) != 0 && value == 0x80000000u)
        {
            damaged = true;
            return 0;
        }
        return (int32_t) ((sizeByte & 0x80) != 0 ? 0u - value : value);
    }

    bool fits (int32_t count)
    {
        if (count > 0 && (uint64_t) count > left())
            damaged = true;
        return ! damaged;
    }

    // Returns the string's length; it ends at a zero byte or the end of the data.
    uint64_t string()
    {
        const auto* start = p;
        while (p < end && *p != 0)
            ++p;
        const auto length = (uint64_t) (p - start);
        skip (1);
        return length;
    }

    void value (int depth)
    {
        const auto numBytes = compressedInt();
        if (numBytes <= 0)
            return;
        // Numbers and booleans take their own size, whatever size the value declares.
        switch (byte())
        {
            case 1: skip (4); break;          // int
            case 2: case 3: break;            // true, false
            case 4: case 6: skip (8); break;  // double, int64
            case 7:                           // array
            {
                const auto items = compressedInt();
                if (depth >= maxDepth)
                    damaged = true;
                if (fits (items))
                    for (int32_t i = 0; i < items && ! damaged; ++i)
                        value (depth + 1);
                break;
            }
            case 8:                           // binary
                // the library compares two empty blocks through a null pointer
                if (numBytes == 1)
                    damaged = true;
                else if (fits (numBytes - 1))
                    skip ((uint64_t) (numBytes - 1));
                break;
            default:                          // string, unknown: the declared size
                if (fits (numBytes - 1))
                    skip ((uint64_t) (numBytes - 1));
                break;
        }
    }

    // False where the reader finds no tree and stops.
    bool tree (int depth)
    {
        if (string() == 0)
            return false;
        if (depth >= maxDepth)
        {
            damaged = true;
            return false;
        }
        const auto properties = compressedInt();
        if (properties < 0)
            return true;
        if (! fits (properties))
            return false;
        for (int32_t i = 0; i < properties && ! damaged; ++i)
            if (string() > 0)
                value (depth);

        const auto children = compressedInt();
        if (fits (children))
            for (int32_t i = 0; i < children && ! damaged; ++i)
                if (! tree (depth + 1))
                    break;
        return true;
    }
};

// A block may end in the wrapper's private data: its bytes, an 8-byte zero in front of
// them, their 8-byte length and this name.
inline bool intactBlock (const char* data, uint64_t size)
{
    constexpr char name[] = "JUCEPrivateData";
    constexpr uint64_t nameSize = sizeof (name) - 1;
    if (size < nameSize + 8 || std::memcmp (data + size - nameSize, name, nameSize) != 0)
        return true;
    if (size < nameSize + 16)
        return false;
    const auto privateSize = littleEndian (data + size - nameSize - 8, 8);
    if (privateSize > size - nameSize - 16)
        return false;
    return PrivateTree::isIntact (data + size - nameSize - 8 - privateSize, privateSize);
}

// The bank's fixed header ends in the block's length (big-endian).
constexpr size_t bankHeaderSize = 160;

inline bool intactBank (const char* data, size_t size)
{
    if (size < bankHeaderSize)
        return false;
    const auto declared = (int32_t) bigEndian32 (data + bankHeaderSize - 4);
    return declared >= 0 && intactBlock (data + bankHeaderSize, std::min<uint64_t> (size - bankHeaderSize, (uint64_t) declared));
}

inline bool intactVstW (const char* data, size_t size)
{
    if (size < 8)
        return false;
    const uint64_t headerSize = (uint64_t) bigEndian32 (data + 4) + 8;
    return headerSize <= size && intactBank (data + headerSize, size - (size_t) headerSize);
}

inline bool intactPreset (const char* data, size_t size)
{
    if (size < 48)
        return true; // the wrapper does not read such a file as a preset

    const uint64_t listOffset = littleEndian (data + 40, 4);
    if (listOffset >= 0x80000000u || listOffset + 8 > size)
        return false;

    const auto entries = (int32_t) (uint32_t) littleEndian (data + listOffset + 4, 4);
    for (int64_t i = 0; i < entries; ++i)
    {
        const uint64_t entry = listOffset + 8 + 20 * (uint64_t) i;
        if (entry + 20 > size)
            return true; // the wrapper stops here by itself
        if (std::memcmp (data + entry, "Comp", 4) != 0)
            continue;

        const uint64_t offset = littleEndian (data + entry + 4, 8);
        const uint64_t length = littleEndian (data + entry + 12, 8);
        if (offset > size || length > size - offset || ! intactVstW (data + offset, (size_t) length))
            return false;
    }
    return true;
}
} // namespace framing

inline bool isIntactStateFraming (const char* data, size_t size)
{
    if (size >= 4)
    {
        if (std::memcmp (data, "VstW", 4) == 0)
            return framing::intactVstW (data, size);
        if (std::memcmp (data, "CcnK", 4) == 0)
            return framing::intactBank (data, size);
        // A preset the wrapper gives up on part way goes to the state reader whole as well.
        if (std::memcmp (data, "VST3", 4) == 0 && ! framing::intactPreset (data, size))
            return false;
    }
    return framing::intactBlock (data, size);
}
} // namespace velmo::vst3
