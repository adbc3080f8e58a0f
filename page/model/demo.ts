// The demo device: imitates the board in memory (working and stored settings,
// the switch state, and log lines like those of a board connection) so that
// every screen works with no board attached. As on every device, `st` is the
// switch state and `ram` the working settings; `eeprom` holds the stored
// settings, which only a save changes and a power cycle brings back.

import {
  configToMap,
  exampleConfig,
  parseConfigMap,
  type Action,
  type BoardConfig,
  type SettingsMap,
} from "./settings.ts";
import {
  DeviceError,
  applyAction,
  formatSwitchState,
  initialSwitchState,
  type BoardDevice,
  type SwitchState,
} from "./switch.ts";

// A throwing screen callback must not turn a finished action into a failed
// one; its error goes to the console instead.
function callSafely(fn: () => void): void {
  try {
    fn();
  } catch (error) {
    console.error(error);
  }
}

export class FakeDevice implements BoardDevice {
  /** Working settings. */
  ram: BoardConfig = exampleConfig();
  /** Stored settings, the imitation of the board's non-volatile memory. */
  eeprom: BoardConfig = exampleConfig();
  st: SwitchState = initialSwitchState();
  onChange: () => void = () => {};
  log: (text: string) => void = () => {};

  async version(): Promise<string> {
    return "fw=0.1.0-demo proto=1 hw=Morvex";
  }

  async readConfig(): Promise<SettingsMap> {
    this.log("> config");
    return configToMap(this.ram);
  }

  async set(key: string, value: string): Promise<void> {
    const check = parseConfigMap(new Map([[key, value]]));
    if (check.unknown.length > 0) throw new DeviceError("badcmd", key);
    if (check.errors.length > 0) throw new DeviceError("badarg", value);
    const before = configToMap(this.ram);
    const after = new Map(before).set(key, value);
    const cfg = parseConfigMap(after).cfg;
    // A value that means what is already set leaves the settings record as it was.
    if (configToMap(cfg).get(key) !== before.get(key)) this.ram = cfg;
    this.log(`> set ${key} ${value}\nOK ${key}=${value}`);
    this.onChange();
  }

  async save(): Promise<void> {
    this.eeprom = structuredClone(this.ram);
    this.log("> save\nOK");
  }

  async defaults(): Promise<void> {
    this.ram = parseConfigMap(new Map()).cfg;
    this.log("> defaults\nOK");
  }

  async status(): Promise<{ st: SwitchState }> {
    return { st: this.st };
  }

  async request(label: string, action: Action): Promise<{ err?: string }> {
    const result = applyAction(this.st, this.ram, action);
    this.st = result.st;
    // The argument prints as a number: a PC set as its bit mask, not as digits.
    const verb = action.arg !== 0 ? `${action.verb}:${action.arg}` : action.verb;
    const outcome = result.err === undefined ? `OK ${formatSwitchState(this.st)}` : `ERR ${result.err}`;
    callSafely(() => this.log(`[${label}] ${verb}  →  ${outcome}`));
    callSafely(() => this.onChange());
    return result.err === undefined ? {} : { err: result.err };
  }

  /** Working settings that were not saved are lost; the switch starts over. */
  powerCycle(): void {
    this.ram = structuredClone(this.eeprom);
    this.st = initialSwitchState();
    this.log("전원 재인가");
    this.onChange();
  }

  notify(): void {
    this.onChange();
  }
}
