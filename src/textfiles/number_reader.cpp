#include "textfiles/number_reader.hpp"
