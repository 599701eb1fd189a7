import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Host, openBrowser, preload, until, type Browser } from "./harness";
import { ModelServer, content, done, thinking, toolCall } from "./model-server";
import { DEFAULT_CHAT_PROMPT, externalToolsLine, folderRules } from "../src/prompts/texts";
import { BUILTIN_TOOL_SCHEMAS } from "../src/prompts/schemas";

let host: Host;
let browser: Browser;
let model: ModelServer;
let dir: string;
beforeEach(async () => {
  [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser()]);
  dir = realpathSync(mkdtempSync(join(tmpdir(), "ombr-chat-")));
});
afterEach(async () => {
  await browser?.close();
  await host?.stop();
  await model?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// The page with the scripted model server as its model host, ready to send.
async function openChat(extra: Record<string, unknown> = {}) {
  const page = browser.page;
  await preload(page, host, { host: model.url, allowedDirs: [dir], ...extra });
  await page.goto(host.url);
  await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
  return page;
}

async function send(text: string) {
  const input = browser.page.getByPlaceholder("Message…");
  await input.fill(text);
  await input.press("Enter");
}

const sent = async () => (await host.calls()).filter((c) => c.name === "send_message").map((c) => c.args.args as Record<string, unknown>);

describe("chat page", () => {
  it("streams a turn with thinking, a real file tool and its result; the trace; New chat empties both", async () => {
    writeFileSync(join(dir, "a.txt"), "alpha");
    writeFileSync(join(dir, "b.md"), "# b");
    mkdirSync(join(dir, "sub"));
    model.push([thinking("I should look."), toolCall("list_files", { path: dir }), done()]);
    model.push([content("Here "), content("are **the files**."), done()], 30);
    const page = await openChat();
    await page.getByTitle("Debug").click();
    await expect(page.getByText("Send a message to see the agent trace.").isVisible()).resolves.toBe(true);
    await send("  What is in my folder?  ");

    await page.getByText("are the files.").waitFor();
    await page.getByRole("button", { name: "⧉ Copy" }).waitFor();
    const rows = page.locator(".rows > .row");
    expect(await rows.allInnerTexts()).toEqual([
      "What is in my folder?",
      expect.stringContaining("⚡ list_files"),
      "✓ list_files · 2 files, 1 folder ▼",
      expect.stringMatching(/^Here are the files\.\s*⧉ Copy\s*···$/),
    ]);
    await page.getByRole("button", { name: "✓ list_files · 2 files, 1 folder ▼" }).click();
    const sub = page.locator(".tool-row", { hasText: "sub/" });
    expect(await sub.getByRole("button").allInnerTexts()).toEqual(["Browse", "Tree"]);
    expect(await page.locator(".tool-row", { hasText: "a.txt" }).getByRole("button").allInnerTexts()).toEqual(["Read", "Summarise", "Get Info"]);

    // the exact command: no profile, no attachments, factory chat settings
    const [args] = await sent();
    expect(args).toEqual({
      model: "test-model",
      message: "What is in my folder?",
      system_prompt: DEFAULT_CHAT_PROMPT + externalToolsLine(["Wikipedia"], []) + folderRules([dir]),
      tools: BUILTIN_TOOL_SCHEMAS,
      image_paths: [],
      top_p: null,
      top_k: null,
      repeat_penalty: null,
      seed: null,
      stop: null,
      keep_alive: null,
      web_search_results: 10,
      disabled_mcp_tools: [],
      enabled_mcp_server_ids: [],
    });

    const trace = page.locator(".trace-panel");
    await trace.getByText("✓ done").waitFor();
    expect(await trace.locator(".trace-run-header").innerText()).toMatch(/^▼ RUN #1 ✓ done \d+ms$/);
    expect(await trace.locator(".trace-step-header").allInnerTexts()).toEqual([
      expect.stringMatching(/^▼ Step 1\s*1 tool/),
      expect.stringMatching(/^▼ Step 2/),
    ]);
    await expect(trace.getByText("💭 Thinking (14 chars)").isVisible()).resolves.toBe(true);

    // a chip sends its prompt at once
    model.push([content("Listed."), done()]);
    await sub.getByRole("button", { name: "Browse" }).click();
    await page.locator(".rows").getByText("Listed.").waitFor();
    expect((await sent())[1].message).toBe(`List files in ${join(dir, "sub")}`);

    await page.getByRole("button", { name: "New chat" }).click();
    await page.getByText("Your local AI assistant with tools & APIs").waitFor();
    await trace.getByText("Send a message to see the agent trace.").waitFor();
    expect((await host.calls()).filter((c) => c.name === "reset_conversation")).toHaveLength(1);
  });

  it("an unreachable model server shows one error row and frees the input", async () => {
    const page = await openChat();
    await model.stop();
    await send("hello");
    await page.locator(".row.error").waitFor();
    expect(await page.locator(".row.error").allInnerTexts()).toEqual([expect.stringMatching(/^⚠ \S/)]);
    await until("the input freed", () => page.getByPlaceholder("Message…").isEnabled(), (v) => v);
  });

  it("Markdown stays inert: no raw HTML, no script links; safe links open in the browser", async () => {
    model.push([
      content('Look <img src=x onerror="window.__pwned=1"> here.\n\n[bad](javascript:window.__pwned=2) and [good](https://example.com/a)\n\n| a | b |\n|---|---|\n| 1 | 2 |'),
      done(),
    ]);
    const page = await openChat();
    await send("show me");
    await page.getByRole("button", { name: "⧉ Copy" }).waitFor();
    const answer = page.locator(".row.assistant .markdown");
    expect(await answer.locator("img").count()).toBe(0);
    expect(await answer.locator("table td").allInnerTexts()).toEqual(["1", "2"]);
    await answer.getByText("bad").click();
    await answer.getByText("good").click();
    await until("the opener", async () => (await fetch(`${host.url}/__ombr/opened`)).json(), (v: string[]) => v.length === 1);
    expect(await (await fetch(`${host.url}/__ombr/opened`)).json()).toEqual(["https://example.com/a"]);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(page.url()).toBe(`${host.url}/`);
  });

  it("Stop frees the page at once; the turn's later tokens still land in its row", async () => {
    model.push([content("one "), content("two "), content("three"), done()], 400);
    const page = await openChat();
    await send("count");
    await page.getByText("one").waitFor();
    await page.getByTitle("Stop").click();
    await until("the input freed", () => page.getByPlaceholder("Message…").isEnabled(), (v) => v);
    await page.getByText("one two three").waitFor();
    await page.getByRole("button", { name: "⧉ Copy" }).waitFor();
    expect(await page.locator(".row.assistant").count()).toBe(1);
  });
});
