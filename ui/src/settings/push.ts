// Pushes the settings in force to the core. The allowed folders and the model
// host go first, then the connectors, whose MCP servers can take a minute to
// start: the folders are in force long before that.
//
// The folder step is a gate: no message leaves the page (and no job is run
// from it) before the newest push's folders and host have reached the core.
// `settled` tells when they have (null) or why they have not (the error text);
// a failed step keeps the gate shut until a later push succeeds.
//
// Pushes can overlap (a token refresh while an admin save is on its way). Each
// of the two steps runs in the order the pushes were made, so the core ends
// with the newest values; the connector commands of a push that a newer push
// has replaced are left out where they have not begun.
import { errorText } from "../bridge";
import { effectiveAllowedDirs, effectiveHost, effectiveMcpServers, effectiveOpenapiSpecs, type Invoke } from "./settings";
import type { UiSettings } from "./types";

export type PushState = { kind: "pending" } | { kind: "done" } | { kind: "failed"; error: string };

type Step = [string, Record<string, unknown>];

export const folderSteps = (s: UiSettings): Step[] => [
  ["set_allowed_dirs", { dirs: effectiveAllowedDirs(s) }],
  ["set_ollama_host", { host: effectiveHost(s) }],
];

export const connectorSteps = (s: UiSettings): Step[] => [
  ["set_mcp_servers", { servers: effectiveMcpServers(s) }],
  ["set_openapi_specs", { specs: effectiveOpenapiSpecs(s) }],
];

export type CorePusher = {
  // The whole push; resolves when its connectors are done (or left out).
  push: (s: UiSettings) => Promise<void>;
  // The folders and host alone (a retry of a failed push).
  pushFolders: (s: UiSettings) => Promise<void>;
  // Null once the newest push's folders are in force, else its error text.
  // Waits while a push is on its way (also before the first one).
  settled: () => Promise<string | null>;
};

// `report` hears every change of the gate's state.
export function makeCorePusher(invoke: Invoke, report: (s: PushState) => void = () => {}): CorePusher {
  let state: PushState = { kind: "pending" }; // nothing pushed yet
  let waiting: ((error: string | null) => void)[] = [];
  let foldersMade = 0;
  let connectorsMade = 0;
  let folderLane: Promise<unknown> = Promise.resolve();
  let connectorLane: Promise<unknown> = Promise.resolve();

  const enter = (next: PushState) => {
    state = next;
    report(next);
    if (next.kind === "pending") return;
    const error = next.kind === "failed" ? next.error : null;
    for (const w of waiting.splice(0)) w(error);
  };

  function pushFolders(s: UiSettings): Promise<void> {
    const mine = ++foldersMade;
    if (state.kind !== "pending") enter({ kind: "pending" });
    const step = folderLane.then(async () => {
      try {
        for (const [name, args] of folderSteps(s)) await invoke(name, args);
        return null;
      } catch (e) {
        return errorText(e);
      }
    });
    folderLane = step;
    return step.then((error) => {
      // An older push's answer says nothing about the newest folders.
      if (mine === foldersMade) enter(error === null ? { kind: "done" } : { kind: "failed", error });
    });
  }

  function push(s: UiSettings): Promise<void> {
    const folders = pushFolders(s);
    const mine = ++connectorsMade;
    const step = Promise.all([connectorLane, folders]).then(async () => {
      for (const [name, args] of connectorSteps(s)) {
        if (mine !== connectorsMade) return; // a newer push carries newer connectors
        try {
          await invoke(name, args);
        } catch {
          // background push: the settings keep their values; the next push retries
        }
      }
    });
    connectorLane = step;
    return step;
  }

  const settled = () =>
    state.kind === "pending"
      ? new Promise<string | null>((r) => waiting.push(r))
      : Promise.resolve(state.kind === "failed" ? state.error : null);

  return { push, pushFolders, settled };
}
