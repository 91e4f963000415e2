#!/usr/bin/env python3
"""The plain-Python yardstick for compare.sh: the default search written with the standard library alone.

    python3 bench/py_baseline.py STORE

Walks STORE (Maildir, Maildir++ or a tree of .eml files), parses every message with Python's `email` package,
keys it on subject + first text/plain part (else the HTML part's text, tags left in), first 102,400 characters,
without white space and the ASCII punctuation U+0021..U+002F, case-folded, and groups equal keys per folder.
Prints the number of groups and of duplicates. It is a cost reference, not a second implementation: case
folding is simpler than the program's collation, and HTML is not turned into text.
"""
import email
import email.policy
import os
import sys

STRIP = {ord(c): None for c in "\t\n\r !\"#$%&'()*+,-./"}
LIMIT = 102400


def folders(root):
    """(folder, [message files]) for every folder of the store."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        names = set(dirnames)
        if "cur" in names or "new" in names:
            files = [os.path.join(dirpath, sub, f) for sub in ("cur", "new") if sub in names
                     for f in sorted(os.listdir(os.path.join(dirpath, sub)))]
            yield dirpath, files
            # cur/new/tmp hold messages, not folders.
            dirnames[:] = [d for d in dirnames if d not in ("cur", "new", "tmp")]
        else:
            files = [os.path.join(dirpath, f) for f in sorted(filenames) if f.lower().endswith(".eml")]
            if files:
                yield dirpath, files


def key(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    subject = str(message.get("subject", ""))
    body = ""
    part = message.get_body(preferencelist=("plain", "html"))
    if part is not None:
        try:
            body = part.get_content()[:LIMIT]
        except (LookupError, ValueError):
            body = ""
    return (subject + body).translate(STRIP).casefold()


def main():
    if len(sys.argv) != 2:
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    groups = duplicates = 0
    for _, files in folders(sys.argv[1]):
        seen = {}
        for path in files:
            try:
                k = key(path)
            except (OSError, ValueError):
                continue
            count = seen.get(k, 0)
            seen[k] = count + 1
            if count == 1:
                groups += 1
            if count >= 1:
                duplicates += 1
    print("%d groups, %d duplicates" % (groups, duplicates))
    return 0


if __name__ == "__main__":
    sys.exit(main())
