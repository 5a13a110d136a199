#!/usr/bin/env bash
# The tool under every address-space limit (ulimit -v) from one at which the
# dynamic loader cannot even start it up to one at which the example runs
# through, in steps of STEP KiB. At each limit the run must end in one of
# four ways:
#   - the process died of SIGSEGV (status 139) with nothing written and no
#     file touched: at the lowest limits the system's loader itself cannot
#     map what it needs, before any of the tool's code runs. Accepted only
#     below every limit at which the loader got far enough to say why it
#     failed, or the tool ran;
#   - the loader failed before any of the tool's code ran: status 127, which
#     the tool never gives (its own are 0, 1 and 2; an abort gives 134), with
#     the loader's message ("error while loading shared libraries", "cannot
#     allocate TLS data structures") and nothing on standard output; accepted
#     only below every limit at which the tool has already run, since more
#     memory cannot make the loader fail again. The tool is linked with
#     -z now, so no symbol is bound later, once its code has begun;
#   - "annotate: out of memory" and CR LF on standard error, status 2, with
#     no file touched: everything the run needs to begin is had before it
#     opens a file, so a missing output is not created and an existing one
#     keeps its bytes and its modification time;
#   - success: status 0 and the example's expected output.
# Anything else (an abort, a signal, another message) fails the sweep. Each
# limit is tried twice: with no output file, and with one that holds a line.
#
#   memory_limit_sweep.sh TOOL EXAMPLE_DIRECTORY [FIRST_KIB] [STEP_KIB] [LAST_KIB]
set -euo pipefail

tool=$(realpath "$1")
example=$(realpath "$2")
first=${3:-100}
step=${4:-10}
last=${5:-65536}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$example/input.txt" "$example/m-m.dat" "$work/"
cd "$work"

old_output=$'OLD\r\n'
old_time=200001010000.00  # touch -t: an output the run has touched shows a newer time

# Runs the tool at the limit, with or without an existing output; sets status.
run_at() {
    local limit=$1 output_state=$2
    rm -f output.txt
    if [[ $output_state == existing ]]; then
        printf '%s' "$old_output" >output.txt
        touch -t "$old_time" output.txt
        cp -p output.txt output.before
    fi
    set +e
    # The outer subshell takes the shell's own note of a signal.
    ( (ulimit -v "$limit"; exec "$tool" input.txt output.txt 4) >stdout 2>stderr; exit $? ) 2>/dev/null
    status=$?
    set -e
}

# Whether the output is as it was before a run that did not begin.
output_untouched() {
    if [[ $1 == missing ]]; then
        [[ ! -e output.txt ]]
    else
        cmp -s output.txt output.before && [[ $(stat -c %Y output.txt) == $(stat -c %Y output.before) ]]
    fi
}

tool_ran=""
loader_crashes=0
loader_failures=0
out_of_memory=0
for ((limit = first; limit <= last; limit += step)); do
    succeeded=0
    for output_state in missing existing; do
        run_at "$limit" "$output_state"
        if ((status == 139)) && ((loader_failures == 0)) && [[ -z $tool_ran && ! -s stdout && ! -s stderr ]] &&
            output_untouched "$output_state"; then
            loader_crashes=$((loader_crashes + 1))
            continue
        fi
        if ((status == 127)) && [[ ! -s stdout ]] &&
            grep -qE 'error while loading shared libraries|cannot allocate TLS data structures' stderr; then
            if [[ -n $tool_ran ]]; then
                echo "at ${limit} KiB the loader failed, after the tool had run at ${tool_ran} KiB:" >&2
                cat stderr >&2
                exit 1
            fi
            loader_failures=$((loader_failures + 1))
            continue
        fi
        if ((loader_failures + loader_crashes == 0)); then
            echo "the tool already ran at ${limit} KiB, the first limit: start lower" >&2
            exit 1
        fi
        tool_ran=${tool_ran:-$limit}
        if ((status == 2)) && [[ ! -s stdout ]] && cmp -s stderr <(printf 'annotate: out of memory\r\n'); then
            if ! output_untouched "$output_state"; then
                echo "at ${limit} KiB, out of memory with the output ${output_state}: the output was touched" >&2
                ls -l --time-style=full-iso output.txt output.before 2>&1 >&2 || true
                exit 1
            fi
            out_of_memory=$((out_of_memory + 1))
            continue
        fi
        if ((status == 0)) && [[ ! -s stderr ]] && cmp -s output.txt "$example/expected_output.txt"; then
            succeeded=$((succeeded + 1))
            continue
        fi
        echo "at ${limit} KiB, output ${output_state}: status ${status}, standard error:" >&2
        cat stderr >&2
        exit 1
    done
    if ((succeeded == 2)); then
        echo "  limits from ${first} to ${limit} KiB in steps of ${step} KiB, two runs each:" \
            "below ${tool_ran} KiB the loader died of SIGSEGV in ${loader_crashes} runs and failed in ${loader_failures};" \
            "out of memory in ${out_of_memory} runs from there, each leaving the output as it was;" \
            "the example runs through from ${limit} KiB"
        exit 0
    fi
done
echo "the example did not run through at any limit up to ${last} KiB" >&2
exit 1
