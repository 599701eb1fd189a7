import { ArrowUp, Bug, Clock, Info, Paperclip, RotateCcw, Settings, Square } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import logo from "./assets/ombr.png";
import { errorText, invoke, listen, open } from "./bridge";
import { ChatSettingsButton } from "./chat-params/ChatSettingsButton";
import { Conversation } from "./chat/Conversation";
import { preloadMarkdown } from "./chat/LazyMarkdown";
import { useFrameBatch } from "./chat/frame-batch";
import { chatPage, initialChatPage, isBusy, sendRefused, type PageEvent } from "./chat/page";
import { buildSendMessageArgs, fileName, isImagePath, shownText } from "./chat/send-args";
import { useEscape } from "./keyboard";
import { usePageStore } from "./page-store";
import { activeProfile, effectiveChatParams, newInterfaceId } from "./settings/settings";
import { useSettings } from "./settings/store";
import type { UiSettings } from "./settings/types";
import type { TabId } from "./admin/tables";
import { TracePanel } from "./trace/TracePanel";
import { jobsPageInputs } from "./jobs/page";
import { badgeText } from "./jobs/time";
import "./chat/chat.css";

// What the page does not show when it starts is fetched and parsed when it is
// first opened: the start stays as small as the chat it shows.
const AdminDialog = lazy(() => import("./admin/AdminDialog").then((m) => ({ default: m.AdminDialog })));
const JobsPage = lazy(() => import("./jobs/JobsPage").then((m) => ({ default: m.JobsPage })));

