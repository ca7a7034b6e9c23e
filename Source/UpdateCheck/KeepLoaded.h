#pragma once

namespace velmo::update
{
// Keeps the module that holds address loaded until the process ends, however often a
// host closes it. True when it is, or when address is in the program itself.
bool keepModuleLoaded (const void* address);
} // namespace velmo::update
