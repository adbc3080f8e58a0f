import { describe, expect, it } from "vitest";
import { BoardSimulator, type BootloaderPeer } from "./boardSim.ts";

const encode = (text: string) => new TextEncoder().encode(text);

/** A simulator opened at the text settings, with everything it sends collected. */
function openBoard() {
  const sim = new BoardSimulator();
  const chunks: Uint8Array[] = [];
  sim.onData((bytes) => chunks.push(bytes));
  sim.open({ baud: 115200, even: false });
  const settle = async () => {
    await sim.idle();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  const text = () => new TextDecoder().decode(Buffer.concat(chunks));
  const send = async (line: string) => {
    chunks.length = 0;
    sim.write(encode(line + "\n"));
    await settle();
    return text();
  };
  return { sim, chunks, send, settle, text };
}

describe("BoardSimulator text protocol", () => {
  it.each([
    ["version", "version\r\nOK fw=0.1.0 proto=1 hw=Morvex\r\n"],
    ["status", "status\r\nOK A=1 B=2 KM=A 5V=1100 LINK=1100 FAULT=none\r\n"],
    // Example preset: DO rules pc_km:1..4, focus on PC1.
    ["io", "io\r\nOK DI=0000 DO=1000\r\n"],
    ["act sel_a:3", "act sel_a:3\r\nERR locked_out\r\n"],
    ["act sel_b:3", "act sel_b:3\r\nOK A=1 B=3 KM=A\r\n"],
    ["act bogus", "act bogus\r\nERR badarg bogus\r\n"],
    ["set video.lock_a 5", "set video.lock_a 5\r\nERR badarg 5\r\n"],
    ["set di5.mon none", "set di5.mon none\r\nERR badcmd di5.mon\r\n"],
    ["set video.lock_b 2", "set video.lock_b 2\r\nOK\r\n"],
    ["save", "save\r\nOK\r\n"],
    ["frobnicate now", "frobnicate now\r\nERR badcmd frobnicate\r\n"],
  ])("answers %s with its echo and reply", async (command, expected) => {
    const { send } = openBoard();
    expect(await send(command)).toBe(expected);
  });

  it("lists the fourteen settings before OK and applies a set to them", async () => {
    const { sim, send } = openBoard();
    await send("set video.lock_b 3");
    const lines = (await send("config")).split("\r\n");
    expect(lines[0]).toBe("config");
    expect(lines.slice(1, 15).map((l) => l.split("=")[0])).toHaveLength(14);
    expect(lines).toContain("video.lock_b=3");
    expect(lines.slice(15)).toEqual(["OK", ""]);
    expect(sim.device.ram.lockB).toBe(3);
    expect(sim.device.eeprom.lockB).toBe(0);
  });

  it("answers commands one after the other, in the order received", async () => {
    const { sim, settle, text } = openBoard();
    sim.write(encode("version\nsta"));
    sim.write(encode("tus\r\n"));
    await settle();
    expect(
      text()
        .split("\r\n")
        .map((l) => l.split(" ")[0]),
    ).toEqual(["version", "OK", "status", "OK", ""]);
    expect(sim.received).toEqual(["version", "status"]);
  });

  it("understands nothing at even parity or another baud rate", async () => {
    for (const settings of [
      { baud: 115200, even: true },
      { baud: 9600, even: false },
    ]) {
      const sim = new BoardSimulator();
      const chunks: Uint8Array[] = [];
      sim.onData((b) => chunks.push(b));
      sim.open(settings);
      sim.write(encode("version\n"));
      await sim.idle();
      await new Promise((r) => setTimeout(r, 0));
      expect(chunks).toEqual([]);
      expect(sim.received).toEqual([]);
      expect(sim.garbageBytes).toBe(8);
    }
  });

  it("sends the banner when it restarts, and loses unsaved settings", async () => {
    const { sim, send, settle, text, chunks } = openBoard();
    await send("set video.lock_b 2");
    chunks.length = 0;
    sim.reboot();
    await settle();
    expect(text()).toBe("Morvex KVM fw=0.1.0 proto=1\r\n");
    expect(sim.device.ram.lockB).toBe(0);
  });

  it("reports a front-panel button with an EVT line after running its row", async () => {
    const { sim, settle, text, chunks } = openBoard();
    chunks.length = 0;
    await sim.pressDi(1); // example preset: cycle_b over 2, 3, 4
    await settle();
    expect(text()).toBe("EVT DI1 A=1 B=3 KM=A\r\n");
  });
});

describe("BoardSimulator faults", () => {
  it("stays silent for the commands picked, but records them", async () => {
    const { sim, send } = openBoard();
    sim.faults.silent = (command) => command === "status";
    expect(await send("status")).toBe("");
    expect(await send("version")).toMatch(/^version\r\nOK fw=/);
    expect(sim.received).toEqual(["status", "version"]);
  });

  it("answers with the given error line instead of running the command", async () => {
    const { sim, send } = openBoard();
    sim.faults.errorReply = (command) => (command.startsWith("set ") ? "ERR busy try later" : undefined);
    expect(await send("set video.lock_b 2")).toBe("set video.lock_b 2\r\nERR busy try later\r\n");
    expect(sim.device.ram.lockB).toBe(0);
    expect(await send("save")).toBe("save\r\nOK\r\n");
  });

  it("loses the output lines picked", async () => {
    const { sim, send } = openBoard();
    sim.faults.dropLine = (line) => line.startsWith("OK");
    expect(await send("save")).toBe("save\r\n");
  });

  it("splits lines across chunks, multi-byte characters included", async () => {
    const { sim, settle, chunks, text } = openBoard();
    sim.faults.chunkSize = 1;
    sim.sendLine("EVT 버튼");
    await settle();
    expect(chunks.every((c) => c.length === 1)).toBe(true);
    expect(chunks).toHaveLength(encode("EVT 버튼\r\n").length);
    expect(text()).toBe("EVT 버튼\r\n");
  });

  it("can leave out the echo and end lines with LF alone", async () => {
    const { sim, send } = openBoard();
    sim.faults.noEcho = true;
    sim.lineEnd = "\n";
    expect(await send("save")).toBe("OK\n");
  });

  it("hangs up: listeners hear it, output in flight is lost, the port cannot reopen", async () => {
    const { sim, settle, chunks } = openBoard();
    let hangUps = 0;
    sim.onHangUp(() => hangUps++);
    sim.sendLine("OK"); // sent, not yet delivered
    sim.hangUp();
    await settle();
    expect(chunks).toEqual([]);
    expect(hangUps).toBe(1);
    expect(sim.isOpen).toBe(false);
    expect(() => sim.open({ baud: 115200, even: false })).toThrow();
  });

  it("drops output still in flight when the port closes, even if it reopens at once", async () => {
    const { sim, settle, chunks } = openBoard();
    sim.sendLine("OK");
    sim.close();
    sim.open({ baud: 115200, even: false });
    await settle();
    expect(chunks).toEqual([]);
  });
});

describe("BoardSimulator bootloader hook", () => {
  it("hands bytes to the peer after acknowledging bootloader, then runs the new firmware", async () => {
    const { sim, send, settle, text, chunks } = openBoard();
    const seen: Array<{ bytes: number[]; even: boolean }> = [];
    const peer: BootloaderPeer = {
      receive(bytes, even) {
        seen.push({ bytes: [...bytes], even });
        sim.emit(Uint8Array.of(0x79));
      },
    };
    sim.bootloader = peer;
    expect(await send("bootloader")).toBe("bootloader\r\nOK\r\n");
    expect(sim.mode).toBe("bootloader");

    sim.close();
    sim.open({ baud: 115200, even: true });
    chunks.length = 0;
    sim.write(Uint8Array.of(0x7f));
    await settle();
    expect(seen).toEqual([{ bytes: [0x7f], even: true }]);
    expect([...chunks[0]!]).toEqual([0x79]);

    sim.leaveBootloader("0.2.0");
    sim.close();
    sim.open({ baud: 115200, even: false });
    expect(await send("version")).toBe("version\r\nOK fw=0.2.0 proto=1 hw=Morvex\r\n");
    expect(text()).not.toContain("Morvex KVM"); // the banner went out while the port was at even parity
  });

  it("stays in its firmware when bootloader is answered with an error", async () => {
    const { sim, send } = openBoard();
    sim.faults.errorReply = "ERR busy";
    await send("bootloader");
    expect(sim.mode).toBe("text");
  });
});
