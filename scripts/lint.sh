#!/usr/bin/env bash
# The static checks: lint and formatting of the page and its tests, formatting
# and clang-tidy of the C++ sources. `scripts/lint.sh` runs them all;
# `scripts/lint.sh NAME...` runs the named ones; `--list` names them. clang-tidy reads the host
# build's compile commands, so the host is configured first (make host).
set -uo pipefail
cd "$(dirname "$0")/.."

cpp_sources() { find src tools tests -name '*.cpp' -o -name '*.h'; }

run_check() {
  case $1 in
    eslint) npx eslint --max-warnings 0 . ;;
    prettier) npx prettier --check --log-level warn . ;;
    clang-format) cpp_sources | xargs clang-format --dry-run -Werror ;;
    clang-tidy)
      if [[ ! -f build/host/compile_commands.json ]]; then
        echo "clang-tidy: build/host/compile_commands.json is missing (run make host)" >&2
        return 1
      fi
      # Only the warnings, not the counts of those it skipped in system headers.
      run-clang-tidy -p build/host -j "$(nproc)" -quiet "$PWD/(src|tools|tests)/" 2>&1 |
        grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^clang-tidy-[0-9]+ .* -p=build/host'
      return "${PIPESTATUS[0]}"
      ;;
    *) echo "lint: no check named $1" >&2; return 2 ;;
  esac
}

all_checks=(eslint prettier clang-format clang-tidy)
if [[ ${1-} == --list ]]; then
  printf '%s\n' "${all_checks[@]}"
  exit 0
fi
checks=("$@")
((${#checks[@]})) || checks=("${all_checks[@]}")
status=0
for check in "${checks[@]}"; do
  run_check "$check" || { echo "lint: $check failed" >&2; status=1; }
done
exit "$status"
