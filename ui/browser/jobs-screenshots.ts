// Screenshots of the jobs page in both colour schemes, for looking at by hand:
// the editor with steps and the open "Advanced" box, the job list, and a run
// opened on its trace.
//   npx vite-node browser/jobs-screenshots.ts [OUT_DIR]     (from ui/, after a build)
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Host, jobRecord as job, openBrowser, preload, until } from "./harness";
import { ModelServer, content, done, toolCall } from "./model-server";

const out = process.argv[2] ?? join(tmpdir(), "ombr-screenshots");
mkdirSync(out, { recursive: true });


for (const scheme of ["dark", "light"] as const) {
  const [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser(scheme)]);
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "ombr-shots-")));
  try {
    const page = browser.page;
    await preload(page, host, {
      host: model.url,
      allowedDirs: [dir],
      profiles: [
        { id: "p1", name: "Research", systemPrompt: "", model: "", enabledTools: { web_search: true, fetch_webpage: true }, enabledMcpServerIds: [], enabledOpenapiSpecIds: ["builtin-wikipedia"], maxTools: 30 },
      ],
    });
    await page.goto(host.url);
    await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
    const snapshot = { ollama_host: "", allowed_dirs: [dir], openapi_specs: [], mcp_servers: [], disabled_mcp_tools: [], snapshot_at: "2026-01-01T08:00:00.000Z" };
    await host.invoke("save_job", { job: job("a", "Morning briefing with a rather long name that goes on", { type: "Daily", hour: 7, minute: 30 }, { profile_id: "p1", profile_name: "Research", profile_context: snapshot, enabled_builtin_tools: ["web_search", "get_current_datetime"] }) });
    await host.invoke("save_job", { job: job("b", "Inbox sweep", { type: "Interval", hours: 4 }) });
    await host.invoke("save_job", { job: { ...job("c", "Weekly report", { type: "Weekly", weekday: 4, hour: 16, minute: 0 }), enabled: false } });

    model.push([toolCall("get_current_datetime", {}), done()]);
    model.push([content("It is morning."), done()]);
    model.push([content("## Briefing\n\n- **Weather**: mild\n- **Markets**: flat\n\nSee [details](https://example.com)."), done()]);
    await host.invoke("run_job_now", { id: "a" });

    await page.getByTitle("Scheduled Jobs").click();
    await page.locator(".job-row").first().waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `jobs-list-${scheme}.png`) });

    await page.getByRole("button", { name: "+ New Job" }).click();
    await page.getByPlaceholder("Job name…").fill("Tech digest");
    await page.getByRole("button", { name: "+ Add step" }).click();
    await page.getByLabel("Instruction").first().fill("Find today's three biggest technology stories");
    await page.getByRole("button", { name: "+ Add step" }).click();
    const step2 = page.getByRole("group", { name: "Step 2" });
    await step2.getByRole("button", { name: "Tool call" }).click();
    await step2.getByLabel("Search tools").click();
    await step2.getByRole("option", { name: /^web_search/ }).click();
    await step2.getByLabel("Argument hints").fill("query: technology news today");
    await page.getByRole("button", { name: "+ Add step" }).click();
    await page.getByRole("group", { name: "Step 3" }).getByLabel("Instruction").fill("Write a short digest in Markdown");
    await page.getByRole("button", { name: /^Preview compiled prompt/ }).click();
    await page.getByRole("button", { name: /^Advanced/ }).click();
    await page.getByLabel("Output file").fill(join(dir, "digest.md"));
    await page.mouse.move(0, 0);
    // the whole editor in one picture: a window tall enough for it
    await page.setViewportSize({ width: 1100, height: 1750 });
    await page.locator(".jobs-body").evaluate((e) => e.scrollTo(0, 0));
    await page.screenshot({ path: join(out, `jobs-editor-${scheme}.png`) });
    await page.setViewportSize({ width: 1100, height: 750 });
    await page.locator(".jobs-body").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await page.screenshot({ path: join(out, `jobs-editor-end-${scheme}.png`) });
    await step2.getByLabel("Search tools").click();
    await page.screenshot({ path: join(out, `jobs-dropdown-${scheme}.png`) });
    await page.getByRole("button", { name: "Cancel" }).click();

    await page.getByRole("tab", { name: /Run History/ }).click();
    await page.locator(".run-head").first().click();
    await page.getByRole("button", { name: /Debug trace/ }).click();
    await page.locator(".job-trace-call-head").first().click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, `jobs-run-${scheme}.png`) });
    await page.locator(".jobs-body").evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await page.screenshot({ path: join(out, `jobs-run-end-${scheme}.png`) });
    console.log(`${scheme}: ${out}`);
  } finally {
    await browser.close();
    await host.stop();
    await model.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
