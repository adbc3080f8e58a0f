import { describe, expect, it } from "vitest";
import { configToMap, exampleConfig, parseConfigMap } from "../model/settings.ts";
import { contentToSave, deviceMember, isChanged, openMessage, writeMessage } from "./panelLogic.ts";

const screen = configToMap(exampleConfig());

function withChanges(base: Map<string, string>, changes: [string, string | undefined][]): Map<string, string> {
  const map = new Map(base);
  for (const [key, value] of changes) {
    if (value === undefined) map.delete(key);
    else map.set(key, value);
  }
  return map;
}

describe("content to save", () => {
  it("is the screen's fourteen keys followed by the file's unknown keys as read", () => {
    const saved = new Map([
      ["zeta", " z "],
      ["do1", "off"],
      ["__proto__", "p"],
      ["DI1.MON", "x"],
    ]);
    expect([...contentToSave(screen, saved)]).toEqual([
      ...screen,
      ["zeta", " z "],
      ["__proto__", "p"],
      ["DI1.MON", "x"],
    ]);
  });
});

describe("isChanged", () => {
  const reordered = new Map([...screen].reverse().map(([k, v]) => [k, ` ${v}\t`]));
  it.each([
    ["the same settings in another order and spacing", reordered, false],
    ["a PC set written out of order with repeats", withChanges(screen, [["di1.mon", "cycle_b:4322"]]), false],
    ["a missing key", withChanges(screen, [["do4", undefined]]), true],
    ["an unreadable value", withChanges(screen, [["do2", "pc_km:9"]]), true],
    ["another value", withChanges(screen, [["video.lock_a", "2"]]), true],
    ["only an unknown key beyond the fourteen", withChanges(screen, [["memo", "x"]]), false],
  ])("%s: %s", (_label, saved, changed) => {
    expect(isChanged(saved, contentToSave(screen, saved))).toBe(changed);
  });
});

describe("deviceMember", () => {
  it("carries the device text only when one was read", () => {
    expect(deviceMember("")).toEqual({});
    expect(deviceMember("fw=1")).toEqual({ device: "fw=1" });
  });
});

describe("openMessage", () => {
  it.each([
    ["a sound file", screen, { kind: "ok", text: "lab.kvm 열었음" }],
    [
      "a bad value, an unknown key and a double lock over the default sel_a actions",
      new Map([
        ["video.lock_a", "3"],
        ["video.lock_b", "3"],
        ["do1", "bad"],
        ["memo", "x"],
        ["do2", " pc_km:9"],
      ]),
      {
        kind: "err",
        text:
          "lab.kvm 열었음. 값 오류 2건(기본값으로 대체): do1=bad, do2= pc_km:9 / " +
          "모르는 항목 1건(그대로 보존): memo / 모순 5건 \u2014 고치기 전에는 장치에 쓸 수 없습니다",
      },
    ],
  ])("%s", (_label, map, message) => {
    expect(openMessage("lab.kvm", parseConfigMap(map))).toEqual(message);
  });
});

describe("writeMessage", () => {
  it.each([
    [
      { written: [], verified: true },
      { kind: "ok", text: "장치에 썼음 (0개 변경, 다시 읽어 일치 확인)" },
    ],
    [
      { written: ["do1", "do2"], verified: false },
      { kind: "err", text: "썼지만 다시 읽은 값이 다릅니다 (2개 변경)" },
    ],
    [
      { written: ["do1"], failed: { key: "do2", error: "ERR badarg x" }, verified: false },
      { kind: "err", text: "1개 쓴 뒤 do2 에서 실패: ERR badarg x. 장치를 다시 읽어 확인하세요" },
    ],
    [
      { written: [], failed: { key: "save", error: "응답 없음: save" }, verified: false },
      { kind: "err", text: "0개 쓴 뒤 save 에서 실패: 응답 없음: save. 장치를 다시 읽어 확인하세요" },
    ],
  ])("%j", (result, message) => {
    expect(writeMessage(result)).toEqual(message);
  });
});
