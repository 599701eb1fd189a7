import { mkdirSync, mkdtempSync, realpathSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Host, openBrowser, preload, until, type Browser } from "./harness";
import { ModelServer, content, done, thinking, toolCall } from "./model-server";
import { DEFAULT_CHAT_PROMPT, WIKI_PROMPT, externalToolsLine, folderRules, userContextBlock } from "../src/prompts/texts";
import { BUILTIN_TOOL_SCHEMAS, WIKI_TOOL_SCHEMAS } from "../src/prompts/schemas";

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
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    const rows = page.locator(".rows > .row");
    expect(await rows.allInnerTexts()).toEqual([
      "What is in my folder?",
      expect.stringContaining("list_files"),
      "✓ list_files · 2 files, 1 folder ▼",
      expect.stringMatching(/^Here are the files\.\s*Copy\s*···$/),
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
    await expect(trace.getByText("Thinking (14 chars)").isVisible()).resolves.toBe(true);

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
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    const answer = page.locator(".row.assistant .markdown");
    await answer.locator("table").waitFor();  // the renderer is loaded on first use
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
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    expect(await page.locator(".row.assistant").count()).toBe(1);
  });
});

// A 1x1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

// Answers the next open or save dialog of the page.
const answerDialog = (result: string | string[] | null) => host.answerDialog(result);

describe("chat page: what is sent", () => {
  it("sends the exact arguments for a profile with images, files and every kind of option", async () => {
    writeFileSync(join(dir, "photo.png"), PNG);
    writeFileSync(join(dir, "report.pdf"), "%PDF-1.4");
    writeFileSync(join(dir, "notes.txt"), "n");
    const [photo, missing, pdf, txt] = ["photo.png", "gone.JPG", "report.pdf", "notes.txt"].map((f) => join(dir, f));
    const profile = {
      id: "p1",
      name: "Tester",
      systemPrompt: "You are a careful tester.",
      model: "test-model",
      enabledTools: { web_search: false },
      enabledMcpServerIds: ["m1"],
      enabledOpenapiSpecIds: ["s1"],
      maxTools: 12,
      // precise: temperature 0.2; short answers: num_predict 256; short context: num_ctx left out
      chatParams: { style: "precise", responseLength: "short", contextSize: "short", topK: 20, seed: 7, stopSequences: "END, STOP", keepAlive: "5m" },
      contextVars: [{ name: "City", value: "Lyon" }, { name: " ", value: "ignored" }],
    };
    const server = (id: string, name: string, enabledTools: Record<string, boolean>) => ({ id, name, command: "/bin/false", args: [], env: {}, enabledTools });
    const spec = (id: string, title: string, enabled: boolean) => ({ id, title, base_url: "http://127.0.0.1:9", spec_json: "{}", enabled });
    const page = await openChat({
      webSearchResults: 5,
      wikiEnabled: true,
      profiles: [profile],
      activeProfileId: "p1",
      toolRegistry: {
        mcpServers: [server("m1", "Files", { files_read: true, files_write: false, files_delete: false }), server("m2", "Other", { other_x: false })],
        openapiSpecs: [spec("s1", "Weather API", true), spec("s2", "Off API", false)],
      },
    });
    // The exact text of the command as the page posts it.
    await page.evaluate(() => {
      const post = window.postMessage.bind(window);
      (window as unknown as { __sent: string[] }).__sent = [];
      window.postMessage = ((m: { ombrBridge?: string; name?: string; args?: unknown }, o: string) => {
        if (m?.ombrBridge === "call" && m.name === "send_message") (window as unknown as { __sent: string[] }).__sent.push(JSON.stringify(m.args));
        post(m, o);
      }) as typeof window.postMessage;
    });

    // two dialogs: the second brings one path again, which is not added twice
    await answerDialog([photo, missing, pdf]);
    await page.getByTitle("Attach files").click();
    await answerDialog([txt, pdf]);
    await page.getByTitle("Attach files").click();
    await until("four chips", () => page.locator(".attachment").allInnerTexts(), (v) => v.length === 4);
    expect(await host.dialogs()).toEqual(Array(2).fill({ kind: "open", multiple: true, title: "Attach files", defaultPath: "", filters: [] }));
    expect(await page.locator(".attachment").allTextContents()).toEqual(["photo.png✕", "gone.JPG✕", "report.pdf✕", "notes.txt✕"]);
    // a cancelled dialog changes nothing
    await answerDialog(null);
    await page.getByTitle("Attach files").click();
    await page.getByRole("button", { name: "Remove gone.JPG" }).waitFor();

    model.push([content("ok"), done()]);
    await send("  Compare these  ");
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();

    const enc = JSON.stringify;
    const tools = BUILTIN_TOOL_SCHEMAS.filter((t) => t.function.name !== "web_search").concat(WIKI_TOOL_SCHEMAS);
    const systemPrompt =
      "You are a careful tester." +
      externalToolsLine(["Weather API"], ["Files"]) +
      userContextBlock([{ name: "City", value: "Lyon" }]) +
      WIKI_PROMPT +
      folderRules([dir]);
    // one argument, `args`
    const want =
      `{"args":{"model":"test-model","message":${enc(`Compare these\n\nAttached files:\n- ${pdf}\n- ${txt}`)},` +
      `"system_prompt":${enc(systemPrompt)},"tools":${enc(tools)},"image_paths":${enc([photo, missing])},` +
      `"temperature":0.2,"num_predict":256,"top_p":null,"top_k":20,"repeat_penalty":null,"seed":7,` +
      `"stop":["END","STOP"],"keep_alive":"5m","web_search_results":5,` +
      `"disabled_mcp_tools":["files_write","files_delete"],"enabled_mcp_server_ids":["m1"]}}`;
    expect(await page.evaluate(() => (window as unknown as { __sent: string[] }).__sent)).toEqual([want]);

    // the row shows the file names and the one thumbnail that could be read
    const user = page.locator(".row.user");
    expect(await user.locator(".bubble").innerText()).toBe("Compare these\n\nAttached: report.pdf, notes.txt");
    expect(await user.getByAltText("attached image").count()).toBe(1);
    expect(await page.locator(".attachment").count()).toBe(0);
    // the core sent the readable image to the model
    expect((model.bodies[0].messages as { images?: string[] }[]).at(-1)?.images).toEqual([PNG.toString("base64")]);
  });

  it("each suggestion sends its prompt at once", async () => {
    const page = await openChat();
    const prompts = [
      ["Search the web", "What are the latest developments in AI?"],
      ["Browse files", "List the files in my Documents folder"],
      ["Quick question", "Explain quantum computing in simple terms"],
    ];
    for (const [title, prompt] of prompts) {
      model.push([content(`answer to ${title}`), done()]);
      await page.getByRole("button", { name: title }).click();
      await page.getByText(`answer to ${title}`).waitFor();
      expect(await page.locator(".row.user").innerText()).toBe(prompt);
      await page.getByRole("button", { name: "New chat" }).click();
      await page.getByRole("button", { name: title }).waitFor();
    }
    expect((await sent()).map((a) => a.message)).toEqual(prompts.map(([, p]) => p));
  });

  it("a turn that uses up its ten steps ends with the stop text as an error row", async () => {
    for (let i = 0; i < 10; i++) model.push([toolCall("get_current_datetime", {}), done()]);
    const page = await openChat();
    await send("loop");
    await page.locator(".row.error").waitFor();
    expect(await page.locator(".rows > .row").last().innerText()).toBe("⚠ Stopped: reached maximum steps without a final answer.");
    expect(await page.locator(".row.tool").count()).toBe(10);
    await until("the input freed", () => page.getByPlaceholder("Message…").isEnabled(), (v) => v);
    // the rows overflow the view, which has scrolled to their end (its bottom padding aside)
    const view = page.locator(".conversation");
    expect(await view.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    await until("the view at its end", () => view.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight), (d) => d <= 5);
  });
});

