// The few VST2 declarations that JUCE's VST3 wrapper needs when it stands in for a
// VST2 build (the mode that gives our class IDs). It writes and reads one bank chunk
// in front of the saved state, so the byte layout below is what hosts store.
//
// The wrapper includes this file inside a namespace: it must include nothing.
//
// Packed: the wrapper lays this over stored bytes wherever a damaged header length puts
// it, so it must not assume any alignment (the layout has no padding either way).

typedef int VstInt32;

struct __attribute__ ((packed)) fxBank
{
    VstInt32 chunkMagic;   // 'CcnK'
    VstInt32 byteSize;     // size of what follows this field
    VstInt32 fxMagic;      // 'FBCh': opaque chunk
    VstInt32 version;
    VstInt32 fxID;         // plug-in code
    VstInt32 fxVersion;
    VstInt32 numPrograms;
    char future[128];

    union __attribute__ ((packed))
    {
        struct __attribute__ ((packed))
        {
            VstInt32 size;   // byte size of the chunk
            char chunk[8];   // the chunk itself starts here
        } data;
    } content;
};

// The wrapper writes a 160-byte header and reads the chunk from offset 160.
static_assert (sizeof (VstInt32) == 4, "VST2 chunks use 32-bit fields");
static_assert (__builtin_offsetof (fxBank, content.data.chunk) == 160, "bank header is 160 bytes");
