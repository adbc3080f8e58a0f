import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DeviceConnection, lossMessage } from "../device/connection.ts";
import type { ServicePort } from "../device/protocol.ts";
import { createSerialAccess } from "../device/serial.ts";
import { FakeDevice } from "../model/demo.ts";
import { BoardSimulator } from "../../tests/sim/boardSim.ts";
import { attachBootloader, type AttachOptions } from "../../tests/sim/bootloaderSim.ts";
import { FakeHost } from "../../tests/sim/fakeHost.ts";
import { FakeSerial, FakeSerialPort } from "../../tests/sim/fakeSerial.ts";
import { confirmText, kilobytes, progressText, updateFirmware, type ChosenFile } from "./update.ts";
import { makeImage } from "../../tests/sim/firmwareImages.ts";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const TAIL = ". 장치는 부트로더에 남아 있을 수 있다 — 다시 시도하거나 전원을 껐다 켠다";
const NEW_VERSION = "fw=0.2.0 proto=1 hw=Morvex";

type Transport = "host" | "serial";

function fileOf(image: Uint8Array, name = "Morvex-MAIN.bin"): ChosenFile {
  return { name, size: image.length, arrayBuffer: async () => image.slice().buffer };
}

async function harness(transport: Transport = "host", boot: AttachOptions = {}) {
  const board = new BoardSimulator();
  const bootloader = attachBootloader(board, { chipId: 0x0410, newVersion: "0.2.0", ...boot });
  const host = transport === "host" ? new FakeHost(board) : null;
  const serial = transport === "serial" ? new FakeSerial(new FakeSerialPort(board)) : null;
  const access = createSerialAccess({ host: host?.bridge ?? null, serial });
  const connection = new DeviceConnection({ demo: new FakeDevice(), connectDevice: () => access.connectDevice() });

  // When the board's end of the line opened (with its parity) and closed.
  const wire: Array<[string, number]> = [];
  const { open, close } = board;
  board.open = (s) => {
    open.call(board, s);
    wire.push([s.even ? "open 8E1" : "open 8N1", Date.now()]);
  };
  board.close = () => {
    if (board.isOpen) wire.push(["close", Date.now()]);
    close.call(board);
  };

  const confirms: string[] = [];
  let accept = true;
  const deps = {
    confirm: (text: string) => (confirms.push(text), accept),
    connectDevice: (port: ServicePort) => access.connectDevice(port),
  };
  const connecting = connection.connect();
  await vi.advanceTimersByTimeAsync(300);
  await connecting;
  expect(connection.connected).not.toBeNull();

  /** How many status polls the board receives in the next second. */
  const pollsInASecond = async () => {
    const statuses = () => board.received.filter((c) => c === "status").length;
    const before = statuses();
    await vi.advanceTimersByTimeAsync(1000);
    return statuses() - before;
  };

  const run = async (image: Uint8Array, ms = 10_000) => {
    const done = updateFirmware(connection, fileOf(image), deps);
    await vi.advanceTimersByTimeAsync(ms);
    await done;
  };
  return {
    board,
    bootloader,
    host,
    connection,
    wire,
    confirms,
    deps,
    run,
    pollsInASecond,
    decline: () => void (accept = false),
    isPortOpen: () => board.isOpen,
  };
}

/** Wraps the connected client's port so that its close can be made to fail. */
function patchPort(
  connection: DeviceConnection,
  patch: { close: (parityEven: boolean) => unknown },
) {
  const client = connection.connected!;
  const real = client.port!;
  let even = false;
  client.port = {
    get readable() {
      return real.readable;
    },
    get writable() {
      return real.writable;
    },
    async open(options) {
      even = options.parity === "even";
      await real.open(options);
    },
    async close() {
      await real.close();
      const failure = patch.close(even);
      if (failure !== undefined) throw failure;
    },
  };
}

