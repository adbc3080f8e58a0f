// Client of the board's line-based text protocol, and the write-with-verify flow
// that puts a settings map onto any device.
//
// The client's short names: `st` and `ram` are the switch state and the
// working settings, as on every device (model/switch.ts); `ll` is the line
// link the client talks through, while `link` is the board's own LINK flags,
// one per PC, which the client keeps up to date and no screen shows.
import {
  configToMap,
  defaultConfig,
  formatAction,
  parseConfigMap,
  parsePc,
  type Action,
  type BoardConfig,
  type SettingsMap,
} from "../model/settings.ts";
import {
  DeviceError,
  initialSwitchState,
  type BoardDevice,
  type SwitchState,
} from "../model/switch.ts";

/** A text line link to the board; `connectDevice` builds it on an opened port. */
export interface LineLink {
  /** Sends the text followed by LF; completes when the port has taken the bytes. */
  write(text: string): Promise<void>;
  /** One received line without its line end; the client installs it. */
  onLine: (line: string) => void;
  /** The link's input ended without the page closing it; the client installs it. */
  onClosed: (reason: string) => void;
  /** Closes the link and its port; a close by the page reports no `onClosed`. */
  close(): Promise<void>;
}

/** The port object a link was opened on: a Web Serial port or the host's adapter. */
export interface ServicePort {
  open(options: { baudRate: number; parity?: "none" | "even" }): Promise<void>;
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
  close(): Promise<void>;
}

/** Outcome of `writeConfigToDevice`. */
export interface WriteResult {
  written: string[];
  failed?: { key: string; error: string };
  verified: boolean;
}

/** The command that has been sent and awaits its final line. */
export interface PendingCommand {
  cmd: string;
  lines: string[];
  done(lines: string[]): void;
  fail(error: unknown): void;
}

export type Flags = [boolean, boolean, boolean, boolean];

export const COMMAND_TIMEOUT_MS = 2000;
export const SAVE_TIMEOUT_MS = 3000;

/** A failure's text: an error's message, or the failure itself when it is a plain text. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    return String((failure as { message: unknown }).message);
  }
  return String(failure);
}

/** Tokens key=value of a reply line; the key must be at least one character long. */
export function replyTokens(line: string): Map<string, string> {
  const tokens = new Map<string, string>();
  for (const piece of line.split(/\s+/)) {
    const eq = piece.indexOf("=");
    if (eq > 0) tokens.set(piece.slice(0, eq), piece.slice(eq + 1));
  }
  return tokens;
}

/** One character per item, items 1 to 4: "1" is true, anything else or nothing is false. */
export function parseFlags(text: string | undefined): Flags {
  const t = text ?? "";
  return [t[0] === "1", t[1] === "1", t[2] === "1", t[3] === "1"];
}

/** The switch state from reply tokens, or the previous state when A or B is unusable. */
export function switchStateFromTokens(tokens: Map<string, string>, previous: SwitchState): SwitchState {
  const a = parsePc(tokens.get("A") ?? "");
  const b = parsePc(tokens.get("B") ?? "");
  if (a === undefined || b === undefined) return previous;
  const km = tokens.get("KM") ?? "A";
  const direct = /^PC([1-4])$/.exec(km);
  if (direct) return { a, b, km: { mode: "direct", pc: Number(direct[1]) } };
  return { a, b, km: { mode: "follow", mon: km === "B" ? "B" : "A" } };
}

// An error line without a code still has to read as a failure with a visible code.
const MISSING_ERROR_CODE = "unknown";

/** The `DeviceError` of a final line that begins with "ERR". */
export function errorFromFinalLine(line: string): DeviceError {
  const pieces = line.split(" ");
  const code = pieces[1] || MISSING_ERROR_CODE;
  return new DeviceError(code, pieces.slice(2).join(" "));
}

const isFinalLine = (line: string) => line.startsWith("OK") || line.startsWith("ERR");

/** The board's client: one command on the wire at a time, in call order. */
export class DeviceClient implements BoardDevice {
  st: SwitchState = initialSwitchState();
  ram: BoardConfig = defaultConfig();
  fiveV: Flags = [false, false, false, false];
  link: Flags = [false, false, false, false];
  doOn: Flags = [false, false, false, false];
  di: Flags = [false, false, false, false];
  fault = "none";
  onChange: () => void = () => {};
  log: (text: string) => void = () => {};
  onLost: (reason: string) => void = () => {};
  port: ServicePort | null = null;
  chain: Promise<void> = Promise.resolve();
  waiting: PendingCommand | null = null;
  readonly ll: LineLink;
  // Set once the board has acknowledged "bootloader": it no longer runs its
  // firmware, and a stray text line would upset the bootloader's start.
  private inBootloader = false;
  // The failure of the command that the link's end cut off. Every command after
  // it fails the same way, instead of reaching a link whose writer the loss
  // handling may already have released.
  private lostFailure: string | null = null;

  constructor(link: LineLink) {
    this.ll = link;
    link.onLine = (line) => this.handleLine(line);
    link.onClosed = (reason) => this.handleClosed(reason);
  }

