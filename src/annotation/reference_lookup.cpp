#include "annotation/reference_lookup.hpp"
