// What the files-and-device panel works out from its state: the content a
// save writes, whether the open file is changed, and the texts of its messages.
import {
  findConflicts,
  normalizeMap,
  parseConfigMap,
  type ParsedConfigMap,
  type SettingsMap,
} from "../model/settings.ts";
import type { WriteResult } from "../device/protocol.ts";

export interface PanelMessage {
  kind: "ok" | "err";
  text: string;
}

/** Keys of the open file that the settings model does not know, in the file's order. */
export function keptKeys(saved: SettingsMap): string[] {
  return parseConfigMap(saved).unknown;
}

/** What a save writes: the editor's fourteen keys, then the file's kept keys with their texts as read. */
export function contentToSave(screenMap: SettingsMap, saved: SettingsMap): SettingsMap {
  const content = new Map(screenMap);
  for (const key of keptKeys(saved)) content.set(key, saved.get(key) ?? "");
  return content;
}

/** Whether the open file's saved content differs from what a save would write, in any key or text. */
export function isChanged(saved: SettingsMap, content: SettingsMap): boolean {
  const normal = normalizeMap(saved);
  if (normal.size !== content.size) return true;
  for (const [key, text] of content) {
    if (normal.get(key) !== text) return true;
  }
  return false;
}

/** The extra members of a file made by the panel: the device text when one was read. */
export function deviceMember(deviceText: string): Record<string, string> {
  return deviceText === "" ? {} : { device: deviceText };
}

/** The message after opening a file: "ok" when nothing is odd, else "err" with its notes. */
export function openMessage(name: string, parsed: ParsedConfigMap): PanelMessage {
  const notes: string[] = [];
  if (parsed.errors.length > 0) {
    notes.push(`값 오류 ${parsed.errors.length}건(기본값으로 대체): ${parsed.errors.join(", ")}`);
  }
  if (parsed.unknown.length > 0) {
    notes.push(`모르는 항목 ${parsed.unknown.length}건(그대로 보존): ${parsed.unknown.join(", ")}`);
  }
  const conflicts = findConflicts(parsed.cfg).length;
  if (conflicts > 0) notes.push(`모순 ${conflicts}건 \u2014 고치기 전에는 장치에 쓸 수 없습니다`);
  return notes.length === 0
    ? { kind: "ok", text: `${name} 열었음` }
    : { kind: "err", text: `${name} 열었음. ${notes.join(" / ")}` };
}

/**
 * The message after writing to the device. A read-back that differs means the
 * board does not hold what was written, so it is reported as an error.
 */
export function writeMessage(result: WriteResult): PanelMessage {
  const count = result.written.length;
  if (result.failed) {
    return {
      kind: "err",
      text: `${count}개 쓴 뒤 ${result.failed.key} 에서 실패: ${result.failed.error}. 장치를 다시 읽어 확인하세요`,
    };
  }
  if (result.verified) return { kind: "ok", text: `장치에 썼음 (${count}개 변경, 다시 읽어 일치 확인)` };
  return { kind: "err", text: `썼지만 다시 읽은 값이 다릅니다 (${count}개 변경)` };
}
