// Installed in the page before the interface loads: times the token events as
// the page receives them, the answer's last words on screen as rendered
// Markdown (the last paragraph of the last answer holds the end marker), the
// finished row (its Copy button), the moment no block of the answer waits to
// be rendered any more (the renderer's data-pending count), the main thread's
// long tasks (where the browser reports them) and the stalls of a zero-delay
// timer chain. Where the browser reports long animation frames, the longest
// rendering phase of a frame (its animation-frame callbacks, style, layout and
// paint) is kept apart from the tasks before it: in Chromium the test host
// hands the page its events in large tasks of its own, which are not the
// page's rendering.
(() => {
  const MARKER = "END-OF-ANSWER-5b1e";
  const p = { first: 0, last: 0, count: 0, final: 0, painted: 0, finished: 0, settled: 0, longtasks: [], gaps: [], renders: [], timeline: [] };
  window.__probe = p;
  // The shell hands the page the events waiting for it in one message (a
  // batch); the test host, one message each.
  const tokens = (d) =>
    d.ombrBridge === "event" ? (d.name === "agent-token" ? 1 : 0)
    : d.ombrBridge === "events" && typeof d.batch === "string" ? (d.batch.match(/[[,]"agent-token",/g) || []).length
    : 0;
  // The timeline of what the page's main thread did with the tokens, to tell
  // what fills a stall: "M" a message of token events received (what lies
  // before "m" is this probe counting its tokens), "m" with that count the
  // moment the page's own listeners get it (they run after this probe's, which
  // was added first), "F" and "f" the start and end of a frame's
  // animation-frame callbacks with the microtasks they queued (the render they
  // scheduled). What follows an "f" before the next task is the browser's
  // style, layout and paint.
  // (counted once per message, after its "M": a batch is a long text)
  let counted = 0;
  window.addEventListener(
    "message",
    (e) => {
      if (e.source !== window || !e.data) return;
      const d = e.data;
      if (d.ombrBridge !== "event" && d.ombrBridge !== "events") return;
      const now = performance.now();
      counted = tokens(d);
      if (counted > 0) p.timeline.push(["M", now]);
    },
    true,
  );
  window.addEventListener("message", (e) => {
    const n = counted;
    counted = 0;
    if (e.source !== window || n === 0) return;
    const now = performance.now();
    p.timeline.push(["m", now, n]);
    if (p.count === 0) p.first = now;
    p.last = now;
    p.count += n;
  });
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) =>
    raf((t) => {
      if (p.count > 0) p.timeline.push(["F", performance.now()]);
      try {
        f(t);
      } finally {
        if (p.count > 0) queueMicrotask(() => {
          p.timeline.push(["f", performance.now()]);
          seen();
        });
      }
    });
  try {
    new PerformanceObserver((l) => {
      for (const t of l.getEntries()) p.longtasks.push([t.startTime, t.duration]);
    }).observe({ type: "longtask", buffered: true });
  } catch {
    // not reported by this browser: the timer chain stands in
  }
  try {
    new PerformanceObserver((l) => {
      for (const f of l.getEntries())
        if (f.renderStart > 0) p.renders.push([f.renderStart, f.startTime + f.duration - f.renderStart]);
    }).observe({ type: "long-animation-frame", buffered: true });
  } catch {
    // not reported by this browser
  }
  let tick = performance.now();
  const beat = () => {
    const now = performance.now();
    if (now - tick > 20) p.gaps.push([tick, now - tick]);
    tick = now;
    setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  // The deepest last element under the answer: its last paragraph once the
  // end has been rendered.
  const lastLeaf = (e) => {
    while (e && e.tagName !== "P" && e.lastElementChild) e = e.lastElementChild;
    return e;
  };
  const answer = () => {
    const rows = document.querySelectorAll(".row.assistant .markdown");
    return rows[rows.length - 1];
  };
  const ended = () => {
    const end = lastLeaf(answer());
    return !!end && end.tagName === "P" && end.textContent.includes(MARKER);
  };
  // Whether a frame's rendering began with the end in place or brought it in
  // its animation-frame callbacks: that frame paints it. (A frame's callbacks,
  // style, layout and paint are one task: whatever runs after a callback runs
  // after that frame's paint.)
  let inFrame = false;
  const seen = () => {
    if (p.count > 0 && !inFrame) inFrame = ended();
  };
  // Checked once a frame, after its rendering (a zero-delay timer set from an
  // animation-frame callback runs once the frame is painted). "final": the
  // end is in place; a task between the frame and this check may have put it
  // there, not painted yet. "painted": a frame that showed it has been painted.
  const check = () => {
    const md = answer();
    const now = performance.now();
    if (p.count > 0 && p.final === 0 && ended()) p.final = now;
    if (inFrame && p.painted === 0) p.painted = now;
    if (p.final > 0 && p.settled === 0 && !(Number(md.dataset.pending) > 0)) p.settled = now;
    if (p.final > 0 && p.finished === 0) {
      for (const b of document.querySelectorAll(".answer-actions .action"))
        if (b.textContent.trim().endsWith("Copy")) p.finished = now;
    }
  };
  const watch = () => {
    // (the first callback of every frame: each asks for the next before any
    // other callback of its frame runs)
    seen();
    setTimeout(check, 0);
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
})();
