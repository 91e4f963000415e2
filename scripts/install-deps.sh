#!/usr/bin/env bash
# Installs the Debian 12 packages Velmora needs to build, test, package and run.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
# libetpan-dev is the IMAP client library; dovecot-imapd gives the IMAP tests a private server of their own
# (tests/imap/dovecot-test-server.sh), never the system-wide one.
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    build-essential cmake ninja-build pkg-config git ca-certificates \
    qt6-base-dev libgl-dev libgmime-3.0-dev libicu-dev libdw-dev liburing-dev libssl-dev \
    googletest libgtest-dev libgmock-dev libbenchmark-dev libetpan-dev dovecot-imapd \
    clang-format xvfb xauth xdg-utils fonts-dejavu-core adwaita-icon-theme \
    python3 desktop-file-utils appstream librsvg2-bin dpkg-dev file undbx >/dev/null
