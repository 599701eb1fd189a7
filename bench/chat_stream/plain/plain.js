// The reference page's script: each agent-token event's text is appended to
// one text node; agent-done adds the Copy button the probe waits for. Events
// come one to a message or as a batch (a JSON list [name, payload, ...]).
// window.__send(model) sends the message.
(() => {
  let text = null;
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (e.source !== window || !d) return;
    if (d.ombrBridge === "event") on(d.name, d.payload);
    if (d.ombrBridge === "events") {
      const list = JSON.parse(d.batch);
      for (let i = 0; i + 1 < list.length; i += 2) on(list[i], list[i + 1]);
    }
  });
  const on = (name, payload) => {
    if (!text) text = document.querySelector(".markdown p").appendChild(document.createTextNode(""));
    if (name === "agent-token") text.appendData(JSON.parse(payload).delta);
    if (name === "agent-done") {
      const b = document.createElement("button");
      b.className = "action";
      b.textContent = "Copy";
      document.querySelector(".answer-actions").appendChild(b);
    }
  };
  window.__send = (model) =>
    window.postMessage(
      {
        ombrBridge: "call",
        id: 1,
        name: "send_message",
        args: {
          args: {
            model,
            message: "Write the long answer",
            system_prompt: "",
            tools: [],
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
          },
        },
      },
      "*",
    );
})();
