#!/usr/bin/env python3
"""An mbox writer and reader independent of Velmora: Dovecot, with a private configuration in a directory of its own.

usage: dovecot_oracle.py deliver MBOX   (reads a JSON list of messages from standard input; Dovecot's LDA appends
                                         each to MBOX, which is made when missing)
       dovecot_oracle.py read MBOX      (writes to standard output a JSON list of the bodies of MBOX's messages as
                                         Dovecot splits them: the bytes after each message's header block)

A message is a string, latin-1 code points for bytes. Dovecot writes a Content-Length field into each message and
quotes no "From " line of a body. It rewrites some header fields of a file it reads, so "read" works on a copy.
Run as root, Dovecot runs as "nobody", as Debian's dovecot-core expects; otherwise as the calling user.
"""
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

LDA_CANDIDATES = ["/usr/lib/dovecot/dovecot-lda", "/usr/libexec/dovecot/dovecot-lda"]


def find_tool(name, candidates):
    for candidate in candidates + [shutil.which(name) or ""]:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    sys.exit(f"dovecot_oracle: {name} was not found; install Debian's dovecot-core (scripts/install-deps.sh does)")


class PrivateDovecot:
    def __init__(self):
        self.lda = find_tool("dovecot-lda", LDA_CANDIDATES)
        self.doveadm = find_tool("doveadm", ["/usr/bin/doveadm"])
        self.dir = tempfile.mkdtemp(prefix="velmora-dovecot-")
        os.chmod(self.dir, 0o755)
        self.mail = os.path.join(self.dir, "mail")
        os.mkdir(self.mail)
        self.inbox = os.path.join(self.mail, "inbox")
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.uid, self.gid = nobody.pw_uid, nobody.pw_gid
            internal, login = "dovecot", "dovenull"
        else:
            self.uid, self.gid = os.getuid(), os.getgid()
            internal = login = pwd.getpwuid(self.uid).pw_name
        os.chown(self.mail, self.uid, self.gid)
        self.config = os.path.join(self.dir, "dovecot.conf")
        with open(self.config, "w") as conf:
            conf.write(f"""base_dir = {self.dir}/run
state_dir = {self.dir}/state
log_path = /dev/stderr
protocols =
ssl = no
first_valid_uid = 1
default_internal_user = {internal}
default_login_user = {login}
mail_location = mbox:{self.mail}:INBOX={self.inbox}
mail_privileged_group =
""")
        os.chmod(self.config, 0o644)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def become_user(self):
        if os.getuid() == 0:
            os.setgroups([])
            os.setgid(self.gid)
            os.setuid(self.uid)

    def run(self, command, data=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.mail,
               "USER": pwd.getpwuid(self.uid).pw_name}
        done = subprocess.run(command, input=data, capture_output=True, env=env, preexec_fn=self.become_user,
                              timeout=120)
        if done.returncode != 0:
            sys.exit(f"dovecot_oracle: {' '.join(command)} failed ({done.returncode}): "
                     + done.stderr.decode(errors="replace"))
        return done.stdout

    def take(self, path):
        shutil.copyfile(path, self.inbox)
        os.chown(self.inbox, self.uid, self.gid)
        os.chmod(self.inbox, 0o600)


def deliver(path):
    dovecot = PrivateDovecot()
    try:
        if os.path.exists(path):
            dovecot.take(path)
        for raw in json.load(sys.stdin):
            dovecot.run([dovecot.lda, "-c", dovecot.config, "-f", "sender@example.org"], raw.encode("latin-1"))
        shutil.copyfile(dovecot.inbox, path)
    finally:
        dovecot.close()


# The fields Dovecot keeps its own numbering in. A file that lost the message carrying X-IMAPbase (the first one)
# while the others keep their X-UID is renumbered by Dovecot as it reads it, and a fetch during that renumbering
# can find a message "expunged"; without them Dovecot numbers the copy afresh. Bodies are what "read" gives, and
# Content-Length counts the body alone, so dropping these header lines changes nothing that is compared.
BOOKKEEPING = re.compile(rb"^(?:X-IMAPbase|X-IMAP|X-UID|X-Keywords|X-Status|Status):[^\n]*\n", re.MULTILINE)


def read(path):
    dovecot = PrivateDovecot()
    try:
        dovecot.take(path)
        with open(dovecot.inbox, "rb") as f:
            data = f.read()
        with open(dovecot.inbox, "wb") as f:
            f.write(BOOKKEEPING.sub(b"", data))
        out = dovecot.run([dovecot.doveadm, "-c", dovecot.config, "-f", "json", "fetch", "body", "mailbox", "INBOX",
                           "all"])
        bodies = [message["body"] for message in json.loads(out.decode("utf-8"))] if out.strip() else []
        json.dump(bodies, sys.stdout)
    finally:
        dovecot.close()


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("deliver", "read"):
        sys.exit(__doc__)
    (deliver if sys.argv[1] == "deliver" else read)(os.path.abspath(sys.argv[2]))
