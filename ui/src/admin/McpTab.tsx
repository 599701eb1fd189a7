// The MCP tab: the servers with their live state and tool switches; add,
// reconnect and remove act on the core at once.
import { useEffect, type CSSProperties } from "react";
import { errorText, invoke } from "../bridge";
import { Glyph } from "../glyphs";
import { usePageStore } from "../page-store";
import { toolIsOn } from "../settings/settings";
import type { McpServerEntry } from "../settings/types";
import { AuthEditor } from "./AuthEditor";
import { leftOutNote, leftOutTools, serverLabel, serviceLabel } from "./collisions";
import { appended, changed, initialMcpTab, mcpTab, removed, type ListEdit, type McpTabState } from "./connection-tabs";
import { NO_AUTH, emptyStatus, isRemote, mcpPill, parseEnv, splitArgs, type McpStatus } from "./connections";

type Props = { list: McpServerEntry[]; onChange: (edit: ListEdit<McpServerEntry>) => void };

export function McpTab({ list, onChange }: Props) {
  const [state, store] = usePageStore(mcpTab, () => initialMcpTab);
  const { statuses, adding, form, busy, error } = state;
  const dispatch = store.dispatch;

  useEffect(() => {
    invoke<McpStatus[]>("list_mcp_servers").then(
      (s) => dispatch({ type: "listed", statuses: Array.isArray(s) ? s : [] }),
      () => dispatch({ type: "listed", statuses: [] }),
    );
    invoke<McpTabState["services"]>("list_openapi_specs").then(
      (s) => dispatch({ type: "services", services: Array.isArray(s) ? s : [] }),
      () => dispatch({ type: "services", services: [] }),
    );
  }, [dispatch]);

  const reconnect = async (e: McpServerEntry) => {
    dispatch({ type: "reconnecting", id: e.id, on: true });
    try {
      const s = store.get().statuses.some((x) => x.id === e.id)
        ? await invoke<McpStatus>("reconnect_mcp_server", { id: e.id })
        : await invoke<McpStatus>("add_mcp_server", {
            args: { id: e.id, name: e.name, command: e.command, args: e.args, env: e.env ?? {}, auth: e.auth ?? NO_AUTH },
          });
      dispatch({ type: "status", status: s });
    } catch {
      // the state shown stays
    } finally {
      dispatch({ type: "reconnecting", id: e.id, on: false });
    }
  };

  const remove = async (id: string) => {
    try {
      await invoke("remove_mcp_server", { id });
    } catch {
      return;
    }
    dispatch({ type: "removed", id });
    onChange(removed(id));
  };

  const remote = isRemote(form.command);
  const add = async () => {
    dispatch({ type: "adding" });
    const name = form.name.trim();
    const command = form.command.trim();
    const args = splitArgs(form.args);
    const env = parseEnv(form.env);
    const auth = remote ? form.auth : NO_AUTH;
    try {
      const s = await invoke<McpStatus>("add_mcp_server", { args: { name, command, args, env, auth } });
      dispatch({ type: "added", status: s });
      onChange(appended<McpServerEntry>({ id: s.id, name, command, args, env, auth }));
    } catch (e) {
      dispatch({ type: "add-failed", error: errorText(e) });
    }
  };

  const leftOut = leftOutTools(
    state.services.map((x) => ({ id: x.id, label: serviceLabel(x.title), tools: x.tools.map((t) => t.name) })),
    statuses
      .filter((x) => x.connected)
      .map((x) => ({ id: x.id, label: serverLabel(x.name), tools: x.tools.map((t) => t.name) })),
  );

  const setSwitches = (e: McpServerEntry, enabledTools: Record<string, boolean>) => onChange(changed<McpServerEntry>(e.id, { enabledTools }));

  return (
    <div className="admin-tab">
      {list.length === 0 && !adding && (
        <p className="faint">No MCP servers connected. Add a server to extend Ombrevia with custom tools.</p>
      )}
      {list.map((e) => {
        const s = statuses.find((x) => x.id === e.id) ?? emptyStatus(e);
        const pill = mcpPill(s, e);
        const open = state.expanded.includes(e.id);
        const busyHere = state.reconnecting.includes(e.id);
        const note = leftOutNote(leftOut.get(e.id));
        return (
          <section key={e.id} className="admin-entry" data-entry={e.id}>
            <div className="admin-entry-row">
              <button
                type="button"
                className="arrow-button"
                aria-label="Expand"
                onClick={() => dispatch({ type: "expand", id: e.id })}
              >
                {open ? "▼" : "▶"}
              </button>
              <Glyph of="🖧" />
              <div className="admin-entry-main">
                <div>{e.name}</div>
                <div className="admin-row">
                  <span className="faint mono small">{e.command}</span>
                  <span className="pill tinted" style={{ "--tint": pill.color } as CSSProperties}>
                    {pill.text}
                  </span>
                </div>
                {note && <div className="left-out-note small">{note}</div>}
              </div>
              {!s.connected && (
                <button type="button" className="icon-button" title="Reconnect" disabled={busyHere} onClick={() => void reconnect(e)}>
                  {busyHere ? "…" : "↻"}
                </button>
              )}
              <button type="button" className="icon-button" title="Remove" onClick={() => void remove(e.id)}>
                ✕
              </button>
            </div>
            {open && (
              <div className="admin-tools">
                {s.error && <div className="error-text">{s.error}</div>}
                {s.tools.length > 0 && (
                  <div className="admin-row">
                    <button type="button" className="button small" onClick={() => setSwitches(e, Object.fromEntries(s.tools.map((t) => [t.name, true])))}>
                      All
                    </button>
                    <button type="button" className="button small" onClick={() => setSwitches(e, Object.fromEntries(s.tools.map((t) => [t.name, false])))}>
                      None
                    </button>
                  </div>
                )}
                {s.tools.map((t) => (
                  <label key={t.name} className="admin-tool-row">
                    <input
                      type="checkbox"
                      checked={toolIsOn(e.enabledTools, t.name)}
                      onChange={(x) => setSwitches(e, { ...(e.enabledTools ?? {}), [t.name]: x.target.checked })}
                    />
                    <span>
                      <span className="mono bold">{t.name}</span>
                      {t.description && <span className="faint small"> {t.description}</span>}
                    </span>
                  </label>
                ))}
              </div>
            )}
          </section>
        );
      })}
      {adding ? (
        <div className="admin-form">
          <label className="admin-small-label">
            Server name
            <input
              className="text-input"
              placeholder="My MCP Server"
              value={form.name}
              onChange={(e) => dispatch({ type: "form", fields: { name: e.target.value } })}
            />
          </label>
          <label className="admin-small-label">
            Command or URL
            <input
              className="text-input mono"
              placeholder="npx or https://example.com/mcp"
              value={form.command}
              onChange={(e) => dispatch({ type: "form", fields: { command: e.target.value } })}
            />
          </label>
          {remote && <span className="ok-text">✓ Remote HTTP server</span>}
          {!remote && (
            <label className="admin-small-label">
              Arguments (space-separated)
              <input
                className="text-input mono"
                placeholder="-y @modelcontextprotocol/server-filesystem /home/me/Documents"
                value={form.args}
                onChange={(e) => dispatch({ type: "form", fields: { args: e.target.value } })}
              />
            </label>
          )}
          <label className="admin-small-label">
            Environment variables (KEY=VALUE per line, optional)
            <textarea
              className="text-input mono"
              rows={3}
              aria-label="Environment variables"
              placeholder={"API_KEY=abc123\nDEBUG=1"}
              value={form.env}
              onChange={(e) => dispatch({ type: "form", fields: { env: e.target.value } })}
            />
          </label>
          {remote && <AuthEditor value={form.auth} onChange={(auth) => dispatch({ type: "form", fields: { auth } })} />}
          {error && <div className="error-text">{error}</div>}
          <div className="admin-row end">
            <button
              type="button"
              className="button"
              onClick={() => dispatch({ type: "cancel-form" })}
            >
              Cancel
            </button>
            <button
              type="button"
              className="button primary"
              disabled={busy || form.name.trim() === "" || form.command.trim() === ""}
              onClick={() => void add()}
            >
              {busy ? "Connecting…" : "Add Server"}
            </button>
          </div>
        </div>
      ) : (
        <div className="admin-foot">
          <button type="button" className="button" onClick={() => dispatch({ type: "open-form" })}>
            + Add MCP Server
          </button>
        </div>
      )}
    </div>
  );
}
