#include "annotation/run_driver.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv)
{
    return annotate::annotation::run(annotate::platform::program_arguments(argc, argv));
}
