// The page from the keyboard: Escape closes what was opened last, the message
// box holds the focus, the job editor's tool list follows the arrow keys, and
// an answer's save menu opens where it can be seen.
import type { Locator, Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Host, openBrowser, preload, storedSettings, until, type Browser } from "./harness";
import { ModelServer, content, done } from "./model-server";

let host: Host;
let browser: Browser;
let model: ModelServer;
beforeEach(async () => {
  [host, model, browser] = await Promise.all([Host.start(), ModelServer.start(), openBrowser()]);
});
afterEach(async () => {
  await browser?.close();
  await host?.stop();
  await model?.stop();
});

async function openChat(extra: Record<string, unknown> = {}) {
  const page = browser.page;
  await preload(page, host, { host: model.url, allowedDirs: [], ...extra });
  await page.goto(host.url);
  await until("the model list", () => page.locator(".model-select").inputValue(), (v) => v === "test-model");
  return page;
}

// What has the focus: its class list, or "body".
const focused = (page: Page) =>
  page.evaluate(() => (document.activeElement && document.activeElement !== document.body ? document.activeElement.className : "body"));

// Sends a message and waits until its answer is done.
async function answered(page: Page, text: string) {
  const copies = page.getByRole("button", { name: "Copy", exact: true });
  const before = await copies.count();
  model.push([content(text), done()]);
  const input = page.getByPlaceholder("Message…");
  await input.fill("go");
  await input.press("Enter");
  await until("the answer", () => copies.count(), (n) => n === before + 1);
}

describe("Escape", () => {
  type Case = {
    name: string;
    open: (page: Page) => Promise<Locator>;
    // what the first Escape leaves open, closed by a second one
    under?: (page: Page) => Locator;
    // the title of the button that has the focus once all is closed
    focusBack?: string;
  };
  const cases: Case[] = [
    {
      name: "About",
      open: async (page) => {
        await page.getByTitle("About Ombrevia").click();
        return page.getByRole("dialog", { name: "About Ombrevia" });
      },
      focusBack: "About Ombrevia",
    },
    {
      name: "the chat settings popover",
      open: async (page) => {
        await page.getByTitle("Chat settings").click();
        return page.getByRole("dialog", { name: "Chat Settings" });
      },
      focusBack: "Chat settings",
    },
    {
      name: "the advanced chat settings",
      open: async (page) => {
        await page.getByTitle("Chat settings").click();
        await page.getByRole("button", { name: "Advanced settings…" }).click();
        return page.getByRole("dialog", { name: "Advanced Chat Settings" });
      },
      focusBack: "Chat settings",
    },
    {
      name: "the suggestions menu of the profile editor, then the admin panel",
      open: async (page) => {
        await page.getByTitle("Admin").click();
        const admin = page.getByRole("dialog", { name: "Admin" });
        await admin.getByRole("tab", { name: /Profiles/ }).click();
        await admin.getByRole("button", { name: "+ New Profile" }).click();
        await admin.getByRole("button", { name: "Suggestions ▾" }).click();
        return admin.locator(".var-suggestions");
      },
      under: (page) => page.getByRole("dialog", { name: "Admin" }),
      focusBack: "Admin",
    },
    {
      name: "an answer's save menu",
      open: async (page) => {
        await answered(page, "Saved later.");
        await page.getByTitle("Save as…").click();
        return page.getByRole("menu");
      },
      focusBack: "Save as…",
    },
  ];

  it.each(cases)("closes $name", async ({ open, under, focusBack }) => {
    const page = await openChat();
    const shown = await open(page);
    await shown.waitFor();
    await page.keyboard.press("Escape");
    await shown.waitFor({ state: "detached" });
    if (under) {
      expect(await under(page).isVisible()).toBe(true);
      await page.keyboard.press("Escape");
      await under(page).waitFor({ state: "hidden" });
    }
    // the focus goes back to the button that opened it
    await until("the focus back", () => page.evaluate(() => document.activeElement?.getAttribute("title")), (t) => t === focusBack);
  });

  it("closes the admin panel and drops its working copy, like a click outside", async () => {
    const page = await openChat();
    await page.getByTitle("Admin").click();
    const admin = page.getByRole("dialog", { name: "Admin" });
    await admin.getByRole("checkbox", { name: /Write File/ }).uncheck();
    await page.keyboard.press("Escape");
    await admin.waitFor({ state: "hidden" });
    await page.getByTitle("Admin").click();
    expect(await admin.getByRole("checkbox", { name: /Write File/ }).isChecked()).toBe(true);
    expect(JSON.parse((await storedSettings(page))!).enabledTools?.write_file).toBeUndefined();
  });
});

