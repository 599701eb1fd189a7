// Profile export and import through the bridge's file dialogs and the core's
// file commands.
import { invoke, open, save } from "../bridge";
import { newInterfaceId } from "../settings/settings";
import type { Profile, UiSettings } from "../settings/types";
import { READ_FAILED, exportFileName, exportText, importProfileText, type ImportResult } from "./profile-file";

const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

export async function exportProfileToFile(p: Profile): Promise<void> {
  const content = exportText(p);
  let path: unknown;
  try {
    path = await save({ title: "Export Profile", defaultPath: exportFileName(p.name), filters: JSON_FILTER });
  } catch {
    return;
  }
  if (typeof path !== "string" || path === "") return;
  try {
    await invoke("write_file_text", { path, content });
  } catch {
    // a failed write is silent
  }
}

// null: the dialog was cancelled.
export async function importProfileFromFile(copy: UiSettings): Promise<ImportResult | null> {
  let path: unknown;
  try {
    path = await open({ title: "Import Profile", multiple: false, filters: JSON_FILTER });
  } catch {
    return null;
  }
  if (typeof path !== "string" || path === "") return null;
  let text: unknown;
  try {
    text = await invoke("read_file_text", { path });
  } catch {
    return { error: READ_FAILED };
  }
  if (typeof text !== "string") return { error: READ_FAILED };
  return importProfileText(copy, text, newInterfaceId());
}
