#pragma once

#include <cstddef>

#include "platform/system_error.hpp"

namespace annotate::platform {

// Writes all bytes to an open descriptor, looping over partial and interrupted writes.
SystemError write_all_to_descriptor(int descriptor, const void* data, std::size_t size);

}  // namespace annotate::platform
