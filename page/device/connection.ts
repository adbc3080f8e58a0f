// The device connection of the application screen: which device the screen
// works on (the connected board or the demo device), connecting and
// disconnecting, the 500 ms polling with its loss detection, the screen log,
// the header error, the firmware text, and the actions of the DI buttons and
// the route map. It does not depend on React; screens/useConnection.ts binds
// it to the screen. The firmware update flow drives it through the update
// methods below. A device's `st` is its switch state and its `ram` its working
// settings (model/switch.ts).

import { allPcs, verbLockConflict, type Action } from "../model/settings.ts";
import type { BoardDevice, Monitor } from "../model/switch.ts";
import { failureText, type DeviceClient } from "./protocol.ts";

export const FIRST_LOG_LINE = "장치 연결됨 (데모: 가짜 장치)";
export const SCREEN_LOG_SIZE = 16;
export const POLL_MS = 500;
export const FAILED_POLLS_FOR_LOSS = 4;
/** The polling's reason for a loss. */
export const NO_RESPONSE = "장치가 응답하지 않음";

/** The firmware text of a version reply: the value after the first "fw=", or the whole reply. */
export function firmwareTextOf(reply: string): string {
  return /fw=(\S+)/.exec(reply)?.[1] ?? reply;
}

/** The header error of a lost connection. */
export function lossMessage(reason: string): string {
  const cause =
    reason === NO_RESPONSE
      ? "장치가 응답하지 않습니다(펌웨어가 멈췄거나 보드에 문제)"
      : "USB 케이블이 빠졌거나 보드 전원이 꺼졌습니다";
  return "장치 연결이 끊겼습니다 — " + cause + ". 확인한 뒤 다시 연결하세요";
}

/** The screen log with one more line in front, keeping the newest. */
export function withLogLine(log: readonly string[], text: string): readonly string[] {
  return [text, ...log].slice(0, SCREEN_LOG_SIZE);
}

/** What the screen shows of the connection; a new record on every change. */
export interface ConnectionState {
  readonly demo: BoardDevice;
  readonly connected: DeviceClient | null;
  /** The connected device when there is one, else the demo device. */
  readonly active: BoardDevice;
  /** Newest first, at most 16 lines. */
  readonly log: readonly string[];
  /** Empty when there is no error. */
  readonly headerError: string;
  readonly firmwareText: string;
  /** The firmware update's current step; empty while no update runs. */
  readonly updateProgress: string;
  /** True while a firmware update runs: no second update, no disconnect. */
  readonly updateRunning: boolean;
  /** Goes up on every `onChange` of the active device. */
  readonly redraws: number;
}

export interface ConnectionDeps {
  /** The demo device, kept for the screen's whole life. */
  demo: BoardDevice;
  /** Finds and opens the board's service port and gives its client. */
  connectDevice: () => Promise<DeviceClient>;
}

/**
 * The polling of one connected client. A poll's outcome counts only while the
 * polling runs: once it is paused (a firmware update owns the board) or
 * stopped (disconnect, loss, another device), late outcomes change nothing and
 * a status that completes then sends no io.
 */
class Polling {
  private failures = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  private paused = false;
  private stopped = false;

  constructor(
    private readonly client: DeviceClient,
    private readonly onUnanswered: () => void,
  ) {}

  start(): void {
    if (this.stopped || this.timer !== undefined) return;
    this.paused = false;
    this.timer = setInterval(() => this.tick(), POLL_MS);
  }

  pause(): void {
    this.paused = true;
    this.clearTimer();
  }

  stop(): void {
    this.stopped = true;
    this.clearTimer();
  }

  private clearTimer(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  private counting(): boolean {
    return !this.stopped && !this.paused;
  }

  private tick(): void {
    if (!this.counting()) return;
    const skipped = Symbol("skipped");
    this.client
      .status()
      .then(() => {
        if (!this.counting()) throw skipped;
        return this.client.io();
      })
      .then(
        () => {
          if (this.counting()) this.failures = 0;
        },
        (failure: unknown) => {
          if (failure === skipped || !this.counting()) return;
          this.failures += 1;
          if (this.failures >= FAILED_POLLS_FOR_LOSS) this.onUnanswered();
        },
      );
  }
}

export class DeviceConnection {
  private current: ConnectionState;
  private readonly listeners = new Set<() => void>();
  private polling: Polling | null = null;
  // Polling runs only while the screen is there and no update holds it.
  private attached = true;
  private pollPaused = false;

  constructor(private readonly deps: ConnectionDeps) {
    this.current = {
      demo: deps.demo,
      connected: null,
      active: deps.demo,
      log: [FIRST_LOG_LINE],
      headerError: "",
      firmwareText: "",
      updateProgress: "",
      updateRunning: false,
      redraws: 0,
    };
    this.bindCallbacks(deps.demo);
  }

  // --- observing --------------------------------------------------------

  get state(): ConnectionState {
    return this.current;
  }

  readonly getState = (): ConnectionState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  get connected(): DeviceClient | null {
    return this.current.connected;
  }

  get active(): BoardDevice {
    return this.current.active;
  }

  // --- the screen's operations --------------------------------------------

  /** "장치 연결": find and open the board, read its version, make it the connected device. */
  async connect(): Promise<void> {
    let client: DeviceClient | undefined;
    let reply: string;
    try {
      client = await this.deps.connectDevice();
      this.routeLoss(client);
      reply = await client.version();
    } catch (failure) {
      if (client) await client.close().catch(() => undefined);
      this.update({ headerError: failureText(failure) });
      return;
    }
    this.update({
      firmwareText: firmwareTextOf(reply),
      log: withLogLine(this.current.log, "장치 연결: " + reply),
      headerError: "",
    });
    this.adopt(client);
  }

