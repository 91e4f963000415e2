#!/usr/bin/env python3
"""An mbox reader and writer independent of Velmora: Python's mailbox module.

usage: mbox_oracle.py write MBOX   (reads a JSON list of messages from standard input)
       mbox_oracle.py read MBOX    (writes a JSON list of messages to standard output)

A message is {"from_line": "sender date" or absent, "raw": the message text, latin-1 code points for bytes}.
"read" gives each message as Python's mbox parser splits it: its separator line (without "From ") and its
bytes as delivered, ">From " quoting undone.
"""
import json
import mailbox
import sys


def write(path):
    box = mailbox.mbox(path, create=True)
    box.lock()
    try:
        for spec in json.load(sys.stdin):
            message = mailbox.mboxMessage(spec["raw"].encode("latin-1"))
            if spec.get("from_line"):
                message.set_from(spec["from_line"])
            box.add(message)
        box.flush()
    finally:
        box.unlock()
        box.close()


def read(path):
    box = mailbox.mbox(path, create=False)
    out = []
    for key in box.keys():
        raw = box.get_bytes(key, from_=False)
        message = box.get_message(key)
        out.append({"from_line": message.get_from(), "raw": raw.decode("latin-1")})
    box.close()
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "read"):
        sys.exit(__doc__)
    (write if sys.argv[1] == "write" else read)(sys.argv[2])
