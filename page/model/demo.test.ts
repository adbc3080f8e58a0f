import { describe, expect, it, vi } from "vitest";
import { configToMap, exampleConfig, settingKeys } from "./settings.ts";
import { DeviceError, formatSwitchState } from "./switch.ts";
import { FakeDevice } from "./demo.ts";

function watched() {
  const device = new FakeDevice();
  const lines: string[] = [];
  const changes = vi.fn();
  device.log = (text) => lines.push(text);
  device.onChange = changes;
  return { device, lines, changes };
}

describe("FakeDevice actions", () => {
  it("runs the example DI1 action and logs it with the set as its bit mask", async () => {
    const { device, lines, changes } = watched();
    const action = exampleConfig().di[0]!.mon;
    await expect(device.request("DI1 모니터", action)).resolves.toEqual({});
    expect(lines).toEqual(["[DI1 모니터] cycle_b:14  →  OK A=1 B=3 KM=A"]);
    expect(changes).toHaveBeenCalledTimes(1);
  });

  it("refuses a cycle on the locked monitor A as a result, with a log line and a redraw", async () => {
    const { device, lines, changes } = watched();
    const before = device.st;
    await expect(device.request("모니터 A", { verb: "cycle_a", arg: 15 })).resolves.toEqual({ err: "locked_out" });
    expect(device.st).toBe(before);
    expect(lines).toEqual(["[모니터 A] cycle_a:15  →  ERR locked_out"]);
    expect(changes).toHaveBeenCalledTimes(1);
  });

  it("logs a verb without argument alone", async () => {
    const { device, lines } = watched();
    await device.request("KM", { verb: "km_toggle", arg: 0 });
    expect(lines).toEqual(["[KM] km_toggle  →  OK A=1 B=2 KM=B"]);
  });

  it("applies its effects at once, in call order", () => {
    const { device } = watched();
    void device.request("x", { verb: "km_pc", arg: 3 });
    void device.request("y", { verb: "km_cycle", arg: 15 });
    expect(formatSwitchState(device.st)).toBe("A=1 B=2 KM=PC4");
  });

  it("still succeeds when a screen callback throws", async () => {
    const device = new FakeDevice();
    device.onChange = () => {
      throw new Error("redraw failed");
    };
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(device.request("DI2 KM", { verb: "km_pc", arg: 1 })).resolves.toEqual({});
    expect(formatSwitchState(device.st)).toBe("A=1 B=2 KM=PC1");
    expect(consoleError).toHaveBeenCalledWith(expect.objectContaining({ message: "redraw failed" }));
    consoleError.mockRestore();
  });
});

describe("FakeDevice settings", () => {
  it.each([
    ["video.lock_a", "5", "badarg", "ERR badarg 5"],
    ["di5.mon", "none", "badcmd", "ERR badcmd di5.mon"],
    ["di1.km", "sel_a:1", "badarg", "ERR badarg sel_a:1"],
    ["do1", "", "badarg", "ERR badarg"],
    ["__proto__", "1", "badcmd", "ERR badcmd __proto__"],
  ])("refuses set %s=%j with %s, changing and logging nothing", async (key, value, code, message) => {
    const { device, lines, changes } = watched();
    const ram = device.ram;
    const pending = device.set(key, value);
    expect(pending).toBeInstanceOf(Promise);
    const error = await pending.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DeviceError);
    expect(error).toMatchObject({ code, message });
    expect(device.ram).toBe(ram);
    expect(lines).toEqual([]);
    expect(changes).not.toHaveBeenCalled();
  });

  it("reads back canonical text for a value written loosely, while the log keeps it as given", async () => {
    const { device, lines, changes } = watched();
    await device.set("video.lock_b", " 2 ");
    const map = await device.readConfig();
    expect([...map.keys()]).toEqual(settingKeys);
    expect(map.get("video.lock_b")).toBe("2");
    expect(device.ram.lockB).toBe(2);
    expect(lines).toEqual(["> set video.lock_b  2 \nOK video.lock_b= 2 ", "> config"]);
    expect(changes).toHaveBeenCalledTimes(1);
  });

  it("checks no lock rules and moves no monitor when a lock is set", async () => {
    const { device } = watched();
    await device.set("video.lock_b", "1");
    expect([device.ram.lockA, device.ram.lockB]).toEqual([1, 1]);
    expect(formatSwitchState(device.st)).toBe("A=1 B=2 KM=A");
  });

  it("keeps the settings record when a value means what is already set", async () => {
    const { device } = watched();
    const ram = device.ram;
    await device.set("di1.mon", "cycle_b:432");
    expect(device.ram).toBe(ram);
  });

  it.each([
    [false, "1"],
    [true, "3"],
  ])("loses unsaved settings on a power cycle (saved: %s)", async (saved, lockA) => {
    const { device, lines } = watched();
    await device.set("video.lock_a", "3");
    await device.request("A", { verb: "km_b", arg: 0 });
    if (saved) await device.save();
    device.powerCycle();
    expect(configToMap(device.ram).get("video.lock_a")).toBe(lockA);
    expect(formatSwitchState(device.st)).toBe("A=1 B=2 KM=A");
    expect(lines.at(-1)).toBe("전원 재인가");
  });

  it("stores a copy that later changes of the working settings do not reach", async () => {
    const { device, lines } = watched();
    await device.save();
    expect(device.eeprom).toEqual(device.ram);
    expect(device.eeprom).not.toBe(device.ram);
    await device.set("do1", "off");
    expect(device.eeprom.do[0]).toEqual({ cond: "pc_km", arg: 1, inv: false });
    expect(lines[0]).toBe("> save\nOK");
  });

  it("puts the defaults into working memory only", async () => {
    const { device, lines, changes } = watched();
    await device.defaults();
    expect(configToMap(device.ram).get("di1.mon")).toBe("sel_a:1");
    expect(device.eeprom).toEqual(exampleConfig());
    expect(lines).toEqual(["> defaults\nOK"]);
    expect(changes).not.toHaveBeenCalled();
  });

  it("answers version and status without logging", async () => {
    const { device, lines } = watched();
    await expect(device.version()).resolves.toBe("fw=0.1.0-demo proto=1 hw=Morvex");
    await expect(device.status()).resolves.toEqual({ st: device.st });
    device.notify();
    expect(lines).toEqual([]);
  });
});
