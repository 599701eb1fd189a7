// The MCP tab: the servers with their live state and tool switches; add,
// reconnect and remove act on the core at once.
import { useEffect, useState, type CSSProperties } from "react";
import { errorText, invoke } from "../bridge";
import { Glyph } from "../glyphs";
import { toolIsOn } from "../settings/settings";
import type { AuthConfig, McpServerEntry } from "../settings/types";
import { AuthEditor } from "./AuthEditor";
import { leftOutNote, leftOutTools, serverLabel, serviceLabel } from "./collisions";
import { NO_AUTH, emptyStatus, isRemote, mcpPill, parseEnv, splitArgs, type McpStatus } from "./connections";

type Props = { list: McpServerEntry[]; onChange: (list: McpServerEntry[]) => void };

export function McpTab({ list, onChange }: Props) {
  const [statuses, setStatuses] = useState<McpStatus[]>([]);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [argsText, setArgsText] = useState("");
  const [envText, setEnvText] = useState("");
  const [auth, setAuth] = useState<AuthConfig>(NO_AUTH);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [reconnecting, setReconnecting] = useState<Set<string>>(new Set());

  // The services the core holds: their operations come before MCP tools.
  const [services, setServices] = useState<{ id: string; title: string; tools: { name: string }[] }[]>([]);

  useEffect(() => {
    invoke<McpStatus[]>("list_mcp_servers").then(
      (s) => setStatuses(Array.isArray(s) ? s : []),
      () => setStatuses([]),
    );
    invoke<typeof services>("list_openapi_specs").then(
      (s) => setServices(Array.isArray(s) ? s : []),
      () => setServices([]),
    );
  }, []);

  const putStatus = (s: McpStatus) =>
    setStatuses((all) => (all.some((x) => x.id === s.id) ? all.map((x) => (x.id === s.id ? s : x)) : [...all, s]));
  const mark = (id: string, on: boolean) =>
    setReconnecting((x) => {
      const n = new Set(x);
      if (on) n.add(id);
      else n.delete(id);
      return n;
    });

  const reconnect = async (e: McpServerEntry) => {
    mark(e.id, true);
    try {
      const s = statuses.some((x) => x.id === e.id)
        ? await invoke<McpStatus>("reconnect_mcp_server", { id: e.id })
        : await invoke<McpStatus>("add_mcp_server", {
            args: { id: e.id, name: e.name, command: e.command, args: e.args, env: e.env ?? {}, auth: e.auth ?? NO_AUTH },
          });
      putStatus(s);
    } catch {
      // the state shown stays
    } finally {
      mark(e.id, false);
    }
  };

  const remove = async (id: string) => {
    try {
      await invoke("remove_mcp_server", { id });
    } catch {
      return;
    }
    setStatuses((all) => all.filter((x) => x.id !== id));
    onChange(list.filter((e) => e.id !== id));
  };

  const remote = isRemote(command);
  const add = async () => {
    setBusy(true);
    setError("");
    const args = splitArgs(argsText);
    const env = parseEnv(envText);
    const a = remote ? auth : NO_AUTH;
    try {
      const s = await invoke<McpStatus>("add_mcp_server", {
        args: { name: name.trim(), command: command.trim(), args, env, auth: a },
      });
      putStatus(s);
      onChange([...list, { id: s.id, name: name.trim(), command: command.trim(), args, env, auth: a }]);
      setAdding(false);
      setName("");
      setCommand("");
      setArgsText("");
      setEnvText("");
      setAuth(NO_AUTH);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const leftOut = leftOutTools(
    services.map((x) => ({ id: x.id, label: serviceLabel(x.title), tools: x.tools.map((t) => t.name) })),
    statuses
      .filter((x) => x.connected)
      .map((x) => ({ id: x.id, label: serverLabel(x.name), tools: x.tools.map((t) => t.name) })),
  );

  const setSwitches = (e: McpServerEntry, enabledTools: Record<string, boolean>) =>
    onChange(list.map((x) => (x.id === e.id ? { ...x, enabledTools } : x)));

  return (
    <div className="admin-tab">
      {list.length === 0 && !adding && (
        <p className="faint">No MCP servers connected. Add a server to extend Ombrevia with custom tools.</p>
      )}
      {list.map((e) => {
        const s = statuses.find((x) => x.id === e.id) ?? emptyStatus(e);
        const pill = mcpPill(s, e);
        const open = expanded.has(e.id);
        const busyHere = reconnecting.has(e.id);
        const note = leftOutNote(leftOut.get(e.id));
        return (
          <section key={e.id} className="admin-entry" data-entry={e.id}>
            <div className="admin-entry-row">
              <button
                type="button"
                className="arrow-button"
                aria-label="Expand"
                onClick={() =>
                  setExpanded((x) => {
                    const n = new Set(x);
                    if (n.has(e.id)) n.delete(e.id);
                    else n.add(e.id);
                    return n;
                  })
                }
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
            <input className="text-input" placeholder="My MCP Server" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="admin-small-label">
            Command or URL
            <input
              className="text-input mono"
              placeholder="npx or https://example.com/mcp"
              value={command}
              onChange={(e) => setCommand(e.target.value)}
            />
          </label>
          {remote && <span className="ok-text">✓ Remote HTTP server</span>}
          {!remote && (
            <label className="admin-small-label">
              Arguments (space-separated)
              <input
                className="text-input mono"
                placeholder="-y @modelcontextprotocol/server-filesystem /home/me/Documents"
                value={argsText}
                onChange={(e) => setArgsText(e.target.value)}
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
              value={envText}
              onChange={(e) => setEnvText(e.target.value)}
            />
          </label>
          {remote && <AuthEditor value={auth} onChange={setAuth} />}
          {error && <div className="error-text">{error}</div>}
          <div className="admin-row end">
            <button
              type="button"
              className="button"
              onClick={() => {
                setAdding(false);
                setError("");
              }}
            >
              Cancel
            </button>
            <button
              type="button"
              className="button primary"
              disabled={busy || name.trim() === "" || command.trim() === ""}
              onClick={() => void add()}
            >
              {busy ? "Connecting…" : "Add Server"}
            </button>
          </div>
        </div>
      ) : (
        <div className="admin-foot">
          <button type="button" className="button" onClick={() => setAdding(true)}>
            + Add MCP Server
          </button>
        </div>
      )}
    </div>
  );
}
