// Contrast of every text, text field and icon on every page, in both colour
// schemes: the chat with a finished turn, the trace panel, the dialogs, every
// admin tab, the job list, the job editor and the run history.
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { wikipediaEntry } from "../src/services/wikipedia";
import { contrastFailures } from "./contrast";
import { Host, jobRecord, openBrowser, preload, until, type Browser } from "./harness";
import { ModelServer, content, done, thinking, toolCall } from "./model-server";

let host: Host | undefined;
let browser: Browser | undefined;
let model: ModelServer | undefined;
let dir = "";
afterEach(async () => {
  await browser?.close();
  await host?.stop();
  await model?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
  host = browser = model = undefined;
});

const ANSWER =
  "## Report\n\nThe **answer** is in `notes.md`, see [the docs](https://example.com/docs).\n\n> A quoted line.\n\n" +
  "1. first\n2. second\n\n```sh\nls -l\n```\n\n| name | size |\n|---|---:|\n| a.txt | 5 |\n";

const service = {
  id: "svc1",
  title: "Code Review Service",
  base_url: "https://code-review.example.com/api",
  spec_json: JSON.stringify({
    openapi: "3.0.0",
    info: { title: "Code Review Service", version: "1" },
    paths: {
      "/items": {
        get: { operationId: "listItems", responses: { "200": { description: "ok" } } },
        post: { operationId: "addItem", responses: { "200": { description: "ok" } } },
        put: { operationId: "putItem", responses: { "200": { description: "ok" } } },
        patch: { operationId: "patchItem", responses: { "200": { description: "ok" } } },
        delete: { operationId: "dropItem", responses: { "200": { description: "ok" } } },
      },
    },
  }),
};

describe.each(["dark", "light"] as const)("contrast in the %s scheme", (scheme) => {
  it("every text, field and icon of every page reads at 4.5:1 (large text and icons 3:1)", async () => {
    [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser(scheme)]);
    dir = realpathSync(mkdtempSync(join(tmpdir(), "ombr-contrast-")));
    writeFileSync(join(dir, "notes.md"), "x");
    writeFileSync(join(dir, "photo.png"), "x");
    mkdirSync(join(dir, "archive"));
    const page = browser.page;
    const failures: { page: string; list: unknown[] }[] = [];
    const audit = async (name: string, within: string | null = null) => {
      const list = await contrastFailures(page, within);
      if (list.length > 0) failures.push({ page: name, list });
    };

    const snapshot = { ollama_host: "", allowed_dirs: [dir], openapi_specs: [], mcp_servers: [], disabled_mcp_tools: [], snapshot_at: "2026-01-01T08:00:00.000Z" };
    await host.invoke("save_job", { job: jobRecord("a", "Morning briefing", { type: "Daily", hour: 7, minute: 30 }, { profile_id: "p1", profile_name: "Research", profile_context: snapshot }) });
    await host.invoke("save_job", { job: jobRecord("b", "Weekly report", { type: "Weekly", weekday: 4, hour: 16, minute: 0 }, { enabled: false }) });

    await preload(page, host, {
      host: model.url,
      allowedDirs: [],
      maxTools: 25,
      numGPULayers: 24,
      activeProfileId: "p1",
      profiles: [
        { id: "p1", name: "Research", systemPrompt: "You help.", model: "test-model", enabledTools: { delete_file: false }, enabledMcpServerIds: ["m1"], enabledOpenapiSpecIds: ["builtin-wikipedia", "svc1"], maxTools: 30, contextVars: [{ name: "city", value: "Lyon" }] },
      ],
      toolRegistry: {
        openapiSpecs: [{ ...wikipediaEntry(), enabled: false }, service],
        mcpServers: [{ id: "m1", name: "Broken server", command: "/nonexistent/mcp-server", args: [], env: {}, enabledTools: {} }],
      },
    });
    await page.goto(host.url);
    await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
    await audit("welcome");

    // a finished turn with thinking, a file listing and Markdown, the trace open
    model.push([thinking("The user wants the folder."), toolCall("list_files", { path: dir }), done()]);
    model.push([content(ANSWER), done()]);
    await page.getByTitle("Debug").click();
    const input = page.getByPlaceholder("Message…");
    await input.fill("What is in my folder?");
    await input.press("Enter");
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    await page.locator(".trace-panel").getByText("✓ done").waitFor();
    await page.locator(".tool-header").click();
    await page.locator(".trace-panel summary").click();
    await page.locator(".trace-toggle").first().click();
    await page.getByTitle("Save as…").click();
    await audit("chat with a turn and the trace");
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 200);

    // an error row; the chat settings popover and the advanced dialog
    await input.fill("again");
    await input.press("Enter");
    await page.locator(".row.error").waitFor();
    await page.getByTitle("Chat settings").click();
    await audit("error row, chat settings");
    await page.getByRole("button", { name: /Advanced settings/ }).click();
    await audit("advanced chat settings", "[role=dialog]");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByTitle("About Ombrevia").click();
    await audit("about", ".overlay");
    await page.getByRole("button", { name: "Close" }).click();

    // every admin tab
    await page.getByTitle("Admin").click();
    const admin = page.getByRole("dialog", { name: "Admin" });
    for (const tab of ["Profiles", "Tools", "Models", "OpenAPI", "MCP", "Sandbox", "Server", "Defaults"]) {
      await admin.getByRole("tab", { name: tab }).click();
      if (tab === "OpenAPI") {
        await admin.getByText(/· 5 tools/).waitFor();
        await admin.getByRole("button", { name: "Expand" }).last().click();
      }
      if (tab === "MCP") {
        await admin.getByTitle("Reconnect").click();
        await admin.locator(".pill", { hasText: "Error" }).waitFor();
        await admin.getByRole("button", { name: "Expand" }).click();
      }
      if (tab === "Server") {
        await admin.getByRole("button", { name: "Test Connection" }).click();
        await admin.getByText("✓ Connected").waitFor();
      }
      await audit(`admin: ${tab}`, "[role=dialog]");
    }
    await page.mouse.click(3, 3);
    await admin.waitFor({ state: "detached" });

    // the job list, the editor, the run history
    model.push([content("## Briefing\n\n- **Weather**: mild"), done()]);
    await page.getByTitle("Scheduled Jobs").click();
    await page.locator(".job-row").first().waitFor();
    await page.locator(".job-row", { hasText: "Morning briefing" }).getByRole("button", { name: "▶ Run" }).click();
    await page.locator(".count-chip").nth(1).waitFor();
    await audit("jobs");
    await page.getByRole("button", { name: "+ New Job" }).click();
    await page.getByPlaceholder("Job name…").fill("Sweep");
    await page.getByRole("button", { name: "+ Add step" }).click();
    await page.getByRole("button", { name: "+ Add step" }).click();
    await page.getByRole("group", { name: "Step 2" }).getByRole("button", { name: "Tool call" }).click();
    await page.getByRole("button", { name: /^Advanced/ }).click();
    await page.getByPlaceholder("Search tools…").focus();
    await audit("job editor");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("tab", { name: /Run History/ }).click();
    await page.locator(".run-head").first().click();
    await audit("run history");

    // (one line per failure: what it is, where, its colours and ratio)
    const lines = failures.flatMap(({ page: p, list }) =>
      (list as { text: string; where: string; fg: string; bg: string; ratio: number; needs: number }[]).map(
        (f) => `${p}: "${f.text}" (${f.where}) ${f.fg} on ${f.bg}: ${f.ratio} < ${f.needs}`,
      ),
    );
    expect(lines).toEqual([]);
  });
});
