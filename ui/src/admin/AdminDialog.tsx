// The admin panel: eight tabs over a working copy of the settings, applied
// (saved whole, then pushed to the core) only by "Done". A click outside the
// panel or Escape drops the copy.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { errorText, invoke, open as openDialog } from "../bridge";
import { useEscape, useFocusReturn } from "../keyboard";
import { AdvancedEditor } from "../chat-params/AdvancedEditor";
import { PresetEditor } from "../chat-params/PresetEditor";
import { FACTORY_CHAT_PARAMS, type ChatParams } from "../chat-params/params";
import { Glyph } from "../glyphs";
import { DEFAULT_HOST, activeProfile, effectiveHost, mergeModels, toolIsOn } from "../settings/settings";
import { useSettings } from "../settings/store";
import type { UiSettings } from "../settings/types";
import { McpTab } from "./McpTab";
import { OpenApiTab } from "./OpenApiTab";
import { ProfilesTab, Stepper } from "./ProfilesTab";
import { ADMIN_BUILTIN_TOOLS, BANNER_TABS, TABS, type TabId } from "./tables";
import { addModel, gpuNote, openWorkingCopy, sandboxFolders, step, withFolders, withMcpServers, withOpenapiSpecs, withProfile } from "./working-copy";
import "./admin.css";

type Props = { open: boolean; onClose: () => void; startTab?: TabId };

export function AdminDialog({ open, onClose, startTab = "tools" }: Props) {
  const { settings, applyAdminSettings, refreshModels } = useSettings();
  const [copy, setCopy] = useState<UiSettings>(() => openWorkingCopy(settings));
  const [tab, setTab] = useState<TabId>(startTab);
  // A fresh copy and the first tab at every opening, set while rendering the
  // opening (an effect would land a frame later, over a tab chosen meanwhile);
  // later changes of the settings do not reach an open panel.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setCopy(openWorkingCopy(settings));
      setTab(startTab);
    }
  }

  useEscape(open, onClose);
  const focusReturn = useFocusReturn();
  const done = () => {
    void applyAdminSettings(copy);
    onClose();
  };
  const profile = activeProfile(copy);

  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog admin-dialog"
          aria-describedby={undefined}
          {...focusReturn}
          // Escape is the page's own (a menu inside closes before the panel).
          onEscapeKeyDown={(e) => e.preventDefault()}
        >
          <div className="dialog-head">
            <Dialog.Title className="dialog-title">Admin</Dialog.Title>
            <button type="button" className="button primary" onClick={done}>
              Done
            </button>
          </div>
          <div className="admin-tabs" role="tablist">
            {TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={t.id === tab}
                className={t.id === tab ? "admin-tab-button current" : "admin-tab-button"}
                onClick={() => setTab(t.id)}
              >
                <Glyph of={t.icon} />
                <span className="admin-tab-label" data-label={t.label}>
                  {t.label}
                </span>
              </button>
            ))}
          </div>
          {profile && BANNER_TABS.includes(tab) && (
            <div className="profile-banner">
              <Glyph of="🤖" /> Profile: <b>{profile.name}</b>
            </div>
          )}
          <div className={tab === "profiles" ? "admin-body two-panes" : "admin-body"}>
            {tab === "profiles" && <ProfilesTab copy={copy} onChange={setCopy} />}
            {tab === "tools" && <ToolsTab copy={copy} onChange={setCopy} />}
            {tab === "models" && <ModelsTab copy={copy} onChange={setCopy} />}
            {tab === "openapi" && (
              <OpenApiTab
                list={copy.toolRegistry.openapiSpecs}
                onChange={(edit) => setCopy((c) => withOpenapiSpecs(c, edit(c.toolRegistry.openapiSpecs)))}
              />
            )}
            {tab === "mcp" && (
              <McpTab list={copy.toolRegistry.mcpServers} onChange={(edit) => setCopy((c) => withMcpServers(c, edit(c.toolRegistry.mcpServers)))} />
            )}
            {tab === "sandbox" && <SandboxTab copy={copy} onChange={setCopy} />}
            {tab === "server" && (
              <ServerTab
                copy={copy}
                onChange={setCopy}
                onConnected={(tested, fetched) => {
                  // The Models tab lists them at once; so does the chat when
                  // the address tested is the one in force.
                  setCopy((c) => ({ ...c, models: mergeModels(fetched, c.models) }));
                  if (tested === effectiveHost(settings)) void refreshModels();
                }}
              />
            )}
            {tab === "defaults" && <DefaultsTab copy={copy} onChange={setCopy} />}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

type TabProps = { copy: UiSettings; onChange: (next: UiSettings) => void };

