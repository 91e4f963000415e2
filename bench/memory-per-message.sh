#!/usr/bin/env bash
# Memory per message of the command-line search: the peak RSS of velmora-cli searching two generated stores of
# the same shape (five folders, small messages, no duplicates) that differ only in their number of messages, in
# one run. What one more message costs is the difference of the two peaks divided by the difference of the counts;
# the fixed cost (libraries, ICU tables, buffers) cancels out.
#
# usage: bench/memory-per-message.sh [--cli PATH] [--dir DIR] [--small N] [--large N] [--folders N] [--runs N]
#
#   --cli PATH     velmora-cli to measure (default: build/bench/cli/velmora-cli, else build/ci/cli/velmora-cli)
#   --dir DIR      where the stores are generated once and reused (default: ${TMPDIR:-/tmp}/velmora-memory)
#   --small N      messages of the small store (default 20000)
#   --large N      messages of the large store (default 200000)
#   --folders N    folders of both stores, 1 to 10 (default 5)
#   --runs N       runs per store; the lowest peak of each counts (default 3)
#
# Prints both peaks and the bytes per message, and exits 1 when that exceeds the target (200 bytes).
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO_DIR="$(cd "${SCRIPT_DIR}/.." && pwd)"
readonly SCRIPT_DIR REPO_DIR
readonly TARGET_BYTES=200

die() {
    printf 'memory-per-message.sh: %s\n' "$*" >&2
    exit 2
}

usage() {
    sed -n '7,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
    exit 2
}

cli=""
dir="${TMPDIR:-/tmp}/velmora-memory"
small=20000
large=200000
folders=5
runs=3
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) [ $# -ge 2 ] || usage; cli="$2"; shift 2 ;;
        --dir) [ $# -ge 2 ] || usage; dir="$2"; shift 2 ;;
        --small) [ $# -ge 2 ] || usage; small="$2"; shift 2 ;;
        --large) [ $# -ge 2 ] || usage; large="$2"; shift 2 ;;
        --folders) [ $# -ge 2 ] || usage; folders="$2"; shift 2 ;;
        --runs) [ $# -ge 2 ] || usage; runs="$2"; shift 2 ;;
        -h | --help) usage ;;
        *) printf 'memory-per-message.sh: unknown argument %s\n' "$1" >&2; usage ;;
    esac
done
for value in "${small}" "${large}" "${folders}" "${runs}"; do
    [[ "${value}" =~ ^[1-9][0-9]*$ ]] || die "counts must be positive whole numbers, not ${value}"
done
[ "${large}" -gt "${small}" ] || die "--large must exceed --small"

if [ -z "${cli}" ]; then
    for candidate in "${REPO_DIR}/build/bench/cli/velmora-cli" "${REPO_DIR}/build/ci/cli/velmora-cli"; do
        if [ -x "${candidate}" ]; then
            cli="${candidate}"
            break
        fi
    done
fi
[ -n "${cli}" ] && [ -x "${cli}" ] || die "velmora-cli not found; build it or give --cli PATH"
[ -x /usr/bin/time ] || die "/usr/bin/time is needed (Debian package time)"

# The same shape at both sizes: only the number of messages differs.
store_for() {
    local messages="$1"
    local store="${dir}/store-${messages}-f${folders}"
    if [ ! -d "${store}" ]; then
        mkdir -p "${dir}"
        printf '== generating %s messages into %s\n' "${messages}" "${store}" >&2
        python3 "${REPO_DIR}/tools/gen-store.py" --messages "${messages}" --folders "${folders}" --size 1000 \
            --dup-fraction 0 --near-miss-fraction 0 --attach-fraction 0 --seed 3 --out "${store}.part" --quiet
        mv "${store}.part" "${store}"
    fi
    printf '%s\n' "${store}"
}

# The lowest peak RSS in kilobytes of `runs` searches: the peak itself does not depend on timing, but other
# programs on the machine may press pages out.
peak_kb() {
    local store="$1" best="" kb i
    for ((i = 0; i < runs; i++)); do
        kb="$(/usr/bin/time -f '%M' "${cli}" --store "${store}" search --json 2>&1 > /dev/null | tail -n 1)"
        [[ "${kb}" =~ ^[0-9]+$ ]] || die "velmora-cli failed on ${store}: ${kb}"
        if [ -z "${best}" ] || [ "${kb}" -lt "${best}" ]; then
            best="${kb}"
        fi
    done
    printf '%s\n' "${best}"
}

small_store="$(store_for "${small}")"
large_store="$(store_for "${large}")"
# Warm the page cache, so that both runs read from memory alike.
tar cf - "${small_store}" "${large_store}" 2> /dev/null | cat > /dev/null

small_kb="$(peak_kb "${small_store}")"
large_kb="$(peak_kb "${large_store}")"
per_message=$(((large_kb - small_kb) * 1024 / (large - small)))

printf 'velmora-cli: %s\n' "${cli}"
printf '%d folders, small messages, no duplicates; lowest peak of %d runs each\n' "${folders}" "${runs}"
printf '%9d messages: peak RSS %7.1f MB\n' "${small}" "$(awk -v kb="${small_kb}" 'BEGIN { print kb / 1024 }')"
printf '%9d messages: peak RSS %7.1f MB\n' "${large}" "$(awk -v kb="${large_kb}" 'BEGIN { print kb / 1024 }')"
printf 'bytes per message: %d (target: under %d)\n' "${per_message}" "${TARGET_BYTES}"
[ "${per_message}" -lt "${TARGET_BYTES}" ]
