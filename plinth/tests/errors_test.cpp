/*
 * Checks that error code 0 has the text "No error."
 */
#include <gtest/gtest.h>
#include "plinth.h"
TEST(X, Y) { EXPECT_STREQ(dsk_strerror(0), "No error."); }
