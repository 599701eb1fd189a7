// A scripted model server on 127.0.0.1 for the browser tests: the model list,
// streamed /api/chat replies (NDJSON, one line at a time) queued in order, and
// the non-streamed tool pre-selection, answered with no choice (so every tool
// is kept). A streamed request with nothing queued gets status 500. While
// `down` is set every connection is closed as soon as it is made.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

const head = { model: "m", created_at: "2026-12-14T18:25:17Z" };
export const content = (text: string) => ({ ...head, message: { role: "assistant", content: text }, done: false });
export const thinking = (text: string) => ({ ...head, message: { role: "assistant", content: "", thinking: text }, done: false });
export const toolCall = (name: string, args: Record<string, unknown>) => ({
  ...head,
  message: { role: "assistant", content: "", tool_calls: [{ function: { name, arguments: args } }] },
  done: false,
});
export const done = () => ({ ...head, message: { role: "assistant", content: "" }, done: true, done_reason: "stop" });

type Reply = { lines: object[]; gapMs: number };

export class ModelServer {
  private replies: Reply[] = [];
  readonly bodies: Record<string, unknown>[] = [];
  down = false;
  private constructor(
    private readonly server: Server,
    readonly url: string,
  ) {}

  static async start(models = ["test-model"]): Promise<ModelServer> {
    let self: ModelServer;
    const server = createServer((req, res) => {
      let body = "";
      req.on("data", (b) => (body += b));
      req.on("end", async () => {
        if (req.method === "GET" && req.url === "/api/tags") {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ models: models.map((name) => ({ name })) }));
          return;
        }
        if (req.method !== "POST" || req.url !== "/api/chat") {
          res.writeHead(404).end();
          return;
        }
        const parsed = JSON.parse(body);
        if (parsed.stream === false) {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end(JSON.stringify({ ...head, message: { role: "assistant", content: "[]" }, done: true }));
          return;
        }
        self.bodies.push(parsed);
        const reply = self.replies.shift();
        if (!reply) {
          res.writeHead(500, { "Content-Type": "application/json" }).end('{"error":"no scripted reply"}');
          return;
        }
        res.writeHead(200, { "Content-Type": "application/x-ndjson" });
        // Line i goes out gapMs * i after the first, however long writing took.
        const start = performance.now();
        for (const [i, line] of reply.lines.entries()) {
          const wait = start + i * reply.gapMs - performance.now();
          if (wait > 0) await new Promise((r) => setTimeout(r, wait));
          res.write(JSON.stringify(line) + "\n");
        }
        res.end();
      });
    });
    server.on("connection", (socket) => {
      if (self.down) socket.destroy();
    });
    await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
    const { port } = server.address() as AddressInfo;
    self = new ModelServer(server, `http://127.0.0.1:${port}`);
    return self;
  }

  push(lines: object[], gapMs = 0) {
    this.replies.push({ lines, gapMs });
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((r) => this.server.close(r));
  }
}
