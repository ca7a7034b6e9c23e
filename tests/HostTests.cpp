#include <gtest/gtest.h>
TEST (Host, Placeholder) { GTEST_SKIP(); }
