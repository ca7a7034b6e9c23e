#pragma once

// A name lookup that never answers, for the tests of what cancels it. The test program
// defines getaddrinfo itself (and exports it, so that a libcurl loaded at run time
// calls it): lookups of hungHost wait until released, every other name goes to the C
// library's own lookup.
namespace velmo::test::lookup
{
inline constexpr const char* hungHost = "lookup-never-answers.invalid";

// True when lookups in this process go through the definition here: only then may a
// test name hungHost without it reaching a name server.
bool interposed();

// Lookups of hungHost begun so far.
int started();

// Held lookups, and all later ones of hungHost, fail at once.
void release();
} // namespace velmo::test::lookup
