#!/usr/bin/env python3
"""Writes a mail store whose duplicate groups are known by construction, for tests and benchmarks.

    python3 tools/gen-store.py --out DIR [--layout maildir|maildir++|eml] [--messages N] [--folders N]
                               [--size BYTES] [--seed N] [--manifest FILE] ...

Layouts:
  maildir    nested Maildir folders: DIR/{cur,new,tmp}, DIR/Sent/{cur,new,tmp}, DIR/Archive/2023/{cur,...}
  maildir++  one Maildir++ tree: DIR/{cur,new,tmp}, DIR/.Sent, DIR/.Archive.2023, ...
  eml        a tree of folders holding .eml files: DIR/Inbox/*.eml, DIR/Archive/2023/*.eml, ...

Every original message is unique under the default comparison fields (subject and body, white space and the
ASCII punctuation U+0021..U+002F left out, letter case ignored, accents counted). A share of them gets copies in
the same folder that must be found as one group:
  exact        the same bytes under another file name
  headers      new Received, Date, Message-ID and Return-Path
  subject      the subject in other letter case, spacing or stripped punctuation, folded or RFC 2047-encoded
  reencoded    the text part in another transfer encoding (8bit, quoted-printable, base64)
  crlf         the whole message with CRLF line ends
  nfd          accented letters of subject and body in decomposed form (canonically equal)
and a share gets near misses that must stay apart:
  body-word     one word of the body replaced by another
  subject-word  one word of the subject replaced by another
  accent        one letter of the body given an accent (accents count)
  digit         one digit of the body changed
  other-folder  an exact copy in another folder (folders are searched each on its own)

The same arguments always give the same bytes, names and modification times. --manifest FILE writes JSON:
  {"layout", "seed", "args", "messages", "bytes",
   "folders": [{"name", "path", "messages"}],
   "groups": [{"folder", "files": [original, copy...], "kinds": ["original", kind...]}],
   "near_misses": [{"folder", "files": [original, near miss], "kind"}]}
with every file path relative to DIR and "/"-separated.
"""
import argparse
import base64
import json
import math
import os
import quopri
import random
import sys
import unicodedata

BASE_TIME = 1700000000  # 2023-11-14

FOLDERS = [
    ("INBOX", None),
    ("Sent", None),
    ("Archive", None),
    ("Archive/2023", "Archive"),
    ("Lists", None),
    ("Lists/dev", "Lists"),
    ("Work", None),
    ("Work/Projects", "Work"),
    ("Drafts", None),
    ("Family", None),
]
FOLDER_WEIGHTS = [30, 15, 12, 10, 10, 8, 6, 4, 3, 2]

WORDS = (
    "about above account action after again agenda agreed almost already also answer april area around "
    "asked attached august available back because before begin below best better between board book both "
    "brief budget build business call called came change check city clear client close coffee come "
    "company contract could country course current customer data date days december decision design "
    "details different draft during early either email end enough evening every example family february "
    "feedback field figure final find first floor follow form forward friday garden general given going "
    "good group half hand happy have hear help here holiday home hope hotel house idea important include "
    "invoice issue january july june just keep kind know large last later leave left letter level like "
    "list little long look lunch made make march market matter maybe meeting member message might minutes "
    "monday money month morning most much name need never news next night nothing notice november number "
    "october office often once only open order other over page paper part party people period person "
    "phone picture place plan please point possible price print problem project question quick quite "
    "rather read ready real reason receive record report request review right room round saturday school "
    "second section send september service session share short should show side since small soon sorry "
    "start station still street summer sunday support sure system table talk team tell thank there these "
    "thing think thursday ticket time today together tomorrow train travel tuesday under update upon "
    "using version very visit wait want water wednesday week weekend well where while whole window "
    "winter with without word work world would write year yesterday young"
).split()
# Words with letters outside ASCII: Latin-1 ones, then ones only UTF-8 can carry.
LATIN1_WORDS = "Grüße Köln café crème Zürich Übersicht façade résumé naïve déjà señor Ærø Øresund Straße".split()
UTF8_WORDS = "привет отчёт встреча 会議 資料 予定 Łódź Dvořák Ελλάδα".split()
NAMES = [
    ("Anna Berg", "anna@example.org"), ("Ben Okafor", "ben@example.net"), ("Chloé Martin", "chloe@example.fr"),
    ("David Kim", "david@example.com"), ("Eva Novák", "eva@example.cz"), ("Farid Haddad", "farid@example.org"),
    ("Greta Lund", "greta@example.se"), ("Hiro Tanaka", "hiro@example.jp"), ("Ines Duarte", "ines@example.pt"),
    ("Jonas Weiß", "jonas@example.de"), ("Kate Murphy", "kate@example.ie"), ("Liam Chen", "liam@example.com"),
]
ME = ("Test User", "user@example.org")
STRIPPED_PUNCT = "!\"#$%&'()*+,-./"
ACCENTS = {"a": "á", "e": "é", "o": "ó", "u": "ú", "i": "í"}

