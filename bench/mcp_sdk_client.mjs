// The SDK's own MCP client against the same stdio server as bench_mcp_roundtrip:
//   node mcp_sdk_client.mjs <connects> <calls> <server command> [server args...]
// Prints "CONNECT <ms>" per connection (spawn + initialize + tools/list) and
// "CALL <us>" per tools/call of the server's echo tool.
import path from "node:path";
import { fileURLToPath } from "node:url";

const sdk = path.join(path.dirname(fileURLToPath(import.meta.url)),
  "../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm");
const { Client } = await import(`${sdk}/client/index.js`);
const { StdioClientTransport } = await import(`${sdk}/client/stdio.js`);

const [connects, calls, command, ...args] = process.argv.slice(2);
const lines = [];
let client;
for (let i = 0; i < Number(connects); ++i) {
  const t0 = process.hrtime.bigint();
  const c = new Client({ name: "bench", version: "1.0.0" });
  await c.connect(new StdioClientTransport({ command, args, stderr: "ignore" }));
  await c.listTools();
  lines.push(`CONNECT ${Number(process.hrtime.bigint() - t0) / 1e6}`);
  if (client) await client.close();
  client = c;
}
for (let i = 0; i < Number(calls); ++i) {
  const t0 = process.hrtime.bigint();
  await client.callTool({ name: "echo", arguments: { message: "ping" } });
  lines.push(`CALL ${Number(process.hrtime.bigint() - t0) / 1e3}`);
}
await client.close();
process.stdout.write(lines.join("\n") + "\nEND\n");