describe("updateFirmware, success", () => {
  it.each<Transport>(["host", "serial"])(
    "flashes through the %s port, reopens 8N1 → 8E1 → 8N1 with the waits, and adopts the new firmware",
    async (transport) => {
      const r = await harness(transport);
      const old = r.connection.connected;
      const image = makeImage(1000);
      await r.run(image);

      const s = r.connection.state;
      expect(s.headerError).toBe("");
      expect(s.updateProgress).toBe("");
      expect(s.updateRunning).toBe(false);
      expect(s.firmwareText).toBe("0.2.0");
      expect(r.connection.connected).not.toBeNull();
      expect(r.connection.connected).not.toBe(old);
      expect(await r.pollsInASecond()).toBe(2);
      expect(s.log.slice(0, 3)).toEqual(["업데이트 완료: " + NEW_VERSION, "굽기 완료, 다시 연결", "부트로더로 전환"]);
      expect(Array.from(r.bootloader.current.flash.subarray(0, 1000))).toEqual(Array.from(image));

      const steps = r.wire.map(([what]) => what);
      expect(steps).toEqual(["open 8N1", "close", "open 8E1", "close", "open 8N1"]);
      const at = r.wire.map(([, t]) => t);
      expect(at[2]! - at[1]!).toBeGreaterThanOrEqual(300);
      expect(at[4]! - at[3]!).toBeGreaterThanOrEqual(800);
      if (r.host) {
        const evens = r.host.calls.filter((c) => c.command === "serial_open").map((c) => c.args.even);
        expect(evens).toEqual([false, true, false]);
      }
    },
  );

  it("sends no text after the board has acknowledged bootloader, even with a poll on the wire", async () => {
    const r = await harness("host");
    // Start the update right as a polling tick has asked for its status.
    const client = r.connection.connected!;
    let polled = false;
    const status = client.status.bind(client);
    client.status = () => ((polled = true), status());
    while (!polled) vi.advanceTimersByTime(1);
    const before = r.board.received.length;
    await r.run(makeImage(600));

    // The status goes out first and is answered, but its io never follows "bootloader".
    expect(r.board.received.slice(before, before + 3)).toEqual(["status", "bootloader", "version"]);
    expect(r.board.garbageBytes).toBe(0);
    expect(r.bootloader.current.spoiled).toBe(false);
    expect(r.connection.state.headerError).toBe("");
  });

  it("shows every whole percent once, never twice in a row, and none of them in the log", async () => {
    const r = await harness("serial");
    const shown: string[] = [];
    const set = r.connection.setUpdateProgress.bind(r.connection);
    r.connection.setUpdateProgress = (text) => {
      shown.push(text);
      set(text);
    };
    await r.run(makeImage(131072), 60_000);

    expect(r.connection.state.headerError).toBe("");
    for (let i = 1; i < shown.length; i++) expect(shown[i]).not.toBe(shown[i - 1]);
    const writing = shown.filter((t) => t.startsWith("쓰는 중 "));
    expect(writing).toEqual(Array.from({ length: 101 }, (_, i) => `쓰는 중 ${i}%`));
    expect(shown.slice(0, 3)).toEqual(["부트로더로 전환", "연결 0%", "칩 ID 0x410 · 지우는 중 0%"]);
    expect(shown.slice(-3)).toEqual(["실행 100%", "굽기 완료, 다시 연결", ""]);
    expect(r.connection.state.log.some((l) => l.includes("%"))).toBe(false);
  }, 30_000); // a whole 128 KB image

  it("leaves a header error shown before the update in place", async () => {
    const r = await harness("serial");
    r.connection.setHeaderError("locked_out");
    await r.run(makeImage(8));
    expect(r.connection.state.headerError).toBe("locked_out");
    expect(r.connection.state.firmwareText).toBe("0.2.0");
  });

  it("reports a cable pulled after the update as a loss, as after connecting", async () => {
    const r = await harness("host");
    await r.run(makeImage(8));
    r.board.hangUp();
    await vi.advanceTimersByTimeAsync(100);
    expect(r.connection.connected).toBeNull();
    expect(r.connection.state.headerError).toBe(lossMessage("Input/output error"));
  });
});

