// The value entropy's tables: every logarithm is ln(k/256) correctly rounded, every term the
// product of k/256 and that logarithm.
#include "engine_test_support.h"

namespace tova::test {
namespace {

// An entry is correctly rounded when the exact logarithm lies within half an ulp of it. Long
// double logl is about 2^-63 relative: enough to decide every case that is not within that
// distance of a midpoint, and the assertion below says so when one is.
TEST(LnShare, EveryEntryIsTheCorrectlyRoundedLogarithm) {
  for (int k = 1; k <= kSamples; ++k) {
    const float entry = ln_share[k - 1];
    const long double exact = logl(static_cast<long double>(k) / kSamples);
    if (k == kSamples) {
      EXPECT_TRUE(SameBits(entry, 0.0f));
      continue;
    }
    const long double below = std::nextafter(entry, -INFINITY);
    const long double above = std::nextafter(entry, INFINITY);
    const long double low_midpoint = (static_cast<long double>(entry) + below) / 2;
    const long double high_midpoint = (static_cast<long double>(entry) + above) / 2;
    EXPECT_GT(exact, low_midpoint) << "k = " << k << ": entry " << describe(entry) << " too large";
    EXPECT_LT(exact, high_midpoint) << "k = " << k << ": entry " << describe(entry) << " too small";
    const long double margin = std::fabs(exact) * 0x1p-60L;
    EXPECT_GT(std::min(exact - low_midpoint, high_midpoint - exact), margin)
        << "k = " << k << " lies too close to a midpoint for long double to decide";
  }
}

// Each term is this build's own single-precision product of the share and its logarithm.
TEST(ShareTerm, IsTheProductOfShareAndLogarithm) {
  for (int k = 1; k <= kSamples; ++k) {
    const float share = static_cast<float>(k) * kOneOver256;
    const float product = share * ln_share[k - 1];
    EXPECT_TRUE(SameBits(share_term[k - 1], product)) << "k = " << k << ": " << describe(share_term[k - 1])
                                                      << " against " << describe(product);
  }
}

}  // namespace
}  // namespace tova::test
