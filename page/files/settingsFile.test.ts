import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configToMap, defaultConfig } from "../model/settings.ts";
import {
  buildSettingsFile,
  parseSettingsFile,
  settingsFileName,
  settingsFileText,
  withoutSettingsExtension,
} from "./settingsFile.ts";

const demoVersion = "fw=0.1.0-demo proto=1 hw=Morvex";

describe("settings file text", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(Date.UTC(2025, 2, 7, 8, 5, 9, 42)));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("writes the members in order, two-space indent, one LF at the end", () => {
    const file = buildSettingsFile("lab", configToMap(defaultConfig()), { device: demoVersion });
    expect(settingsFileText(file)).toBe(
      [
        "{",
        '  "format": "kvm-config",',
        '  "version": 1,',
        '  "name": "lab",',
        '  "created": "2025-03-07T08:05:09.042Z",',
        `  "device": "${demoVersion}",`,
        '  "config": {',
        '    "di1.mon": "sel_a:1",',
        '    "di1.km": "none",',
        '    "di2.mon": "sel_a:2",',
        '    "di2.km": "none",',
        '    "di3.mon": "sel_a:3",',
        '    "di3.km": "none",',
        '    "di4.mon": "sel_a:4",',
        '    "di4.km": "none",',
        '    "do1": "pc_shown:1",',
        '    "do2": "pc_shown:2",',
        '    "do3": "pc_shown:3",',
        '    "do4": "pc_shown:4",',
        '    "video.lock_a": "0",',
        '    "video.lock_b": "0"',
        "  }",
        "}",
        "",
      ].join("\n"),
    );
  });

  it("leaves out an absent device and writes an empty config as {}", () => {
    const file = buildSettingsFile("빈 설정", new Map(), { device: undefined });
    expect(Object.keys(file)).toEqual(["format", "version", "name", "created", "device", "config"]);
    expect(settingsFileText(file)).toBe(
      '{\n  "format": "kvm-config",\n  "version": 1,\n  "name": "빈 설정",\n' +
        '  "created": "2025-03-07T08:05:09.042Z",\n  "config": {}\n}\n',
    );
  });

  it("keeps the map's own order, integer-like keys included, and escapes only what JSON needs", () => {
    const config = new Map([
      ["di1.mon", "sel_a:1"],
      ["0", "zero"],
      ["__proto__", "p"],
      ["toString", 'a/b "q" \\ \t\n\u0001 한글 €'],
    ]);
    const text = settingsFileText(buildSettingsFile("n", config));
    expect(text).toContain(
      '  "config": {\n    "di1.mon": "sel_a:1",\n    "0": "zero",\n    "__proto__": "p",\n' +
        '    "toString": "a/b \\"q\\" \\\\ \\t\\n\\u0001 한글 €"\n  }\n}\n',
    );
    expect(text.charCodeAt(0)).toBe(0x7b);
    expect(text).not.toContain("\r");
  });

  it("gives a 24-character UTC time stamp with milliseconds", () => {
    vi.setSystemTime(new Date(Date.UTC(2026, 11, 31, 23, 59, 59, 5)));
    expect(buildSettingsFile("x", new Map()).created).toBe("2026-12-31T23:59:59.005Z");
  });
});