describe("chat page: an answer's actions", () => {
  const ANSWER = "# Report\n\nThe **answer** is 42.\n\n- one\n- two";

  it("Copy puts the answer's Markdown on the clipboard and says so for two seconds", async () => {
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.url });
    model.push([content(ANSWER), done()]);
    const page = await openChat();
    await send("report");
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await page.getByRole("button", { name: "✓ Copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(ANSWER);
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor({ timeout: 5000 });
  });

  it("Save as PDF and DOCX write files the document tools read back; a cancelled dialog saves nothing", async () => {
    model.push([content(ANSWER), done()]);
    const page = await openChat();
    await send("report");
    const saveAs = async (item: string, result: string | null) => {
      await page.getByTitle("Save as…").click();
      await page.getByText("Save response as").waitFor();
      await answerDialog(result);
      await page.getByRole("menuitem", { name: item }).click();
      await page.getByText("Save response as").waitFor({ state: "detached" });
    };
    await saveAs("PDF PDF document", join(dir, "answer"));
    await saveAs("DOC Word document", join(dir, "answer.docx"));
    await saveAs("TXT Plain text", null);
    const saves = await until("two saves", async () => (await host.calls()).filter((c) => c.name === "save_document"), (v) => v.length === 2);
    expect(saves.map((c) => c.args)).toEqual([
      { path: join(dir, "answer.pdf"), content: ANSWER },
      { path: join(dir, "answer.docx"), content: ANSWER },
    ]);
    // The cancelled dialog saves nothing, so wait for its call rather than a save.
    const dialogs = await until(
      "three save dialogs",
      async () => (await host.calls()).filter((c) => c.name === "shell:dialog.save").map((c) => c.args),
      (v) => v.length === 3,
    );
    expect(dialogs).toEqual([
      { options: { title: "Save response", filters: [{ name: "PDF", extensions: ["pdf"] }] } },
      { options: { title: "Save response", filters: [{ name: "Word Document", extensions: ["docx"] }] } },
      { options: { title: "Save response", filters: [{ name: "Text File", extensions: ["txt"] }] } },
    ]);

    // the model reads both files back through read_file
    for (const f of ["answer.pdf", "answer.docx"]) model.push([toolCall("read_file", { path: join(dir, f) }), done()], 0);
    model.push([content("Read both."), done()]);
    await send("read them");
    await page.getByText("Read both.").waitFor();
    const results = (model.bodies.at(-1)!.messages as { role: string; content: string }[]).filter((m) => m.role === "tool");
    expect(results).toHaveLength(2);
    for (const r of results) {
      expect(r.content).toContain("Report");
      expect(r.content).toContain("42");
    }
  });
});

