// The SDK's own MCP client reading a server's tool list, for bench_mcp_tools_list:
//   node mcp_sdk_list.mjs <server command> [server args...]
// Connects once, then for each line "LIST <n>" on stdin lists the tools n times
// and prints "LIST <ms>" for each, then "DONE <tools>".
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const sdk = path.join(path.dirname(fileURLToPath(import.meta.url)),
  "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm");
const { Client } = await import(`${sdk}/client/index.js`);
const { StdioClientTransport } = await import(`${sdk}/client/stdio.js`);

const [command, ...args] = process.argv.slice(2);
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command, args, stderr: "ignore" }));
process.stdout.write("READY\n");

const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  const n = Number(line.split(" ")[1] ?? 0);
  const out = [];
  let tools = 0;
  for (let i = 0; i < n; ++i) {
    const t0 = process.hrtime.bigint();
    const r = await client.listTools();
    out.push(`LIST ${Number(process.hrtime.bigint() - t0) / 1e6}`);
    tools = r.tools.length;
  }
  process.stdout.write(out.join("\n") + `\nDONE ${tools}\n`);
}
await client.close();
