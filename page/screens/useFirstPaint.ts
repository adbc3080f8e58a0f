// Whether the browser has painted the screen once since the caller mounted.
// The screen shows its frame first and draws the route map a frame later:
// the map's stage, its texts and their fonts took most of the time to the
// first paint, and the frame before it shows the map's place empty.
import { useEffect, useState } from "react";

export function useFirstPaintDone(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // An animation frame callback runs just before its frame is painted; a
    // task posted from it runs after.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}
