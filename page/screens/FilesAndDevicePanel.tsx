// The "설정 파일" and "장치" tabs: settings files, the device's settings, their
// comparison, and the one action that writes settings to the device. The
// write button and the messages are shown in the header's two slots.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import type { BoardConfig } from "../model/settings.ts";
import type { BoardDevice } from "../model/switch.ts";
import type { FakeDevice } from "../model/demo.ts";
import {
  CommandsPreview,
  ComparisonSection,
  DeviceSection,
  FilesSection,
  PanelMessages,
  WriteButton,
} from "./panelSections.tsx";
import { usePanelOperations } from "./usePanelOperations.ts";

export interface FilesAndDevicePanelProps {
  /** The selected tab of the right column: "set", "file" or "dev". */
  tab: string;
  cfg: BoardConfig;
  setCfg: (cfg: BoardConfig) => void;
  device: BoardDevice;
  fake?: Pick<FakeDevice, "powerCycle"> | undefined;
}

interface HeaderSlots {
  write: HTMLElement | null;
  msg: HTMLElement | null;
}

export function FilesAndDevicePanel({ tab, cfg, setCfg, device, fake }: FilesAndDevicePanelProps) {
  const { state, ops } = usePanelOperations({ cfg, setCfg, device });
  const [slots, setSlots] = useState<HeaderSlots>();

  useEffect(() => {
    setSlots({ write: document.getElementById("top-write"), msg: document.getElementById("top-msg") });
  }, []);

  const writeButton = <WriteButton busy={state.busy} conflicts={state.conflicts} onWrite={ops.writeToDevice} />;
  const messages = <PanelMessages conflicts={state.conflicts} message={state.message} />;

  return (
    <>
      <div className="ws">
        <DeviceSection
          hidden={tab !== "dev"}
          state={state}
          ops={ops}
          powerCycle={fake ? () => fake.powerCycle() : undefined}
        />
        <FilesSection hidden={tab !== "file"} state={state} ops={ops} />
        <ComparisonSection hidden={tab !== "file"} state={state} />
      </div>

      <CommandsPreview hidden={tab !== "dev"} cfg={cfg} />

      {slots?.write && createPortal(writeButton, slots.write)}
      {slots?.msg && createPortal(messages, slots.msg)}
    </>
  );
}
