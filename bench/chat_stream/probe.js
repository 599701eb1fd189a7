// Installed in the page before the interface loads: times the token events as
// the page receives them, the answer's end appearing on screen, the finished
// row, the main thread's long tasks (where the browser reports them) and the
// stalls of a zero-delay timer chain.
(() => {
  const MARKER = "END-OF-ANSWER-5b1e";
  const p = { first: 0, last: 0, count: 0, final: 0, finished: 0, longtasks: [], gaps: [] };
  window.__probe = p;
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.ombrBridge !== "event" || d.name !== "agent-token") return;
    const now = performance.now();
    if (p.count === 0) p.first = now;
    p.last = now;
    p.count++;
  });
  try {
    new PerformanceObserver((l) => {
      for (const t of l.getEntries()) p.longtasks.push([t.startTime, t.duration]);
    }).observe({ type: "longtask", buffered: true });
  } catch {
    // not reported by this browser: the timer chain stands in
  }
  let tick = performance.now();
  const beat = () => {
    const now = performance.now();
    if (now - tick > 20) p.gaps.push([tick, now - tick]);
    tick = now;
    setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  const watch = () => {
    if (p.count > 0 && p.final === 0) {
      const rows = document.querySelectorAll(".row.assistant .markdown");
      const last = rows[rows.length - 1];
      const end = last && last.lastElementChild;
      if (end && end.textContent.includes(MARKER)) p.final = performance.now();
    }
    if (p.final > 0 && p.finished === 0) {
      for (const b of document.querySelectorAll(".answer-actions .action"))
        if (b.textContent === "⧉ Copy") p.finished = performance.now();
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
})();
