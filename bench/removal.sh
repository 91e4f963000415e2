#!/usr/bin/env bash
# Times `velmora-cli --store S remove --yes` of two builds on the same generated stores: one mbox folder and one
# Outlook Express folder (Folders.dbx + Inbox.dbx), each about 120 MB with about 2,000 duplicates in threads of
# repeated subjects, some messages with base64 attachments. For each store it prints the median wall time of
# each build, their ratio, how often the folder's file was replaced (renames onto it, counted with strace in one
# extra untimed run), whether Inbox.dbx.bak is the file from before the run, and it fails when the two builds
# removed a different number of messages or left different stores.
#
#   bench/removal.sh --before CLI --after CLI [--runs N] [--dir DIR] [--make-dbx PATH] [--stores "mbox dbx"]
#
# The stores are generated once into DIR (default ${TMPDIR:-/tmp}/velmora-removal-bench) and reused; every timed
# run works on a fresh copy. bench_make_dbx comes from a build of this tree with VELMORA_BUILD_BENCH on.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

before=""
after=""
runs=3
work="${TMPDIR:-/tmp}/velmora-removal-bench"
make_dbx=""
stores="mbox dbx"

# The store's shape: 9,600 generated messages (a sixth of the originals with one to three copies, 10 % with an
# attachment) and 1,500 replies that form threads: about 124 MB and 2,045 duplicates.
messages=9600
dup_fraction=0.165
replies=1500
seed=1

die() {
    echo "removal.sh: $*" >&2
    exit 1
}
say() { echo "$*" >&2; }

while [[ $# -gt 0 ]]; do
    case "$1" in
    --before) before=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) work=$2; shift 2 ;;
    --make-dbx) make_dbx=$2; shift 2 ;;
    --stores) stores=$2; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
    esac
done
[[ -x "$before" && -x "$after" ]] || die "--before CLI and --after CLI must name velmora-cli binaries"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number"
before=$(realpath "$before")
after=$(realpath "$after")
mkdir -p "$work"
work=$(realpath "$work")

if ! command -v strace >/dev/null; then
    say "installing strace (counts the rewrites)"
    if [[ $(id -u) -eq 0 ]]; then apt-get install -y -qq strace >/dev/null; else sudo apt-get install -y -qq strace >/dev/null; fi
fi

