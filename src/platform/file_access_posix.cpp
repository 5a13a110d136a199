#include "platform/file_access.hpp"
