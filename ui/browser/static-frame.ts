// Writes the start-up benchmark's static page (bench/shell_static/index.html):
// the markup the interface shows at idle, taken from the page in Chromium
// against the test host, with the interface's own stylesheets and logo and no
// script. Run by hand (from ui/, after a build) whenever the frame changes:
//   npx vite-node browser/static-frame.ts
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { Host, PUSHES, openBrowser, until } from "./harness";

const out = fileURLToPath(new URL("../../bench/shell_static/index.html", import.meta.url));

const host = await Host.start();
const browser = await openBrowser();
try {
  const page = browser.page;
  await page.goto(host.url);
  // Idle: the start's pushes are done and the model list has been asked for.
  await until("the first push", () => host.calls(), (c) => PUSHES.every((p) => c.some((x) => x.name === p)));
  await page.waitForTimeout(500);
  const body = await page.evaluate(() => {
    const root = document.getElementById("root")!.cloneNode(true) as HTMLElement;
    for (const img of root.querySelectorAll("img")) img.setAttribute("src", "LOGO");
    return root.outerHTML;
  });
  const html = `<!doctype html>
<!-- The app's frame as plain HTML: the markup the interface shows at idle, with
     its stylesheets and logo, without any script. The start-up benchmark's
     lower bound; written by ui/browser/static-frame.ts. -->
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Ombrevia</title>
    <link rel="stylesheet" href="../../ui/src/styles.css" />
    <link rel="stylesheet" href="../../ui/src/chat/chat.css" />
  </head>
  <body>
    ${body.replaceAll('src="LOGO"', 'src="../../ui/src/assets/ombr.png"')}
  </body>
</html>
`;
  writeFileSync(out, html);
  console.log(`wrote ${out} (${html.length} bytes)`);
} finally {
  await browser.close();
  await host.stop();
}
