#pragma once

#include <string>
#include <vector>

#include "platform/file.hpp"

namespace annotate::platform {

// Where the walk down a stack of devices ended.
enum class StackEnd {
    bottom,      // every layer was followed to its end
    too_deep,    // more layers than the walk follows
    cycle,       // a layer lies on itself
    unreadable,  // the system does not show what lies beneath a layer
};

// What the bytes of a block device lie on, as the system shows it (sysfs on
// Linux): a loop device's backing file, and that file's own device where it
// is a block device; every other loop device over the same file; a
// partition's whole disk, a whole disk's partitions; the devices a device
// mapper or RAID device is made of.
struct DiskStack {
    // The device first, then each device and file beneath it, once each.
    std::vector<FileIdentity> layers;
    // A device of the stack is mounted, swapped on, or held by another device.
    bool in_use = false;
    StackEnd end = StackEnd::bottom;
};

// Where the system shows its devices: sysfs, and the kernel's lists of
// mounts and of swap areas. Tests give trees of their own.
struct DeviceTables {
    std::string sysfs = "/sys";
    std::string mounts = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
};

// The stack of a block device; just the device itself for every other kind
// of file and on systems that show nothing of it.
DiskStack stack_of(const FileIdentity& device, const DeviceTables& tables = {});

}  // namespace annotate::platform
