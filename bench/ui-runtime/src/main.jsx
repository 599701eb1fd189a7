// The frame of the interface with the libraries its pages use: Markdown with
// GFM (no raw HTML), lucide icons, Radix dialog and popover.
//   #idle   the frame with a short answer (idle memory)
//   #long   times rendering a long answer; the title becomes "rendered <ms>"
//   #check  opens and closes the dialog and the popover and checks the
//           Markdown; the title becomes "check ok" or "check failed: ..."
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import * as Dialog from "@radix-ui/react-dialog";
import * as Popover from "@radix-ui/react-popover";
import { Settings, MessageSquare, Info, Send, Paperclip } from "lucide-react";
import { longAnswer } from "./long.js";

const short = "Hello! Here is a **short** answer with a table:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- ~~old~~ new";

function Answer({ text }) {
  return <Markdown remarkPlugins={[remarkGfm]}>{text}</Markdown>;
}

function Frame({ text }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <header>
        <MessageSquare size={20} aria-label="chat" />
        <strong>Ombrevia</strong>
        <Send size={18} />
        <Paperclip size={18} />
        <Dialog.Root open={open} onOpenChange={setOpen}>
          <Dialog.Trigger id="dlg-trigger" aria-label="Settings">
            <Settings size={18} />
          </Dialog.Trigger>
          <Dialog.Portal>
            <Dialog.Overlay className="overlay" />
            <Dialog.Content className="dialog" id="dlg">
              <Dialog.Title>Settings</Dialog.Title>
              <Dialog.Description>Model host and tools.</Dialog.Description>
              <input id="dlg-input" defaultValue="http://127.0.0.1:11434" />
              <Dialog.Close id="dlg-close">Done</Dialog.Close>
            </Dialog.Content>
          </Dialog.Portal>
        </Dialog.Root>
        <Popover.Root>
          <Popover.Trigger id="pop-trigger" aria-label="About">
            <Info size={18} />
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="popover" id="pop" sideOffset={4}>
              Version 0.1.7
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      </header>
      <main id="answer">
        <Answer text={text} />
      </main>
    </>
  );
}

// Effects may run a frame later (Preact runs them after the next paint): each
// step waits until its outcome shows, for at most two seconds.
const until = async (cond) => {
  for (const end = performance.now() + 2000; performance.now() < end; ) {
    if (cond()) return true;
    await new Promise((r) => setTimeout(r, 10));
  }
  return false;
};
// Preact attaches a dialog's Escape listener one frame after the dialog takes
// the focus (React before): keys come after the next frame, as a person's would.
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const esc = async () => {
  await frame();
  document.activeElement.dispatchEvent(
    new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true }),
  );
};

async function check() {
  const fail = [];
  const expect = (ok, what) => ok || fail.push(what);
  const ans = document.getElementById("answer");
  expect(ans.querySelector("table td")?.textContent === "1", "GFM table");
  expect(ans.querySelector("del")?.textContent === "old", "strikethrough");
  expect(ans.querySelector("input[type=checkbox][checked], input[type=checkbox]:checked"), "task list");
  expect(document.querySelectorAll("header svg.lucide").length === 5, "icons");
  document.getElementById("dlg-trigger").click();
  const t0 = performance.now();
  expect(await until(() => document.querySelector("#dlg")?.contains(document.activeElement)), "focus moves into the dialog");
  const focusMs = performance.now() - t0;
  const dlg = document.querySelector("[role=dialog]#dlg");
  expect(dlg, "dialog opens");
  expect(dlg?.getAttribute("aria-labelledby") && document.getElementById(dlg.getAttribute("aria-labelledby"))?.textContent === "Settings", "dialog labelled");
  expect(document.getElementById("root").getAttribute("aria-hidden") === "true", "rest hidden from assistive tech");
  await esc();
  expect(await until(() => !document.querySelector("#dlg")), "Escape closes the dialog");
  expect(await until(() => document.activeElement?.id === "dlg-trigger"), "focus returns to the trigger");
  document.getElementById("pop-trigger").click();
  await until(() => document.querySelector("#pop")?.contains(document.activeElement));
  const pop = document.querySelector("#pop");
  expect(pop && pop.closest("[data-radix-popper-content-wrapper]"), "popover opens, positioned");
  expect(document.getElementById("pop-trigger").getAttribute("aria-expanded") === "true", "popover trigger expanded");
  await esc();
  expect(await until(() => !document.querySelector("#pop")), "Escape closes the popover");
  document.title = fail.length ? "check failed: " + fail.join(", ") : `check ok (focus in ${focusMs.toFixed(0)} ms)`;
}

const mode = location.hash.slice(1) || "idle";
const root = createRoot(document.getElementById("root"));
if (mode === "long") {
  const text = longAnswer();
  const t0 = performance.now();
  flushSync(() => root.render(<Frame text={text} />));
  // Layout included: the answer is on screen once the browser has laid it out.
  void document.getElementById("answer").offsetHeight;
  const ms = performance.now() - t0;
  document.title = "rendered " + ms.toFixed(1) + " " + document.querySelectorAll("#answer table").length;
} else {
  root.render(
    <StrictMode>
      <Frame text={short} />
    </StrictMode>,
  );
  if (mode === "check") setTimeout(check, 100);
  else setTimeout(() => (document.title = "idle"), 0);
}
