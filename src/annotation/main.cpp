#include <new>
#include <stdexcept>

#include "annotation/annotation_run.hpp"
#include "annotation/trouble_report.hpp"
#include "platform/command_line.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv)
{
    if (annotate::platform::prepare_process().failed()) {
        // Nowhere safe to say it: a message could land in a file of the run.
        return annotate::annotation::exit_failure;
    }
    const annotate::platform::MemoryReserve reserve;
    if (!reserve.held()) {
        annotate::annotation::report_out_of_memory();
        return annotate::annotation::exit_failure;
    }
    try {
        return annotate::annotation::run(annotate::platform::program_arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        // Unwinding has written out and closed the output: every line finished so far is there.
    } catch (const std::length_error&) {
        // A line's key longer than a string can hold is a request for too much memory too.
    }
    annotate::annotation::report_out_of_memory();
    return annotate::annotation::exit_failure;
}