DUPLICATE_KINDS = ["exact", "headers", "subject", "reencoded", "crlf", "nfd"]
NEAR_MISS_KINDS = ["body-word", "subject-word", "accent", "digit", "other-folder"]


class Spec:
    """One message before it is written: everything that decides its bytes."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def copy(self, **changes):
        fields = dict(self.__dict__)
        fields.update(changes)
        return Spec(**fields)


def encode_word(text):
    return "=?UTF-8?B?" + base64.b64encode(text.encode("utf-8")).decode("ascii") + "?="


def header_text(text, force_encoded=False):
    if not force_encoded and all(ord(c) < 128 for c in text):
        return text
    # One encoded word per word keeps each under the line length limit.
    return " ".join(encode_word(w) for w in text.split())


def address(person):
    name, mail = person
    return "%s <%s>" % (header_text(name), mail)


def rfc2822_date(t):
    import time
    return time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(t))


def wrap(text, width=72):
    lines = []
    for paragraph in text.split("\n"):
        line = ""
        for word in paragraph.split(" "):
            if line and len(line) + 1 + len(word) > width:
                lines.append(line)
                line = word
            else:
                line = word if not line else line + " " + word
        lines.append(line)
    return "\n".join(lines)


def html_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def encode_body(text, charset, encoding):
    """The transfer-encoded text part with LF line ends, and its Content-Transfer-Encoding."""
    data = text.encode(charset)
    if encoding == "base64":
        return base64.encodebytes(data).decode("ascii"), "base64"
    if encoding == "quoted-printable":
        return quopri.encodestring(data).decode("ascii"), "quoted-printable"
    # Bytes as characters one to one: render() writes the message out as Latin-1, which gives the bytes back.
    return data.decode("latin-1"), ("7bit" if data.isascii() else "8bit")


def text_part_headers(mime, charset, cte):
    return ["Content-Type: %s; charset=%s" % (mime, charset), "Content-Transfer-Encoding: " + cte]


def render(spec):
    """The message's bytes."""
    subject = spec.subject
    if spec.subject_form == "encoded":
        subject_header = header_text(subject, force_encoded=True)
    else:
        subject_header = header_text(subject)
    if spec.subject_form == "folded" and " " in subject_header:
        # Unfolding takes out the line break and keeps the blank after it.
        cut = subject_header.rfind(" ", 0, len(subject_header) // 2 + 1)
        cut = cut if cut > 0 else subject_header.index(" ")
        subject_header = subject_header[:cut] + "\n" + subject_header[cut:]
    headers = [
        "Return-Path: <%s>" % spec.sender[1],
        "Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d])\n\tby mail.example.org with ESMTPS id %s;"
        "\n\t%s" % (spec.relay, spec.relay, spec.relay, spec.received_id, rfc2822_date(spec.time)),
        "Date: " + rfc2822_date(spec.time - 40),
        "From: " + address(spec.sender),
        "To: " + ", ".join(address(p) for p in spec.to),
        "Subject: " + subject_header,
        "Message-ID: <%s@example.org>" % spec.message_id,
        "MIME-Version: 1.0",
    ]
    body_text = wrap(spec.body)
    charset = spec.charset
    if spec.shape == "plain":
        part, cte = encode_body(body_text, charset, spec.encoding)
        headers += text_part_headers("text/plain", charset, cte)
        out = "\n".join(headers) + "\n\n" + part
    elif spec.shape == "html":
        html = "<html><body>\n" + "".join("<p>%s</p>\n" % html_escape(p) for p in body_text.split("\n\n")) \
            + "</body></html>\n"
        part, cte = encode_body(html, charset, spec.encoding)
        headers += text_part_headers("text/html", charset, cte)
        out = "\n".join(headers) + "\n\n" + part
    else:
        boundary = "=_part_%s" % spec.message_id.split(".")[0]
        plain, plain_cte = encode_body(body_text, charset, spec.encoding)
        parts = ["\n".join(text_part_headers("text/plain", charset, plain_cte)) + "\n\n" + plain]
        if spec.shape == "alternative":
            html = "<html><body>\n" + "".join("<p>%s</p>\n" % html_escape(p) for p in body_text.split("\n\n")) \
                + "</body></html>\n"
            html_part, html_cte = encode_body(html, charset, "quoted-printable")
            parts.append("\n".join(text_part_headers("text/html", charset, html_cte)) + "\n\n" + html_part)
            mime = "multipart/alternative"
        else:
            name, data = spec.attachment
            parts.append("Content-Type: application/octet-stream; name=\"%s\"\n"
                         "Content-Disposition: attachment; filename=\"%s\"\n"
                         "Content-Transfer-Encoding: base64\n\n%s" % (name, name, base64.encodebytes(data).decode("ascii")))
            mime = "multipart/mixed"
        headers.append("Content-Type: %s; boundary=\"%s\"" % (mime, boundary))
        out = "\n".join(headers) + "\n\nThis is a multi-part message in MIME format.\n"
        for part in parts:
            out += "\n--%s\n%s" % (boundary, part if part.endswith("\n") else part + "\n")
        out += "\n--%s--\n" % boundary
    if spec.eol == "\r\n":
        out = out.replace("\n", "\r\n")
    # Everything outside 8-bit text parts is ASCII: header text goes out as RFC 2047 encoded words.
    return out.encode("latin-1")


class Generator:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.serial = 0
        self.clock = BASE_TIME

    def words(self, count, international):
        rng = self.rng
        out = []
        for _ in range(count):
            if international and rng.random() < 0.08:
                out.append(rng.choice(international))
            else:
                out.append(rng.choice(WORDS))
        return out

    def body(self, target, international):
        """Paragraphs of words; the first names the message's serial number so no two originals are equal."""
        rng = self.rng
        first = "Hello %s, about ref %07d and item %d:" % (rng.choice(NAMES)[0].split()[0], self.serial,
                                                           rng.randrange(100, 1000))
        paragraphs = [first + " " + " ".join(self.words(rng.randrange(12, 30), international)) + "."]
        length = len(paragraphs[0])
        while length < target:
            words = self.words(rng.randrange(20, 70), international)
            words[0] = words[0].capitalize()
            paragraph = " ".join(words) + "."
            paragraphs.append(paragraph)
            length += len(paragraph) + 2
        paragraphs.append("Best regards")
        return "\n\n".join(paragraphs)

    def original(self):
        rng = self.rng
        args = self.args
        self.serial += 1
        roll = rng.random()
        international = []
        charset = "utf-8"
        if roll < 0.10:
            international = UTF8_WORDS + LATIN1_WORDS
        elif roll < 0.25:
            international = LATIN1_WORDS
            charset = "iso-8859-1" if rng.random() < 0.5 else "utf-8"
        target = max(40, int(rng.lognormvariate(math.log(args.size), 0.8)))
        subject_words = self.words(rng.randrange(2, 7), international)
        subject = " ".join(subject_words).capitalize()
        prefix = rng.random()
        if prefix < 0.2:
            subject = "Re: " + subject
        elif prefix < 0.25:
            subject = "Fwd: " + subject
        shape_roll = rng.random()
        attachment = None
        if shape_roll < args.attach_fraction:
            shape = "mixed"
            size = min(4 * 1024 * 1024, int(rng.lognormvariate(math.log(20000), 1.2)))
            attachment = ("file-%d.bin" % self.serial, rng.randbytes(size))
        elif shape_roll < args.attach_fraction + 0.15:
            shape = "alternative"
        elif shape_roll < args.attach_fraction + 0.25:
            shape = "html"
        else:
            shape = "plain"
        encoding = rng.choices(["8bit", "quoted-printable", "base64"], [70, 20, 10])[0]
        self.clock += rng.randrange(60, 7200)
        return Spec(
            subject=subject, body=self.body(target, international), shape=shape, charset=charset,
            encoding=encoding, attachment=attachment, sender=rng.choice(NAMES), to=[ME], time=self.clock,
            relay=rng.randrange(1, 9), received_id=self.token(), message_id="%d.%s" % (self.serial, self.token()),
            subject_form="plain", eol="\r\n" if rng.random() < args.crlf_fraction else "\n")

    def token(self):
        return "%012x" % self.rng.getrandbits(48)

    def later(self, spec):
        """The same message received again: new transport headers."""
        return spec.copy(time=spec.time + self.rng.randrange(60, 86400), relay=self.rng.randrange(1, 9),
                         received_id=self.token(), message_id="%d.%s" % (self.serial, self.token()))

    def duplicate(self, spec, kind):
        rng = self.rng
        if kind == "exact":
            return spec
        if kind == "headers":
            return self.later(spec)
        if kind == "subject":
            subject = spec.subject
            how = rng.randrange(4)
            if how == 0:
                subject = "".join(c.swapcase() if c.isascii() else c for c in subject)
            elif how == 1:
                subject = subject.replace(" ", "  ", 1) + rng.choice(["!", "...", " --", " ."])
            elif how == 2:
                subject = rng.choice(STRIPPED_PUNCT[:8]) + " " + subject.replace(" ", " - ", 1)
            form = rng.choice(["plain", "folded", "encoded"])
            return self.later(spec).copy(subject=subject, subject_form=form)
        if kind == "reencoded":
            others = [e for e in ("8bit", "quoted-printable", "base64") if e != spec.encoding]
            return self.later(spec).copy(encoding=rng.choice(others))
        if kind == "crlf":
            return spec.copy(eol="\n" if spec.eol == "\r\n" else "\r\n", received_id=self.token())
        if kind == "nfd":
            return self.later(spec).copy(subject=unicodedata.normalize("NFD", spec.subject),
                                         body=unicodedata.normalize("NFD", spec.body), charset="utf-8")
        raise ValueError(kind)

    def duplicate_kind(self, spec):
        kinds = list(DUPLICATE_KINDS)
        if unicodedata.normalize("NFD", spec.subject + spec.body) == spec.subject + spec.body:
            kinds.remove("nfd")
        return self.rng.choice(kinds)

    def near_miss(self, spec, kind):
        """A message one small difference away from `spec`, or None when `spec` offers no place for it."""
        rng = self.rng
        paragraphs = spec.body.split("\n\n")
        first = paragraphs[0].split(" ")
        if kind == "body-word":
            index = rng.randrange(5, len(first))
            old = first[index].rstrip(".")
            new = rng.choice([w for w in WORDS if w != old.lower()])
            first[index] = new + ("." if first[index].endswith(".") else "")
        elif kind == "subject-word":
            words = spec.subject.split(" ")
            index = rng.randrange(len(words))
            old = words[index].lower()
            words[index] = rng.choice([w for w in WORDS if w != old and len(w) > 3])
            return self.later(spec).copy(subject=" ".join(words))
        elif kind == "accent":
            places = [i for i in range(5, len(first)) if first[i].isascii() and any(v in first[i] for v in ACCENTS)]
            if not places:
                return None
            index = rng.choice(places)
            word = first[index]
            vowel = next(v for v in word if v in ACCENTS)
            first[index] = word.replace(vowel, ACCENTS[vowel], 1)
        elif kind == "digit":
            # "item NNN": the item number changes by one.
            index = first.index("item") + 1
            number = int(first[index].rstrip(":"))
            first[index] = "%d:" % (number + 1 if number < 999 else number - 1)
        else:
            raise ValueError(kind)
        paragraphs[0] = " ".join(first)
        body = "\n\n".join(paragraphs)
        charset = spec.charset
        try:
            body.encode(charset)
        except UnicodeEncodeError:
            charset = "utf-8"
        return self.later(spec).copy(body=body, charset=charset)


class Writer:
    """Puts messages into one of the layouts and remembers their paths relative to the root."""

    def __init__(self, root, layout, folders):
        self.root = root
        self.layout = layout
        self.count = 0
        self.bytes = 0
        self.dirs = {}
        for name, _ in folders:
            rel = self.folder_dir(name)
            self.dirs[name] = rel
            base = os.path.join(root, rel) if rel != "." else root
            if layout == "eml":
                os.makedirs(base, exist_ok=True)
                continue
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(base, sub), exist_ok=True)
            if layout == "maildir++" and rel != ".":
                # Maildir++ marks every folder below the root with this empty file.
                open(os.path.join(base, "maildirfolder"), "wb").close()

    def folder_dir(self, name):
        if self.layout == "eml":
            return "Inbox" if name == "INBOX" else name
        if name == "INBOX":
            return "."
        if self.layout == "maildir++":
            return "." + name.replace("/", ".")
        return name

    def write(self, folder, spec, rng):
        data = render(spec)
        self.count += 1
        self.bytes += len(data)
        rel_dir = self.dirs[folder]
        if self.layout == "eml":
            slug = "".join(c if c.isascii() and c.isalnum() else "-" for c in spec.subject)[:40].strip("-")
            name = "%07d %s.eml" % (self.count, slug or "message")
        else:
            unique = "%d.M%dP%dQ%d.mail.example.org,S=%d" % (spec.time, rng.randrange(1000000),
                                                              rng.randrange(1, 65536), self.count, len(data))
            if rng.random() < 0.1:
                name = "new/" + unique
            else:
                name = "cur/" + unique + ":2," + rng.choice(["S", "RS", "FS", "", "S", "S"])
        rel = name if rel_dir == "." else rel_dir + "/" + name
        path = os.path.join(self.root, rel)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (spec.time, spec.time))
        return rel


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="the store's directory (created; must not hold files yet)")
    ap.add_argument("--layout", choices=["maildir", "maildir++", "eml"], default="maildir++")
    ap.add_argument("--messages", type=int, default=10000, help="files to write in all (default 10000)")
    ap.add_argument("--folders", type=int, default=5, help="folders, 1 to %d (default 5)" % len(FOLDERS))
    ap.add_argument("--size", type=int, default=3000, help="typical body length in characters (default 3000)")
    ap.add_argument("--dup-fraction", type=float, default=0.10, help="share of originals with copies (0.10)")
    ap.add_argument("--near-miss-fraction", type=float, default=0.02, help="share of originals with near misses")
    ap.add_argument("--attach-fraction", type=float, default=0.10, help="share of messages with an attachment")
    ap.add_argument("--crlf-fraction", type=float, default=0.05, help="share of messages with CRLF line ends")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--manifest", help="write the expected groups and near misses to this JSON file")
    ap.add_argument("--quiet", action="store_true", help="print no summary")
    args = ap.parse_args()
    if not 1 <= args.folders <= len(FOLDERS):
        ap.error("--folders must be 1 to %d" % len(FOLDERS))
    if args.messages < 0 or args.size < 1:
        ap.error("--messages and --size must be positive")
    if os.path.isdir(args.out) and os.listdir(args.out):
        ap.error("%s is not empty" % args.out)

    folders = FOLDERS[:args.folders]
    weights = FOLDER_WEIGHTS[:args.folders]
    names = [name for name, _ in folders]
    os.makedirs(args.out, exist_ok=True)
    gen = Generator(args)
    writer = Writer(args.out, args.layout, folders)
    place_rng = random.Random(args.seed * 7919 + 1)
    groups = []
    near_misses = []
    per_folder = {name: 0 for name in names}

    def put(folder, spec):
        per_folder[folder] += 1
        return writer.write(folder, spec, place_rng)

    while writer.count < args.messages:
        spec = gen.original()
        folder = gen.rng.choices(names, weights)[0]
        first = put(folder, spec)
        if gen.rng.random() < args.dup_fraction and writer.count < args.messages:
            files = [first]
            kinds = ["original"]
            for _ in range(gen.rng.choice([1, 1, 1, 2, 2, 3])):
                if writer.count >= args.messages:
                    break
                kind = gen.duplicate_kind(spec)
                files.append(put(folder, gen.duplicate(spec, kind)))
                kinds.append(kind)
            groups.append({"folder": folder, "files": files, "kinds": kinds})
        if gen.rng.random() < args.near_miss_fraction and writer.count < args.messages:
            kind = gen.rng.choice(NEAR_MISS_KINDS if len(names) > 1 else NEAR_MISS_KINDS[:-1])
            if kind == "other-folder":
                other = gen.rng.choice([n for n in names if n != folder])
                near_misses.append({"folder": other, "files": [first, put(other, spec)], "kind": kind})
            else:
                miss = gen.near_miss(spec, kind)
                if miss is not None:
                    near_misses.append({"folder": folder, "files": [first, put(folder, miss)], "kind": kind})

    if args.manifest:
        manifest = {
            "layout": args.layout, "seed": args.seed, "args": vars(args), "messages": writer.count,
            "bytes": writer.bytes,
            "folders": [{"name": n, "path": writer.dirs[n], "messages": per_folder[n]} for n in names],
            "groups": groups, "near_misses": near_misses,
        }
        with open(args.manifest, "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=1, ensure_ascii=False)
            f.write("\n")
    if not args.quiet:
        copies = sum(len(g["files"]) - 1 for g in groups)
        print("%d files in %d folders, %.1f MB, %d duplicate groups (%d copies), %d near misses"
              % (writer.count, len(names), writer.bytes / 1e6, len(groups), copies, len(near_misses)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
