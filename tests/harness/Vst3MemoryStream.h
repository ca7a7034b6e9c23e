/*
 * Keeps a stream's bytes in a vector with one cursor that read, write and seek share, so a test
 * can write state, seek back to the start and read the same bytes again. Reference counting does
 * nothing, so the object lives exactly as long as the test keeps it.
 */
#pragma once

// Included after the VST3 SDK's base headers.
#include <algorithm>
#include <cstring>
#include <vector>

namespace velmo_test
{
using namespace Steinberg;

// A growable in-memory IBStream, as hosts hand to getState/setState.
class MemoryStream final : public Steinberg::IBStream
{
public:
    std::vector<char> bytes;
    int64 position = 0;

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the count to what lies past the cursor: with 10 bytes and the cursor at 8, asking
        // for 4 reads 2. At or past the end it reads 0 and still returns kResultOk.
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr) *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // resize zero-fills any gap when the cursor stands past the end.
        if ((size_t) (position + numBytes) > bytes.size())
            bytes.resize ((size_t) (position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : (int64) bytes.size() + pos;
        if (result != nullptr) *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override { *pos = position; return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};
} // namespace velmo_test