  /** "연결 끊기": close the link and go back to the demo device. */
  async disconnect(): Promise<void> {
    if (this.current.updateRunning) return;
    const client = this.current.connected;
    let text = "장치 연결 끊음 (가짜 장치로)";
    if (client) {
      // Stop polling first, so that polls failing during a slow close never
      // add up to a loss of a device the user is disconnecting.
      this.stopPolling();
      try {
        await client.close();
      } catch (failure) {
        text = "포트를 닫지 못함: " + failureText(failure) + ". 탭을 닫으면 풀린다";
      }
    }
    if (this.current.connected === client) this.setConnected(null);
    this.update({ firmwareText: "", log: withLogLine(this.current.log, text) });
  }

  /** Runs one action on the active device; the header error follows its result. */
  async runOnActive(label: string, action: Action): Promise<void> {
    const { err } = await this.current.active.request(label, action);
    this.update({ headerError: err ?? "" });
  }

  /** A DI button: the row's monitor action, then its KM action unless the first failed. */
  async runDiRow(index: number): Promise<void> {
    const device = this.current.active;
    const row = device.ram.di[index];
    if (!row) return;
    const name = "DI" + (index + 1);
    let result = "";
    if (row.mon.verb !== "none") result = (await device.request(name + " 모니터", row.mon)).err ?? "";
    if (row.km.verb !== "none" && result === "") result = (await device.request(name + " KM", row.km)).err ?? "";
    this.update({ headerError: result });
  }

  /** A PC on the route map: select it for the KM monitor, unless a lock makes that unsure. */
  async clickPc(pc: number): Promise<void> {
    const reason = verbLockConflict(this.current.active.ram, "sel_km");
    if (reason !== undefined) {
      this.log("[핫키 " + pc + "] 선택 불가 — " + reason);
      return;
    }
    await this.runOnActive("핫키 " + pc, { verb: "sel_km", arg: pc });
  }

  /** A monitor on the route map: step it to its next PC. */
  async clickMonitor(monitor: Monitor): Promise<void> {
    await this.runOnActive("모니터 " + monitor + " 클릭", {
      verb: monitor === "A" ? "cycle_a" : "cycle_b",
      arg: allPcs,
    });
  }

  /** Puts a line at the top of the screen log. */
  log(text: string): void {
    this.update({ log: withLogLine(this.current.log, text) });
  }

  /** Loss of a client: ignored unless it is the connected device at this moment. */
  handleLoss(client: DeviceClient, reason: string): void {
    if (client !== this.current.connected) return;
    this.setConnected(null);
    client.close().catch(() => undefined);
    this.update({
      firmwareText: "",
      headerError: lossMessage(reason),
      log: withLogLine(this.current.log, "연결 끊김: " + reason),
    });
  }

  /** The screen goes away: polling stops. */
  detach(): void {
    this.attached = false;
    this.syncPolling();
  }

  /** The screen is back (a remount): polling runs again for a connected device. */
  attach(): void {
    this.attached = true;
    this.syncPolling();
  }

  // --- what the firmware update flow uses ---------------------------------

  get firmwareText(): string {
    return this.current.firmwareText;
  }

  /** While true the screen offers neither a second update nor "연결 끊기", and `disconnect` does nothing. */
  get updateRunning(): boolean {
    return this.current.updateRunning;
  }

  set updateRunning(running: boolean) {
    this.update({ updateRunning: running });
  }

  setUpdateProgress(text: string): void {
    this.update({ updateProgress: text });
  }

  setFirmwareText(text: string): void {
    this.update({ firmwareText: text });
  }

  setHeaderError(text: string): void {
    this.update({ headerError: text });
  }

  /** No poll goes out until `resumePolling`; outcomes of polls in flight no longer count. */
  pausePolling(): void {
    this.pollPaused = true;
    this.syncPolling();
  }

  resumePolling(): void {
    this.pollPaused = false;
    this.syncPolling();
  }

  /** Routes the client's loss reports to the loss handling with that client. */
  routeLoss(client: DeviceClient): void {
    client.onLost = (reason) => this.handleLoss(client, reason);
  }

  /** The connected device becomes none (the link was closed by the page); the demo device is active. */
  release(): void {
    this.setConnected(null);
  }

  /** Makes a client the connected device: its callbacks, one settings read, then polling. */
  adopt(client: DeviceClient): void {
    this.routeLoss(client);
    this.setConnected(client);
    client.readConfig().catch((failure: unknown) => {
      // A loss in between has already set its own message.
      if (this.current.connected === client) this.update({ headerError: failureText(failure) });
    });
    this.polling = new Polling(client, () => this.handleLoss(client, NO_RESPONSE));
    this.syncPolling();
  }

  // --- internals ------------------------------------------------------------

  private syncPolling(): void {
    if (this.attached && !this.pollPaused) this.polling?.start();
    else this.polling?.pause();
  }

  private stopPolling(): void {
    this.polling?.stop();
    this.polling = null;
  }

  private setConnected(client: DeviceClient | null): void {
    if (client === this.current.connected) return;
    this.stopPolling();
    // A pause belongs to one connection; the next one is polled from the start.
    this.pollPaused = false;
    const active = client ?? this.deps.demo;
    this.bindCallbacks(active);
    this.update({ connected: client, active });
  }

  private bindCallbacks(device: BoardDevice): void {
    device.onChange = () => this.update({ redraws: this.current.redraws + 1 });
    device.log = (text) => this.log(text);
  }

  private update(change: Partial<ConnectionState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
