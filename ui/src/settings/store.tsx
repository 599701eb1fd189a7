// The one settings store: the current record for every page, saved whole at
// every change (with its secrets sealed) and pushed to the core where the rules
// say so. Pages read it with useSettings().
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke as bridgeInvoke, listen as bridgeListen, type EventHandler, type Unlisten } from "../bridge";
import {
  SETTINGS_KEY,
  activeProfile,
  applyTokenRefresh,
  effectiveHost,
  loadSettings,
  mergeModels,
  pickModel,
  refreshJobsToken,
  syncCore,
  type Invoke,
} from "./settings";
import { sealSettings, unsealSettings } from "./secrets";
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
  const current = useRef(settings);
  const model = useRef("");
  const save = useMemo(() => makeSaver(invoke, store), [invoke, store]);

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
    try {
      await invoke("set_ollama_host", { host: effectiveHost(current.current) });
      const fetched = await invoke<string[]>("get_models");
      if (!Array.isArray(fetched)) return;
      commit({ ...current.current, models: mergeModels(fetched, current.current.models) });
      setSelectedModel(pickModel(model.current, fetched));
    } catch {
      // no server there: the known names and the selection stay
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
      const push = syncCore(edited, invoke);
      selectProfileModel(edited);
      if (effectiveHost(edited) !== hostBefore) void refreshModels();
      await push;
    },
    [commit, invoke, selectProfileModel, refreshModels],
  );

  const switchProfile = useCallback(
    async (id: string, onNewChat?: (s: UiSettings) => void | Promise<void>) => {
      const next = { ...current.current, activeProfileId: id === "" ? null : id };
      await applyAdminSettings(next);
      selectProfileModel(next);
      await syncCore(next, invoke);
      await onNewChat?.(next);
      return next;
    },
    [applyAdminSettings, selectProfileModel, invoke],
  );

  const setSettings = useCallback(
    (next: UiSettings, push = true) => {
      commit(next);
      if (push) void syncCore(next, invoke);
    },
    [commit, invoke],
  );

  // The start: open the stored secrets, then the model list, the token-refresh
  // listener, the folder seeding and the first push, each on its own. Begun
  // before the first paint rather than after it: the core learns the settings sooner.
  useLayoutEffect(() => {
    let gone = false;
    let unlisten: Unlisten | undefined;
    void (async () => {
      const opened = await unsealSettings(current.current, invoke);
      if (gone) return;
      if (opened !== current.current) {
        current.current = opened;
        setState(opened);
      }
      setReady(true);
      void refreshModels();
      listen<{ spec_id: string; access_token: string }>("openapi-token-refreshed", ({ payload }) => {
        if (!payload || typeof payload.spec_id !== "string" || typeof payload.access_token !== "string") return;
        const next = applyTokenRefresh(current.current, payload.spec_id, payload.access_token);
        commit(next);
        void syncCore(next, invoke);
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
      await syncCore(current.current, invoke);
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
      applyAdminSettings,
      switchProfile,
    }),
    [settings, ready, selectedModel, setSelectedModel, setSettings, refreshModels, applyAdminSettings, switchProfile],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