// The whole interface: the toolbar, the chat with the trace panel beside it,
// the jobs page in its place when chosen, and the dialogs over it.
export default function App() {
  const { settings, selectedModel, setSelectedModel, switchProfile, foldersPushed, push: folders, get: settingsNow } = useSettings();
  const [page, store] = usePageStore(chatPage, () => initialChatPage(effectiveChatParams(settings)));
  const { rows, text, attachments, params, view } = page;
  const dispatch = store.dispatch;
  const busy = isBusy(page);
  const input = useRef<HTMLTextAreaElement>(null);

  // The end of a turn is handed over at once, with the tokens before it: the
  // answer's last words show in the frame after they arrive. The tokens that
  // wait for a frame are joined as they come, into one event.
  const push = useFrameBatch<PageEvent>(
    (events) => dispatch({ type: "events", events }),
    (e) => e.type === "done",
    (a, b) => (a.type === "token" && b.type === "token" ? { type: "token", delta: a.delta + b.delta } : null),
  );

  useEffect(() => {
    let gone = false;
    const offs: (() => void)[] = [];
    const on = <T,>(name: string, f: (p: T) => PageEvent | null) =>
      void listen<T>(name, ({ payload }) => {
        const e = payload ? f(payload) : null;
        if (e) push(e);
      }).then((off) => (gone ? off() : offs.push(off)));
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    on<{ delta: unknown }>("agent-token", (p) => ({ type: "token", delta: text(p.delta) }));
    on<{ name: unknown; args: unknown }>("agent-tool-call", (p) => ({ type: "tool-call", name: text(p.name), args: text(p.args) }));
    on<{ name: unknown; result: unknown }>("agent-tool-result", (p) => ({ type: "tool-result", name: text(p.name), result: text(p.result) }));
    on<{ error: unknown }>("agent-done", (p) => ({ type: "done", error: typeof p.error === "string" ? p.error : null }));
    void listen("job-run-done", () => push({ type: "job-run-done" })).then((off) => (gone ? off() : offs.push(off)));
    return () => {
      gone = true;
      offs.forEach((off) => off());
    };
  }, [push]);

  // The message box has the focus at start, and again once a turn is over
  // (disabled while it ran, it lost the focus) unless the user has moved it
  // elsewhere meanwhile: in the same frame as the box comes back, not after
  // it has been painted without it.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!busy && view === "chat" && (active === null || active === document.body)) input.current?.focus();
  }, [busy, view]);

  // The text area grows with its content up to 160 pixels.
  useEffect(() => {
    const t = input.current;
    if (!t) return;
    t.style.height = "auto";
    t.style.height = `${Math.min(t.scrollHeight, 160)}px`;
  }, [text]);

  const sendChatMessage = useCallback(async (raw: string) => {
    const message = raw.trim();
    const refused = () => sendRefused(store.get(), message, settingsNow().selectedModel);
    if (refused()) return;
    // Nothing leaves the page before the folders it shows are in force in the
    // core; a push that failed keeps the message here (the notice says why).
    if ((await foldersPushed()) !== null || refused()) return;
    dispatch({ type: "claim" });
    const { settings, selectedModel: model } = settingsNow();
    const { attachments, params } = store.get();
    preloadMarkdown();
    const thumbs = await Promise.all(
      attachments.filter(isImagePath).map((path) =>
        invoke<string>("read_image_data_url", { path }).then(
          (u) => (typeof u === "string" ? u : null),
          () => null,
        ),
      ),
    );
    dispatch({
      type: "sent",
      row: { id: newInterfaceId(), role: "user", text: shownText(message, attachments), imageDataUrls: thumbs.filter((u) => u !== null) },
    });
    let dirs: string[] = [];
    try {
      const got = await invoke<string[]>("get_allowed_dirs");
      if (Array.isArray(got)) dirs = got;
    } catch {
      dirs = [];
    }
    const args = buildSendMessageArgs({ settings, model, text: message, attachments, params, dirs });
    try {
      await invoke("send_message", { args });
    } catch (e) {
      push({ type: "rejected", error: errorText(e) });
    }
  }, [push, foldersPushed, settingsNow, store, dispatch]);

  const newChat = useCallback(async (s: UiSettings) => {
    try {
      await invoke("reset_conversation");
    } catch {
      return;
    }
    dispatch({ type: "new-chat", params: effectiveChatParams(s) });
    input.current?.focus();
  }, [dispatch]);

  const stop = () => {
    void invoke("reset_conversation").catch(() => {});
    dispatch({ type: "stop" });
  };

  async function attach() {
    try {
      const chosen = await open({ multiple: true, title: "Attach files" });
      if (!chosen) return;
      dispatch({ type: "attach", paths: Array.isArray(chosen) ? chosen : [chosen] });
    } catch {
      // a failed dialog changes nothing
    }
  }

  const attachOne = useCallback((path: string, prompt: string) => dispatch({ type: "attach-one", path, prompt }), [dispatch]);
  // (kept from render to render, so that a frame of a streamed answer renders
  // its row again and not every row of the conversation)
  const sendFromRow = useCallback((p: string) => void sendChatMessage(p), [sendChatMessage]);

  const profile = activeProfile(settings);
  const title = profile?.name || selectedModel || "Ombrevia";
  const canSend =
    (text.trim() !== "" || attachments.length > 0) && !busy && selectedModel !== "" && folders.kind !== "failed";
  const openAdmin = (tab: TabId) => dispatch({ type: "open-admin", tab });

  return (
    <div className="app">
      <header className="toolbar">
        <img className="toolbar-logo" src={logo} alt="" width={22} height={22} />
        <span className="toolbar-name">{title}</span>
        {settings.profiles.length > 0 && (
          <select
            className="profile-select"
            title="Switch profile — starts a new chat"
            value={settings.activeProfileId ?? ""}
            onChange={(e) => void switchProfile(e.target.value, newChat)}
          >
            <option value="">Default</option>
            {settings.profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        )}
        <span className="toolbar-gap" />
        <button type="button" className="tool-button" disabled={busy} onClick={() => void newChat(settings)}>
          <RotateCcw size={15} aria-hidden /> New chat
        </button>
        <button
          type="button"
          className={page.traceVisible ? "icon-button on" : "icon-button"}
          title="Debug"
          onClick={() => dispatch({ type: "toggle-trace" })}
        >
          <Bug size={17} aria-hidden />
        </button>
        <button type="button" className="icon-button" title="About Ombrevia" onClick={() => dispatch({ type: "about", open: true })}>
          <Info size={17} aria-hidden />
        </button>
        <button
          type="button"
          className="icon-button"
          title="Admin"
          onClick={() => openAdmin("tools")}
        >
          <Settings size={17} aria-hidden />
        </button>
        <button
          type="button"
          className={view === "jobs" ? "icon-button on" : "icon-button"}
          title={view === "chat" ? "Scheduled Jobs" : "Back to chat"}
          onClick={() => dispatch({ type: "toggle-view" })}
        >
          <Clock size={17} aria-hidden />
          {page.finishedRuns > 0 && view !== "jobs" && <span className="badge">{badgeText(page.finishedRuns)}</span>}
        </button>
      </header>
      {view === "jobs" && (
        <Suspense fallback={null}>
          <JobsPage {...jobsPageInputs(settings)} beforeRun={() => foldersPushed(true)} onClose={() => dispatch({ type: "show-chat" })} />
        </Suspense>
      )}
      <div className="chat" hidden={view !== "chat"}>
        <div className="chat-main">
          <Conversation rows={rows} busy={busy} onSend={sendFromRow} onAttach={attachOne} />
          <footer className="input-area">
            {attachments.length > 0 && (
              <div className="attachments">
                {attachments.map((a) => (
                  <span key={a} className="attachment" title={a}>
                    <Paperclip size={13} aria-hidden />
                    {fileName(a)}
                    <button
                      type="button"
                      className="attachment-remove"
                      aria-label={`Remove ${fileName(a)}`}
                      onClick={() => dispatch({ type: "detach", path: a })}
                    >
                      ✕
                    </button>
                  </span>
                ))}
              </div>
            )}
            <div className="input-bar">
              <button type="button" className="icon-button" title="Attach files" disabled={busy} onClick={() => void attach()}>
                <Paperclip size={17} aria-hidden />
              </button>
              <ChatSettingsButton value={params} onChange={(params) => dispatch({ type: "params", params })} disabled={busy} />
              <select
                className="model-select"
                aria-label="Model"
                disabled={settings.models.length === 0}
                value={settings.models.length === 0 ? "" : selectedModel}
                onChange={(e) => setSelectedModel(e.target.value)}
              >
                {settings.models.length === 0 && <option value="">No models found</option>}
                {settings.models.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
              <textarea
                ref={input}
                className="message-input"
                rows={1}
                placeholder="Message…"
                value={text}
                disabled={busy}
                onChange={(e) => dispatch({ type: "text", text: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !e.shiftKey) {
                    e.preventDefault();
                    void sendChatMessage(text);
                  }
                }}
              />
              {busy ? (
                <button type="button" className="send-button stop" title="Stop" onClick={stop}>
                  <Square size={14} aria-hidden />
                </button>
              ) : (
                <button type="button" className="send-button" title="Send" disabled={!canSend} onClick={() => void sendChatMessage(text)}>
                  <ArrowUp size={18} aria-hidden />
                </button>
              )}
            </div>
            <InputNotices onServerSettings={() => openAdmin("server")} />
          </footer>
        </div>
        <TracePanel visible={page.traceVisible} clearKey={page.traceClearKey} />
      </div>
      {page.aboutOpen && <About onClose={() => dispatch({ type: "about", open: false })} />}
      {page.admin.used && (
        <Suspense fallback={null}>
          <AdminDialog open={page.admin.open} startTab={page.admin.tab} onClose={() => dispatch({ type: "close-admin" })} />
        </Suspense>
      )}
    </div>
  );
}

// What keeps a message from being sent, said under the input: folders that
// could not be put in force, and a model server that did not answer.
function InputNotices({ onServerSettings }: { onServerSettings: () => void }) {
  const { settings, push, retryPush, modelsProblem, refreshModels } = useSettings();
  const [asking, setAsking] = useState(false);
  const retryModels = async () => {
    setAsking(true);
    await refreshModels();
    setAsking(false);
  };
  return (
    <>
      {push.kind === "failed" && (
        <p className="input-notice" role="alert">
          ⚠ The allowed folders could not be put in force: {push.error}. Nothing is sent until they are.{" "}
          <button type="button" className="link-button" onClick={retryPush}>
            Retry
          </button>
        </p>
      )}
      {settings.models.length === 0 && modelsProblem !== null && (
        <p className="input-notice" role="status">
          ⚠ The model server could not be reached at <span className="host">{modelsProblem.host}</span>: {modelsProblem.error}.
          Change the address in{" "}
          <button type="button" className="link-button" onClick={onServerSettings}>
            Admin → Server
          </button>
          .{" "}
          <button type="button" className="link-button" disabled={asking} onClick={() => void retryModels()}>
            {asking ? "Retrying…" : "Retry"}
          </button>
        </p>
      )}
    </>
  );
}

function About({ onClose }: { onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEscape(true, onClose);
  // The focus moves into the dialog and goes back where it was when it closes.
  useEffect(() => {
    const before = document.activeElement;
    close.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
  return (
    <div className="overlay" onClick={onClose}>
      <div className="modal about" role="dialog" aria-modal="true" aria-label="About Ombrevia" onClick={(e) => e.stopPropagation()}>
        <img src={logo} alt="" width={72} height={72} className="about-logo" />
        <h2>Ombrevia</h2>
        <p className="about-tagline">Your local AI assistant</p>
        <p>Runs entirely on-device via Ollama. Reads files, searches the web, calls APIs, and keeps your data private.</p>
        <p className="about-version">Version {__APP_VERSION__}</p>
        <button ref={close} type="button" className="button primary" onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
