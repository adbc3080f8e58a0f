// The ".kvm" settings file: its record, its exact text and its reader.
import type { SettingsMap } from "../model/settings.ts";

/**
 * The content of a settings file. A built record holds exactly the members
 * below, in this order; a read record also keeps every other member of the
 * file, unchecked.
 */
export interface SettingsFile {
  format: "kvm-config";
  version: 1;
  /** The caller's name; "" when a read file lacks it or holds null. */
  name: unknown;
  /** The moment the record was built (ISO 8601, UTC, milliseconds). */
  created: unknown;
  /** Description of the device the settings came from, when there is one. */
  device?: unknown;
  config: SettingsMap;
  [member: string]: unknown;
}

// ASCII case only: without the u flag, /i does not fold signs such as the Kelvin sign into "k".
const extensionPattern = /\.kvm$/i;

/** Builds a new record: the fixed members, the extra ones in their order, then `config`. */
export function buildSettingsFile(
  name: string,
  config: SettingsMap,
  extra: Readonly<Record<string, unknown>> = {},
): SettingsFile {
  const members: [string, unknown][] = [
    ["format", "kvm-config"],
    ["version", 1],
    ["name", name],
    ["created", new Date().toISOString()],
  ];
  for (const [key, value] of Object.entries(extra)) {
    if (!isFixedMember(key)) members.push([key, value]);
  }
  members.push(["config", config]);
  // fromEntries defines own data members, so an extra named "__proto__" stays data.
  return Object.fromEntries(members) as SettingsFile;
}

function isFixedMember(key: string): boolean {
  return key === "format" || key === "version" || key === "name" || key === "created" || key === "config";
}

/** The file text: JSON with two-space indentation, member order kept, ending in one LF. */
export function settingsFileText(file: SettingsFile): string {
  return `${jsonText(file, "") ?? "null"}\n`;
}

// JSON.stringify would put integer-like keys ("0", "12") first and cannot
// write a Map, so objects and maps are laid out here in their own order; the
// leaves are still escaped by JSON.stringify.
function jsonText(value: unknown, indent: string): string | undefined {
  if (value instanceof Map) {
    return membersText(
      [...value.entries()].map(([k, v]) => [String(k), v]),
      indent,
    );
  }
  if (Array.isArray(value)) {
    return listText(value, indent);
  }
  if (value !== null && typeof value === "object" && typeof (value as { toJSON?: unknown }).toJSON !== "function") {
    return membersText(Object.entries(value), indent);
  }
  return JSON.stringify(value);
}

function membersText(members: [string, unknown][], indent: string): string {
  const inner = indent + "  ";
  const lines: string[] = [];
  for (const [key, value] of members) {
    const text = jsonText(value, inner);
    if (text !== undefined) lines.push(`${inner}${JSON.stringify(key)}: ${text}`);
  }
  return lines.length === 0 ? "{}" : `{\n${lines.join(",\n")}\n${indent}}`;
}

function listText(items: readonly unknown[], indent: string): string {
  if (items.length === 0) return "[]";
  const inner = indent + "  ";
  const lines = items.map((item) => `${inner}${jsonText(item, inner) ?? "null"}`);
  return `[\n${lines.join(",\n")}\n${indent}]`;
}

/**
 * Reads a file's text into its record, or fails with the first check that
 * does not hold. The setting keys and values are not looked at.
 */
export function parseSettingsFile(text: string): SettingsFile {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text.startsWith("\uFEFF") ? text.slice(1) : text);
  } catch {
    throw new Error("JSON 이 아닙니다");
  }
  if (!isObject(parsed) || ownMember(parsed, "format") !== "kvm-config") {
    throw new Error("kvm-config 형식이 아닙니다 (format 항목)");
  }
  const version = ownMember(parsed, "version");
  if (version !== 1) {
    throw new Error(`지원하지 않는 형식 버전 ${versionText(version)}`);
  }
  const config = ownMember(parsed, "config");
  if (!isObject(config)) {
    throw new Error("config 항목이 없습니다");
  }
  const map: SettingsMap = new Map();
  for (const [key, value] of Object.entries(config)) {
    if (typeof value !== "string") throw new Error(`config.${key} 값이 문자열이 아닙니다`);
    map.set(key, value);
  }
  const record = Object.fromEntries(Object.entries(parsed)) as SettingsFile;
  record.name = ownMember(parsed, "name") ?? "";
  record.created = ownMember(parsed, "created") ?? "";
  record.config = map;
  return record;
}

function isObject(value: unknown): value is object {
  return typeof value === "object" && value !== null;
}

// Own members only: a file without "config" must not find one on a prototype.
function ownMember(value: object, key: string): unknown {
  return Object.hasOwn(value, key) ? (value as Record<string, unknown>)[key] : undefined;
}

function versionText(version: unknown): string {
  if (version === undefined) return "undefined";
  if (typeof version === "string") return version;
  if (typeof version === "number" || typeof version === "boolean" || version === null) return String(version);
  // JSON.stringify recurses, and a deeply nested value exhausts the stack of
  // some engines; past a modest depth the brackets alone say what it is.
  if (nestedDeeperThan(version, MAX_SHOWN_DEPTH)) return Array.isArray(version) ? "[…]" : "{…}";
  return JSON.stringify(version);
}

const MAX_SHOWN_DEPTH = 32;

/** Whether lists and objects inside a parsed JSON value nest deeper than `limit`; without recursion. */
function nestedDeeperThan(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 1]];
  for (let entry = stack.pop(); entry !== undefined; entry = stack.pop()) {
    const [item, depth] = entry;
    if (!isObject(item)) continue;
    if (depth > limit) return true;
    for (const member of Object.values(item)) stack.push([member, depth + 1]);
  }
  return false;
}

/** The file name for a name: ".kvm" appended unless it already ends so, in any case. */
export function settingsFileName(name: string): string {
  return hasSettingsExtension(name) ? name : name + ".kvm";
}

/** Whether a name ends with ".kvm" in any mix of cases. */
export function hasSettingsExtension(name: string): boolean {
  return extensionPattern.test(name);
}

/** The name without a final ".kvm" in any case. */
export function withoutSettingsExtension(name: string): string {
  return name.replace(extensionPattern, "");
}
