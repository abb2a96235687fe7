#include "devices/portable_sine.h"

#include <cmath>

namespace sim {

namespace {

constexpr double kQuarterPi = 0.785398163397448309616;

// Taylor series of sin and cos on [0, pi/4], Horner form; the first term dropped is below 1e-16.
double sine_near_zero(double x) {
  double x2 = x * x;
  double p = -1.0 / 1307674368000.0;        // -1/15!
  p = p * x2 + 1.0 / 6227020800.0;          //  1/13!
  p = p * x2 - 1.0 / 39916800.0;            // -1/11!
  p = p * x2 + 1.0 / 362880.0;              //  1/9!
  p = p * x2 - 1.0 / 5040.0;                // -1/7!
  p = p * x2 + 1.0 / 120.0;                 //  1/5!
  p = p * x2 - 1.0 / 6.0;                   // -1/3!
  return x + x * (x2 * p);
}

double cosine_near_zero(double x) {
  double x2 = x * x;
  double p = 1.0 / 6402373705728000.0;      //  1/18!
  p = p * x2 - 1.0 / 20922789888000.0;      // -1/16!
  p = p * x2 + 1.0 / 87178291200.0;         //  1/14!
  p = p * x2 - 1.0 / 479001600.0;           // -1/12!
  p = p * x2 + 1.0 / 3628800.0;             //  1/10!
  p = p * x2 - 1.0 / 40320.0;               // -1/8!
  p = p * x2 + 1.0 / 720.0;                 //  1/6!
  p = p * x2 - 1.0 / 24.0;                  // -1/4!
  p = p * x2 + 0.5;                         //  1/2!
  return 1.0 - x2 * p;
}

}  // namespace

double sine_of_turns(double turns) {
  // floor is exact in IEEE arithmetic, so the reduction is as portable as the series.
  double fraction = turns - std::floor(turns);  // [0, 1)
  double eighths = fraction * 8.0;
  double octant = std::floor(eighths);
  double rising = (eighths - octant) * kQuarterPi;          // angle from the octant's start
  double falling = (1.0 - (eighths - octant)) * kQuarterPi;  // angle to the octant's end
  switch (static_cast<int>(octant)) {
    case 0: return sine_near_zero(rising);
    case 1: return cosine_near_zero(falling);
    case 2: return cosine_near_zero(rising);
    case 3: return sine_near_zero(falling);
    case 4: return -sine_near_zero(rising);
    case 5: return -cosine_near_zero(falling);
    case 6: return -cosine_near_zero(rising);
    default: return -sine_near_zero(falling);
  }
}

}  // namespace sim