describe("chat page: tool badge and trace panel", () => {
  it("a tool call's pretty arguments stay on one line in its badge", async () => {
    const args = { path: dir, pattern: "a very long pattern ".repeat(12) };
    model.push([toolCall("search_files", args), done()]);
    model.push([content("Nothing."), done()]);
    const page = await openChat();
    await send("find");
    await page.getByText("Nothing.").waitFor();
    const badge = page.locator(".tool-badge");
    const text = await badge.locator(".tool-badge-args").getAttribute("title");
    expect(JSON.parse(text!)).toEqual(args);
    expect(text).toContain("\n"); // pretty JSON, shown folded
    const line = await page.locator(".row.error, .row.tool").first().boundingBox();
    const box = await badge.boundingBox();
    expect(box!.height).toBeLessThan(line!.height + 10);
    expect(box!.width).toBeLessThanOrEqual((await page.locator(".answer").first().boundingBox())!.width + 1);
  });

  it("the trace says which tool the request left out for a same-named one offered first", async () => {
    const doc = JSON.stringify({ openapi: "3.0.0", info: { title: "Delete" }, paths: { "/files": { delete: { operationId: "file" } } } });
    const page = await openChat({
      toolRegistry: { openapiSpecs: [{ id: "del", title: "Delete", base_url: "http://127.0.0.1:9", spec_json: doc }], mcpServers: [] },
    });
    await until("the service", () => host.invoke<{ title: string }[]>("list_openapi_specs"), (l) => l.some((x) => x.title === "Delete"));
    model.push([content("Fine."), done()]);
    await page.getByTitle("Debug").click();
    await send("hi");
    const trace = page.locator(".trace-panel");
    await trace.getByText("✓ done").waitFor();
    await trace.getByText("⚠ 1 left out: same name as a tool offered first").waitFor();
    await trace.getByRole("button", { name: /^Schemas \(\d+ tools sent\)$/ }).click();
    await trace.getByText('delete_file from OpenAPI service "Delete" left out: built-in tool offers that name first').waitFor();
    expect(await trace.locator(".trace-schemas li", { hasText: /^delete_file$/ }).count()).toBe(1);
  });

  it("the trace panel is resized by dragging its edge and by the keyboard, within 260 to 400 pixels", async () => {
    const page = await openChat();
    await page.getByTitle("Debug").click();
    const panel = page.locator(".trace-panel");
    const edge = page.getByRole("separator", { name: "Resize the trace panel" });
    const width = async () => Math.round((await panel.boundingBox())!.width);
    expect(await width()).toBe(320);
    const e = (await edge.boundingBox())!;
    const drag = async (dx: number) => {
      const b = (await edge.boundingBox())!;
      await page.mouse.move(b.x + b.width / 2, b.y + 100);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2 + dx, b.y + 100, { steps: 4 });
      await page.mouse.up();
    };
    expect(e.height).toBeGreaterThan(300);
    await drag(-50);
    expect(await width()).toBe(370);
    await drag(-300);
    expect(await width()).toBe(400);
    await drag(500);
    expect(await width()).toBe(260);
    await edge.focus();
    await page.keyboard.press("ArrowLeft");
    expect(await edge.getAttribute("aria-valuenow")).toBe("280");
    expect(await width()).toBe(280);
    await page.keyboard.press("End");
    expect(await width()).toBe(400);
    await page.keyboard.press("ArrowLeft");
    expect(await width()).toBe(400);
  });
});

