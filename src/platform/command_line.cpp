#include "platform/command_line.hpp"
