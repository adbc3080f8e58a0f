// Firmware images for the tests and the benchmark: a valid vector table at the
// start, then a byte pattern that differs from block to block.

export const GOOD_STACK = 0x20005000;
export const GOOD_RESET = 0x080000c1;

export function makeImage(size: number, stack = GOOD_STACK, reset = GOOD_RESET): Uint8Array {
  const image = new Uint8Array(size);
  for (let i = 0; i < size; i++) image[i] = (i * 7 + (i >> 8)) & 0xff;
  const view = new DataView(image.buffer);
  if (size >= 4) view.setUint32(0, stack, true);
  if (size >= 8) view.setUint32(4, reset, true);
  return image;
}
