#pragma once

#include "numeric/extended.hpp"

namespace annotate::numeric {

// 10^n in the extended format: exact up to n = 27; up to n = 4932 built from
// 10^(n mod 8) and the ascending products of the extended numbers nearest to
// 10^8, 10^16, ..., 10^4096, each product rounded; infinite above 4932.
// A negative n gives the rounded reciprocal of 10^-n (zero below -4932).
Extended power_of_ten(int n);

// m x 10^power for power > 0, m / 10^-power for power < 0, rounded to 64
// bits; m itself for power 0. Both the number reader and the value formatter
// scale this way: a quotient by the power, never a product by its reciprocal.
Extended scaled_by_power_of_ten(Extended m, int power);

}  // namespace annotate::numeric
