#pragma once

#include "numeric/extended.hpp"

namespace annotate::numeric {

// 10^n in the extended format: exact up to n = 27; up to n = 4932 built from
// 10^(n mod 8) and the ascending products of the extended numbers nearest to
// 10^8, 10^16, ..., 10^4096, each product rounded; infinite above 4932.
// A negative n gives the rounded reciprocal of 10^-n (zero below -4932).
Extended power_of_ten(int n);

}  // namespace annotate::numeric