# ---------------------------------------------------------------------------------------------------------------
# The stores, made once: a Maildir from tools/gen-store.py plus thread replies, written as an mbox and as .dbx.
stamp="messages=$messages dup=$dup_fraction replies=$replies seed=$seed v1"
if [[ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]]; then
    if [[ -z "$make_dbx" ]]; then
        for candidate in "$root"/build/rel/bench/bench_make_dbx "$root"/build/*/bench/bench_make_dbx; do
            if [[ -x "$candidate" ]]; then make_dbx=$candidate; break; fi
        done
    fi
    [[ -x "$make_dbx" ]] || die "bench_make_dbx not found: build it (ninja -C build/rel bench_make_dbx) or pass --make-dbx"
    say "generating the stores into $work"
    rm -rf "$work/maildir" "$work/mbox" "$work/dbx" "$work/stamp"
    python3 "$root/tools/gen-store.py" --out "$work/maildir" --messages "$messages" --folders 1 \
        --dup-fraction "$dup_fraction" --seed "$seed" >&2
    python3 "$here/removal-store.py" replies "$work/maildir" --count "$replies" --seed "$seed"
    mkdir -p "$work/mbox"
    python3 "$here/removal-store.py" mbox "$work/maildir" "$work/mbox/Inbox" >&2
    "$make_dbx" --folders-file "$work/maildir" "$work/dbx" >&2
    [[ -f "$work/dbx/Inbox.dbx" && -f "$work/dbx/Folders.dbx" ]] || die "bench_make_dbx wrote no Inbox.dbx"
    echo "$stamp" >"$work/stamp"
fi

# The file of each store that a removal rewrites.
main_file() { if [[ $1 == mbox ]]; then echo Inbox; else echo Inbox.dbx; fi; }

# A fresh copy of store $1 at $work/run, on disk before the clock starts: the removal's fsync must not also
# write out the copy.
fresh_copy() {
    rm -rf "$work/run"
    cp -a --reflink=auto "$work/$1" "$work/run"
    sync
}

# Fields of a removal's JSON output: removed, failed, not tried, the ticked messages (folder/id, sorted).
summarize_json() {
    python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
ticked = sorted("%s/%s" % (i["folder"], i["id"]) for g in d["groups"] for i in g["items"] if i["ticked"])
print(len(d["removed"]), len(d["failed"]), len(d["not_tried"]), d["cancelled"], len(ticked))
open(sys.argv[2], "w").write("\n".join(ticked) + "\n")
' "$1" "$2"
}

# One timed removal of store $1 by binary $2 (label $3, round $4): appends "seconds" to $work/times.$1.$3 and
# checks what it did.
timed_run() {
    local kind=$1 cli=$2 label=$3 round=$4 file inode_before start end rc
    file=$(main_file "$kind")
    fresh_copy "$kind"
    inode_before=$(stat -c %i "$work/run/$file")
    # Held open so that its inode stays taken: a later file of the run could otherwise get the same number.
    local held
    exec {held}<"$work/run/$file"
    start=$EPOCHREALTIME
    rc=0
    "$cli" --store "$work/run" remove --yes --json >"$work/out.json" 2>"$work/err.txt" || rc=$?
    end=$EPOCHREALTIME
    if [[ $rc -ne 0 ]]; then
        cat "$work/err.txt" >&2
        die "$label on $kind exited with $rc"
    fi
    local seconds
    seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    echo "$seconds" >>"$work/times.$kind.$label"
    read -r removed failed not_tried cancelled ticked < <(summarize_json "$work/out.json" "$work/ticked.$kind.$label")
    [[ $failed -eq 0 && $not_tried -eq 0 && $cancelled == False ]] \
        || die "$label on $kind: $failed failed, $not_tried not tried, cancelled $cancelled"
    [[ $removed -eq $ticked ]] || die "$label on $kind removed $removed of $ticked ticked messages"
    echo "$removed" >>"$work/removed.$kind.$label"
    [[ $(stat -c %i "$work/run/$file") != "$inode_before" ]] && echo yes >>"$work/replaced.$kind.$label" \
        || echo no >>"$work/replaced.$kind.$label"
    exec {held}<&-
    if [[ $kind == dbx ]]; then
        cmp -s "$work/dbx/Inbox.dbx" "$work/run/Inbox.dbx.bak" && echo yes >>"$work/bak.$kind.$label" \
            || echo no >>"$work/bak.$kind.$label"
    fi
    # What the store holds afterwards, kept from the first round to compare the two binaries' results.
    if [[ $round -eq 1 ]]; then
        rm -rf "$work/result.$kind.$label"
        mv "$work/run" "$work/result.$kind.$label"
    fi
    say "  $kind round $round $label: ${seconds} s, removed $removed"
}

# The rewrites of store $1 by binary $2, from one untimed run under strace: renames onto the folder's file (and
# onto Folders.dbx), and the exclusive flock calls. Prints "folder_renames folders_renames flocks".
count_rewrites() {
    local kind=$1 cli=$2 file trace="$work/strace.txt"
    file=$(main_file "$kind")
    fresh_copy "$kind"
    strace -f -qq -o "$trace" -e trace=rename,renameat,renameat2,flock,openat \
        "$cli" --store "$work/run" remove --yes --json >/dev/null 2>"$work/err.txt" \
        || { cat "$work/err.txt" >&2; die "$cli under strace failed on $kind"; }
    # A traced call split by another thread's would hide its arguments from the count below.
    ! grep -q 'unfinished' "$trace" || die "strace split a traced call; count it by hand in $trace"
    local folder folders flocks
    if [[ $kind == mbox ]]; then
        # An mbox rewrite writes its new content into a file beside it first (renamed over the mbox by older
        # builds, copied into it in place by newer ones): one such file a rewrite.
        folder=$(grep -cE "openat\(.*\"(.*/)?$file\.velmora-(new|recovery)[^\"]*\", [^)]*O_CREAT" "$trace" || true)
    else
        folder=$(grep -cE "rename(at2?)?\(.*\"(.*/)?$file\"(, [A-Z_|]+)?\) += 0" "$trace" || true)
    fi
    folders=$(grep -cE "rename(at2?)?\(.*\"(.*/)?Folders\.dbx\"(, [A-Z_|]+)?\) += 0" "$trace" || true)
    flocks=$(grep -cE 'flock\([0-9]+, LOCK_EX' "$trace" || true)
    echo "$folder $folders $flocks"
}

