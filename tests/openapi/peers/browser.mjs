#!/usr/bin/env node
// A headless stand-in for the browser: follows the URL it is given (the
// provider's authorization page and its redirect back) and reads the last page.
const reply = await fetch(process.argv[2], { redirect: 'follow' });
await reply.text();
