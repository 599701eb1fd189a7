// Both builds in Chromium: the self-check (dialog, popover, Markdown with GFM,
// icons) with real clicks and keys too, then the time to render the long answer.
//   node check.mjs [rounds]
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const rounds = Number(process.argv[2] ?? 5);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--no-first-run"],
});
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
let failed = false;
for (const runtime of ["react", "preact"]) {
  const server = await serve(new URL(`dist-${runtime}/`, import.meta.url).pathname);
  const base = `http://127.0.0.1:${server.address().port}/`;
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && !m.text().includes("404") && errors.push(m.text()));

  // A hash alone would not reload the page.
  const open = async (mode) => {
    await page.goto("about:blank");
    await page.goto(base + "#" + mode);
  };
  await open("check");
  await page.waitForFunction(() => document.title.startsWith("check"), null, { polling: 50 });
  const self = await page.title();

  // The same through real input.
  await open("idle");
  await page.waitForFunction(() => document.title === "idle", null, { polling: 50 });
  await page.click("#dlg-trigger");
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  await page.keyboard.type("x");
  const typed = await page.inputValue("#dlg-input");
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.click("#pop-trigger");
  await page.locator("#pop").waitFor();
  await page.mouse.click(600, 400);
  await page.locator("#pop").waitFor({ state: "detached" });
  const real = typed.endsWith("x") ? "ok" : "typing in the dialog failed";

  const times = [];
  for (let i = 0; i < rounds; i++) {
    await open("long");
    await page.waitForFunction(() => document.title.startsWith("rendered"), null, { polling: 50 });
    times.push(Number((await page.title()).split(" ")[1]));
  }
  const ok = self.startsWith("check ok") && real === "ok" && errors.length === 0;
  failed ||= !ok;
  console.log(`${runtime}: self-check "${self}", real input ${real}, errors ${errors.length ? errors.join("; ") : "none"}`);
  console.log(`${runtime}: long answer rendered in ${times.map((t) => t.toFixed(1)).join(", ")} ms, median ${median(times).toFixed(1)} ms`);
  await page.close();
  server.close();
}
await browser.close();
process.exit(failed ? 1 : 0);