function ToolsTab({ copy, onChange }: TabProps) {
  return (
    <div className="admin-tab">
      <h4 className="admin-section-title">
        <Glyph of="⚡" size={12} /> BUILT-IN
      </h4>
      {ADMIN_BUILTIN_TOOLS.map((t) => (
        <label key={t.name} className="admin-tool-row">
          <input
            type="checkbox"
            checked={toolIsOn(copy.enabledTools, t.name)}
            onChange={(e) => onChange({ ...copy, enabledTools: { ...copy.enabledTools, [t.name]: e.target.checked } })}
          />
          <Glyph of={t.icon} />
          <span>
            <div>{t.label}</div>
            <div className="faint mono small">{t.name}</div>
          </span>
        </label>
      ))}
      <h4 className="admin-section-title">
        <Glyph of="📖" size={12} /> WIKI MEMORY
      </h4>
      <label className="admin-tool-row">
        <input type="checkbox" checked={copy.wikiEnabled === true} onChange={(e) => onChange({ ...copy, wikiEnabled: e.target.checked })} />
        <Glyph of="📖" />
        <span>
          <div>Persistent Wiki Memory</div>
          <div className="faint small">
            Gives the model wiki_read, wiki_write, wiki_search, wiki_patch, wiki_list and wiki_delete tools to store and recall
            knowledge across conversations. Stored as markdown files in ~/.local/share/ombrevia/wiki/
          </div>
        </span>
      </label>
      <h4 className="admin-section-title">
        <Glyph of="⚙" size={12} /> QUERY SETTINGS
      </h4>
      <div className="admin-setting">
        <div>
          <div>Tools sent to model per query</div>
          <div className="faint small">Only the most relevant tools are selected when this limit is exceeded.</div>
          {copy.maxTools !== 30 && (
            <button type="button" className="link-button" onClick={() => onChange({ ...copy, maxTools: 30 })}>
              Reset to default (30)
            </button>
          )}
        </div>
        <Stepper value={copy.maxTools} by={5} onStep={(by) => onChange({ ...copy, maxTools: step(copy.maxTools, by, 5, 100) })} />
      </div>
      <div className="admin-setting">
        <div>
          <div>Web search results</div>
          <div className="faint small">Number of results returned per web_search call.</div>
          {copy.webSearchResults !== 10 && (
            <button type="button" className="link-button" onClick={() => onChange({ ...copy, webSearchResults: 10 })}>
              Reset to default (10)
            </button>
          )}
        </div>
        <Stepper
          value={copy.webSearchResults}
          by={1}
          onStep={(by) => onChange({ ...copy, webSearchResults: step(copy.webSearchResults, by, 1, 20) })}
        />
      </div>
    </div>
  );
}

function ModelsTab({ copy, onChange }: TabProps) {
  const [name, setName] = useState("");
  const [fetching, setFetching] = useState(false);
  const add = () => {
    onChange({ ...copy, models: addModel(copy.models, name) });
    setName("");
  };
  const refresh = async () => {
    setFetching(true);
    try {
      const fetched = await invoke<string[]>("get_models");
      if (Array.isArray(fetched)) onChange({ ...copy, models: mergeModels(fetched, copy.models) });
    } catch {
      // nothing changes
    } finally {
      setFetching(false);
    }
  };
  return (
    <div className="admin-tab">
      {copy.models.length === 0 ? (
        <p className="faint">No models. Add one below or refresh from Ollama.</p>
      ) : (
        copy.models.map((m) => (
          <div key={m} className="admin-entry-row">
            <Glyph of="🖥" />
            <span className="mono admin-entry-main">{m}</span>
            <button type="button" className="icon-button" title="Remove" onClick={() => onChange({ ...copy, models: copy.models.filter((x) => x !== m) })}>
              ✕
            </button>
          </div>
        ))
      )}
      <div className="admin-foot admin-row">
        <input
          className="text-input"
          placeholder="Add model name…"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && add()}
        />
        <button type="button" className="button" disabled={name.trim() === ""} onClick={add}>
          Add
        </button>
        <button type="button" className="button" disabled={fetching} onClick={() => void refresh()}>
          {fetching ? "…" : "↻ Refresh"}
        </button>
      </div>
    </div>
  );
}

function SandboxTab({ copy, onChange }: TabProps) {
  const [picking, setPicking] = useState(false);
  const dirs = sandboxFolders(copy);
  const pick = async () => {
    setPicking(true);
    try {
      const path = await openDialog({ directory: true, multiple: false, title: "Select a folder to allow" });
      if (typeof path === "string" && path !== "" && !dirs.includes(path)) onChange(withFolders(copy, [...dirs, path]));
    } catch {
      // nothing changes
    } finally {
      setPicking(false);
    }
  };
  return (
    <div className="admin-tab">
      <p className="faint">File tools can only access folders listed here. Add a folder to grant access.</p>
      {dirs.length === 0 && <p className="warn-text">No folders selected — file tools are currently unrestricted.</p>}
      {dirs.map((d) => (
        <div key={d} className="admin-entry-row">
          <Glyph of="📁" />
          <span className="mono admin-entry-main break">{d}</span>
          <button type="button" className="icon-button" title="Remove" onClick={() => onChange(withFolders(copy, dirs.filter((x) => x !== d)))}>
            ✕
          </button>
        </div>
      ))}
      <div className="admin-foot">
        <button type="button" className="button" disabled={picking} onClick={() => void pick()}>
          {picking ? "…" : "+ Add Folder"}
        </button>
      </div>
    </div>
  );
}