describe("updateFirmware, refusals", () => {
  it("refuses a bad image with the check's message and sends nothing", async () => {
    const r = await harness("host");
    const sent = r.board.received.length;
    await r.run(makeImage(7));
    expect(r.connection.state.headerError).toBe("업데이트 파일 거절: 크기 7 바이트: 8 B ~ 128 KB 여야 함");
    expect(r.confirms).toEqual([]);
    expect(r.board.received.slice(sent).filter((c) => c === "bootloader")).toEqual([]);
  });

  it("changes nothing when the user declines", async () => {
    const r = await harness("host");
    const old = r.connection.connected;
    const { log, firmwareText } = r.connection.state;
    r.decline();
    await r.run(makeImage(2048));
    expect(r.confirms).toEqual([
      "Morvex-MAIN.bin (2.0 KB) 로 메인 MCU 펌웨어를 바꿉니다.\n지금 펌웨어 0.1.0. 굽는 동안(약 30초) 전원과 케이블을 빼지 마세요.",
    ]);
    expect(r.connection.connected).toBe(old);
    expect(r.connection.state.log.filter((l) => !log.includes(l))).toEqual([]);
    expect(r.connection.state.firmwareText).toBe(firmwareText);
    expect(r.board.received).not.toContain("bootloader");
    expect(await r.pollsInASecond()).toBe(2);
  });

  it("does nothing without a connected device", async () => {
    const connection = new DeviceConnection({ demo: new FakeDevice(), connectDevice: () => Promise.reject("x") });
    const confirm = vi.fn(() => true);
    await updateFirmware(connection, fileOf(makeImage(8)), { confirm, connectDevice: () => Promise.reject("x") });
    expect(confirm).not.toHaveBeenCalled();
    expect(connection.state.headerError).toBe("");
  });

  it("does nothing when the board is lost while the file is read", async () => {
    const r = await harness("host");
    const image = makeImage(8);
    const file: ChosenFile = {
      name: "a.bin",
      size: 8,
      arrayBuffer: async () => {
        r.board.hangUp();
        await vi.advanceTimersByTimeAsync(50);
        return image.slice().buffer;
      },
    };
    await updateFirmware(r.connection, file, r.deps);
    expect(r.confirms).toEqual([]);
    expect(r.connection.connected).toBeNull();
    expect(r.connection.state.headerError).toBe(lossMessage("Input/output error"));
    expect(r.board.received).not.toContain("bootloader");
  });

  it("runs one update at a time, and disconnect waits it out", async () => {
    const r = await harness("host");
    const first = updateFirmware(r.connection, fileOf(makeImage(600)), r.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.connection.state.updateRunning).toBe(true);
    await updateFirmware(r.connection, fileOf(makeImage(600)), r.deps);
    await r.connection.disconnect();
    await vi.advanceTimersByTimeAsync(10_000);
    await first;
    expect(r.confirms).toHaveLength(1);
    expect(r.connection.state.headerError).toBe("");
    expect(r.connection.connected).not.toBeNull();
    expect(r.bootloader.stays).toBe(1);
  });
});

