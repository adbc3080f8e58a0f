// Binds the device connection to a React screen: one controller for the
// screen's whole life, a redraw on every change of its state (the percents of
// a firmware update paced, see pacedState.ts), and polling that stops while
// the screen is unmounted.

import { useEffect, useState, useSyncExternalStore } from "react";
import type { ConnectionState, DeviceConnection } from "../device/connection.ts";
import { pacedState } from "./pacedState.ts";

export function useConnection(make: () => DeviceConnection): {
  connection: DeviceConnection;
  state: ConnectionState;
} {
  const [connection] = useState(make);
  const [paced] = useState(() => pacedState(connection));
  const state = useSyncExternalStore(paced.subscribe, paced.getSnapshot);
  useEffect(() => {
    connection.attach();
    return () => connection.detach();
  }, [connection]);
  return { connection, state };
}
