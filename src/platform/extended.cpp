#include "platform/extended.hpp"
