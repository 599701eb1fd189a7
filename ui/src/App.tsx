import { ArrowUp } from "lucide-react";
import { useState } from "react";
import logo from "./assets/ombr.png";
import { invoke } from "./bridge";
import { ChatSettingsButton } from "./chat-params/ChatSettingsButton";
import type { ChatParams } from "./chat-params/params";
import { buildSendMessageArgs } from "./chat/send-args";
import { effectiveChatParams } from "./settings/settings";
import { useSettings } from "./settings/store";

// The product's frame: the toolbar over the workspace, and the input area where
// the chat page's input bar stands (chat settings, message, send).
export default function App() {
  const { settings, selectedModel } = useSettings();
  const [params, setParams] = useState<ChatParams>(() => effectiveChatParams(settings));
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const canSend = text.trim() !== "" && !busy && selectedModel !== "";

  async function send() {
    const message = text.trim();
    if (message === "" || busy || selectedModel === "") return;
    setText("");
    setBusy(true);
    let dirs: string[] = [];
    try {
      dirs = await invoke<string[]>("get_allowed_dirs");
    } catch {
      dirs = [];
    }
    const args = buildSendMessageArgs({ settings, model: selectedModel, text: message, attachments: [], params, dirs });
    try {
      await invoke("send_message", { args });
    } catch {
      // the chat page shows a rejected turn as an error row
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="app">
      <header className="toolbar">
        <img className="toolbar-logo" src={logo} alt="" width={22} height={22} />
        <span className="toolbar-name">Ombrevia</span>
      </header>
      <main className="workspace">
        <img className="welcome-logo" src={logo} alt="Ombrevia" width={160} height={160} />
      </main>
      <footer className="input-area">
        <div className="input-bar">
          <ChatSettingsButton value={params} onChange={setParams} disabled={busy} />
          <textarea
            className="message-input"
            rows={1}
            placeholder="Message…"
            value={text}
            disabled={busy}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                void send();
              }
            }}
          />
          <button type="button" className="send-button" title="Send" disabled={!canSend} onClick={() => void send()}>
            <ArrowUp size={18} aria-hidden />
          </button>
        </div>
      </footer>
    </div>
  );
}