describe("chat page: long names, bounded texts, small windows", () => {
  it("tool results with long names stay inside the conversation; find_old_files ages and empty folders are listed as the tools give them", async () => {
    const long = `${"a-very-long-file-name-".repeat(10)}end.txt`; // 227 characters
    writeFileSync(join(dir, long), "x");
    const old = Date.now() / 1000 - 40 * 86400;
    utimesSync(join(dir, long), old, old);
    mkdirSync(join(dir, "empty"));
    const url = `https://example.com/${"segment-of-a-long-address/".repeat(13)}end`; // ~360 characters
    writeFileSync(join(dir, "links.txt"), `See\n${url}\n`);
    model.push([toolCall("find_old_files", { directory: dir, older_than_days: 30 }), done()]);
    model.push([toolCall("list_files", { path: join(dir, "empty") }), done()]);
    model.push([toolCall("read_file", { path: join(dir, "links.txt") }), done()]);
    model.push([content("Done."), done()]);
    const page = await openChat();
    await page.getByTitle("Debug").click();
    await send("Look around");
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    for (const header of await page.locator(".tool-header").all()) await header.click();

    const oldRow = page.locator(".tool-row", { hasText: "end.txt" });
    expect(await oldRow.locator(".tool-name").innerText()).toBe(`${join(dir, long)} (40 days old)`);
    expect(await oldRow.getByRole("button").allInnerTexts()).toEqual(["Get Info"]);
    const empty = page.locator(".tool-row", { hasText: "(empty directory)" });
    expect(await empty.getByRole("button").allInnerTexts()).toEqual(["Get Info"]);
    const link = page.locator(".tool-row", { hasText: "example.com" });
    expect(await link.getByRole("button").allInnerTexts()).toEqual(["Fetch", "Open"]);

    // nothing scrolls sideways; each label ends in an ellipsis and its chips stay in view
    const view = page.locator(".conversation");
    expect(await view.evaluate((e) => e.scrollWidth - e.clientWidth)).toBe(0);
    const right = (await view.boundingBox())!.x + (await view.boundingBox())!.width;
    for (const row of [oldRow, link]) {
      const name = row.locator(".tool-name");
      expect(await name.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
      for (const chip of await row.getByRole("button").all()) expect((await chip.boundingBox())!.x + (await chip.boundingBox())!.width).toBeLessThanOrEqual(right);
    }
    // nor does the trace panel
    expect(await page.locator(".trace-body").evaluate((e) => e.scrollWidth - e.clientWidth)).toBe(0);
  });

  it("a tool call's long arguments in the trace are bounded like its result", async () => {
    model.push([toolCall("search_in_files", { directory: dir, query: "word ".repeat(300) }), done()]);
    model.push([content("None."), done()]);
    const page = await openChat();
    await page.getByTitle("Debug").click();
    await send("search");
    await page.locator(".trace-panel").getByText("✓ done").waitFor();
    const args = page.locator(".trace-args");
    const box = await args.evaluate((e) => ({ height: e.clientHeight, content: e.scrollHeight, style: getComputedStyle(e).maxHeight }));
    expect(box.style).toBe("100px");
    expect(box.height).toBeLessThanOrEqual(100);
    expect(box.content).toBeGreaterThan(box.height);
    expect(await page.locator(".trace-result").evaluate((e) => getComputedStyle(e).maxHeight)).toBe("100px");
  });

  it("a message of attachments alone shows its one line; at the smallest window with the trace open the message box keeps its placeholder on one line", async () => {
    writeFileSync(join(dir, "report.pdf"), "%PDF-1.4");
    model.push([content("ok"), done()]);
    const page = await openChat();
    await page.setViewportSize({ width: 700, height: 500 });
    await page.getByTitle("Debug").click();
    const box = page.getByPlaceholder("Message…");
    const size = await box.evaluate((e) => ({ width: e.clientWidth, height: e.clientHeight, line: parseFloat(getComputedStyle(e).lineHeight) }));
    expect(size.width).toBeGreaterThanOrEqual(150);
    expect(size.height).toBeLessThan(2 * size.line + 14);
    // the placeholder is one line: it is no wider than the box
    const text = await box.evaluate((e) => {
      const c = document.createElement("canvas").getContext("2d")!;
      c.font = getComputedStyle(e).font;
      return c.measureText((e as HTMLTextAreaElement).placeholder).width;
    });
    expect(text).toBeLessThan(size.width - 12);

    await fetch(`${host.url}/__ombr/dialog`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ result: [join(dir, "report.pdf")] }) });
    await page.getByTitle("Attach files").click();
    await page.locator(".attachment").waitFor();
    await box.press("Enter");
    const bubble = page.locator(".row.user .bubble");
    await bubble.waitFor();
    expect(await bubble.innerText()).toBe("Attached: report.pdf");
    const lineHeight = await bubble.evaluate((e) => parseFloat(getComputedStyle(e).lineHeight));
    expect((await bubble.boundingBox())!.height).toBeLessThan(2 * lineHeight);
  });
});
