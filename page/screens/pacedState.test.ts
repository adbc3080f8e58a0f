import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DeviceConnection } from "../device/connection.ts";
import { FakeDevice } from "../model/demo.ts";
import { PROGRESS_SHOW_INTERVAL_MS } from "../firmware/update.ts";
import { pacedState } from "./pacedState.ts";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

/** A connection, its paced state, and the progress texts in the order the screen was told of them. */
function watched() {
  const connection = new DeviceConnection({
    demo: new FakeDevice(),
    connectDevice: () => Promise.reject(new Error("no board")),
  });
  const paced = pacedState(connection, () => Date.now());
  const shown: string[] = [];
  const unsubscribe = paced.subscribe(() => shown.push(paced.getSnapshot().updateProgress));
  return { connection, paced, shown, unsubscribe };
}

describe("the connection's state as the screen shows it", () => {
  it("shows the first percent of a step at once and holds the next ones for the interval, showing the newest", () => {
    const { connection, paced, shown } = watched();
    connection.setUpdateProgress("쓰는 중 0%");
    for (let percent = 1; percent <= 5; percent++) {
      vi.advanceTimersByTime(40);
      connection.setUpdateProgress(`쓰는 중 ${percent}%`);
    }
    expect(shown).toEqual(["쓰는 중 0%"]);
    expect(paced.getSnapshot().updateProgress).toBe("쓰는 중 0%");
    vi.advanceTimersByTime(PROGRESS_SHOW_INTERVAL_MS - 200);
    expect(shown).toEqual(["쓰는 중 0%", "쓰는 중 5%"]);
    // The connection itself holds every percent at once.
    expect(connection.getState().updateProgress).toBe("쓰는 중 5%");
  });

  it.each([
    ["the next step", "대조 중 0%"],
    ["the end of the update", ""],
    ["a step without a percent", "굽기 완료, 다시 연결"],
  ])("shows %s at once, dropping a held percent", (_, next) => {
    const { connection, shown } = watched();
    connection.setUpdateProgress("쓰는 중 99%");
    connection.setUpdateProgress("쓰는 중 100%");
    connection.setUpdateProgress(next);
    expect(shown).toEqual(["쓰는 중 99%", next]);
    vi.advanceTimersByTime(PROGRESS_SHOW_INTERVAL_MS * 2);
    expect(shown).toEqual(["쓰는 중 99%", next]);
  });

  it("shows every other change at once, with the newest percent in it", () => {
    const { connection, paced, shown } = watched();
    connection.setUpdateProgress("쓰는 중 1%");
    connection.setUpdateProgress("쓰는 중 2%");
    connection.setHeaderError("업데이트 실패: 부트로더 응답 없음 (1000 ms)");
    expect(shown).toEqual(["쓰는 중 1%", "쓰는 중 2%"]);
    expect(paced.getSnapshot()).toBe(connection.getState());
  });

  it("tells nobody once unsubscribed, also of a held percent", () => {
    const { connection, shown, unsubscribe } = watched();
    connection.setUpdateProgress("쓰는 중 1%");
    connection.setUpdateProgress("쓰는 중 2%");
    unsubscribe();
    vi.advanceTimersByTime(PROGRESS_SHOW_INTERVAL_MS);
    connection.setUpdateProgress("");
    expect(shown).toEqual(["쓰는 중 1%"]);
  });
});
