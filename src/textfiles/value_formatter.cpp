#include "textfiles/value_formatter.hpp"
