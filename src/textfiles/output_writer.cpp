#include "textfiles/output_writer.hpp"
