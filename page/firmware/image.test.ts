import { describe, expect, it } from "vitest";
import { checkFirmwareImage } from "./image.ts";
import { makeImage } from "../../tests/sim/firmwareImages.ts";

const sizeMsg = (n: number) => `크기 ${n} 바이트: 8 B ~ 128 KB 여야 함`;
const stackMsg = (v: string) => `첫 4바이트(스택 주소) ${v} 가 RAM 범위가 아님 — .bin 파일이 맞는지 확인`;
const resetMsg = (v: string) => `리셋 주소 ${v} 가 플래시 범위가 아님`;

describe("checkFirmwareImage", () => {
  it.each([
    ["7 bytes", makeImage(7), sizeMsg(7)],
    ["0 bytes", new Uint8Array(0), sizeMsg(0)],
    ["8 bytes", makeImage(8), undefined],
    ["128 KB", makeImage(131072), undefined],
    ["128 KB + 1", makeImage(131073), sizeMsg(131073)],
    ["stack at the RAM top", makeImage(8, 0x20006000), undefined],
    ["stack at the RAM base", makeImage(8, 0x20000000), undefined],
    ["stack above the RAM top", makeImage(8, 0x20006001), stackMsg("0x20006001")],
    ["stack below RAM", makeImage(8, 0x1fffffff), stackMsg("0x1fffffff")],
    ["stack of zero", makeImage(8, 0), stackMsg("0x0")],
    ["even reset at the flash base", makeImage(8, 0x20005000, 0x08000000), resetMsg("0x8000000")],
    ["first odd reset", makeImage(8, 0x20005000, 0x08000001), undefined],
    ["last odd reset", makeImage(8, 0x20005000, 0x0801ffff), undefined],
    ["reset at the flash end", makeImage(8, 0x20005000, 0x08020001), resetMsg("0x8020001")],
    ["reset below flash", makeImage(8, 0x20005000, 0x07ffffff), resetMsg("0x7ffffff")],
  ])("%s", (_name, image, expected) => {
    expect(checkFirmwareImage(image)).toBe(expected);
  });

  it("reports the first failing check only", () => {
    expect(checkFirmwareImage(makeImage(7, 0, 0))).toBe(sizeMsg(7));
    expect(checkFirmwareImage(makeImage(8, 0, 0))).toBe(stackMsg("0x0"));
  });

  it("reads the words of a view that does not start its buffer", () => {
    const backing = new Uint8Array(12);
    backing.set(makeImage(8), 4);
    expect(checkFirmwareImage(backing.subarray(4))).toBeUndefined();
  });
});
