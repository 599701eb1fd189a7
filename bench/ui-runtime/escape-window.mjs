// How soon after a dialog takes the focus does Escape close it? Preact runs
// effects (where Radix attaches its Escape listener) after the next paint,
// React before: counts the Escapes ignored, by the wait after focus-in.
//   node escape-window.mjs
import { chromium } from "playwright-core";
import { serve } from "./serve.mjs";

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--no-first-run"],
});
for (const runtime of ["react", "preact"]) {
  const server = await serve(new URL(`dist-${runtime}/`, import.meta.url).pathname);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/#idle`);
  await page.waitForFunction(() => document.title === "idle", null, { polling: 50 });
  const ignored = await page.evaluate(async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const out = {};
    for (const wait of [0, 20, 50, 100]) {
      out[wait] = 0;
      for (let t = 0; t < 6; t++) {
        document.getElementById("dlg-trigger").click();
        for (let i = 0; i < 200 && !document.querySelector("#dlg")?.contains(document.activeElement); i++)
          await sleep(5);
        await sleep(wait);
        document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        await sleep(300);
        if (document.querySelector("#dlg")) {
          out[wait]++;
          document.getElementById("dlg-close").click();
        }
        await sleep(300);
      }
    }
    return out;
  });
  console.log(`${runtime}: Escapes ignored of 6, by ms waited after focus-in:`, JSON.stringify(ignored));
  await page.close();
  server.close();
}
await browser.close();
