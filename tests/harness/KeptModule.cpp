// A module that asks to be kept loaded (KEEP_LOADED=1) or does not, for the test of
// what keeps the plug-in's module loaded while a check's thread may run in it.
#include "UpdateCheck/KeepLoaded.h"

namespace
{
int somethingInThisModule = 0;
}

extern "C" __attribute__ ((visibility ("default"))) bool velmo_keep_this_module_loaded()
{
    return KEEP_LOADED ? velmo::update::keepModuleLoaded (&somethingInThisModule) : true;
}
