#!/bin/sh
# The end-to-end tests drive Debian's Chromium: install it when it is missing.
set -eu
if [ -x "${CHROMIUM:-/usr/bin/chromium}" ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Chromium is missing: run 'sudo apt-get install chromium' (the tests use Debian's browser)." >&2
  exit 1
fi
echo "Installing Debian's chromium for the end-to-end tests..." >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium >&2 ||
  { apt-get update >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium >&2; }
