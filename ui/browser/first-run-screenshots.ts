// Screenshots of the first window with no model server (empty storage, the
// default address, where nothing may listen), in both colour schemes, for
// looking at by hand:
//   npx vite-node browser/first-run-screenshots.ts [OUT_DIR]     (from ui/, after a build)
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Host, openBrowser } from "./harness";

const out = process.argv[2] ?? join(tmpdir(), "ombr-screenshots");
mkdirSync(out, { recursive: true });

for (const scheme of ["dark", "light"] as const) {
  const [host, browser] = await Promise.all([Host.start(), openBrowser(scheme)]);
  try {
    const page = browser.page;
    await page.goto(host.url);
    await page.locator(".input-notice", { hasText: "model server" }).waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `no-server-${scheme}.png`) });
    await page.getByPlaceholder("Message…").fill("Hello?");
    await page.screenshot({ path: join(out, `no-server-typed-${scheme}.png`) });
    console.log(`${scheme}: ${out}`);
  } finally {
    await browser.close();
    await host.stop();
  }
}
