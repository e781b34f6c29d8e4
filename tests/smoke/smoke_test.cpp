#include <gtest/gtest.h>
#include "dsp/dsp_helpers.h"
TEST(Helpers, SmoothstepEnds) { EXPECT_EQ(zel::dsp::smoothstep(-1.0), 0.0); EXPECT_EQ(zel::dsp::smoothstep(2.0), 1.0); EXPECT_EQ(zel::dsp::smoothstep(0.5), 0.5); }
