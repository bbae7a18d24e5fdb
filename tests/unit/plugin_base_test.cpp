#include <gtest/gtest.h>
#include "plugin/exports.h"
TEST(Smoke, Name) { char n[12]; int32_t c; QXVELTDefProps(n, &c, nullptr); EXPECT_EQ(c, 75); }
