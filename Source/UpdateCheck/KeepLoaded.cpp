#include "KeepLoaded.h"

#include <dlfcn.h>
#include <link.h>

namespace velmo::update
{
bool keepModuleLoaded (const void* address)
{
    Dl_info info {};
    link_map* module = nullptr;
    if (dladdr1 (address, &info, reinterpret_cast<void**> (&module), RTLD_DL_LINKMAP) == 0 || module == nullptr)
        return false;
    // The program itself has no name here, and is never unloaded.
    if (module->l_name == nullptr || module->l_name[0] == '\0')
        return true;
    // The handle stays open; the flag alone would do.
    return dlopen (module->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
} // namespace velmo::update