# Whether Inbox.dbx.bak equalled the original in every run of binary $1, and the duplicates that a search finds
# in the first run's .bak: the original's count when it is the file from before the run.
bak_state() {
    local answer found
    answer=$(sort -u "$work/bak.dbx.$1" | paste -sd/)
    rm -rf "$work/bak"
    mkdir "$work/bak"
    cp "$work/result.dbx.$1/Inbox.dbx.bak" "$work/bak/Inbox.dbx"
    found=$("$after" --store "$work/bak" search --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["duplicates"])')
    rm -rf "$work/bak"
    echo "$answer ($found duplicates in it)"
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

report=()
for kind in $stores; do
    [[ $kind == mbox || $kind == dbx ]] || die "unknown store $kind (mbox or dbx)"
    file=$(main_file "$kind")
    size=$(du -sb "$work/$kind" | awk '{ printf "%.0f", $1 / 1e6 }')
    rm -f "$work"/{times,removed,replaced,bak,ticked}."$kind".*
    say "== $kind: $file, $size MB; $runs rounds, the binaries' order swapped every round"
    for ((round = 1; round <= runs; round++)); do
        if ((round % 2)); then order="before after"; else order="after before"; fi
        for label in $order; do
            if [[ $label == before ]]; then cli=$before; else cli=$after; fi
            timed_run "$kind" "$cli" "$label" "$round"
        done
    done

    # Both binaries must have removed the same number every time, and left the same store.
    [[ $(sort -u "$work/removed.$kind.before" "$work/removed.$kind.after" | wc -l) -eq 1 ]] \
        || die "$kind: the binaries removed different numbers of messages: $(tr '\n' ' ' <"$work/removed.$kind.before") against $(tr '\n' ' ' <"$work/removed.$kind.after")"
    removed=$(head -1 "$work/removed.$kind.after")
    cmp -s "$work/ticked.$kind.before" "$work/ticked.$kind.after" \
        || die "$kind: the binaries ticked different messages"
    if cmp -s "$work/result.$kind.before/$file" "$work/result.$kind.after/$file"; then
        same="byte for byte"
    elif [[ $kind == mbox ]]; then
        python3 "$here/removal-store.py" digest "$work/result.$kind.before/$file" >"$work/digest.before"
        python3 "$here/removal-store.py" digest "$work/result.$kind.after/$file" >"$work/digest.after"
        cmp -s "$work/digest.before" "$work/digest.after" || die "$kind: the stores left by the binaries differ"
        same="same messages"
    else
        die "$kind: the $file left by the binaries differ"
    fi
    left=$("$after" --store "$work/result.$kind.after" search --json \
        | python3 -c 'import json, sys; print(json.load(sys.stdin)["duplicates"])')
    [[ $left -eq 0 ]] || die "$kind: $left duplicates are left after the removal"

    read -r rw_before fl_before lk_before < <(count_rewrites "$kind" "$before")
    read -r rw_after fl_after lk_after < <(count_rewrites "$kind" "$after")
    # A .dbx file is replaced by its rewrite; an mbox is replaced by older builds and rewritten in place by newer ones.
    if [[ $kind == dbx ]]; then
        for label in before after; do
            if grep -q no "$work/replaced.$kind.$label"; then die "$kind: $label left $file in place in a run"; fi
        done
    fi
    ((rw_before > 0 && rw_after > 0)) || die "$kind: strace counted no rewrite of $file"

    m_before=$(median "$work/times.$kind.before")
    m_after=$(median "$work/times.$kind.after")
    ratio=$(awk -v a="$m_before" -v b="$m_after" 'BEGIN { printf "%.2f", a / b }')
    pair_ratios=$(paste "$work/times.$kind.before" "$work/times.$kind.after" | awk '{ printf "%.2f\n", $1 / $2 }')
    pair_median=$(median <(echo "$pair_ratios"))
    pair_range="$(echo "$pair_ratios" | sort -g | head -1)-$(echo "$pair_ratios" | sort -g | tail -1)"
    row="| $kind | $size MB | $removed | $m_before s | $m_after s | $ratio | $pair_median ($pair_range) | $rw_before | $rw_after"
    if [[ $kind == dbx ]]; then
        row+=" | $fl_before / $fl_after | $(bak_state before) / $(bak_state after) |"
    else
        row+=" | flock LOCK_EX $lk_before / $lk_after | - |"
    fi
    report+=("$row")
    say "  times before: $(tr '\n' ' ' <"$work/times.$kind.before")"
    say "  times after:  $(tr '\n' ' ' <"$work/times.$kind.after")"
    say "  results: $same; 0 duplicates left"
done
rm -rf "$work/run"

echo
echo "velmora-cli remove --yes, median of $runs runs each (wall seconds), on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| store | size | removed | before | after | before / after | per-round ratio (range) | rewrites before | rewrites after | other | Inbox.dbx.bak = original (before / after) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
printf '%s\n' "${report[@]}"
echo
echo "rewrites: in one untimed run under strace, for .dbx the renames onto the folder's file, for mbox the files its"
echo "rewrites write beside it; other: for .dbx the renames onto"
echo "Folders.dbx (before / after), for mbox the exclusive flock calls (before / after)."
