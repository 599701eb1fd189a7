// Time from page start to the first push to the core (set_allowed_dirs, its first command) for a
// stored record with 50 profiles, 50 OpenAPI services and 50 MCP servers, in
// Chromium against the test host. Run by hand (from ui/, after a build):
//   npx vite-node browser/measure-first-push.ts [RUNS]
// Two stored forms: the older shape (migrated on load, secrets in the clear as
// an old store held them) and the current shape with sealed secrets (the page's
// own save of the first), which adds the unsealing round trip to the core. The
// older record has no folders yet, so its start asks the core for them first.
import { Host, openBrowser, preload, storedSettings, until, type Browser } from "./harness";
import { WIKIPEDIA_DOCUMENT } from "../src/services/wikipedia";

const runs = Number(process.argv[2] ?? 7);
const N = 50;
const doc = JSON.stringify({ ...WIKIPEDIA_DOCUMENT, servers: [{ url: "http://127.0.0.1:9" }] });
const servers = Array.from({ length: N }, (_, i) => ({
  id: `srv-${i}`,
  name: `Server ${i}`,
  command: "/bin/true",
  args: ["--flag", String(i)],
  env: { KEY: `v${i}` },
  auth: { type: "bearer", bearer_token: `token-${i}-0123456789abcdef` },
}));
const specs = Array.from({ length: N }, (_, i) => ({
  id: `spec-${i}`,
  title: `Service ${i}`,
  base_url: "http://127.0.0.1:9",
  spec_json: doc,
  auth: { type: "apikey", api_key_header: "X-Key", api_key_value: `key-${i}-0123456789abcdef` },
}));
const older = {
  host: "http://127.0.0.1:9",
  mcpServers: servers,
  openapiSpecs: specs,
  profiles: Array.from({ length: N }, (_, i) => ({
    id: `p${i}`,
    name: `Profile ${i}`,
    systemPrompt: "You are a test.",
    model: "",
    enabledTools: {},
    maxTools: 30,
    mcpServers: servers.slice(0, (i % 10) + 1),
    openapiSpecs: specs.slice(0, (i % 10) + 1),
  })),
  activeProfileId: "p7",
};

// Marks the moment the page reads its stored settings (load_settings) and the
// moment it first asks for set_allowed_dirs.
const probe = () => {
  const get = Storage.prototype.getItem;
  Storage.prototype.getItem = function (this: Storage, key: string) {
    const x = window as unknown as { __load?: number };
    if (key === "ombr_settings" && x.__load === undefined) x.__load = performance.now();
    return get.call(this, key);
  };
  const post = window.postMessage.bind(window);
  (window as unknown as { __firstPush?: number }).__firstPush = undefined;
  window.addEventListener("message", (e) => {
    const x = window as unknown as { __firstReply?: number };
    if (e.data?.ombrBridge === "reply" && x.__firstReply === undefined) x.__firstReply = performance.now();
  });
  window.postMessage = ((m: { ombrBridge?: string; name?: string }, ...rest: unknown[]) => {
    const w = window as unknown as { __firstPush?: number };
    const x = window as unknown as { __firstCall?: number };
    if (m?.ombrBridge === "call" && x.__firstCall === undefined) x.__firstCall = performance.now();
    if (m?.ombrBridge === "call" && m.name === "set_allowed_dirs" && w.__firstPush === undefined) w.__firstPush = performance.now();
    return (post as (...a: unknown[]) => void)(m, ...rest);
  }) as typeof window.postMessage;
};

async function once(browser: Browser, host: Host, stored: string) {
  await preload(browser.page, host, stored);
  const before = pushesDone(await host.calls());
  await browser.page.goto(host.url);
  const page = browser.page;
  await until("the first push", () => page.evaluate(() => (window as unknown as { __firstPush?: number }).__firstPush), (v) => v !== undefined);
  const got = await page.evaluate(() => {
    const push = (window as unknown as { __firstPush: number }).__firstPush;
    const script = performance.getEntriesByType("resource").find((e) => e.name.includes("/assets/index-") && e.name.endsWith(".js")) as PerformanceResourceTiming;
    const load = (window as unknown as { __load: number }).__load;
    const w = window as unknown as { __firstCall: number; __firstReply: number };
    return {
      fromNavigation: push,
      fromScript: push - script.responseEnd,
      fromLoad: push - load,
      toFirstCall: w.__firstCall - load,
      roundTrip: w.__firstReply - w.__firstCall,
    };
  });
  await settle(host, before);
  return got;
}

// The previous run's pushes (50 servers to start, 50 documents to parse) are
// finished before the next run begins: each run measures a start of its own.
const pushesDone = (calls: { name: string }[]) => calls.filter((c) => c.name === "set_openapi_specs").length;
async function settle(host: Host, before: number) {
  await until("the run's pushes", () => host.calls(), (c) => pushesDone(c) > before);
  await host.invoke("list_mcp_servers");
  await host.invoke("list_openapi_specs");
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const host = await Host.start();
const browser = await openBrowser();
try {
  await browser.context.addInitScript(probe);
  // The current shape with sealed secrets, as the page saves it.
  await once(browser, host, JSON.stringify(older));
  const sealed = (await until("the sealed save", () => storedSettings(browser.page), (s) => !!s && s.includes("toolRegistry")))!;
  if (!sealed.includes("ombr-sealed:")) throw new Error("the saved record holds no sealed secret");
  for (const [label, stored] of [
    ["older shape, migrated", JSON.stringify(older)],
    ["current shape, sealed", sealed],
  ] as const) {
    const got = [];
    for (let i = 0; i < runs; i++) got.push(await once(browser, host, stored));
    console.log(
      `${label} (${(stored.length / 1024).toFixed(0)} KiB stored): first push ${median(got.map((g) => g.fromNavigation)).toFixed(1)} ms after navigation start, ` +
        `${median(got.map((g) => g.fromScript)).toFixed(1)} ms after the script arrived, ` +
        `${median(got.map((g) => g.fromLoad)).toFixed(1)} ms after load_settings began (median of ${runs}; goal < 50 ms); ` +
        `of that, ${median(got.map((g) => g.toFirstCall)).toFixed(1)} ms to the first call and ${median(got.map((g) => g.roundTrip)).toFixed(1)} ms for its round trip through the host`,
    );
  }
} finally {
  await browser.close();
  await host.stop();
}