describe("focus", () => {
  it("the message box has it at start, after a turn, after New chat and after a turn started from a suggestion", async () => {
    const page = await openChat();
    await until("the focus at start", () => focused(page), (f) => f === "message-input");
    await answered(page, "First answer.");
    expect(await focused(page)).toBe("message-input");

    await page.getByRole("button", { name: "New chat" }).click();
    await page.locator(".welcome").waitFor();
    await until("the focus after New chat", () => focused(page), (f) => f === "message-input");

    model.push([content("Quantum, briefly."), done()]);
    await page.locator(".suggestion").filter({ hasText: "Quick question" }).click();
    await page.getByRole("button", { name: "Copy", exact: true }).waitFor();
    await until("the focus after the turn", () => focused(page), (f) => f === "message-input");
  });
});

describe("the job editor's tool list", () => {
  it("Up and Down move through the options, Enter chooses one, Escape closes the list", async () => {
    const page = await openChat();
    await page.getByTitle("Scheduled Jobs").click();
    await page.getByRole("button", { name: "+ New Job" }).click();
    await page.getByRole("button", { name: "+ Add step" }).click();
    const step = page.getByRole("group", { name: "Step 1" });
    await step.getByRole("button", { name: "Tool call" }).click();
    const search = step.getByRole("combobox", { name: "Search tools" });
    await until("the tool options", () => search.getAttribute("placeholder"), (p) => p === "Search tools…");
    await search.focus();
    const list = step.getByRole("listbox");
    await list.waitFor();
    const names = await list.getByRole("option").locator(".mono").allTextContents();
    expect(names.slice(0, 2)).toEqual(["list_files", "read_file"]);
    // the option the arrows stand on, as the combobox announces it
    const active = async () => {
      const id = await search.getAttribute("aria-activedescendant");
      return id === null ? null : page.locator(`[id="${id}"] .mono`).textContent();
    };
    expect(await active()).toBe(null);
    const steps: [string, string][] = [
      ["ArrowDown", "list_files"],
      ["ArrowDown", "read_file"],
      ["ArrowUp", "list_files"],
      ["ArrowUp", names.at(-1)!], // from the first to the last
      ["ArrowDown", "list_files"],
    ];
    for (const [key, want] of steps) {
      await search.press(key);
      expect(await active(), key).toBe(want);
    }
    // typing makes the first match the one Enter takes
    await search.fill("web");
    expect(await active()).toBe("web_search");
    await search.press("ArrowDown");
    const second = await active();
    expect(second).not.toBe("web_search");
    await search.press("Enter");
    await list.waitFor({ state: "detached" });
    expect(await step.locator(".chosen-tool").textContent()).toBe(second);
    expect(await search.inputValue()).toBe("");

    // Down opens the list again; Escape closes it and nothing else
    await search.press("ArrowDown");
    await list.waitFor();
    await search.press("Escape");
    await list.waitFor({ state: "detached" });
    expect(await page.getByRole("button", { name: "Save Job" }).isVisible()).toBe(true);
    expect(await focused(page)).toBe("text-input");
  });
});

describe("the save menu", () => {
  // Where the menu stands against what the conversation shows.
  const placement = (page: Page) =>
    page.evaluate(() => {
      const menus = document.querySelectorAll(".save-menu");
      const menu = menus[menus.length - 1]!.getBoundingClientRect();
      const view = document.querySelector(".conversation")!.getBoundingClientRect();
      const button = [...document.querySelectorAll('[title="Save as…"]')].at(-1)!.getBoundingClientRect();
      const hit = document.elementFromPoint(menu.left + menu.width / 2, menu.top + menu.height / 2);
      return {
        inView: menu.top >= view.top && menu.bottom <= view.bottom,
        onTop: !!hit?.closest(".save-menu"),
        below: menu.top >= button.bottom,
      };
    });

  it.each([
    { name: "a short answer at the top: under its button", lines: 1, below: true },
    { name: "the newest of a long conversation: over its button", lines: 80, below: false },
  ])("opens where it can be seen: $name", async ({ lines, below }) => {
    const page = await openChat();
    const text = Array.from({ length: lines }, (_, i) => `Line ${i + 1} of the answer.`).join("\n\n");
    await answered(page, text);
    await page.getByTitle("Save as…").last().click();
    await page.getByRole("menu").waitFor();
    expect(await placement(page)).toEqual({ inView: true, onTop: true, below });
  });
});
