import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { AuthEditor } from "./AuthEditor";
import type { AuthConfig } from "../settings/types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

function show(value: AuthConfig, onChange: (next: AuthConfig) => void = () => {}) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<AuthEditor value={value} onChange={onChange} />));
  return host;
}

const sealed = "ombr-sealed:v1:lost!";

describe("a secret that could not be opened", () => {
  it("reads as missing: the connection shows as signed out and the field as empty", () => {
    let el = show({ type: "oauth2", client_id: "cid", access_token: sealed, refresh_token: sealed });
    expect(el.textContent).toContain("Not yet authorized");
    expect(el.querySelector(".ok-text")).toBeNull();
    act(() => root!.unmount());
    host!.remove();

    el = show({ type: "bearer", bearer_token: sealed });
    const input = el.querySelector<HTMLInputElement>('input[type="password"]')!;
    expect(input.value).toBe("");
  });

  it("stays as it is until a new value is typed", () => {
    const changes: AuthConfig[] = [];
    const el = show({ type: "basic", basic_username: "ada", basic_password: sealed }, (n) => changes.push(n));
    const user = el.querySelector<HTMLInputElement>('input[type="text"]')!;
    act(() => {
      user.value = "bob";
      user.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(changes.at(-1)).toEqual({ type: "basic", basic_username: "bob", basic_password: sealed });
  });
});
