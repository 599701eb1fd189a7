// The OpenAPI tab: the registered services, with add, edit and remove acting
// on the core at once; the panel applies each change to its working copy.
import { useEffect, type CSSProperties } from "react";
import { errorText, invoke } from "../bridge";
import { usePageStore } from "../page-store";
import type { OpenApiSpecEntry } from "../settings/types";
import { AuthEditor } from "./AuthEditor";
import {
  changed,
  initialOpenApiTab,
  openApiTab,
  removed,
  replaced,
  shownSummary,
  unreadServices,
  type ListEdit,
  type ServiceSummary,
} from "./connection-tabs";
import { leftOutNote, leftOutTools, serviceLabel } from "./collisions";
import { isBuiltinSpec, methodColor } from "./connections";

type Props = { list: OpenApiSpecEntry[]; onChange: (edit: ListEdit<OpenApiSpecEntry>) => void };

export function OpenApiTab({ list, onChange }: Props) {
  const [state, store] = usePageStore(openApiTab, () => initialOpenApiTab);
  const { summaries, adding, editing, form, busy, error, read } = state;
  const dispatch = store.dispatch;

  useEffect(() => {
    invoke<ServiceSummary[]>("list_openapi_specs").then(
      (s) => dispatch({ type: "listed", summaries: Array.isArray(s) ? s : [] }),
      () => dispatch({ type: "listed", summaries: [] }),
    );
  }, [dispatch]);

  // Once the core has listed its own, the services it does not hold are read
  // from their documents, each once.
  useEffect(() => {
    const unread = unreadServices(store.get(), list);
    if (unread.length === 0) return;
    const ids = unread.map((e) => e.id);
    dispatch({ type: "asking", ids });
    invoke<ServiceSummary[]>("get_spec_tools", { specs: unread }).then(
      (got) => dispatch({ type: "read", ids, got: Array.isArray(got) ? got : [] }),
      () => {
        // left "loading…"
      },
    );
  }, [state.listed, summaries, read, list, store, dispatch]);

  const register = async (oldId: string | null) => {
    dispatch({ type: "registering" });
    const { form } = store.get();
    const title = form.title.trim();
    const base_url = form.baseUrl.trim();
    const spec_json = form.doc.trim();
    try {
      if (oldId !== null) await invoke("remove_openapi_spec", { id: oldId });
      const s = await invoke<ServiceSummary>("register_openapi_spec", { args: { title, base_url, spec_json, auth: form.auth } });
      dispatch({ type: "registered", oldId, summary: s });
      onChange(replaced(oldId, { id: s.id, title, base_url, spec_json, auth: form.auth }));
    } catch (e) {
      dispatch({ type: "register-failed", error: errorText(e) });
    }
  };

  const remove = async (id: string) => {
    try {
      await invoke("remove_openapi_spec", { id });
    } catch {
      return;
    }
    dispatch({ type: "removed", id });
    onChange(removed(id));
  };

  // Services switched off are not pushed: their tools meet nothing.
  const leftOut = leftOutTools(
    list
      .filter((e) => e.enabled !== false)
      .map((e) => ({ id: e.id, label: serviceLabel(e.title), tools: (shownSummary(state, e)?.tools ?? []).map((t) => t.name) })),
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
          onChange={(e) => dispatch({ type: "doc", doc: e.target.value })}
        />
      </label>
      <label className="admin-small-label">
        Title
        <input className="text-input" placeholder="e.g. My API" value={form.title} onChange={(e) => dispatch({ type: "fields", fields: { title: e.target.value } })} />
      </label>
      <label className="admin-small-label">
        Base URL
        <input
          className="text-input mono"
          placeholder="https://api.example.com/v1"
          value={form.baseUrl}
          onChange={(e) => dispatch({ type: "fields", fields: { baseUrl: e.target.value } })}
        />
      </label>
      <AuthEditor value={form.auth} onChange={(auth) => dispatch({ type: "fields", fields: { auth } })} />
      {error && <div className="error-text">{error}</div>}
      <div className="admin-row end">
        <button type="button" className="button" onClick={() => dispatch({ type: "close-form" })}>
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
        const s = shownSummary(state, e);
        const note = leftOutNote(leftOut.get(e.id));
        const open = state.expanded.includes(e.id);
        const toggle = () => dispatch({ type: "expand", id: e.id });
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
                    onChange={(x) => onChange(changed<OpenApiSpecEntry>(e.id, { enabled: x.target.checked }))}
                  />
                  {on ? "On" : "Off"}
                </label>
              ) : (
                <>
                  <button
                    type="button"
                    className="button"
                    onClick={() => dispatch(editing === e.id ? { type: "close-form" } : { type: "open-edit", entry: e })}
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
          <button type="button" className="button" onClick={() => dispatch({ type: "open-add" })}>
            + Add OpenAPI Spec
          </button>
        </div>
      )}
    </div>
  );
}