type TestState = { kind: "idle" } | { kind: "testing" } | { kind: "ok" } | { kind: "failed"; error: string };

function ServerTab({ copy, onChange, onConnected }: TabProps & { onConnected: (host: string, models: string[]) => void }) {
  const [test, setTest] = useState<TestState>({ kind: "idle" });
  const profile = activeProfile(copy);
  const setProfileHost = (host: string) => {
    if (!profile) return;
    const { host: _drop, ...rest } = profile;
    onChange(withProfile(copy, host === "" ? rest : { ...profile, host }));
  };
  const runTest = async () => {
    setTest({ kind: "testing" });
    const host = profile?.host ? profile.host : copy.host;
    try {
      await invoke("set_ollama_host", { host });
      const fetched = await invoke<string[]>("get_models");
      setTest({ kind: "ok" });
      if (Array.isArray(fetched)) onConnected(host, fetched);
    } catch (e) {
      setTest({ kind: "failed", error: errorText(e) });
    }
  };
  const gpu = copy.numGPULayers;
  return (
    <div className="admin-tab">
      <h4 className="admin-section-title">Ollama Server</h4>
      <label className="admin-small-label">
        Default Server URL
        <span className="admin-field-row">
          <input className="text-input mono" placeholder={DEFAULT_HOST} value={copy.host} onChange={(e) => onChange({ ...copy, host: e.target.value })} />
          <button type="button" className="button" onClick={() => onChange({ ...copy, host: DEFAULT_HOST })}>
            Reset
          </button>
        </span>
      </label>
      {profile && (
        <label className="admin-small-label">
          <span>
            Profile Override — <b>{profile.name}</b>
          </span>
          <span className="admin-field-row">
            <input
              className="text-input mono"
              placeholder={`Inherits: ${copy.host}`}
              value={profile.host ?? ""}
              onChange={(e) => setProfileHost(e.target.value)}
            />
            {profile.host && (
              <button type="button" className="button" onClick={() => setProfileHost("")}>
                Clear
              </button>
            )}
          </span>
        </label>
      )}
      <div className="admin-row">
        <button type="button" className="button primary" disabled={test.kind === "testing"} onClick={() => void runTest()}>
          Test Connection
        </button>
        {test.kind === "testing" && <span className="faint">Testing…</span>}
        {test.kind === "ok" && <span className="ok-text">✓ Connected</span>}
        {test.kind === "failed" && <span className="error-text">✕ {test.error}</span>}
      </div>
      <p className="faint small">Default URL for all profiles. Set a profile override to use a different Ollama instance per profile.</p>
      <hr className="admin-divider" />
      <h4 className="admin-section-title">GPU Layers</h4>
      <label className="admin-row">
        <input type="checkbox" checked={gpu !== null} onChange={(e) => onChange({ ...copy, numGPULayers: e.target.checked ? 999 : null })} />
        Override GPU layer offload
      </label>
      {gpu !== null && (
        <div className="admin-row">
          <span>Layers:</span>
          <Stepper value={gpu} by={1} onStep={(by) => onChange({ ...copy, numGPULayers: step(gpu, by, 0, 999) })} />
          <button type="button" className="button" onClick={() => onChange({ ...copy, numGPULayers: null })}>
            Reset
          </button>
          <span className="faint small">{gpuNote(gpu)}</span>
        </div>
      )}
      <p className="faint small">Leave off to let Ollama decide (recommended). Set to 0 for CPU-only, 999 for full GPU offload.</p>
    </div>
  );
}

function DefaultsTab({ copy, onChange }: TabProps) {
  const params: ChatParams = copy.chatParams ?? { ...FACTORY_CHAT_PARAMS };
  const set = (chatParams: ChatParams) => onChange({ ...copy, chatParams });
  return (
    <div className="admin-tab">
      <h4 className="admin-section-title">Global Chat Defaults</h4>
      <p className="faint small">
        New chats use these settings. Profiles can override them, and you can always change them per-chat using the sliders icon in the input bar.
      </p>
      <h4 className="admin-section-title">Presets</h4>
      <PresetEditor value={params} onChange={set} />
      <hr className="admin-divider" />
      <h4 className="admin-section-title">Advanced</h4>
      <AdvancedEditor value={params} onChange={set} />
      {copy.chatParams && (
        <button
          type="button"
          className="link-button"
          onClick={() => {
            const { chatParams: _drop, ...rest } = copy;
            onChange(rest);
          }}
        >
          Reset all to factory defaults
        </button>
      )}
    </div>
  );
}
