// Binds the device connection to a React screen: one controller for the
// screen's whole life, a redraw on every change of its state, and polling that
// stops while the screen is unmounted.

import { useEffect, useState, useSyncExternalStore } from "react";
import type { ConnectionState, DeviceConnection } from "../device/connection.ts";

export function useConnection(make: () => DeviceConnection): {
  connection: DeviceConnection;
  state: ConnectionState;
} {
  const [connection] = useState(make);
  const state = useSyncExternalStore(connection.subscribe, connection.getState);
  useEffect(() => {
    connection.attach();
    return () => connection.detach();
  }, [connection]);
  return { connection, state };
}
