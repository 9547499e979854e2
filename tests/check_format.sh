#!/usr/bin/env bash
# Fails on any C++ file of the tree that the repository's .clang-format would change, naming each.
# Debian 12's clang-format-14 only, so that the answer is the same on every machine (other
# versions format some constructs differently). `make format` formats the tree with it.
set -euo pipefail
root=${1:?usage: check_format.sh SOURCE_DIR}
cd "$root"
formatter=$(command -v clang-format-14 || true)
if [ -z "$formatter" ]; then
    echo "clang-format-14 is not installed (Debian package clang-format-14; make test installs it)" >&2
    exit 1
fi
unformatted=()
while IFS= read -r -d '' file; do
    "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(find src tests bench fuzz tools packaging \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'not formatted (run make format): %s\n' "${unformatted[@]}"
    exit 1
fi
