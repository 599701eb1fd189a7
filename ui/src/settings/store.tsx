// The one settings store: the current record for every page, saved whole at
// every change (with its secrets sealed) and pushed to the core where the rules
// say so (folders first; sending waits for them, see push.ts). Pages read it
// with useSettings().
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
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

export type SettingsStore = {
  settings: UiSettings;
  // The stored secrets are open and the start sequence has begun.
  ready: boolean;
  // The chat's model for the next messages; not stored.
  selectedModel: string;
  setSelectedModel: (model: string) => void;
  // Replaces the record, saves it and (unless push is false) pushes it.
  setSettings: (next: UiSettings, push?: boolean) => void;
  refreshModels: () => Promise<void>;
  // Set while the last fetch of the model list failed.
  modelsProblem: ModelsProblem | null;
  // Whether the newest push's folders (and host) are in force in the core.
  push: PushState;
  // Null once they are, else the error text (waits while a push is on its way);
  // with retry, a failed push of the folders is made again first.
  foldersPushed: (retry?: boolean) => Promise<string | null>;
  // Pushes the folders and host again after a failure.
  retryPush: () => void;
  applyAdminSettings: (edited: UiSettings) => Promise<void>;
  // Returns the record in force after the switch; onNewChat starts the new chat.
  switchProfile: (id: string, onNewChat?: (s: UiSettings) => void | Promise<void>) => Promise<UiSettings>;
};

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
  const store = storage ?? localStorage;
  const [settings, setState] = useState<UiSettings>(() => loadSettings(store));
  const [ready, setReady] = useState(false);
  const [selectedModel, setSelectedModelState] = useState("");
  const [modelsProblem, setModelsProblem] = useState<ModelsProblem | null>(null);
  const [push, setPush] = useState<PushState>({ kind: "pending" });
  const current = useRef(settings);
  const model = useRef("");
  const problem = useRef<ModelsProblem | null>(null);
  const pushState = useRef<PushState>(push);
  const fetches = useRef(0);
  const save = useMemo(() => makeSaver(invoke, store), [invoke, store]);
  const pusher = useMemo(
    () =>
      makeCorePusher(invoke, (s) => {
        pushState.current = s;
        setPush(s);
      }),
    [invoke],
  );

  const commit = useCallback(
    (next: UiSettings) => {
      current.current = next;
      setState(next);
      void save(next);
    },
    [save],
  );

  const setSelectedModel = useCallback((m: string) => {
    model.current = m;
    setSelectedModelState(m);
  }, []);

  const refreshModels = useCallback(async () => {
    const mine = ++fetches.current;
    const host = effectiveHost(current.current);
    const report = (p: ModelsProblem | null) => {
      if (mine !== fetches.current) return; // a later fetch tells
      problem.current = p;
      setModelsProblem(p);
    };
    try {
      await invoke("set_ollama_host", { host });
      const fetched = await invoke<string[]>("get_models");
      report(null);
      if (!Array.isArray(fetched)) return;
      commit({ ...current.current, models: mergeModels(fetched, current.current.models) });
      setSelectedModel(pickModel(model.current, fetched));
    } catch (e) {
      // no server there: the known names and the selection stay, the page says why
      report({ host, error: errorText(e) });
    }
  }, [invoke, commit, setSelectedModel]);

  const selectProfileModel = useCallback(
    (s: UiSettings) => {
      const m = activeProfile(s)?.model;
      if (m && s.models.includes(m)) setSelectedModel(m);
    },
    [setSelectedModel],
  );

  const applyAdminSettings = useCallback(
    async (edited: UiSettings) => {
      const hostBefore = effectiveHost(current.current);
      commit(edited);
      const pushed = pusher.push(edited);
      selectProfileModel(edited);
      // A new host, or one that did not answer last time: ask for the models again.
      if (effectiveHost(edited) !== hostBefore || problem.current !== null) void refreshModels();
      await pushed;
    },
    [commit, pusher, selectProfileModel, refreshModels],
  );

  const switchProfile = useCallback(
    async (id: string, onNewChat?: (s: UiSettings) => void | Promise<void>) => {
      const next = { ...current.current, activeProfileId: id === "" ? null : id };
      await applyAdminSettings(next);
      selectProfileModel(next);
      await pusher.push(next);
      await onNewChat?.(next);
      return next;
    },
    [applyAdminSettings, selectProfileModel, pusher],
  );

  const setSettings = useCallback(
    (next: UiSettings, push = true) => {
      commit(next);
      if (push) void pusher.push(next);
    },
    [commit, pusher],
  );

  const foldersPushed = useCallback(
    (retry = false) => {
      if (retry && pushState.current.kind === "failed") void pusher.pushFolders(current.current);
      return pusher.settled();
    },
    [pusher],
  );

  const retryPush = useCallback(() => void pusher.pushFolders(current.current), [pusher]);

  // The start: open the stored secrets, then the model list, the token-refresh
  // listener, the folder seeding and the first push, each on its own. Begun
  // before the first paint rather than after it: the core learns the settings sooner.
  useLayoutEffect(() => {
    let gone = false;
    let unlisten: Unlisten | undefined;
    void (async () => {
      const stored = current.current;
      const opened = await unsealSettings(stored, invoke);
      if (gone) return;
      if (opened !== stored) {
        current.current = opened;
        setState(opened);
      }
      // Secrets an older store held in the clear are sealed at once.
      if (holdsPlainSecrets(stored)) void save(opened);
      setReady(true);
      void refreshModels();
      listen<{ spec_id: string; access_token: string }>("openapi-token-refreshed", ({ payload }) => {
        if (!payload || typeof payload.spec_id !== "string" || typeof payload.access_token !== "string") return;
        const next = applyTokenRefresh(current.current, payload.spec_id, payload.access_token);
        commit(next);
        void pusher.push(next);
        void refreshJobsToken(invoke, payload.spec_id, payload.access_token);
      }).then((u) => (gone ? u() : (unlisten = u)));
      if (current.current.allowedDirs === undefined) {
        let dirs: string[] = [];
        try {
          const got = await invoke<string[]>("get_allowed_dirs");
          if (Array.isArray(got)) dirs = got;
        } catch {
          dirs = [];
        }
        if (gone) return;
        commit({ ...current.current, allowedDirs: dirs });
      }
      await pusher.push(current.current);
    })();
    return () => {
      gone = true;
      unlisten?.();
    };
    // once per mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const value = useMemo<SettingsStore>(
    () => ({
      settings,
      ready,
      selectedModel,
      setSelectedModel,
      setSettings,
      refreshModels,
      modelsProblem,
      push,
      foldersPushed,
      retryPush,
      applyAdminSettings,
      switchProfile,
    }),
    [
      settings,
      ready,
      selectedModel,
      setSelectedModel,
      setSettings,
      refreshModels,
      modelsProblem,
      push,
      foldersPushed,
      retryPush,
      applyAdminSettings,
      switchProfile,
    ],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
