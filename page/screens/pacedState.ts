// The device connection's state as the screen shows it: every change at once,
// except that the percent of a firmware update's step moves on the screen at
// most once per PROGRESS_SHOW_INTERVAL_MS, showing the newest percent then.
//
// The percent changes several times a second. In the desktop program every
// shown change costs a render of the screen and a frame of the web view, and
// on a machine without a GPU each one costs milliseconds of processor time in
// two processes: a third of an update's processor time went to them. The
// connection itself still sets every percent.
import type { ConnectionState } from "../device/connection.ts";
import { progressShowDelay } from "../firmware/update.ts";

export interface StateSource {
  subscribe(listener: () => void): () => void;
  getState(): ConnectionState;
}

export interface PacedState {
  subscribe(listener: () => void): () => void;
  getSnapshot(): ConnectionState;
}

/** True when the two states differ in nothing but the update progress text. */
function onlyProgressDiffers(a: ConnectionState, b: ConnectionState): boolean {
  for (const key of Object.keys(b) as Array<keyof ConnectionState>) {
    if (key !== "updateProgress" && a[key] !== b[key]) return false;
  }
  return true;
}

export function pacedState(source: StateSource, now: () => number = () => performance.now()): PacedState {
  let shown = source.getState();
  let progressShownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const show = (state: ConnectionState, listener: () => void) => {
    clearTimeout(timer);
    timer = undefined;
    if (state.updateProgress !== shown.updateProgress) progressShownAt = now();
    shown = state;
    listener();
  };

  return {
    subscribe(listener) {
      // What changed before the subscription shows at once.
      shown = source.getState();
      const unsubscribe = source.subscribe(() => {
        const next = source.getState();
        if (next === shown) return;
        const wait = onlyProgressDiffers(shown, next)
          ? progressShowDelay(shown.updateProgress, next.updateProgress, now() - progressShownAt)
          : 0;
        if (wait === 0) show(next, listener);
        else timer ??= setTimeout(() => show(source.getState(), listener), wait);
      });
      return () => {
        clearTimeout(timer);
        timer = undefined;
        unsubscribe();
      };
    },
    getSnapshot: () => shown,
  };
}
