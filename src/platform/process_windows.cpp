#include "platform/process.hpp"

namespace annotate::platform {

// A Windows process whose standard handles are missing gets no file in their
// place, and has no file-size signal.
SystemError prepare_process()
{
    return {};
}

}  // namespace annotate::platform
