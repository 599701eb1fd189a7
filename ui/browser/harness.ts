// Browser tests run the built interface against the real core through the test
// host (tests/host) in Debian's Chromium, all on 127.0.0.1. $OMBR_TEST_HOST and
// $OMBR_TEST_DIST name another host binary or interface build.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import type { ScheduledJob } from "../src/jobs/types";

// (Debian's Node.js 18 has no import.meta.dirname)
const ui = fileURLToPath(new URL("..", import.meta.url));

export function hostBinary(): string {
  const path = process.env.OMBR_TEST_HOST ?? join(ui, "..", "build", "tests", "ombr_test_host");
  if (!existsSync(path)) throw new Error(`no test host at ${path}: build the project first (or set OMBR_TEST_HOST)`);
  return path;
}

export type Call = { name: string; args: Record<string, unknown> };
export type Dialog = {
  kind: "open" | "folder" | "save";
  multiple: boolean;
  title: string;
  defaultPath: string;
  filters: { name: string; extensions: string[] }[];
};

export class Host {
  private constructor(
    readonly url: string,
    private readonly proc: ChildProcess,
    private readonly dir: string,
  ) {}

  // schedulerMs: run the job scheduler, checking every that many milliseconds.
  static async start(options: { schedulerMs?: number } = {}): Promise<Host> {
    const dir = mkdtempSync(join(tmpdir(), "ombr-browser-"));
    const dist = process.env.OMBR_TEST_DIST ? ["--dist", process.env.OMBR_TEST_DIST] : [];
    const scheduler = options.schedulerMs ? ["--scheduler-ms", String(options.schedulerMs)] : [];
    const proc = spawn(hostBinary(), ["--port", "0", "--data", join(dir, "ombrevia"), ...dist, ...scheduler], {
      stdio: ["ignore", "pipe", "inherit"],
      env: { ...process.env, HOME: dir, XDG_DATA_HOME: join(dir, "data") },
    });
    const url = await new Promise<string>((ok, fail) => {
      let out = "";
      proc.stdout!.on("data", (b: Buffer) => {
        out += b.toString();
        const m = /listening (http:\/\/127\.0\.0\.1:\d+)\//.exec(out);
        if (m) ok(m[1]);
      });
      proc.on("exit", (code) => fail(new Error(`test host ended with ${code}`)));
    });
    return new Host(url, proc, dir);
  }

  async stop() {
    const ended = new Promise((r) => this.proc.once("exit", r));
    this.proc.kill("SIGTERM");
    // A command still waiting on a peer (a sign-in, a turn) must not hold a test's end.
    const hard = setTimeout(() => this.proc.kill("SIGKILL"), 10_000);
    await ended;
    clearTimeout(hard);
    rmSync(this.dir, { recursive: true, force: true });
  }

  // Every command the page (or a test) invoked, in arrival order.
  async calls(): Promise<Call[]> {
    return (await fetch(`${this.url}/__ombr/calls`)).json();
  }

  // Every file dialog the page opened, as the shell reads the call.
  async dialogs(): Promise<Dialog[]> {
    return (await fetch(`${this.url}/__ombr/dialogs`)).json();
  }

  // Answers the next file dialog: null (cancelled), a path, or several.
  async answerDialog(result: string | string[] | null) {
    await fetch(`${this.url}/__ombr/dialog`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ result }),
    });
  }

  // Invokes a command of the core as the page would; rejects with its error text.
  async invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const r = await fetch(`${this.url}/__ombr/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name, args }),
    });
    const text = await r.text();
    if (text[0] !== "1") throw new Error(text.slice(1));
    return JSON.parse(text.slice(1));
  }
}

const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  // with a session bus the default password store waits on a keyring prompt
  "--password-store=basic",
];

export type Browser = { context: BrowserContext; page: Page; close: () => Promise<void> };

// A Chromium with a fresh profile of its own.
export async function openBrowser(colorScheme: "dark" | "light" = "dark"): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "ombr-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    colorScheme,
    viewport: { width: 1100, height: 750 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Puts a stored settings value in place before the interface first loads.
export async function preload(page: Page, host: Host, stored: unknown) {
  await page.goto(`${host.url}/__ombr/calls`);
  await page.evaluate((v) => localStorage.setItem("ombr_settings", v), typeof stored === "string" ? stored : JSON.stringify(stored));
}

export async function storedSettings(page: Page): Promise<string | null> {
  return page.evaluate(() => localStorage.getItem("ombr_settings"));
}

// Waits until `check` holds (polling), or fails with what it saw last.
export async function until<T>(what: string, get: () => Promise<T>, check: (v: T) => boolean, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  let last: T = await get();
  while (!check(last)) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)?.slice(0, 300)}`);
    await new Promise((r) => setTimeout(r, 50));
    last = await get();
  }
  return last;
}

// One push to the core, in its order: the folders and host first, then the connectors.
export const PUSHES = ["set_allowed_dirs", "set_ollama_host", "set_mcp_servers", "set_openapi_specs"];

// A Manual job saved straight through the core.
export const manualJob = (id: string, name: string): ScheduledJob => ({
  id,
  name,
  enabled: true,
  schedule: { type: "Manual" },
  prompt: "Say hi",
  model: "test-model",
  system_prompt: null,
  enabled_builtin_tools: [],
  output_file: null,
  created_at: "2026-06-10T07:00:00.000Z",
  last_run_at: null,
  profile_id: null,
  profile_name: null,
  profile_context: null,
  steps: [],
});

// A scheduled job record as the core stores it: a daily web-search job, with
// `extra` laid over it.
export const jobRecord = (id: string, name: string, schedule: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  enabled: true,
  schedule,
  prompt: "Summarise the news",
  model: "test-model",
  system_prompt: null,
  enabled_builtin_tools: ["web_search"],
  output_file: null,
  created_at: "2026-01-10T07:00:00.000Z",
  last_run_at: null,
  profile_id: null,
  profile_name: null,
  profile_context: null,
  steps: [],
  ...extra,
});
