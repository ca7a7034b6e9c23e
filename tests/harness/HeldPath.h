#pragma once

#include "Core/VectorMath.h"

#include <cstdlib>
#include <sstream>
#include <string>

// The vector path this process must run: the narrower of the one glibc's tunable holds
// it to and the one the processor has, both found without glibc's view of the
// processor, which is what the plug-in dispatches on.
namespace velmo::test
{
// The path GLIBC_TUNABLES's glibc.cpu.hwcaps list holds a process to; an entry glibc
// would ignore (a misspelt name) is reported, since it holds nothing.
inline vectormath::Path heldByTunable (std::string& unknown)
{
    using vectormath::Path;
    Path held = Path::avx512;
    const char* tunables = std::getenv ("GLIBC_TUNABLES");
    std::istringstream entries (tunables != nullptr ? tunables : "");
    const std::string key = "glibc.cpu.hwcaps=";
    for (std::string entry; std::getline (entries, entry, ':');)
    {
        if (entry.rfind (key, 0) != 0)
            continue;
        std::istringstream names (entry.substr (key.size()));
        for (std::string name; std::getline (names, name, ',');)
        {
            if (name == "-AVX2" || name == "-FMA")
                held = Path::sse2;
            else if (name == "-AVX512F" || name == "-AVX512DQ" || name == "-AVX512VL")
                held = vectormath::within (held, Path::avx2);
            else
                unknown += name + " ";
        }
    }
    return held;
}

// What the processor has, as the compiler's runtime reports it: no tunable masks this.
inline vectormath::Path pathOfTheProcessor()
{
    using vectormath::Path;
    __builtin_cpu_init();
    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        return Path::sse2;
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512vl")
               ? Path::avx512
               : Path::avx2;
}
} // namespace velmo::test
