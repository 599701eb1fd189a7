// Serves a built page on 127.0.0.1 at a port the system chooses.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join, extname } from "node:path";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

export function serve(dir) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    try {
      const body = await readFile(join(dir, path === "/" ? "index.html" : path));
      res.writeHead(200, { "content-type": types[extname(path) || ".html"] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// node serve.mjs DIR: prints the address, serves until killed.
if (import.meta.url === `file://${process.argv[1]}`) {
  const s = await serve(process.argv[2]);
  console.log(`http://127.0.0.1:${s.address().port}/`);
}
