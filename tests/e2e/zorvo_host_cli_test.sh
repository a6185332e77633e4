#!/bin/sh
# zorvo-host from the command line: every failure has its exit code and a message,
# the tour passes on every well-formed card profile, and a hostile card makes checks
# fail without bringing the tool down.
# Usage: zorvo_host_cli_test.sh path/to/zorvo-host
set -u
HOST=$1
failures=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# expect CODE TEXT ARGS...: exit code CODE and TEXT somewhere in the output.
expect() {
  code=$1
  text=$2
  shift 2
  "$HOST" "$@" >"$out" 2>&1
  got=$?
  if [ "$got" -ne "$code" ] || ! grep -qF -- "$text" "$out"; then
    echo "FAIL: zorvo-host $* -> exit $got (want $code), output lacks \"$text\":"
    sed 's/^/    /' "$out" | tail -n 20
    failures=$((failures + 1))
  fi
}

expect 0 "Demo finished: OK" demo
for profile in zorvo-3.4 zorvo-3.5 zorvo-3.6 zorvo-3.7.2 zorvo-4.0 zorvo-4.5-cr; do
  expect 0 "Demo finished: OK" --profile "$profile" demo
done
expect 0 "No readable PKCS#15 application" --profile blank demo
expect 0 "No readable PKCS#15 application" --profile no-pkcs15 demo
expect 1 "Demo finished: FAILED" --profile hostile demo
expect 0 "APDUs sent" --stats demo
expect 0 "served 4" --version 4 demo

expect 0 "kxc00" ls mscp
expect 0 "cardcf" ls
expect 1 "SCARD_E_DIR_NOT_FOUND" ls nosuchdir
expect 0 "smart card logon" cat mscp/kxc00
expect 0 "CN=Halvern Test Root CA" cat mscp/msroots
expect 1 "SCARD_E_FILE_NOT_FOUND" cat mscp/kxc09
expect 0 "valid, default" containers
expect 0 "Administrator PIN" pkcs15
expect 0 "zorvo-4.5" profiles
expect 0 "00 CA 01 A0 00" --trace cat cardid

expect 2 "unknown card profile" --profile no-such-card demo
expect 2 "unknown option" --frobnicate demo
expect 2 "unknown command" frobnicate
expect 2 "cat takes one file" cat
expect 1 "ERROR_REVISION_MISMATCH" --version 3 ls
expect 3 "cannot load" --library /nonexistent/libzorvodrv.so demo
expect 4 "cannot connect" --reader "No Such Reader" demo

[ "$failures" -eq 0 ] || { echo "$failures zorvo-host checks failed"; exit 1; }
echo "zorvo-host: all command-line checks passed"
