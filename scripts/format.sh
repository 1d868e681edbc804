#!/usr/bin/env bash
# Lays out every C++ file of the tree in the house style (.clang-format). With --check it changes
# nothing: it names the files that are not laid out so and fails; the test command runs that.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    "") check=0 ;;
    --check) check=1 ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# Each version of clang-format breaks some lines its own way; the tree is laid out by Debian 12's.
if ! clang-format --version | grep -q ' version 14\.'; then
    echo "scripts/format.sh needs clang-format 14 (Debian 12's), not: $(clang-format --version)" >&2
    exit 1
fi

# The files git knows or would add; build folders and node_modules are ignored.
sources() { git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.c'; }

if ((check)); then
    # One message per file is enough to find it; the layout itself is the formatter's business.
    if ! sources | xargs -0 -r -n 40 -P "$(nproc)" clang-format --dry-run --Werror --ferror-limit=1; then
        echo "Some files are not formatted: run scripts/format.sh" >&2
        exit 1
    fi
else
    sources | xargs -0 -r -n 40 -P "$(nproc)" clang-format -i
fi
