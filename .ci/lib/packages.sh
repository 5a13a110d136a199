# Sourced by the .ci scripts: collect what a fresh Debian machine lacks, then
# install it in one apt-get run.
#
#   want COMMAND PACKAGE...   when COMMAND is not on PATH
#   want_file PATH PACKAGE... when PATH does not exist
#   want_package PACKAGE      when the package is not installed
#   want_build_tools          what every build of the project takes: CMake, g++, make, GoogleTest
#   want_clang_runtime        clang, installed at once, then its runtimes (libclang-rt-NN-dev):
#                             the sanitizers and libFuzzer's fuzzer/FuzzedDataProvider.h
#   install_wanted            installs everything collected so far
need_packages=()

want() {
    local command=$1; shift
    command -v "$command" >/dev/null 2>&1 || need_packages+=("$@")
}

want_file() {
    local path=$1; shift
    [[ -e "$path" ]] || need_packages+=("$@")
}

want_package() {
    dpkg -s "$1" >/dev/null 2>&1 || need_packages+=("$1")
}

want_build_tools() {
    want cmake cmake
    want g++ g++
    want make make
    want_file /usr/include/gtest/gtest.h libgtest-dev
}

want_clang_runtime() {
    want clang++ clang
    install_wanted
    local major
    major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
    want_package "libclang-rt-${major}-dev"
}

install_wanted() {
    ((${#need_packages[@]})) || return 0
    echo "== installing ${need_packages[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need_packages[@]}" >/dev/null
    need_packages=()
}
