// A stdio MCP server with a long tool list, for bench_mcp_tools_list:
//   node mcp_list_server.mjs <tools>
// Answers initialize and tools/list (the same list every time, built once) and
// nothing else; the time a client spends is then its own reading of the list.
import readline from "node:readline";

const count = Number(process.argv[2] ?? 1000);
const tools = [];
for (let i = 0; i < count; ++i) {
  tools.push({
    name: `tool_${i}`,
    description: `Does task number ${i}: reads the given item, changes it as asked and ` +
      "reports what it did, with the item's new state and any warnings met on the way.",
    inputSchema: {
      type: "object",
      properties: {
        id: { type: "string", description: "The item's id, as listed by the list tool" },
        mode: { type: "string", enum: ["fast", "safe", "dry-run"], description: "How to go about it" },
        limit: { type: "integer", minimum: 1, maximum: 100, description: "At most this many" },
        tags: { type: "array", items: { type: "string" }, description: "Tags to set" },
        note: { type: "string", description: "A note kept with the change" },
      },
      required: ["id", "mode"],
    },
  });
}
const listResult = JSON.stringify({ tools });

const rl = readline.createInterface({ input: process.stdin });
rl.on("line", (line) => {
  if (!line.trim()) return;
  const msg = JSON.parse(line);
  if (msg.id === undefined) return;  // a notification
  let result;
  if (msg.method === "initialize") {
    result = JSON.stringify({
      protocolVersion: msg.params?.protocolVersion ?? "2024-11-05",
      capabilities: { tools: {} },
      serverInfo: { name: "list-bench", version: "1.0.0" },
    });
  } else if (msg.method === "tools/list") {
    result = listResult;
  } else {
    process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: msg.id,
      error: { code: -32601, message: "Method not found" } }) + "\n");
    return;
  }
  process.stdout.write(`{"jsonrpc":"2.0","id":${JSON.stringify(msg.id)},"result":${result}}\n`);
});
