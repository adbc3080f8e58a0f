// Whether a Node version is in a version range of the form package.json's
// "engines" field uses: alternatives joined by "||", each a list of
// comparators ("^20.19.0", ">=24.0.0", "<25", "22.12.0"). Plain JavaScript
// that Node 18 runs: set-up asks this of whatever Node the machine has.

function parse(text) {
  const parts = text.split(".").map(Number);
  while (parts.length < 3) parts.push(0);
  if (parts.length !== 3 || parts.some((n) => !Number.isInteger(n) || n < 0)) {
    throw new Error(`not a version: ${text}`);
  }
  return parts;
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

function accepts(version, comparator) {
  const [, op, bound] = /^(\^|>=|<=|>|<|=)?v?(\d[\d.]*)$/.exec(comparator) ?? [];
  if (!bound) throw new Error(`not a version comparator: ${comparator}`);
  const b = parse(bound);
  const c = compare(version, b);
  switch (op) {
    case "^":
      return c >= 0 && version[0] === b[0];
    case ">=":
      return c >= 0;
    case ">":
      return c > 0;
    case "<=":
      return c <= 0;
    case "<":
      return c < 0;
    default:
      return c === 0;
  }
}

export function satisfies(version, range) {
  const v = parse(version.replace(/^v/, ""));
  return range
    .split("||")
    .map((alternative) => alternative.trim().split(/\s+/))
    .some((comparators) => comparators.every((comparator) => accepts(v, comparator)));
}
