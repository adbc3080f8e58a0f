// The application screen's firmware update: check the chosen image, ask, switch
// the board into its bootloader, flash it, and reconnect to the new firmware.
// Every outcome ends in the screen's state (header error, log, firmware text,
// update progress text); nothing is thrown to the caller.

import { firmwareTextOf } from "../device/connection.ts";
import { delay } from "../device/delay.ts";
import type { DeviceClient, ServicePort } from "../device/protocol.ts";
import { failureText } from "../device/protocol.ts";
import { BootloaderFlasher, openBootloaderLink } from "./bootloader.ts";
import { checkFirmwareImage } from "./image.ts";

/** Wait after closing the text link, before the bootloader link opens. */
export const BOOTLOADER_SETTLE_MS = 300;
/** Wait after closing the bootloader link, before the text link opens again. */
export const RESTART_SETTLE_MS = 800;

/** What the update flow reads and changes of the screen (the device connection's state). */
export interface UpdateScreen {
  readonly connected: DeviceClient | null;
  readonly firmwareText: string;
  /** While true the screen offers neither a second update nor "연결 끊기". */
  updateRunning: boolean;
  setFirmwareText(text: string): void;
  setHeaderError(text: string): void;
  log(text: string): void;
  /** Empty while no update runs, else the update's current step. */
  setUpdateProgress(text: string): void;
  /** Stops and restarts the polling of the connected device, which stays connected. */
  pausePolling(): void;
  resumePolling(): void;
  /** The connected device becomes none (already closed): the demo device is active. */
  release(): void;
  /** A new client becomes the connected device, its loss routed to the loss handling, its polling started. */
  adopt(client: DeviceClient): void;
}

export interface UpdateDeps {
  confirm(text: string): boolean;
  connectDevice(port: ServicePort): Promise<DeviceClient>;
}

export interface ChosenFile {
  readonly name: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/** The size in KB with one decimal, halves up. */
export function kilobytes(bytes: number): string {
  return (Math.round((bytes * 10) / 1024) / 10).toFixed(1);
}

/** A progress report as shown: the step, a space, the whole percent (halves up) and "%". */
export function progressText(step: string, fraction: number): string {
  return `${step} ${Math.round(fraction * 100)}%`;
}

/** The least time between two shown progress texts of one step (see screens/pacedState.ts). */
export const PROGRESS_SHOW_INTERVAL_MS = 500;

const PROGRESS_STEP = /^(.*) \d+%$/;

/**
 * How long a new progress text waits before it shows, given the text shown and
 * how long ago it showed: a percent of the same step waits out the interval,
 * anything else (the next step, the end of the update) shows at once.
 */
export function progressShowDelay(shown: string, next: string, sinceShownMs: number): number {
  const step = PROGRESS_STEP.exec(next)?.[1];
  if (step === undefined || PROGRESS_STEP.exec(shown)?.[1] !== step) return 0;
  return Math.max(0, PROGRESS_SHOW_INTERVAL_MS - sinceShownMs);
}

export function confirmText(name: string, size: number, firmware: string): string {
  return (
    `${name} (${kilobytes(size)} KB) 로 메인 MCU 펌웨어를 바꿉니다.\n` +
    `지금 펌웨어 ${firmware}. 굽는 동안(약 30초) 전원과 케이블을 빼지 마세요.`
  );
}

export async function updateFirmware(screen: UpdateScreen, file: ChosenFile, deps: UpdateDeps): Promise<void> {
  const old = screen.connected;
  if (screen.updateRunning || !old || !old.port) return;
  screen.updateRunning = true;
  try {
    let image: Uint8Array;
    try {
      image = new Uint8Array(await file.arrayBuffer());
    } catch (failure) {
      screen.setHeaderError("업데이트 파일 거절: " + failureText(failure));
      return;
    }
    const refusal = checkFirmwareImage(image);
    if (refusal !== undefined) {
      screen.setHeaderError("업데이트 파일 거절: " + refusal);
      return;
    }
    // The link may have been lost while the file was read: then there is no board to update.
    if (screen.connected !== old) return;
    if (!deps.confirm(confirmText(file.name, image.length, screen.firmwareText))) return;
    await runUpdate(screen, old, old.port, image, deps);
  } finally {
    screen.updateRunning = false;
  }
}

async function runUpdate(
  screen: UpdateScreen,
  old: DeviceClient,
  port: ServicePort,
  image: Uint8Array,
  deps: UpdateDeps,
): Promise<void> {
  const announce = (text: string) => {
    screen.setUpdateProgress(text);
    screen.log(text);
  };
  let fresh: DeviceClient | null = null;
  try {
    announce("부트로더로 전환");
    // No poll may follow "bootloader" onto the wire: a stray line at 8N1 spoils
    // the bootloader's baud detection.
    screen.pausePolling();
    try {
      await old.enterBootloader();
      await old.close();
    } catch (failure) {
      if (screen.connected === old) screen.resumePolling();
      throw failure;
    }
    screen.release();
    await delay(BOOTLOADER_SETTLE_MS);

    await flashOn(port, image, (text) => screen.setUpdateProgress(text));

    announce("굽기 완료, 다시 연결");
    await delay(RESTART_SETTLE_MS);
    fresh = await deps.connectDevice(port);
    const client = fresh;
    const version = await client.version();
    screen.setFirmwareText(firmwareTextOf(version));
    screen.adopt(client);
    screen.log("업데이트 완료: " + version);
    screen.setUpdateProgress("");
  } catch (failure) {
    if (fresh && screen.connected !== fresh) await fresh.close().catch(() => undefined);
    screen.setUpdateProgress("");
    screen.setFirmwareText("");
    screen.setHeaderError(
      "업데이트 실패: " +
        failureText(failure) +
        ". 장치는 부트로더에 남아 있을 수 있다 — 다시 시도하거나 전원을 껐다 켠다",
    );
  }
}

/** Runs the flasher on a bootloader link and always closes the link; a flash failure outranks a close failure. */
async function flashOn(port: ServicePort, image: Uint8Array, show: (text: string) => void): Promise<void> {
  const link = await openBootloaderLink(port);
  let last = "";
  let flashFailure: { error: unknown } | null = null;
  try {
    await new BootloaderFlasher(link).flash(image, (step, fraction) => {
      const text = progressText(step, fraction);
      if (text !== last) show((last = text));
    });
  } catch (error) {
    flashFailure = { error };
  }
  try {
    await link.close();
  } catch (closeFailure) {
    if (!flashFailure) throw closeFailure;
  }
  if (flashFailure) throw flashFailure.error;
}
