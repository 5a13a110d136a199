#include "platform/powers_of_ten.hpp"