  /** Queues one command line; gives its reply lines, the final line last. */
  cmd(text: string, timeout: number = COMMAND_TIMEOUT_MS): Promise<string[]> {
    if (/[\r\n]/.test(text)) {
      return Promise.reject(new Error("명령에 줄바꿈 문자가 있음: " + JSON.stringify(text)));
    }
    const run = this.chain.then(() => this.runCommand(text, timeout));
    this.chain = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  async version(): Promise<string> {
    const lines = await this.cmd("version");
    return lastLine(lines).replace(/^OK\s*/, "");
  }

  async enterBootloader(): Promise<void> {
    await this.cmd("bootloader");
  }

  async status(): Promise<{ st: SwitchState }> {
    const tokens = replyTokens(lastLine(await this.cmd("status")));
    this.st = switchStateFromTokens(tokens, this.st);
    this.fiveV = parseFlags(tokens.get("5V"));
    this.link = parseFlags(tokens.get("LINK"));
    this.fault = tokens.get("FAULT") ?? "none";
    this.onChange();
    return { st: this.st };
  }

  async io(): Promise<void> {
    const tokens = replyTokens(lastLine(await this.cmd("io")));
    this.di = parseFlags(tokens.get("DI"));
    this.doOn = parseFlags(tokens.get("DO"));
    this.onChange();
  }

  async readConfig(): Promise<SettingsMap> {
    const map: SettingsMap = new Map();
    for (const line of await this.cmd("config")) {
      const eq = line.indexOf("=");
      if (eq > 0 && !line.startsWith("OK")) map.set(line.slice(0, eq), line.slice(eq + 1));
    }
    this.ram = parseConfigMap(map).cfg;
    this.onChange();
    return map;
  }

  async set(key: string, value: string): Promise<void> {
    const line = "set " + key + " " + value;
    await this.cmd(line);
    this.log("> " + line);
  }

  async save(): Promise<void> {
    await this.cmd("save", SAVE_TIMEOUT_MS);
    this.log("> save");
    await this.readConfig();
  }

  async defaults(): Promise<void> {
    await this.cmd("defaults");
    this.log("> defaults");
    await this.readConfig();
  }

  async request(label: string, action: Action): Promise<{ err?: string }> {
    const wire = formatAction(action);
    const head = "[" + label + "] " + wire + " → ";
    let tokens: Map<string, string>;
    try {
      tokens = replyTokens(lastLine(await this.cmd("act " + wire)));
    } catch (failure) {
      const err =
        failure instanceof DeviceError ? failure.code : failureText(failure) || "알 수 없는 오류";
      this.log(head + "ERR " + err);
      return { err };
    }
    this.st = switchStateFromTokens(tokens, this.st);
    const shown = (key: string) => tokens.get(key) ?? "?";
    this.log(head + "OK A=" + shown("A") + " B=" + shown("B") + " KM=" + shown("KM"));
    this.onChange();
    return {};
  }

  close(): Promise<void> {
    return this.ll.close();
  }

  configMap(): SettingsMap {
    return configToMap(this.ram);
  }

  private runCommand(text: string, timeout: number): Promise<string[]> {
    if (this.lostFailure !== null) return Promise.reject(new Error(this.lostFailure));
    if (this.inBootloader) {
      return Promise.reject(new Error("장치가 부트로더로 전환됨, 보내지 않음: " + text));
    }
    return new Promise<string[]>((resolve, reject) => {
      let settled = false;
      // Ends this command once; a late timer, write outcome or line of an ended
      // command leaves the command after it alone.
      const end = (): boolean => {
        if (settled) return false;
        settled = true;
        clearTimeout(timer);
        if (this.waiting === record) this.waiting = null;
        return true;
      };
      const record: PendingCommand = {
        cmd: text,
        lines: [],
        done: (lines) => {
          if (!end()) return;
          const last = lastLine(lines);
          if (last.startsWith("ERR")) return reject(errorFromFinalLine(last));
          if (text === "bootloader") this.inBootloader = true;
          resolve(lines);
        },
        fail: (error) => {
          if (end()) reject(error);
        },
      };
      const timer = setTimeout(() => record.fail(new Error("응답 없음: " + text)), timeout);
      this.waiting = record;
      try {
        this.ll.write(text).then(undefined, record.fail);
      } catch (error) {
        record.fail(error);
      }
    });
  }

  private handleLine(raw: string): void {
    const line = raw.trim();
    if (line === "") return;
    if (line.startsWith("EVT ")) {
      this.log(line);
      this.onChange();
      return;
    }
    const pending = this.waiting;
    if (pending) {
      if (line === pending.cmd) return;
      pending.lines.push(line);
      if (isFinalLine(line)) {
        this.waiting = null;
        pending.done([...pending.lines]);
      }
      return;
    }
    if (!line.startsWith("Morvex")) this.log(line);
  }

  private handleClosed(reason: string): void {
    this.lostFailure ??= "포트가 사라짐: " + reason;
    const pending = this.waiting;
    this.waiting = null;
    pending?.fail(new Error(this.lostFailure));
    this.onLost(reason);
  }
}

function lastLine(lines: string[]): string {
  return lines[lines.length - 1] ?? "";
}

/**
 * Writes the keys of `map` whose text differs on the device, saves, reads back and
 * compares. Fails only when one of the two settings reads fails.
 */
export async function writeConfigToDevice(device: BoardDevice, map: SettingsMap): Promise<WriteResult> {
  const before = await device.readConfig();
  const written: string[] = [];
  for (const [key, value] of map) {
    if (before.get(key) === value) continue;
    try {
      await device.set(key, value);
    } catch (failure) {
      return { written, failed: { key, error: failureText(failure) }, verified: false };
    }
    written.push(key);
  }
  try {
    await device.save();
  } catch (failure) {
    return { written, failed: { key: "save", error: failureText(failure) }, verified: false };
  }
  const after = await device.readConfig();
  const verified = [...map].every(([key, value]) => after.get(key) === value);
  return { written, verified };
}
