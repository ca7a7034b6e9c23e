/*
 * Entry points for the three commands, each returning an exit code.
 */
#pragma once

#include "Options.h"

namespace velmo::render
{
int runRender (const Options&);
int runList (const Options&);
int runBench (const Options&);
} // namespace velmo::render
