#include "textfiles/line_reader.hpp"
