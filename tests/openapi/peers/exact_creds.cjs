// openapi-backend serving a document with every security scheme, on 127.0.0.1
// (port chosen by the system); prints "PORT <n>". Each security handler hands
// back the credential exactly as it arrived, and the reply lists them; an
// OAuth 2.0 token other than "fresh" is refused with 401.
// Usage: exact_creds.cjs DOCUMENT
const http = require('node:http');
const path = require('node:path');
const { OpenAPIBackend } = require(path.join(process.env.OMBR_PEERS, 'openapi-backend'));

const header = (c, name) => c.request.headers[name];
const bearer = (c) => {
  const m = /^Bearer (.*)$/.exec(header(c, 'authorization') || '');
  return m ? m[1] : false;
};
// The backend keys operations by id; the document's have none, so each gets one.
const definition = JSON.parse(require('node:fs').readFileSync(process.argv[2], 'utf8'));
for (const [p, item] of Object.entries(definition.paths))
  for (const [method, op] of Object.entries(item)) op.operationId ??= `${method} ${p}`;
const api = new OpenAPIBackend({ definition, quick: true });
api.registerSecurityHandler('apiKey_header', (c) => header(c, 'x-api-key') || false);
api.registerSecurityHandler('basic', (c) => {
  const m = /^Basic (.*)$/.exec(header(c, 'authorization') || '');
  return m ? Buffer.from(m[1], 'base64').toString('utf8') : false;
});
api.registerSecurityHandler('bearer', bearer);
for (const scheme of ['oauth2', 'oauth2_clientCredentials', 'oauth2_authorizationCode'])
  api.registerSecurityHandler(scheme, (c) => {
    const token = bearer(c);
    return token === 'fresh' || token === 'cc-token' ? token : false;
  });
api.register({
  unauthorizedHandler: () => ({ status: 401, body: { error: 'unauthorized' } }),
  notImplemented: (c) => ({ status: 200, body: { security: c.security } }),
  notFound: () => ({ status: 404, body: { error: 'not found' } }),
});
api.init();

http
  .createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const out = await api
        .handleRequest({
          method: req.method,
          path: url.pathname,
          query: Object.fromEntries(url.searchParams),
          headers: req.headers,
          body,
        })
        .catch((e) => ({ status: 500, body: { error: String(e) } }));
      res.writeHead(out.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(out.body));
    });
  })
  .listen(0, '127.0.0.1', function () {
    console.log(`PORT ${this.address().port}`);
  });
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
