#!/usr/bin/env bash
# Fails when a library of src/ holds process-wide data that could change at run time: variables in
# the writable data sections (.data, .bss), whether namespace-scope objects, static members or
# static locals. Constants the compiler can place in read-only sections are fine; objects that
# need run-time construction (a const QString, a static QRegularExpression) land in .bss and are
# reported too, so two controls in one process never share state and tests need no resets.
# Allowed: what Qt's moc and meta-type system, the C++ runtime and the sanitizers generate.
#
#   no-mutable-globals.sh LIBRARY...
set -euo pipefail
status=0
for library in "$@"; do
  found=$(objdump -t "$library" |
    awk '$0 ~ / O \.(data|bss)([ \t]|\.)/ && $0 !~ /\.data\.rel\.ro/ {print $NF}' |
    c++filt |
    grep -v -E '::staticMetaObject$|^qt_meta_|QMetaTypeInterfaceWrapper<.*>::metaType$|^DW\.ref\.' |
    grep -v -E '^_*(asan|odr_asan|ubsan|sancov)|^\.L|^__sanitizer' |
    sort -u || true)
  if [ -n "$found" ]; then
    echo "$(basename "$library") holds process-wide data:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
done
[ "$status" = 0 ] && echo "no process-wide mutable data in: $*"
exit "$status"