describe("parseSettingsFile", () => {
  const head = '"format": "kvm-config", "version": 1';

  it.each([
    ["", "JSON 이 아닙니다"],
    ["{", "JSON 이 아닙니다"],
    ["{}", "kvm-config 형식이 아닙니다 (format 항목)"],
    ["[]", "kvm-config 형식이 아닙니다 (format 항목)"],
    ['"kvm-config"', "kvm-config 형식이 아닙니다 (format 항목)"],
    ["null", "kvm-config 형식이 아닙니다 (format 항목)"],
    ['{"format": "KVM-CONFIG", "version": 1, "config": {}}', "kvm-config 형식이 아닙니다 (format 항목)"],
    ['{"format": "kvm-config"}', "지원하지 않는 형식 버전 undefined"],
    ['{"format": "kvm-config", "version": "1", "config": {}}', "지원하지 않는 형식 버전 1"],
    ['{"format": "kvm-config", "version": 2}', "지원하지 않는 형식 버전 2"],
    ['{"format": "kvm-config", "version": 1.5}', "지원하지 않는 형식 버전 1.5"],
    ['{"format": "kvm-config", "version": true}', "지원하지 않는 형식 버전 true"],
    ['{"format": "kvm-config", "version": null}', "지원하지 않는 형식 버전 null"],
    [`{${head}}`, "config 항목이 없습니다"],
    [`{${head}, "config": null}`, "config 항목이 없습니다"],
    [`{${head}, "config": "di1.mon=none"}`, "config 항목이 없습니다"],
    [`{${head}, "config": {"do1": "off", "do2": 2, "do3": false}}`, "config.do2 값이 문자열이 아닙니다"],
    [`{${head}, "config": {"a": "x", "b": null}}`, "config.b 값이 문자열이 아닙니다"],
    [`{${head}, "config": ["x", 1]}`, "config.1 값이 문자열이 아닙니다"],
    // The checks run in order: a bad version is reported before a missing config.
    ['{"format": "kvm-config", "version": 0, "config": 5}', "지원하지 않는 형식 버전 0"],
  ])("%s fails with %s", (text, message) => {
    expect(() => parseSettingsFile(text)).toThrow(new Error(message));
  });

  const nested = (open: string, close: string, depth: number) => open.repeat(depth) + close.repeat(depth);
  it.each([
    ["a list", nested("[", "]", 2), "[[]]"],
    ["a list nested 32 deep", nested("[", "]", 32), nested("[", "]", 32)],
    ["a list nested 33 deep", nested("[", "]", 33), "[…]"],
    ["an object", '{"a": {"b": 1}}', '{"a":{"b":1}}'],
    ["a list nested 100,000 deep", nested("[", "]", 100_000), "[…]"],
    ["an object nested 100,000 deep", nested('{"a":', "}", 100_000).replace(/\{"a":\}/, "{}"), "{…}"],
  ])("names %s as the version", (_, version, shown) => {
    const text = `{"format": "kvm-config", "version": ${version}, "config": {}}`;
    expect(() => parseSettingsFile(text)).toThrow(new Error(`지원하지 않는 형식 버전 ${shown}`));
  });

  it("accepts 1.0 as the version, an empty config, and a leading byte-order mark", () => {
    const file = parseSettingsFile('\uFEFF{"format": "kvm-config", "version": 1.0, "config": {}}');
    expect(file.version).toBe(1);
    expect([...file.config]).toEqual([]);
  });

  it("fills a missing or null name and created with empty texts and keeps other values as read", () => {
    expect(parseSettingsFile(`{${head}, "config": {}}`)).toMatchObject({ name: "", created: "" });
    expect(parseSettingsFile(`{${head}, "name": null, "created": null, "config": {}}`)).toMatchObject({
      name: "",
      created: "",
    });
    expect(parseSettingsFile(`{${head}, "name": 7, "created": "x", "config": {}}`)).toMatchObject({
      name: 7,
      created: "x",
    });
  });

  it("keeps unknown members and keys such as __proto__ and toString as plain data", () => {
    const text =
      `{"extra": {"deep": [1, 2]}, "__proto__": {"polluted": true}, ${head}, "device": "fw=1", ` +
      `"config": {"toString": "t", "__proto__": " p ", "constructor": "", "di1.mon": " cycle_b:432 "}}`;
    const file = parseSettingsFile(text);
    expect(Object.getPrototypeOf(file)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.hasOwn(file, "__proto__")).toBe(true);
    expect(file.extra).toEqual({ deep: [1, 2] });
    expect(file.device).toBe("fw=1");
    expect([...file.config]).toEqual([
      ["toString", "t"],
      ["__proto__", " p "],
      ["constructor", ""],
      ["di1.mon", " cycle_b:432 "],
    ]);
  });

  it("turns a list config into keys by position", () => {
    expect([...parseSettingsFile(`{${head}, "config": ["a", "b"]}`).config]).toEqual([
      ["0", "a"],
      ["1", "b"],
    ]);
  });

  it("reads back what it writes", () => {
    const config = new Map([
      ["di1.mon", "none"],
      ["note", '메모 "따옴표"\n줄'],
    ]);
    const built = buildSettingsFile("왕복", config, { device: "fw=2" });
    const read = parseSettingsFile(settingsFileText(built));
    expect(read).toEqual(built);
    expect(Object.keys(read)).toEqual(Object.keys(built));
  });
});

describe("file names", () => {
  it.each([
    ["abc", "abc.kvm"],
    ["abc.kvm", "abc.kvm"],
    ["abc.KVM", "abc.KVM"],
    ["abc.Kvm", "abc.Kvm"],
    ["abc.kvm.txt", "abc.kvm.txt.kvm"],
    [".kvm", ".kvm"],
    ["abc.\u212Avm", "abc.\u212Avm.kvm"],
  ])("settingsFileName(%s) is %s", (name, fileName) => {
    expect(settingsFileName(name)).toBe(fileName);
  });

  it.each([
    ["office.KVM", "office"],
    ["office.kvm.kvm", "office.kvm"],
    ["office", "office"],
  ])("withoutSettingsExtension(%s) is %s", (name, bare) => {
    expect(withoutSettingsExtension(name)).toBe(bare);
  });
});
