// An MCP server over stdio that is slow to start, for the browser tests:
//   node held-mcp.mjs RELEASE_FILE SERVER_SCRIPT [ARGS...]
// It takes its input but answers nothing (the client's initialize waits) until
// RELEASE_FILE exists; then it starts SERVER_SCRIPT with the same node and
// hands it everything. RELEASE_FILE.asked is made when the first input
// arrives, so a test knows the client is waiting.
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";

const [release, ...server] = process.argv.slice(2);
const held = [];
let child = null;
let ended = false;

process.stdin.on("data", (b) => {
  if (child) return void child.stdin.write(b);
  if (held.length === 0) writeFileSync(`${release}.asked`, "");
  held.push(b);
});
process.stdin.on("end", () => {
  ended = true;
  if (child) child.stdin.end();
  else process.exit(0);
});

const watch = setInterval(() => {
  if (!existsSync(release)) return;
  clearInterval(watch);
  child = spawn(process.execPath, server, { stdio: ["pipe", "inherit", "ignore"] });
  for (const b of held) child.stdin.write(b);
  if (ended) child.stdin.end();
  child.on("exit", (code) => process.exit(code ?? 0));
}, 20);