describe("updateFirmware, failures", () => {
  it.each([
    ["the board refuses bootloader", "ERR busy", "ERR busy", 0],
    ["the board does not answer bootloader", "silent", "응답 없음: bootloader", 2000],
  ])("keeps the old client and its polling when %s", async (_name, fault, text, wait) => {
    const r = await harness("host");
    const old = r.connection.connected;
    if (fault === "silent") r.board.faults.silent = (c) => c === "bootloader";
    else r.board.faults.errorReply = (c) => (c === "bootloader" ? fault : undefined);
    await r.run(makeImage(600), wait + 100);
    const s = r.connection.state;
    expect(s.headerError).toBe("업데이트 실패: " + text + TAIL);
    expect(r.connection.connected).toBe(old);
    expect(await r.pollsInASecond()).toBe(2);
    expect(s.firmwareText).toBe("");
    expect(s.updateProgress).toBe("");
    expect(s.updateRunning).toBe(false);
  });

  const failures: Array<[string, AttachOptions, string, number]> = [
    ["a NACK to the sync", { faults: { step: { step: "sync", answer: "nack" } } }, "동기(0x7F): 부트로더가 거절(NACK)", 2000],
    ["a stray byte before the sync ACK", { faults: { strayBeforeSync: 0 } }, "동기(0x7F): 부트로더가 알 수 없는 응답 0x0", 2000],
    ["no answer to the erase", { faults: { step: { step: "eraseEnd", answer: "silent" } } }, "부트로더 응답 없음 (30000 ms)", 32_000],
    ["a NACK to a write's data", { faults: { step: { step: "writeData", nth: 2, answer: "nack" } } }, "WRITE 0x8000200: 부트로더가 거절(NACK)", 2000],
    ["a wrong byte to a read", { faults: { step: { step: "readAddress", answer: "wrong", byte: 0x42 } } }, "READ 주소 0x8000000: 부트로더가 알 수 없는 응답 0x42", 2000],
    ["no answer to Go", { faults: { step: { step: "goAddress", answer: "silent" } } }, "부트로더 응답 없음 (1000 ms)", 3000],
    ["a hang-up mid-write", { faults: { hangUpInWrite: 1 } }, "Input/output error", 2000],
  ];
  it.each(failures)("fails on %s, closes the bootloader link and stays on the demo device", async (_n, boot, text, ms) => {
    const r = await harness("host", boot);
    await r.run(makeImage(1000), ms);
    const s = r.connection.state;
    expect(s.headerError).toBe("업데이트 실패: " + text + TAIL);
    expect(r.connection.connected).toBeNull();
    expect(s.active).toBe(s.demo);
    expect(s.updateProgress).toBe("");
    expect(s.firmwareText).toBe("");
    expect(r.host!.isOpen).toBe(false);
    expect(r.wire.filter(([w]) => w === "open 8N1")).toHaveLength(1);
  });

  it("never sends Go after a read-back mismatch", async () => {
    const image = makeImage(1000);
    const r = await harness("serial", { faults: { corruptReadAt: 256 } });
    await r.run(image);
    const bad = image[256]!;
    expect(r.connection.state.headerError).toBe(
      `업데이트 실패: 대조 실패: 0x8000100 에 0x${bad.toString(16)} 대신 0x${(bad ^ 0xff).toString(16)}` + TAIL,
    );
    expect(r.bootloader.current.commands).not.toContain(0x21);
    expect(r.isPortOpen()).toBe(false);
  });

  it("reports the flash failure, not the failed close after it", async () => {
    const r = await harness("serial", { faults: { step: { step: "sync", answer: "nack" } } });
    patchPort(r.connection, { close: (even) => (even ? new Error("close failed") : undefined) });
    await r.run(makeImage(8));
    expect(r.connection.state.headerError).toBe("업데이트 실패: 동기(0x7F): 부트로더가 거절(NACK)" + TAIL);
  });

  it("reports a failed close of the bootloader link after a good flash", async () => {
    const r = await harness("serial");
    patchPort(r.connection, { close: (even) => (even ? new Error("close failed") : undefined) });
    await r.run(makeImage(8));
    expect(r.connection.state.headerError).toBe("업데이트 실패: close failed" + TAIL);
  });

  it.each([
    ["the bootloader link", "bootloader"],
    ["the text link afterwards", "text"],
  ] as const)("passes the host's refusal to reopen %s on as it is", async (_name, refuseReopen) => {
    const r = await harness("host", { refuseReopen });
    await r.run(makeImage(8));
    expect(r.connection.state.headerError).toBe("업데이트 실패: /dev/ttyUSB0 열기 실패: No such file or directory" + TAIL);
    expect(r.connection.connected).toBeNull();
  });

  it("closes the new link when the new firmware does not answer version, and connecting works afterwards", async () => {
    const r = await harness("host", { noVersionAfterGo: true });
    await r.run(makeImage(8), 5000);
    expect(r.connection.state.headerError).toBe("업데이트 실패: 응답 없음: version" + TAIL);
    expect(r.connection.connected).toBeNull();
    expect(r.host!.isOpen).toBe(false);

    r.board.faults.silent = false;
    const again = r.connection.connect();
    await vi.advanceTimersByTimeAsync(300);
    await again;
    expect(r.connection.connected).not.toBeNull();
    expect(r.connection.state.firmwareText).toBe("0.2.0");
  });
});

describe("texts", () => {
  it.each([
    [1024, "1.0"],
    [51, "0.0"],
    [52, "0.1"],
    [256, "0.3"], // exactly 0.25 KB: halves go up
    [131072, "128.0"],
  ])("%i bytes are %s KB", (bytes, kb) => {
    expect(kilobytes(bytes)).toBe(kb);
  });

  it.each([
    ["쓰는 중", 256 / 1000, "쓰는 중 26%"],
    ["쓰는 중", 0.125, "쓰는 중 13%"],
    ["대조 중", 0.004, "대조 중 0%"],
    ["실행", 1, "실행 100%"],
  ])("shows %s at %f as %s", (step, fraction, text) => {
    expect(progressText(step, fraction)).toBe(text);
  });

  it("asks with an empty firmware text as it is", () => {
    expect(confirmText("a.bin", 8, "")).toBe(
      "a.bin (0.0 KB) 로 메인 MCU 펌웨어를 바꿉니다.\n지금 펌웨어 . 굽는 동안(약 30초) 전원과 케이블을 빼지 마세요.",
    );
  });
});
