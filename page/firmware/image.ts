// Checks a raw flash image for the main microcontroller before anything is sent
// to the board: its size, and the two words at its start that the chip reads at
// reset (initial stack pointer and reset address).

export const FLASH_BASE = 0x08000000;
export const FLASH_END = 0x08020000; // 128 KB of flash
export const IMAGE_MIN = 8;
export const IMAGE_MAX = 131072;
export const STACK_MIN = 0x20000000;
export const STACK_MAX = 0x20006000; // top of 24 KB of RAM

/** "0x" and lower-case hexadecimal without leading zeros, as every message writes numbers. */
export function hex(n: number): string {
  return "0x" + n.toString(16);
}

function word(image: Uint8Array, at: number): number {
  return new DataView(image.buffer, image.byteOffset, image.byteLength).getUint32(at, true);
}

/** Nothing when the image may be flashed, else the reason; the first failing check wins. */
export function checkFirmwareImage(image: Uint8Array): string | undefined {
  if (image.length < IMAGE_MIN || image.length > IMAGE_MAX) {
    return `크기 ${image.length} 바이트: 8 B ~ 128 KB 여야 함`;
  }
  const stack = word(image, 0);
  if (stack < STACK_MIN || stack > STACK_MAX) {
    return `첫 4바이트(스택 주소) ${hex(stack)} 가 RAM 범위가 아님 — .bin 파일이 맞는지 확인`;
  }
  const reset = word(image, 4);
  if (reset % 2 === 0 || reset < FLASH_BASE || reset >= FLASH_END) {
    return `리셋 주소 ${hex(reset)} 가 플래시 범위가 아님`;
  }
  return undefined;
}
