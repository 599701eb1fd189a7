// A long streamed answer on the chat page, in Chromium through the test host
// (the real core, the scripted model server, all on 127.0.0.1): 10,000
// agent-token events of a Markdown answer (headings, lists, code blocks,
// tables), sent as one burst and at 200 events per second.
//
//   cd ui && npm run build && npx vite-node ../bench/chat_stream.ts [rounds]
//   (after building build/tests/ombr_test_host; $OMBR_TEST_HOST names another)
//
// For each run:
//   final     time from the page receiving the last agent-token event to the
//             answer's last words on screen (and to the finished row, its Copy
//             button shown, after agent-done)
//   longtask  the longest main-thread task (PerformanceObserver 'longtask')
//             while the tokens arrive, and over the whole run
//   gap       the longest stall of a zero-delay timer chain (the same probe the
//             WebKitGTK run uses, where no long-task timing exists)
//   heap      the page's JS heap after the answer, after a collection
// Goals: final within 1 s of the last event for the burst; no long task over
// 50 ms during the 200/s stream; heap after the answer under twice the text's
// own size plus 30 MB.
import { Host, openBrowser, preload, until } from "../ui/browser/harness";
import { ModelServer, content, done } from "../ui/browser/model-server";
import { EVENTS, MARKER, PROBE, longAnswer, splitTokens } from "./chat_stream_answer";

const rounds = Number(process.argv[2] ?? 1);
const answer = longAnswer();
const tokens = splitTokens(answer, EVENTS);
const textBytes = Buffer.byteLength(answer, "utf8");
console.log(`answer: ${answer.length} characters, ${textBytes} bytes, ${tokens.length} events`);

type Result = {
  mode: string;
  streamMs: number;
  finalMs: number;
  finishedMs: number;
  longTaskStream: number;
  longTaskAll: number;
  gapStream: number;
  heapMB: number;
  baseHeapMB: number;
};

async function run(mode: "burst" | "200/s"): Promise<Result> {
  const [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser()]);
  try {
    const page = browser.page;
    await preload(page, host, { host: model.url });
    await page.addInitScript(PROBE);
    await page.goto(host.url);
    await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("HeapProfiler.collectGarbage");
    const base = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };

    model.push([...tokens.map((t) => content(t)), done()], mode === "burst" ? 0 : 5);
    const input = page.getByPlaceholder("Message…");
    await input.fill("Write the long answer");
    await input.press("Enter");
    await page.getByRole("button", { name: "⧉ Copy" }).waitFor({ timeout: 180_000 });
    await page.waitForFunction(() => (window as unknown as { __probe: { final: number } }).__probe.final > 0, null, { timeout: 60_000 });
    const p = await page.evaluate(() => (window as unknown as { __probe: Record<string, unknown> }).__probe);
    const probe = p as {
      first: number;
      last: number;
      final: number;
      finished: number;
      count: number;
      longtasks: [number, number][];
      gaps: [number, number][];
    };
    if (probe.count !== tokens.length) throw new Error(`the page saw ${probe.count} token events of ${tokens.length}`);
    const shown = await page.locator(".row.assistant .markdown").last().innerText();
    if (!shown.includes(MARKER)) throw new Error("the answer's end is not on screen");
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
    if (process.env.BENCH_VERBOSE)
      console.log(
        mode,
        "long tasks (ms from the first token, duration):",
        probe.longtasks.map(([s, d]) => `${(s - probe.first).toFixed(0)}:${d.toFixed(0)}`).join(" "),
      );
    const during = (l: [number, number][]) =>
      Math.max(0, ...l.filter(([start, d]) => start + d >= probe.first && start <= probe.last).map(([, d]) => d));
    return {
      mode,
      streamMs: probe.last - probe.first,
      finalMs: probe.final - probe.last,
      finishedMs: probe.finished - probe.last,
      longTaskStream: during(probe.longtasks),
      longTaskAll: Math.max(0, ...probe.longtasks.map(([, d]) => d)),
      gapStream: during(probe.gaps),
      heapMB: heap.usedSize / 2 ** 20,
      baseHeapMB: base.usedSize / 2 ** 20,
    };
  } finally {
    await browser.close();
    await host.stop();
    await model.stop();
  }
}

const goalHeapMB = (2 * textBytes) / 2 ** 20 + 30;
const f = (n: number) => n.toFixed(0).padStart(6);
console.log(`goal: final <= 1000 ms (burst); long task <= 50 ms (200/s); heap <= ${goalHeapMB.toFixed(1)} MB`);
console.log("mode   | stream ms | final ms | finished ms | longest task: stream / all | timer gap | heap MB (idle)");
for (let r = 0; r < rounds; r++)
  for (const mode of ["burst", "200/s"] as const) {
    const x = await run(mode);
    console.log(
      `${mode.padEnd(6)} | ${f(x.streamMs)}    | ${f(x.finalMs)}   | ${f(x.finishedMs)}      | ${f(x.longTaskStream)} / ${f(x.longTaskAll)}            | ${f(x.gapStream)}    | ${x.heapMB.toFixed(1)} (${x.baseHeapMB.toFixed(1)})`,
    );
  }
