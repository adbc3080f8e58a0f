import { describe, expect, it } from "vitest";
import { BoardSimulator } from "./boardSim.ts";
import { installFakeSerial } from "./fakeSerial.ts";

function harness() {
  const sim = new BoardSimulator();
  const page: { navigator?: object } = {};
  const serial = installFakeSerial(page, sim);
  return { sim, page, serial, port: serial.port };
}

const failureOf = (run: Promise<unknown>) =>
  run.then(
    () => "done",
    (e: Error) => `${e.name}: ${e.message}`,
  );

describe("fake Web Serial", () => {
  it("installs itself as navigator.serial and gives its port from the chooser", async () => {
    const { page, serial, port } = harness();
    expect((page.navigator as { serial: unknown }).serial).toBe(serial);
    expect(await serial.requestPort()).toBe(port);
    serial.cancelChooser = true;
    expect(await failureOf(serial.requestPort())).toBe("NotFoundError: No port selected by the user.");
  });

  it("has streams only while open and opens the board at the chosen parity", async () => {
    const { sim, port } = harness();
    expect(port.readable).toBeNull();
    await port.open({ baudRate: 115200, parity: "even" });
    expect(sim.settings).toEqual({ baud: 115200, even: true });
    expect(port.readable).not.toBeNull();
    expect(await failureOf(port.open({ baudRate: 115200 }))).toBe("InvalidStateError: The port is already open.");
    await port.close();
    expect([port.readable, port.writable, sim.isOpen]).toEqual([null, null, false]);
    await port.open({ baudRate: 115200 });
    expect(sim.settings).toEqual({ baud: 115200, even: false });
  });

  it("refuses to close while a stream is locked", async () => {
    const { port } = harness();
    await port.open({ baudRate: 115200 });
    const reader = port.readable!.getReader();
    expect(await failureOf(port.close())).toMatch(/^TypeError: .*locked stream/);
    reader.releaseLock();
    expect(await failureOf(port.close())).toBe("done");
  });

  it("carries bytes both ways", async () => {
    const { sim, port } = harness();
    await port.open({ baudRate: 115200 });
    const writer = port.writable!.getWriter();
    await writer.write(new TextEncoder().encode("version\n"));
    await sim.idle();
    const reader = port.readable!.getReader();
    let text = "";
    while (!text.endsWith("hw=Morvex\r\n")) text += new TextDecoder().decode((await reader.read()).value);
    expect(sim.received).toEqual(["version"]);
    expect(text).toBe("version\r\nOK fw=0.1.0 proto=1 hw=Morvex\r\n");
  });

  it("fails both streams when the device is lost, and cannot open it again", async () => {
    const { sim, port } = harness();
    await port.open({ baudRate: 115200 });
    const reader = port.readable!.getReader();
    const writer = port.writable!.getWriter();
    const read = failureOf(reader.read());
    sim.hangUp();
    expect(await read).toBe("NetworkError: The device has been lost.");
    expect(await failureOf(writer.write(Uint8Array.of(1)))).toBe("NetworkError: The device has been lost.");
    reader.releaseLock();
    writer.releaseLock();
    await port.close();
    expect(await failureOf(port.open({ baudRate: 115200 }))).toBe("NetworkError: Failed to open serial port.");
  });
});
