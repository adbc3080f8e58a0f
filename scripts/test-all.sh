#!/usr/bin/env bash
# Runs every test layer and ends with one line that sums them:
# "N passed, N failed". Exits non-zero when any test failed or a layer broke; a
# layer whose config or build is missing, or that ran no test, is broken.
set -uo pipefail
cd "$(dirname "$0")/.."

results=build/test-results
mkdir -p "$results"
passed=0
failed=0

# A layer that could not run counts as one failure.
broken_layer() {
  echo "$1: $2" >&2
  failed=$((failed + 1))
}

# A vitest layer: its JSON report gives the counts; a layer that crashed before
# writing one counts as one failure.
vitest_layer() {
  local name=$1 config=$2
  echo "== $name"
  [[ -f "$config" ]] || { broken_layer "$name" "$config is missing"; return; }
  rm -f "$results/$name.json"
  npx vitest run --config "$config" --reporter=default --reporter=json \
    --outputFile.json="$results/$name.json"
  local counts
  if counts=$(node -e '
      const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      const ranNone = r.numTotalTests === 0;
      const broken = ranNone || (r.numFailedTestSuites > 0 && r.numFailedTests === 0) ? 1 : 0;
      console.log(r.numPassedTests, r.numFailedTests + broken);
    ' "$results/$name.json" 2>/dev/null); then
    read -r p f <<<"$counts"
  else
    p=0 f=1
  fi
  passed=$((passed + p)); failed=$((failed + f))
}

# The host's GoogleTest layer through CTest.
ctest_layer() {
  local name=$1 dir=$2
  echo "== $name"
  [[ -f "$dir/CTestTestfile.cmake" ]] || { broken_layer "$name" "$dir holds no CTest build"; return; }
  local out=$results/$name.txt
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" 2>&1 | tee "$out"
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -1)
  if [[ -n "$line" ]]; then
    local f total
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + total - f)); failed=$((failed + f))
  elif grep -q 'No tests were found' "$out"; then
    broken_layer "$name" "$dir has no tests"
  else
    failed=$((failed + 1))
  fi
}

# The static checks of scripts/lint.sh, each one test.
lint_layer() {
  echo "== lint"
  local checks check
  checks=$(bash scripts/lint.sh --list) && [[ -n $checks ]] ||
    { broken_layer lint "scripts/lint.sh names no checks"; return; }
  for check in $checks; do
    echo "-- $check"
    if bash scripts/lint.sh "$check"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
  done
}

lint_layer
vitest_layer unit vitest.config.ts
vitest_layer browser vitest.browser.config.ts
ctest_layer host build/host
vitest_layer desktop vitest.desktop.config.ts

echo
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
