// Prism in validation proxy mode on 127.0.0.1 (port chosen by the system):
// every request is checked against the document (parameters, body, security)
// and, when valid, forwarded to the upstream; an invalid one is answered by
// Prism itself with its problem report. Prints "PORT <n>".
// Usage: prism_proxy.cjs DOCUMENT UPSTREAM
const path = require('node:path');
const stoplight = path.join(process.env.OMBR_PEERS, '@stoplight');
const { getHttpOperationsFromSpec } = require(path.join(stoplight, 'prism-http'));
const { createServer } = require(path.join(stoplight, 'prism-http-server'));
const { createLogger } = require(path.join(stoplight, 'prism-core'));

(async () => {
  const [document, upstream] = process.argv.slice(2);
  const operations = await getHttpOperationsFromSpec(document);
  const logger = createLogger('TEST', { level: 'silent' });
  const server = createServer(operations, {
    cors: false,
    config: {
      validateRequest: true,
      validateResponse: false,
      checkSecurity: true,
      errors: true,
      mock: { dynamic: false },
      isProxy: true,
      upstream: new URL(upstream),
    },
    components: { logger },
  });
  const address = await server.listen(0, '127.0.0.1');
  console.log(`PORT ${new URL(address).port}`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
