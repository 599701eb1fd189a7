// Long streamed answers on the chat page, in Chromium through the test host
// (the real core, the scripted model server, all on 127.0.0.1):
//   burst   the 46 KB Markdown answer (headings, lists, code blocks, tables)
//           as 10,000 agent-token events in one burst
//   rate    the same at 200 events per second
//   plain   the burst into a page that appends the pieces as plain text (the
//           reference of the final render: bench/chat_stream/plain)
//   100k    an answer of 100 KB with long listings and tables, 20,000 events
//   1m      the same kind of answer of 1 MB, 20,000 events
//   1m-trace  the same with the trace panel open, which shows the streamed text too
//
//   cd ui && npm run build && npx vite-node --root .. ../bench/chat_stream.ts [rounds] [run...]
//   (after building build/tests/ombr_test_host; $OMBR_TEST_HOST names another)
//
// For each run:
//   stream    from the first agent-token event the page receives to the last
//   final     from the last event to the answer's last words in place as
//             rendered Markdown, seen once a frame after its paint (a task
//             that ran between that paint and the check may have put them
//             there: then they are not painted yet)
//   painted   from the last event to the paint of the first frame that
//             showed them
//   finished  to the finished row (its Copy button) after agent-done
//   settled   to the moment no block of the answer waits to be rendered
//   longtask  the longest main-thread task (PerformanceObserver 'longtask')
//             while the tokens arrive, and from the first token until settled
//   render    the longest rendering phase of one frame (animation-frame
//             callbacks, style, layout, paint: Long Animation Frames) over that
//             span; unlike a long task, never the test host's event delivery
//   gap       the longest stall of a zero-delay timer chain over that span
//             (the probe the WebKitGTK run uses, where no long-task timing exists)
//   heap      the page's JS heap after the answer, after a collection
// Goals: 46 KB burst: the final render within 2.5x the plain page's, measured
// to the paint ("painted": the plain page lays out and paints its text only
// after its task, so its "final" leaves that out), no task over 150 ms;
// 200/s: no long task over 50 ms, heap within 1.3x the burst's; 1 MB in
// 20,000 events: final within 1.5 s of the last event, no stall over 100 ms;
// final and the longest stall grow no faster than the answer.
import { cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Host, openBrowser, preload, until } from "../ui/browser/harness";
import { ModelServer, content, done } from "../ui/browser/model-server";
import { EVENTS, MARKER, PROBE, longAnswer, sizedAnswer, splitTokens } from "./chat_stream_answer";

type RunName = "burst" | "rate" | "plain" | "100k" | "1m" | "1m-trace";
const RUNS: Record<RunName, { answer: () => string; events: number; gapMs: number; plain?: boolean; trace?: boolean }> = {
  burst: { answer: longAnswer, events: EVENTS, gapMs: 0 },
  rate: { answer: longAnswer, events: EVENTS, gapMs: 5 },
  plain: { answer: longAnswer, events: EVENTS, gapMs: 0, plain: true },
  "100k": { answer: () => sizedAnswer(100_000), events: 20_000, gapMs: 0 },
  "1m": { answer: () => sizedAnswer(1_000_000), events: 20_000, gapMs: 0 },
  "1m-trace": { answer: () => sizedAnswer(1_000_000), events: 20_000, gapMs: 0, trace: true },
};

const rounds = Number(process.argv[2] ?? 1);
const chosen = (process.argv.slice(3).length ? process.argv.slice(3) : ["burst", "rate", "plain", "100k", "1m"]) as RunName[];

type Probe = {
  first: number;
  last: number;
  final: number;
  painted: number;
  finished: number;
  settled: number;
  count: number;
  longtasks: [number, number][];
  gaps: [number, number][];
  renders: [number, number][];
  timeline: [string, number, number?][];
};

