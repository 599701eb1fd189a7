// Screenshots of the chat-settings popover and the advanced dialog in both
// colour schemes, for looking at by hand:
//   npx vite-node browser/screenshots.ts [OUT_DIR]     (from ui/, after a build)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Host, openBrowser, preload } from "./harness";

const out = process.argv[2] ?? "/tmp/ombr-screenshots";
mkdirSync(out, { recursive: true });

for (const scheme of ["dark", "light"] as const) {
  const host = await Host.start();
  const browser = await openBrowser(scheme);
  try {
    const page = browser.page;
    await preload(page, host, { host: host.url, allowedDirs: [] });
    await page.goto(host.url);
    await page.getByTitle("Chat settings").click();
    const pop = page.getByRole("dialog", { name: "Chat Settings" });
    await pop.getByRole("button", { name: "Precise" }).click();
    await pop.getByRole("button", { name: "Medium" }).click();
    await page.screenshot({ path: join(out, `popover-${scheme}.png`) });
    await pop.getByRole("button", { name: /Advanced settings…/ }).click();
    const dialog = page.getByRole("dialog", { name: "Advanced Chat Settings" });
    await dialog.getByLabel("Top-k").fill("40");
    await dialog.getByLabel("Temperature").fill("0.35");
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `advanced-${scheme}.png`) });
    await dialog.locator(".dialog-body").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await page.screenshot({ path: join(out, `advanced-end-${scheme}.png`) });
    await dialog.getByRole("button", { name: "Apply" }).click();
    await page.getByTitle("Chat settings").click();
    await page.screenshot({ path: join(out, `popover-overrides-${scheme}.png`) });
    console.log(`${scheme}: ${out}`);
  } finally {
    await browser.close();
    await host.stop();
  }
}
