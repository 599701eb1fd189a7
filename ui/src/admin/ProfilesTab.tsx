// The Profiles tab: the working copy's profiles listed, shown, edited, created,
// deleted, activated, exported and imported.
import { useEffect, useRef, useState } from "react";
import { FACTORY_CHAT_PARAMS } from "../chat-params/params";
import { PresetEditor } from "../chat-params/PresetEditor";
import { Glyph } from "../glyphs";
import { useEscape } from "../keyboard";
import { DEFAULT_PROFILE_PROMPT } from "../prompts/texts";
import { newInterfaceId, toolIsOn } from "../settings/settings";
import type { ContextVar, Profile, UiSettings } from "../settings/types";
import { isBuiltinSpec } from "./connections";
import { exportProfileToFile, importProfileFromFile } from "./file-actions";
import { ADMIN_BUILTIN_TOOLS, CONTEXT_SUGGESTIONS } from "./tables";
import { step } from "./working-copy";

type Props = { copy: UiSettings; onChange: (next: UiSettings) => void };

export function ProfilesTab({ copy, onChange }: Props) {
  const [selected, setSelected] = useState<string | null>(copy.profiles[0]?.id ?? null);
  const [editing, setEditing] = useState<Profile | null>(null);
  const [importError, setImportError] = useState("");
  const profiles = copy.profiles;
  const shown = profiles.find((p) => p.id === selected);

  const newProfile = () => {
    const p: Profile = {
      id: newInterfaceId(),
      name: "New Profile",
      systemPrompt: DEFAULT_PROFILE_PROMPT,
      model: copy.models[0] ?? "",
      enabledTools: { ...copy.enabledTools },
      enabledMcpServerIds: [],
      enabledOpenapiSpecIds: [],
      maxTools: copy.maxTools,
    };
    setEditing(p);
    setSelected(p.id);
  };

  const save = () => {
    if (!editing) return;
    const known = profiles.some((p) => p.id === editing.id);
    onChange({ ...copy, profiles: known ? profiles.map((p) => (p.id === editing.id ? editing : p)) : [...profiles, editing] });
    setSelected(editing.id);
    setEditing(null);
  };

  const cancel = () => {
    setEditing(null);
    if (!profiles.some((p) => p.id === selected)) setSelected(profiles[0]?.id ?? null);
  };

  const remove = (id: string) => {
    const rest = profiles.filter((p) => p.id !== id);
    onChange({ ...copy, profiles: rest, activeProfileId: copy.activeProfileId === id ? null : copy.activeProfileId });
    setSelected(rest[0]?.id ?? null);
    setEditing(null);
  };

  const doImport = async () => {
    setImportError("");
    const r = await importProfileFromFile(copy);
    if (!r) return;
    if ("error" in r) return setImportError(r.error);
    onChange(r.settings);
    setSelected(r.profile.id);
    setEditing(null);
  };

  const specs = copy.toolRegistry.openapiSpecs;
  const servers = copy.toolRegistry.mcpServers;

  return (
    <div className="profiles-tab">
      <div className="profiles-column">
        {profiles.length === 0 ? (
          <p className="faint small">No profiles yet. Create one to save a custom assistant configuration.</p>
        ) : (
          <ul className="profile-list">
            {profiles.map((p) => (
              <li key={p.id}>
                <button
                  type="button"
                  className={p.id === selected ? "profile-item selected" : "profile-item"}
                  onClick={() => {
                    setSelected(p.id);
                    setEditing(null);
                  }}
                >
                  <span className="profile-item-line">
                    <Glyph of="🤖" />
                    <span className="ellipsis">{p.name}</span>
                    {p.id === copy.activeProfileId && <span className="ok-text">●</span>}
                  </span>
                  {p.model && <span className="faint mono small">{p.model.split(":")[0]}</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
        <button type="button" className="button primary" onClick={newProfile}>
          + New Profile
        </button>
        <button type="button" className="button" onClick={() => void doImport()}>
          Import Profile
        </button>
        {importError && <div className="error-text">{importError}</div>}
      </div>
      <div className="profiles-detail">
        {editing ? (
          <ProfileEditor copy={copy} value={editing} onChange={setEditing} onSave={save} onCancel={cancel} />
        ) : shown ? (
          <div className="admin-tab">
            <div className="profile-name">{shown.name}</div>
            {shown.model && <div className="faint mono small">{shown.model}</div>}
            <div className="admin-row">
              <button type="button" className="button" onClick={() => void exportProfileToFile(shown)}>
                Export
              </button>
              <button type="button" className="button" onClick={() => setEditing({ ...shown })}>
                Edit
              </button>
              {shown.id === copy.activeProfileId ? (
                <button type="button" className="button primary active-profile" onClick={() => onChange({ ...copy, activeProfileId: null })}>
                  ● Active
                </button>
              ) : (
                <button type="button" className="button primary" onClick={() => onChange({ ...copy, activeProfileId: shown.id })}>
                  Set Active
                </button>
              )}
            </div>
            <h4 className="admin-section-title">System Prompt</h4>
            <pre className="prompt-box">{shown.systemPrompt}</pre>
            <h4 className="admin-section-title">Enabled Tools</h4>
            <div className="profile-chips">
              {ADMIN_BUILTIN_TOOLS.filter((t) => toolIsOn(shown.enabledTools, t.name)).map((t) => (
                <span key={t.name} className="profile-chip">
                  <Glyph of={t.icon} size={12} /> {t.label}
                </span>
              ))}
            </div>
            {specs.some((e) => !isBuiltinSpec(e.id)) && (
              <>
                <h4 className="admin-section-title">OpenAPI Services</h4>
                <Chips icon="🌐" items={specs.filter((e) => shown.enabledOpenapiSpecIds.includes(e.id)).map((e) => e.title)} />
              </>
            )}
            {servers.length > 0 && (
              <>
                <h4 className="admin-section-title">MCP Servers</h4>
                <Chips icon="🔌" items={servers.filter((e) => shown.enabledMcpServerIds.includes(e.id)).map((e) => e.name)} />
              </>
            )}
            <div>
              <button type="button" className="button danger" onClick={() => remove(shown.id)}>
                Delete Profile
              </button>
            </div>
          </div>
        ) : (
          <p className="faint">Select a profile or create a new one.</p>
        )}
      </div>
    </div>
  );
}

function Chips({ icon, items }: { icon: string; items: string[] }) {
  if (items.length === 0) return <span className="faint small">None selected</span>;
  return (
    <div className="profile-chips">
      {items.map((t, i) => (
        <span key={i} className="profile-chip">
          <Glyph of={icon} size={12} /> {t}
        </span>
      ))}
    </div>
  );
}

type EditorProps = {
  copy: UiSettings;
  value: Profile;
  onChange: (p: Profile) => void;
  onSave: () => void;
  onCancel: () => void;
};

function ProfileEditor({ copy, value: p, onChange, onSave, onCancel }: EditorProps) {
  const set = (patch: Partial<Profile>) => onChange({ ...p, ...patch });
  const toggleId = (key: "enabledOpenapiSpecIds" | "enabledMcpServerIds", id: string, on: boolean) =>
    set({ [key]: on ? [...p[key], id] : p[key].filter((x) => x !== id) });
  const specs = copy.toolRegistry.openapiSpecs;
  const servers = copy.toolRegistry.mcpServers;
  return (
    <div className="admin-tab profile-editor">
      <label className="admin-small-label">
        Profile Name
        <input className="text-input" placeholder="e.g. Code Assistant" value={p.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <div className="admin-small-label">
        <span className="admin-row">
          System Prompt
          <button type="button" className="link-button" onClick={() => set({ systemPrompt: DEFAULT_PROFILE_PROMPT })}>
            Reset to default
          </button>
        </span>
        <textarea
          className="text-input mono"
          rows={7}
          aria-label="System Prompt"
          value={p.systemPrompt}
          onChange={(e) => set({ systemPrompt: e.target.value })}
        />
      </div>
      <label className="admin-small-label">
        Default Model
        <select className="text-input" value={p.model ?? ""} onChange={(e) => set({ model: e.target.value })}>
          <option value="">— same as global —</option>
          {copy.models.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      </label>
      <h4 className="admin-section-title">Tools</h4>
      <div className="tool-grid">
        {ADMIN_BUILTIN_TOOLS.map((t) => (
          <label key={t.name} className="admin-check">
            <input
              type="checkbox"
              checked={toolIsOn(p.enabledTools, t.name)}
              onChange={(e) => set({ enabledTools: { ...p.enabledTools, [t.name]: e.target.checked } })}
            />
            <span>
              <Glyph of={t.icon} /> {t.label}
            </span>
          </label>
        ))}
      </div>
      {specs.length > 0 && (
        <>
          <h4 className="admin-section-title">OpenAPI Services</h4>
          <p className="faint small">Select which services this profile can access.</p>
          {specs.map((e) => (
            <label key={e.id} className="admin-check">
              <input
                type="checkbox"
                checked={p.enabledOpenapiSpecIds.includes(e.id)}
                onChange={(x) => toggleId("enabledOpenapiSpecIds", e.id, x.target.checked)}
              />
              <span>
                <Glyph of="🌐" /> {e.title}
                {isBuiltinSpec(e.id) && (
                  <>
                    {" "}
                    <span className="faint small">(built-in)</span>
                  </>
                )}
              </span>
            </label>
          ))}
        </>
      )}
      {servers.length > 0 && (
        <>
          <h4 className="admin-section-title">MCP Servers</h4>
          <p className="faint small">Select which MCP servers this profile can use.</p>
          {servers.map((e) => (
            <label key={e.id} className="admin-check">
              <input
                type="checkbox"
                checked={p.enabledMcpServerIds.includes(e.id)}
                onChange={(x) => toggleId("enabledMcpServerIds", e.id, x.target.checked)}
              />
              <span>
                <Glyph of="🔌" /> {e.name}
              </span>
            </label>
          ))}
        </>
      )}
      <h4 className="admin-section-title">Max Tools per Query</h4>
      <Stepper value={p.maxTools} onStep={(by) => set({ maxTools: step(p.maxTools, by, 5, 100) })} by={5} />
      <h4 className="admin-section-title">Chat Defaults</h4>
      <p className="faint small">New chats in this profile start with these settings (can still be changed per chat).</p>
      <PresetEditor value={p.chatParams ?? { ...FACTORY_CHAT_PARAMS }} onChange={(chatParams) => set({ chatParams })} />
      {p.chatParams && (
        <button
          type="button"
          className="link-button"
          onClick={() => {
            const { chatParams: _drop, ...rest } = p;
            onChange(rest);
          }}
        >
          Reset to global defaults
        </button>
      )}
      <h4 className="admin-section-title">Context Variables</h4>
      <p className="faint small">
        Name/value pairs injected into every conversation as facts about you. The AI uses them automatically when relevant — e.g.{" "}
        <i>location</i>, <i>timezone</i>, <i>name</i>, <i>occupation</i>.
      </p>
      <ContextVarsEditor value={p.contextVars ?? []} onChange={(contextVars) => set({ contextVars })} />
      <div className="admin-row end">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={p.name.trim() === ""} onClick={onSave}>
          Save Profile
        </button>
      </div>
    </div>
  );
}

export function Stepper({ value, onStep, by }: { value: number; onStep: (by: number) => void; by: number }) {
  return (
    <span className="stepper">
      <button type="button" className="button small" onClick={() => onStep(-by)}>
        −
      </button>
      <span className="stepper-value">{value}</span>
      <button type="button" className="button small" onClick={() => onStep(by)}>
        +
      </button>
    </span>
  );
}

function ContextVarsEditor({ value, onChange }: { value: ContextVar[]; onChange: (v: ContextVar[]) => void }) {
  const [menu, setMenu] = useState(false);
  const menuRef = useRef<HTMLUListElement>(null);
  useEscape(menu, () => setMenu(false));
  // The menu opens under the last row: brought into view when the pane would hide it.
  useEffect(() => {
    if (menu) menuRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [menu]);
  const used = new Set(value.map((v) => v.name));
  return (
    <div className="context-vars">
      {value.map((v, i) => (
        <div key={i} className="admin-row">
          <input
            className="text-input mono context-name"
            placeholder="name"
            value={v.name}
            onChange={(e) => onChange(value.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))}
          />
          <input
            className="text-input"
            placeholder={CONTEXT_SUGGESTIONS.find((s) => s.name === v.name)?.example ?? "value"}
            value={v.value}
            onChange={(e) => onChange(value.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))}
          />
          <button type="button" className="icon-button" title="Remove" onClick={() => onChange(value.filter((_, j) => j !== i))}>
            ✕
          </button>
        </div>
      ))}
      <div className="admin-row">
        <button type="button" className="link-button" onClick={() => onChange([...value, { name: "", value: "" }])}>
          + Add variable
        </button>
        <span className="popover-anchor">
          <button type="button" className="link-button" onClick={() => setMenu(!menu)}>
            Suggestions ▾
          </button>
          {menu && (
            <ul ref={menuRef} className="var-suggestions">
              {CONTEXT_SUGGESTIONS.map((s) => (
                <li key={s.name}>
                  <button
                    type="button"
                    className={used.has(s.name) ? "var-suggestion used" : "var-suggestion"}
                    disabled={used.has(s.name)}
                    onClick={() => {
                      onChange([...value, { name: s.name, value: "" }]);
                      setMenu(false);
                    }}
                  >
                    <span className="mono">{s.name}</span>
                    {used.has(s.name) && <span className="faint small"> added</span>}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </span>
      </div>
    </div>
  );
}