async function run(name: RunName) {
  const spec = RUNS[name];
  const answer = spec.answer();
  const tokens = splitTokens(answer, spec.events);
  // The reference page is served in place of the interface.
  const plainDist = spec.plain ? mkdtempSync(join(tmpdir(), "ombr-plain-")) : null;
  if (plainDist) cpSync(fileURLToPath(new URL("./chat_stream/plain", import.meta.url)), plainDist, { recursive: true });
  const savedDist = process.env.OMBR_TEST_DIST;
  if (plainDist) process.env.OMBR_TEST_DIST = plainDist;
  const [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser()]);
  if (plainDist) {
    if (savedDist === undefined) delete process.env.OMBR_TEST_DIST;
    else process.env.OMBR_TEST_DIST = savedDist;
  }
  try {
    const page = browser.page;
    await page.addInitScript(PROBE);
    // BENCH_CSS: extra style rules, for finding what a cost comes from
    if (process.env.BENCH_CSS)
      await page.addInitScript((css: string) => {
        document.addEventListener("DOMContentLoaded", () => {
          const s = document.createElement("style");
          s.textContent = css;
          document.head.append(s);
        });
      }, process.env.BENCH_CSS);
    if (plainDist) {
      await host.invoke("set_ollama_host", { host: model.url });
      await page.goto(host.url);
    } else {
      await preload(page, host, { host: model.url });
      await page.goto(host.url);
      await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
      if (spec.trace) await page.getByTitle("Debug").click();
    }
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send("HeapProfiler.collectGarbage");
    const base = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };

    // BENCH_PROFILE=FILE: a CPU profile of the page from the message to the end
    // (BENCH_PROFILE_US: its sampling interval, 500 µs unless given)
    const profile = process.env.BENCH_PROFILE;
    if (profile) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: Number(process.env.BENCH_PROFILE_US ?? 500) });
      await cdp.send("Profiler.start");
    }
    // BENCH_TRACE=FILE: the browser's timeline (style, layout, paint, scripts)
    const trace = process.env.BENCH_TRACE;
    const traceEvents: unknown[] = [];
    if (trace) {
      cdp.on("Tracing.dataCollected", (e: { value: unknown[] }) => traceEvents.push(...e.value));
      await cdp.send("Tracing.start", { categories: process.env.BENCH_TRACE_CATEGORIES ?? "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReportEvents" });
    }
    model.push([...tokens.map((t) => content(t)), done()], spec.gapMs);
    if (plainDist) {
      await page.evaluate(() => (window as unknown as { __send: (m: string) => void }).__send("test-model"));
    } else {
      const input = page.getByPlaceholder("Message…");
      await input.fill("Write the long answer");
      await input.press("Enter");
    }
    const probeDone = () => {
      const p = (window as unknown as { __probe: Probe }).__probe;
      return p.final > 0 && p.painted > 0 && p.finished > 0 && p.settled > 0;
    };
    await page.waitForFunction(probeDone, null, { timeout: 300_000, polling: 250 });
    const p = (await page.evaluate(() => (window as unknown as { __probe: Probe }).__probe)) as Probe;
    if (trace) {
      const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
      await cdp.send("Tracing.end");
      await complete;
      writeFileSync(`${trace}-${name}.json`, JSON.stringify(traceEvents));
    }
    if (profile) {
      const { profile: data } = (await cdp.send("Profiler.stop")) as { profile: unknown };
      writeFileSync(`${profile}-${name}.cpuprofile`, JSON.stringify(data));
    }
    if (p.count !== tokens.length) throw new Error(`the page saw ${p.count} token events of ${tokens.length}`);
    const shown = await page.locator(".row.assistant .markdown").last().innerText();
    if (!shown.includes(MARKER)) throw new Error("the answer's end is not on screen");
    // (the probe's own records, a pair per message at 200/s, are not the page's)
    await page.evaluate(() => {
      const q = (window as unknown as { __probe: Probe }).__probe;
      q.timeline = [];
      q.gaps = [];
      q.longtasks = [];
      q.renders = [];
    });
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
    const end = Math.max(p.final, p.settled, p.finished);
    const within = (l: [number, number][], from: number, to: number) =>
      Math.max(0, ...l.filter(([start, d]) => start + d >= from && start <= to).map(([, d]) => d));
    if (process.env.BENCH_VERBOSE) {
      console.log(
        name,
        "long tasks (ms from the first token, duration):",
        p.longtasks.map(([s, d]) => `${(s - p.first).toFixed(0)}:${d.toFixed(0)}`).join(" "),
      );
      console.log(
        name,
        "the end (ms from the last token, M/m a message, F/f a frame's callbacks; final at",
        (p.final - p.last).toFixed(1) + ", painted at",
        (p.painted - p.last).toFixed(1) + "):",
        p.timeline.filter(([, t]) => t >= p.last - 40 && t <= Math.max(p.final, p.painted)).map(([k, t, n]) => `${k}${(t - p.last).toFixed(1)}${n ? `(${n})` : ""}`).join(" "),
      );
    }
    return {
      name,
      bytes: answer.length,
      events: tokens.length,
      streamMs: p.last - p.first,
      finalMs: p.final - p.last,
      paintedMs: p.painted - p.last,
      finishedMs: p.finished - p.last,
      settledMs: p.settled - p.last,
      longStream: within(p.longtasks, p.first, p.last),
      longAll: within(p.longtasks, p.first, end),
      gap: within(p.gaps, p.first, end),
      render: within(p.renders, p.first, end),
      heapMB: heap.usedSize / 2 ** 20,
      baseHeapMB: base.usedSize / 2 ** 20,
    };
  } finally {
    await browser.close();
    await host.stop();
    await model.stop();
    if (plainDist) rmSync(plainDist, { recursive: true, force: true });
  }
}

const f = (n: number, w = 6) => n.toFixed(0).padStart(w);
console.log("run      |   bytes | events | stream ms | final ms | painted ms | finished ms | settled ms | longest task: stream / all | render | timer gap | heap MB (idle)");
for (let r = 0; r < rounds; r++)
  for (const name of chosen) {
    const x = await run(name);
    console.log(
      `${x.name.padEnd(8)} | ${f(x.bytes, 7)} | ${f(x.events)} | ${f(x.streamMs, 9)} | ${f(x.finalMs, 8)} | ${f(x.paintedMs, 10)} | ${f(x.finishedMs, 11)} | ${f(x.settledMs, 10)} | ${f(x.longStream)} / ${f(x.longAll)}            | ${f(x.render)} | ${f(x.gap, 9)} | ${x.heapMB.toFixed(1)} (${x.baseHeapMB.toFixed(1)})`,
    );
  }
