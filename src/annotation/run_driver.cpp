#include "annotation/run_driver.hpp"
