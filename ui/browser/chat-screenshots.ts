// Screenshots of the chat page in both colour schemes, for looking at by hand:
// the welcome page, a finished turn with a tool call and a file-browser result,
// the trace panel open, a turn whose tool results carry long names, and the
// smallest window with the trace panel open.
//   npx vite-node browser/chat-screenshots.ts [OUT_DIR]     (from ui/, after a build)
import { mkdirSync, mkdtempSync, realpathSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Host, openBrowser, preload, until } from "./harness";
import { ModelServer, content, done, thinking, toolCall } from "./model-server";

const out = process.argv[2] ?? join(tmpdir(), "ombr-screenshots");
mkdirSync(out, { recursive: true });

for (const scheme of ["dark", "light"] as const) {
  const [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser(scheme)]);
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "ombr-shots-")));
  try {
    for (const f of ["report.pdf", "notes.md", "photo.jpg"]) writeFileSync(join(dir, f), "x");
    mkdirSync(join(dir, "archive"));
    const page = browser.page;
    await preload(page, host, { host: model.url, allowedDirs: [dir] });
    await page.goto(host.url);
    await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
    await page.screenshot({ path: join(out, `welcome-${scheme}.png`) });

    model.push([thinking("The user wants the folder's files."), toolCall("list_files", { path: dir }), done()]);
    model.push([
      content("Your folder holds **three files** and one folder:\n\n| name | kind |\n|---|---|\n| report.pdf | PDF |\n| notes.md | Markdown |\n| photo.jpg | picture |\n\n"),
      content("Want me to `summarise` the report? See [the docs](https://example.com/docs)."),
      done(),
    ]);
    // The trace panel records while shown: open during the turn, closed for
    // the turn's own picture, open again for the trace's.
    await page.getByTitle("Debug").click();
    const input = page.getByPlaceholder("Message…");
    await input.fill("What is in my folder?");
    await input.press("Enter");
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    await page.locator(".trace-panel").getByText("✓ done").waitFor();
    await page.getByTitle("Debug").click();
    await page.locator(".tool-header").click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `turn-${scheme}.png`) });

    await page.getByTitle("Debug").click();
    await page.locator(".trace-panel").getByText("Thinking (", { exact: false }).click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `trace-${scheme}.png`) });
    await page.getByTitle("About Ombrevia").click();
    await page.screenshot({ path: join(out, `about-${scheme}.png`) });
    await page.getByRole("button", { name: "Close" }).click();

    const long = `${"a-very-long-file-name-".repeat(10)}end.txt`;
    writeFileSync(join(dir, long), "x");
    const old = Date.now() / 1000 - 40 * 86400;
    utimesSync(join(dir, long), old, old);
    writeFileSync(join(dir, "links.txt"), `See\nhttps://example.com/${"segment-of-a-long-address/".repeat(13)}end\n`);
    model.push([toolCall("find_old_files", { directory: dir, older_than_days: 30 }), done()]);
    model.push([toolCall("read_file", { path: join(dir, "links.txt") }), done()]);
    model.push([content("Found one old file and one link."), done()]);
    await input.fill("Anything old in there?");
    await input.press("Enter");
    await page.locator(".rows").getByText("Found one old file and one link.").waitFor();
    for (const header of await page.locator(".tool-header").all()) if ((await header.getAttribute("aria-expanded")) === "false") await header.click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `long-names-${scheme}.png`) });
    await page.setViewportSize({ width: 700, height: 500 });
    await page.screenshot({ path: join(out, `small-window-${scheme}.png`) });
    console.log(`${scheme}: ${out}`);
  } finally {
    await browser.close();
    await host.stop();
    await model.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
