# Sourced by the .ci scripts, which run in the repository's top directory:
# the steps that several of them take.
#
#   project_version                     the version in CMakeLists.txt's project()
#   configure_release_if_missing        configures build/release unless it already is
#   free_gib DIRECTORY                  the GiB free in DIRECTORY's file system
#   wanted_by_free_space MODE FREE NEED MODE "always", "never", or "auto": when FREE >= NEED GiB
#   check_example DIRECTORY COMMAND...  runs COMMAND on a copy of example/ in DIRECTORY and
#                                       compares its output byte for byte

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
