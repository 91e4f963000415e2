#!/usr/bin/env python3
"""Shapes the one-folder Maildir that tools/gen-store.py wrote for bench/removal.sh, and writes its mbox.

  replies MAILDIR --count N --seed S   adds N replies to messages of the Maildir (threads: "Re: <subject>",
                                       In-Reply-To, the quoted text of the message answered; some with a base64
                                       attachment), so subjects repeat as they do in real folders
  mbox MAILDIR OUT                     writes the Maildir's messages into the mbox file OUT, oldest first
  digest STORE                         prints the SHA-256 of each message of an mbox file, sorted, one a line

gen-store.py gives every original its own subject; a real folder holds threads whose messages share one.
"""

import argparse
import email
import email.message
import email.policy
import email.utils
import hashlib
import mailbox
import os
import random
import sys
import time

WORDS = ("thanks for the update I will look at it tomorrow please send the report again we agreed on the "
         "numbers but the draft still needs a review before friday can you check the figures in the table "
         "sorry for the delay the meeting moved to monday see you there let me know if anything changes").split()


def plain_text(message):
    """The text of a message's plain part, or '' when it has none that decodes."""
    try:
        part = message.get_body(preferencelist=("plain",))
        return part.get_content() if part is not None else ""
    except (LookupError, UnicodeError, ValueError, KeyError):
        return ""


def reply(rng, serial, raw, parent_time):
    # Header values as they stand in the message answered (encoded words and all), as a mail client carries
    # them over; the text to quote comes from the decoded message.
    headers = email.message_from_bytes(raw)
    parent = email.message_from_bytes(raw, policy=email.policy.default)
    subject = (headers.get("Subject") or "").strip()
    if not subject.lower().startswith("re:"):
        subject = "Re: " + subject
    sender = headers.get("To") or "me@example.org"
    to = headers.get("From") or "someone@example.org"
    when = parent_time + rng.randrange(600, 3 * 86400)
    parent_id = (headers.get("Message-ID") or "").strip()
    references = ((headers.get("References") or "").strip() + " " + parent_id).strip()
    lines = []
    for _ in range(rng.randrange(1, 5)):
        words = [rng.choice(WORDS) for _ in range(rng.randrange(8, 25))]
        lines.append(" ".join(words).capitalize() + ".")
    # The serial keeps two replies to one message apart, as two people's answers would be.
    lines.append("(reply %d)" % serial)
    lines.append("")
    lines.append("On %s, %s wrote:" % (email.utils.formatdate(parent_time), str(parent.get("From", ""))))
    quoted = plain_text(parent).splitlines()[:rng.randrange(5, 40)]
    lines.extend(("> " + line).rstrip() for line in quoted)
    body = email.message.EmailMessage(policy=email.policy.default)
    body.set_content("\n".join(lines) + "\n")
    if rng.random() < 0.12:
        data = rng.randbytes(min(2 * 1024 * 1024, int(rng.lognormvariate(10.0, 1.0))))
        body.add_attachment(data, maintype="application", subtype="octet-stream", filename="notes-%d.bin" % serial)
    top = "From: %s\nTo: %s\nSubject: %s\nDate: %s\nMessage-ID: <reply.%d.%012x@example.net>\n" % (
        sender, to, subject, email.utils.formatdate(when), serial, rng.getrandbits(48))
    if parent_id:
        top += "In-Reply-To: %s\nReferences: %s\n" % (parent_id, references)
    return top.encode("utf-8") + body.as_bytes(), when


def add_replies(maildir, count, seed):
    rng = random.Random(seed)
    cur = os.path.join(maildir, "cur")
    names = sorted(os.listdir(cur))
    # (path, time) of every message a reply may answer; replies join it, so threads grow deeper than one answer.
    pool = [(os.path.join(cur, name), os.stat(os.path.join(cur, name)).st_mtime) for name in names]
    for serial in range(1, count + 1):
        # Most answers go to a recent reply when there is one: threads, not a reply to every other message.
        own = len(pool) - len(names)
        if own > 0 and rng.random() < 0.45:
            path, when = pool[len(names) + rng.randrange(max(0, own - 200), own)]
        else:
            path, when = rng.choice(pool[:len(names)])
        with open(path, "rb") as f:
            data, sent = reply(rng, serial, f.read(), int(when))
        name = "%d.R%dQ%d.mail.example.net,S=%d:2,S" % (sent, serial, rng.randrange(1 << 20), len(data))
        out = os.path.join(cur, name)
        with open(out, "wb") as f:
            f.write(data)
        os.utime(out, (sent, sent))
        pool.append((out, sent))


def write_mbox(maildir, out):
    source = mailbox.Maildir(maildir, factory=None, create=False)
    messages = sorted((source.get_message(key) for key in source.keys()), key=lambda m: m.get_date())
    target = mailbox.mbox(out, create=True)
    target.lock()
    try:
        for message in messages:
            # The separator names the envelope sender and the delivery time, as a delivery agent writes it.
            sender = email.utils.parseaddr(message.get("Return-Path") or message.get("From") or "")[1]
            entry = mailbox.mboxMessage(message)
            entry.set_from(sender or "MAILER-DAEMON", time.gmtime(message.get_date()))
            target.add(entry)
        target.flush()
    finally:
        target.unlock()
        target.close()
    print("%d messages, %.1f MB in %s" % (len(messages), os.path.getsize(out) / 1e6, out))


def digest(path):
    box = mailbox.mbox(path, factory=None, create=False)
    for line in sorted(hashlib.sha256(box.get_bytes(key)).hexdigest() for key in box.keys()):
        print(line)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    r = sub.add_parser("replies")
    r.add_argument("maildir")
    r.add_argument("--count", type=int, required=True)
    r.add_argument("--seed", type=int, default=1)
    m = sub.add_parser("mbox")
    m.add_argument("maildir")
    m.add_argument("out")
    d = sub.add_parser("digest")
    d.add_argument("mbox")
    args = ap.parse_args()
    if args.command == "replies":
        add_replies(args.maildir, args.count, args.seed)
    elif args.command == "mbox":
        write_mbox(args.maildir, args.out)
    else:
        digest(args.mbox)
    return 0


if __name__ == "__main__":
    sys.exit(main())
