#!/usr/bin/env bash
# The manual page must format without a single groff warning.
#   man-lint.sh PAGE
set -u
(($# == 1)) || { echo "usage: man-lint.sh PAGE" >&2; exit 2; }
[[ -f $1 ]] || { echo "FAIL man-lint: $1 is not a file" >&2; exit 1; }
command -v groff >/dev/null || { echo "SKIP man-lint: groff is not installed (Debian's groff-base)"; exit 77; }
warnings=$(groff -man -ww -z "$1" 2>&1)
[[ -z $warnings ]] || { printf 'FAIL man-lint: groff warns:\n%s\n' "$warnings" >&2; exit 1; }
