// The OpenAPI tab: the registered services, with add, edit and remove acting
// on the core at once; the list handed back is applied by the panel.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { errorText, invoke } from "../bridge";
import type { OpenApiSpecEntry } from "../settings/types";
import { AuthEditor } from "./AuthEditor";
import { leftOutNote, leftOutTools, serviceLabel } from "./collisions";
import { NO_AUTH, applyAutofill, isBuiltinSpec, methodColor, type SpecForm } from "./connections";

type Summary = {
  id: string;
  title: string;
  base_url: string;
  tool_count: number;
  tools: { name: string; description?: string; method: string; path: string }[];
};

type Props = { list: OpenApiSpecEntry[]; onChange: (list: OpenApiSpecEntry[]) => void };

const EMPTY_FORM: SpecForm = { title: "", baseUrl: "", doc: "", auth: NO_AUTH };

export function OpenApiTab({ list, onChange }: Props) {
  const [summaries, setSummaries] = useState<Summary[]>([]);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<SpecForm>(EMPTY_FORM);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(new Set());

  const [listed, setListed] = useState(false);
  // Services the core does not hold (an active profile leaves them out of the
  // push, the first push has not ended yet, or one was switched on here), read
  // from their documents without registering: null when a document gives none.
  const [read, setRead] = useState<Record<string, Summary | null>>({});
  const asked = useRef(new Set<string>());

  useEffect(() => {
    invoke<Summary[]>("list_openapi_specs")
      .then(
        (s) => setSummaries(Array.isArray(s) ? s : []),
        () => setSummaries([]),
      )
      .finally(() => setListed(true));
  }, []);

  useEffect(() => {
    if (!listed) return;
    const missing = list.filter((e) => e.enabled !== false && !summaries.some((s) => s.id === e.id) && !asked.current.has(e.id));
    if (missing.length === 0) return;
    for (const e of missing) asked.current.add(e.id);
    invoke<Summary[]>("get_spec_tools", { specs: missing }).then(
      (got) =>
        setRead((r) => {
          const next = { ...r };
          for (const e of missing) next[e.id] = (Array.isArray(got) ? got : []).find((s) => s.id === e.id) ?? null;
          return next;
        }),
      () => {
        // left "loading…"
      },
    );
  }, [listed, list, summaries]);

  const reset = () => {
    setForm(EMPTY_FORM);
    setError("");
    setEditing(null);
    setAdding(false);
  };

  const register = async (removeId: string | null) => {
    setBusy(true);
    setError("");
    try {
      if (removeId !== null) await invoke("remove_openapi_spec", { id: removeId });
      const title = form.title.trim();
      const base_url = form.baseUrl.trim();
      const spec_json = form.doc.trim();
      const s = await invoke<Summary>("register_openapi_spec", { args: { title, base_url, spec_json, auth: form.auth } });
      setSummaries((all) => [...all.filter((x) => x.id !== removeId), s]);
      onChange([...list.filter((e) => e.id !== removeId), { id: s.id, title, base_url, spec_json, auth: form.auth }]);
      reset();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    try {
      await invoke("remove_openapi_spec", { id });
    } catch {
      return;
    }
    setSummaries((all) => all.filter((x) => x.id !== id));
    onChange(list.filter((e) => e.id !== id));
    if (editing === id) reset();
  };

  const summaryOf = (e: OpenApiSpecEntry) =>
    summaries.find((x) => x.id === e.id) ?? (e.enabled !== false ? (read[e.id] ?? undefined) : undefined);
  // Services switched off are not pushed: their tools meet nothing.
  const leftOut = leftOutTools(
    list
      .filter((e) => e.enabled !== false)
      .map((e) => ({ id: e.id, label: serviceLabel(e.title), tools: (summaryOf(e)?.tools ?? []).map((t) => t.name) })),
  );

  const formReady = !busy && form.title.trim() !== "" && form.baseUrl.trim() !== "" && form.doc.trim() !== "";
  const formView = (edit: boolean) => (
    <div className="admin-form">
      <label className="admin-small-label">
        OpenAPI JSON Spec
        <textarea
          className="text-input mono"
          rows={6}
          aria-label="OpenAPI JSON Spec"
          placeholder="Paste your OpenAPI JSON spec here — title and base URL will be extracted automatically"
          value={form.doc}
          onChange={(e) => setForm(applyAutofill(form, e.target.value))}
        />
      </label>
      <label className="admin-small-label">
        Title
        <input className="text-input" placeholder="e.g. My API" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
      </label>
      <label className="admin-small-label">
        Base URL
        <input
          className="text-input mono"
          placeholder="https://api.example.com/v1"
          value={form.baseUrl}
          onChange={(e) => setForm({ ...form, baseUrl: e.target.value })}
        />
      </label>
      <AuthEditor value={form.auth} onChange={(auth) => setForm((f) => ({ ...f, auth }))} />
      {error && <div className="error-text">{error}</div>}
      <div className="admin-row end">
        <button type="button" className="button" onClick={reset}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={!formReady} onClick={() => void register(edit ? editing : null)}>
          {edit ? (busy ? "Saving…" : "Save Changes") : busy ? "Parsing…" : "Add Spec"}
        </button>
      </div>
    </div>
  );

  return (
    <div className="admin-tab">
      {summaries.length === 0 && !adding && list.length === 0 && (
        <p className="faint">No OpenAPI specs registered. Add one to call external APIs.</p>
      )}
      {list.map((e) => {
        const builtin = isBuiltinSpec(e.id);
        const on = e.enabled !== false;
        const s = summaryOf(e);
        const note = leftOutNote(leftOut.get(e.id));
        const open = expanded.has(e.id);
        const toggle = () =>
          setExpanded((x) => {
            const n = new Set(x);
            if (n.has(e.id)) n.delete(e.id);
            else n.add(e.id);
            return n;
          });
        return (
          <section key={e.id} className="admin-entry" data-entry={e.id}>
            <div className="admin-entry-row">
              {/* a service switched off is dimmed, all but its switch */}
              {on || builtin ? (
                <button type="button" className={on ? "arrow-button" : "arrow-button off"} onClick={toggle} aria-label="Expand">
                  {open ? "▼" : "▶"}
                </button>
              ) : (
                <span className="arrow-button" />
              )}
              <div className={on ? "admin-entry-main" : "admin-entry-main off"}>
                <div>
                  {e.title} {builtin && <span className="tag">built-in</span>}
                </div>
                <div className="faint mono small">
                  {e.base_url}
                  <span className="nowrap">{s ? ` · ${s.tool_count} tools` : !on ? " · disabled" : read[e.id] === null ? " · 0 tools" : " · loading…"}</span>
                </div>
                {note && <div className="left-out-note small">{note}</div>}
              </div>
              {builtin ? (
                <label className="admin-row">
                  <input
                    type="checkbox"
                    checked={on}
                    onChange={(x) => onChange(list.map((y) => (y.id === e.id ? { ...y, enabled: x.target.checked } : y)))}
                  />
                  {on ? "On" : "Off"}
                </label>
              ) : (
                <>
                  <button
                    type="button"
                    className="button"
                    onClick={() => {
                      if (editing === e.id) return reset();
                      setForm({ title: e.title, baseUrl: e.base_url, doc: e.spec_json, auth: e.auth ?? NO_AUTH });
                      setError("");
                      setAdding(false);
                      setEditing(e.id);
                    }}
                  >
                    {editing === e.id ? "Cancel" : "Edit"}
                  </button>
                  <button type="button" className="icon-button" title="Remove" onClick={() => void remove(e.id)}>
                    ✕
                  </button>
                </>
              )}
            </div>
            {open && on && s && editing === null && (
              <div className="admin-tools">
                {s.tools.map((t) => {
                  const c = methodColor(t.method);
                  return (
                    <div key={t.name} className="admin-tool-row">
                      <span className="method-badge tinted" style={{ "--tint": c } as CSSProperties}>
                        {t.method.toUpperCase()}
                      </span>
                      <span className="admin-tool-text">
                        <span className="mono">{t.name}</span> <span className="faint small">{t.path}</span>
                      </span>
                    </div>
                  );
                })}
              </div>
            )}
            {editing === e.id && formView(true)}
          </section>
        );
      })}
      {adding && formView(false)}
      {!adding && editing === null && (
        <div className="admin-foot">
          <button type="button" className="button" onClick={() => setAdding(true)}>
            + Add OpenAPI Spec
          </button>
        </div>
      )}
    </div>
  );
}
