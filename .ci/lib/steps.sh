# Sourced by the .ci scripts, which run in the repository's top directory:
# the steps that several of them take.
#
#   project_version                     the version in CMakeLists.txt's project()
#   configure_release_if_missing        configures build/release unless it already is
#   free_gib DIRECTORY                  the GiB free in DIRECTORY's file system
#   wanted_by_free_space MODE FREE NEED MODE "always", "never", or "auto": when FREE >= NEED GiB
#   check_example DIRECTORY COMMAND...  runs COMMAND on a copy of example/ in DIRECTORY and
#                                       compares its output byte for byte
#   at_exit COMMAND                     runs COMMAND, a line of shell, when the script exits, the
#                                       last given first; one that fails is reported and fails the script
#   logged LOG COMMAND...               runs COMMAND with its output in LOG; shows the log's end
#                                       when it fails
#   googletest_for TOOLCHAIN BUILD JOBS GoogleTest from /usr/src/googletest, built with the toolchain
#                                       file into BUILD/googletest-prefix unless it is there, where
#                                       the cross presets look for it

project_version() {
    local version
    version=$(sed -n 's/^project(annotate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    if [[ -z $version ]]; then
        echo "no project version in CMakeLists.txt" >&2
        return 1
    fi
    echo "$version"
}

configure_release_if_missing() {
    [[ -f build/release/CMakeCache.txt ]] || cmake --preset release >/dev/null
}

free_gib() {
    echo $(( $(df -Pk "$1" | awk 'NR == 2 { print $4 }') / 1024 / 1024 ))
}

wanted_by_free_space() {
    local mode=$1 free=$2 need=$3
    [[ $mode == always || ( $mode == auto && free -ge need ) ]]
}

check_example() {
    local where=$1; shift
    mkdir -p "$where"
    cp example/input.txt example/m-m.dat "$where/"
    if ! (cd "$where" && "$@" input.txt output.txt 4); then
        echo "$*: failed on the example" >&2
        return 1
    fi
    if ! cmp "$where/output.txt" example/expected_output.txt; then
        echo "$*: wrong output on the example" >&2
        return 1
    fi
    echo "  $*: example output is byte for byte right"
}

exit_steps=()
at_exit() {
    ((${#exit_steps[@]})) || trap run_exit_steps EXIT
    exit_steps+=("$1")
}

run_exit_steps() {
    local status=$? i
    for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do
        eval "${exit_steps[i]}" || {
            echo "$(basename "$0"): clean-up failed: ${exit_steps[i]}" >&2
            status=1
        }
    done
    exit "$status"
}

logged() {
    local log=$1; shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "failed: $* (log: $log)" >&2
        return 1
    fi
}

googletest_for() {
    local toolchain=$1 build=$2 jobs=$3
    local prefix=$build/googletest-prefix
    [[ ! -f $prefix/lib/cmake/GTest/GTestConfig.cmake ]] || return 0
    echo "== GoogleTest for $(basename "$toolchain" .cmake) from /usr/src/googletest"
    mkdir -p "$build"
    logged "$build/googletest.log" cmake -S /usr/src/googletest -B "$build/googletest" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix"
    logged "$build/googletest.log" cmake --build "$build/googletest" -j"$jobs"
    logged "$build/googletest.log" cmake --install "$build/googletest"
}
