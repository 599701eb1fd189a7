// The one settings store: the current record for every page, saved whole at
// every change (with its secrets sealed) and pushed to the core where the rules
// say so (folders first; sending waits for them, see push.ts). Pages read it
// with useSettings(); what awaits reads the state in force through get().
import { createContext, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { errorText, invoke as bridgeInvoke, listen as bridgeListen, type EventHandler, type Unlisten } from "../bridge";
import {
  SETTINGS_KEY,
  activeProfile,
  applyTokenRefresh,
  effectiveHost,
  loadSettings,
  mergeModels,
  pickModel,
  refreshJobsToken,
  type Invoke,
} from "./settings";
import { makeCorePusher, type PushState } from "./push";
import { holdsPlainSecrets, sealSettings, unsealSettings } from "./secrets";
import { createStore, patch, useStoreState, type Store } from "../page-store";
import type { UiSettings } from "./types";

export type Listen = <T>(name: string, handler: EventHandler<T>) => Promise<Unlisten>;

// Writes the record with its secrets sealed. Sealing asks the core, so saves can
// finish out of order: a save never overwrites a later one.
export function makeSaver(invoke: Invoke, storage: Pick<Storage, "setItem"> = localStorage) {
  let issued = 0;
  let written = 0;
  return async function saveSettings(s: UiSettings): Promise<void> {
    const mine = ++issued;
    const sealed = await sealSettings(s, invoke);
    if (mine < written) return;
    written = mine;
    try {
      storage.setItem(SETTINGS_KEY, JSON.stringify(sealed));
    } catch {
      // a full or unavailable storage: the record stays in memory
    }
  };
}

// Why the model list could not be fetched: the address asked and the error.
export type ModelsProblem = { host: string; error: string };

export type SettingsState = {
  settings: UiSettings;
  // The stored secrets are open and the start sequence has begun.
  ready: boolean;
  // The chat's model for the next messages; not stored.
  selectedModel: string;
  // Set while the last fetch of the model list failed.
  modelsProblem: ModelsProblem | null;
  // Whether the newest push's folders (and host) are in force in the core.
  push: PushState;
};

export type SettingsActions = {
  // The state in force now (for code that has awaited since it rendered).
  get: () => SettingsState;
  setSelectedModel: (model: string) => void;
  // Replaces the record, saves it and (unless push is false) pushes it.
  setSettings: (next: UiSettings, push?: boolean) => void;
  refreshModels: () => Promise<void>;
  // Null once the newest push's folders are in force, else the error text
  // (waits while a push is on its way); with retry, a failed push of the
  // folders is made again first.
  foldersPushed: (retry?: boolean) => Promise<string | null>;
  // Pushes the folders and host again after a failure.
  retryPush: () => void;
  applyAdminSettings: (edited: UiSettings) => Promise<void>;
  // Returns the record in force after the switch; onNewChat starts the new chat.
  switchProfile: (id: string, onNewChat?: (s: UiSettings) => void | Promise<void>) => Promise<UiSettings>;
};

export type SettingsStore = SettingsState & SettingsActions;

// The store and what acts on it, made once per page; start() runs the start
// sequence and returns what ends it.
export function makeSettingsStore(invoke: Invoke, listen: Listen, storage: Pick<Storage, "getItem" | "setItem">) {
  const store: Store<SettingsState, Partial<SettingsState>> = createStore(patch<SettingsState>, {
    settings: loadSettings(storage),
    ready: false,
    selectedModel: "",
    modelsProblem: null,
    push: { kind: "pending" },
  });
  const get = store.get;
  const save = makeSaver(invoke, storage);
  const pusher = makeCorePusher(invoke, (push) => store.dispatch({ push }));
  let fetches = 0; // the newest fetch of the model list is the one that tells

  const commit = (settings: UiSettings) => {
    store.dispatch({ settings });
    void save(settings);
  };

  const setSelectedModel = (selectedModel: string) => store.dispatch({ selectedModel });

  async function refreshModels() {
    const mine = ++fetches;
    const host = effectiveHost(get().settings);
    const report = (modelsProblem: ModelsProblem | null) => {
      if (mine === fetches) store.dispatch({ modelsProblem });
    };
    try {
      await invoke("set_ollama_host", { host });
      const fetched = await invoke<string[]>("get_models");
      report(null);
      if (!Array.isArray(fetched)) return;
      commit({ ...get().settings, models: mergeModels(fetched, get().settings.models) });
      setSelectedModel(pickModel(get().selectedModel, fetched));
    } catch (e) {
      // no server there: the known names and the selection stay, the page says why
      report({ host, error: errorText(e) });
    }
  }

  const selectProfileModel = (s: UiSettings) => {
    const m = activeProfile(s)?.model;
    if (m && s.models.includes(m)) setSelectedModel(m);
  };

  async function applyAdminSettings(edited: UiSettings) {
    const hostBefore = effectiveHost(get().settings);
    commit(edited);
    const pushed = pusher.push(edited);
    selectProfileModel(edited);
    // A new host, or one that did not answer last time: ask for the models again.
    if (effectiveHost(edited) !== hostBefore || get().modelsProblem !== null) void refreshModels();
    await pushed;
  }

  async function switchProfile(id: string, onNewChat?: (s: UiSettings) => void | Promise<void>) {
    const next = { ...get().settings, activeProfileId: id === "" ? null : id };
    await applyAdminSettings(next);
    selectProfileModel(next);
    await pusher.push(next);
    await onNewChat?.(next);
    return next;
  }

  const setSettings = (next: UiSettings, push = true) => {
    commit(next);
    if (push) void pusher.push(next);
  };

  const foldersPushed = (retry = false) => {
    if (retry && get().push.kind === "failed") void pusher.pushFolders(get().settings);
    return pusher.settled();
  };

  const retryPush = () => void pusher.pushFolders(get().settings);

  // The start: open the stored secrets, then the model list, the token-refresh
  // listener, the folder seeding and the first push, each on its own.
  function start(): () => void {
    let gone = false;
    let unlisten: Unlisten | undefined;
    void (async () => {
      const stored = get().settings;
      const opened = await unsealSettings(stored, invoke);
      if (gone) return;
      if (opened !== stored) store.dispatch({ settings: opened });
      // Secrets an older store held in the clear are sealed at once.
      if (holdsPlainSecrets(stored)) void save(opened);
      store.dispatch({ ready: true });
      void refreshModels();
      listen<{ spec_id: string; access_token: string }>("openapi-token-refreshed", ({ payload }) => {
        if (!payload || typeof payload.spec_id !== "string" || typeof payload.access_token !== "string") return;
        const next = applyTokenRefresh(get().settings, payload.spec_id, payload.access_token);
        commit(next);
        void pusher.push(next);
        void refreshJobsToken(invoke, payload.spec_id, payload.access_token);
      }).then((u) => (gone ? u() : (unlisten = u)));
      if (get().settings.allowedDirs === undefined) {
        let dirs: string[] = [];
        try {
          const got = await invoke<string[]>("get_allowed_dirs");
          if (Array.isArray(got)) dirs = got;
        } catch {
          dirs = [];
        }
        if (gone) return;
        commit({ ...get().settings, allowedDirs: dirs });
      }
      await pusher.push(get().settings);
    })();
    return () => {
      gone = true;
      unlisten?.();
    };
  }

  const actions: SettingsActions = {
    get,
    setSelectedModel,
    setSettings,
    refreshModels,
    foldersPushed,
    retryPush,
    applyAdminSettings,
    switchProfile,
  };
  return { store, actions, start };
}

const Context = createContext<SettingsStore | null>(null);

export function useSettings(): SettingsStore {
  const s = useContext(Context);
  if (!s) throw new Error("useSettings outside SettingsProvider");
  return s;
}

type Props = {
  children: ReactNode;
  invoke?: Invoke;
  listen?: Listen;
  storage?: Pick<Storage, "getItem" | "setItem">;
};

export function SettingsProvider({ children, invoke = bridgeInvoke, listen = bridgeListen, storage }: Props) {
  const [{ store, actions, start }] = useState(() => makeSettingsStore(invoke, listen, storage ?? localStorage));
  const state = useStoreState(store);
  // Begun before the first paint rather than after it: the core learns the
  // settings sooner. Once per mount.
  useLayoutEffect(start, [start]);
  const value = useMemo<SettingsStore>(() => ({ ...state, ...actions }), [state, actions]);
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
