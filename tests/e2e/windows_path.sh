# shellcheck shell=sh
# Sourced by the wine scripts: the Windows form of an absolute Linux path,
# through wine's drive Z:.
# shellcheck disable=SC1003 # one backslash, as tr wants it
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
