// Edits one AuthConfig; for OAuth 2.0 it also runs the browser sign-in.
import { useState } from "react";
import { errorText, invoke } from "../bridge";
import { isSealedSecret } from "../settings/secrets";
import type { AuthConfig } from "../settings/types";

const KINDS: [string, string][] = [
  ["none", "None"],
  ["bearer", "Bearer Token"],
  ["apikey", "API Key (custom header)"],
  ["basic", "Basic Auth (username / password)"],
  ["oauth2", "OAuth2"],
];

type Field = { key: string; label: string; placeholder: string; masked?: boolean };
const FIELDS: Record<string, Field[]> = {
  bearer: [{ key: "bearer_token", label: "Token", placeholder: "your-api-token", masked: true }],
  apikey: [
    { key: "api_key_header", label: "Header name", placeholder: "X-API-Key" },
    { key: "api_key_value", label: "Header value", placeholder: "your-api-key", masked: true },
  ],
  basic: [
    { key: "basic_username", label: "Username", placeholder: "username" },
    { key: "basic_password", label: "Password", placeholder: "password", masked: true },
  ],
  oauth2: [
    { key: "authorization_url", label: "Authorization URL", placeholder: "https://provider.example.com/oauth/authorize" },
    { key: "token_url", label: "Token URL", placeholder: "https://provider.example.com/oauth/token" },
    { key: "client_id", label: "Client ID", placeholder: "your-client-id" },
    { key: "client_secret", label: "Client Secret", placeholder: "your-client-secret", masked: true },
    { key: "scope", label: "Scope", placeholder: "read write" },
  ],
};

type Props = { value: AuthConfig; onChange: (next: AuthConfig) => void };

export function AuthEditor({ value, onChange }: Props) {
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState("");
  const type = value.type ?? "none";
  // A secret that could not be opened reads as missing; it stays stored as it
  // is until it is typed anew (or opens at a later start).
  const field = (k: string) => (isSealedSecret(value[k]) ? "" : (value[k] ?? ""));

  async function signIn() {
    setError("");
    setWaiting(true);
    const started = value;
    try {
      const tokens = await invoke<{ access_token?: string; refresh_token?: string }>("oauth2_authorize", {
        args: {
          authorization_url: field("authorization_url"),
          token_url: field("token_url"),
          client_id: field("client_id"),
          // as held: the core refuses a sealed one with a text that says why
          client_secret: value.client_secret ?? "",
          scope: field("scope"),
        },
      });
      // the tokens go onto the authorization as it stood when the sign-in began
      onChange({ ...started, access_token: tokens?.access_token ?? "", refresh_token: tokens?.refresh_token ?? "" });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWaiting(false);
    }
  }

  const authorized = field("access_token") !== "";
  const canSignIn = !waiting && field("authorization_url") !== "" && field("token_url") !== "" && field("client_id") !== "";
  return (
    <div className="auth-editor">
      <label className="admin-small-label">
        Authentication
        <select className="text-input" aria-label="Authentication" value={type} onChange={(e) => onChange({ type: e.target.value })}>
          {KINDS.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {(FIELDS[type] ?? []).map((f) => (
        <label key={f.key} className="admin-small-label">
          {f.label}
          <input
            className="text-input mono"
            type={f.masked ? "password" : "text"}
            placeholder={f.placeholder}
            value={field(f.key)}
            onChange={(e) => onChange({ ...value, [f.key]: e.target.value })}
          />
        </label>
      ))}
      {type === "oauth2" && (
        <>
          <div className="admin-row">
            <button type="button" className="button primary" disabled={!canSignIn} onClick={() => void signIn()}>
              {waiting ? "Waiting for browser…" : "Authorize in Browser"}
            </button>
            {authorized ? (
              <>
                <span className="ok-text">✓ Authorized</span>
                <button
                  type="button"
                  className="link-button"
                  onClick={() => onChange({ ...value, access_token: "", refresh_token: "" })}
                >
                  Revoke / re-authorize
                </button>
              </>
            ) : (
              !waiting && field("client_id") !== "" && <span className="faint">Not yet authorized</span>
            )}
          </div>
          {error && <div className="error-text">{error}</div>}
        </>
      )}
    </div>
  );
}
