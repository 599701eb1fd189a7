// A strict OAuth 2.0 provider on @node-oauth/oauth2-server, 127.0.0.1, port
// chosen by the system; prints "PORT <n>". One client ("ombr-client" with the
// secret "s3cret"); the redirect URI of a code must match at the exchange;
// codes are single-use; PKCE is required and verified; refresh tokens rotate.
// GET /authorize signs the one user in at once and redirects with the code.
const http = require('node:http');
const path = require('node:path');
const OAuth2Server = require(path.join(process.env.OMBR_PEERS, '@node-oauth/oauth2-server'));
const { Request, Response } = OAuth2Server;

const client = {
  id: 'ombr-client',
  secret: 's3cret',
  grants: ['authorization_code', 'refresh_token'],
  redirectUris: ['http://127.0.0.1/callback'], // any port: see validateRedirectUri
};
const codes = new Map();
const tokens = new Map();
const refreshes = new Map();
const user = { id: 'u1' };

const model = {
  async getClient(id, secret) {
    if (id !== client.id || (secret !== null && secret !== client.secret)) return null;
    return client;
  },
  // Native apps: any port on the loopback address, the path fixed (RFC 8252).
  async validateRedirectUri(uri) {
    return /^http:\/\/127\.0\.0\.1:\d+\/callback$/.test(uri);
  },
  async validateScope(u, c, scope) {
    return scope && scope.length ? scope : ['read'];
  },
  async saveAuthorizationCode(code, c, u) {
    const saved = { ...code, client: c, user: u };
    codes.set(code.authorizationCode, saved);
    return saved;
  },
  async getAuthorizationCode(code) {
    return codes.get(code) || null;
  },
  async revokeAuthorizationCode(code) {
    return codes.delete(code.authorizationCode);
  },
  async saveToken(token, c, u) {
    const saved = { ...token, client: c, user: u };
    tokens.set(token.accessToken, saved);
    if (token.refreshToken) refreshes.set(token.refreshToken, saved);
    return saved;
  },
  async getAccessToken(t) {
    return tokens.get(t) || null;
  },
  async getRefreshToken(t) {
    return refreshes.get(t) || null;
  },
  async revokeToken(token) {
    return refreshes.delete(token.refreshToken);
  },
};

const oauth = new OAuth2Server({ model, requirePKCE: true, allowEmptyState: false });

function readBody(req) {
  return new Promise((resolve) => {
    let data = '';
    req.on('data', (c) => (data += c));
    req.on('end', () => resolve(data));
  });
}

http
  .createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const body = await readBody(req);
    const request = new Request({
      method: req.method,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body: Object.fromEntries(new URLSearchParams(body)),
    });
    const response = new Response({ headers: {} });
    try {
      if (url.pathname === '/authorize') {
        await oauth.authorize(request, response, { authenticateHandler: { handle: () => user } });
      } else if (url.pathname === '/token') {
        await oauth.token(request, response, { requireClientAuthentication: { refresh_token: false } });
      } else {
        response.status = 404;
        response.body = { error: 'not_found' };
      }
    } catch (e) {
      response.status = e.code || 500;
      response.body = { error: e.name, error_description: e.message };
    }
    res.writeHead(response.status, { 'Content-Type': 'application/json', ...response.headers });
    res.end(response.status === 302 ? '' : JSON.stringify(response.body));
  })
  .listen(0, '127.0.0.1', function () {
    console.log(`PORT ${this.address().port}`);
  });
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
