// Systems that show no stack of devices: every file is its own only layer.
#include "platform/disk_stack.hpp"

namespace annotate::platform {

DiskStack stack_of(const FileIdentity& device, const DeviceTables&)
{
    return {{device}, false, StackEnd::bottom};
}

}  // namespace annotate::platform
