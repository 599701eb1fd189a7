// oauth2-mock-server on 127.0.0.1 (port chosen by the system); prints "PORT <n>".
// Lines on stdin arm a one-off odd reply of the token endpoint; each is
// answered "ARMED": invalid_grant, no_access_token.
import { pathToFileURL } from 'node:url';
import readline from 'node:readline';

const peers = process.env.OMBR_PEERS;
const { OAuth2Server } = await import(pathToFileURL(`${peers}/oauth2-mock-server/dist/index.mjs`));

const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
await server.start(0, '127.0.0.1');
const { port } = server.address();
console.log(`PORT ${port}`);

const odd = {
  invalid_grant: (res) => {
    res.statusCode = 400;
    res.body = { error: 'invalid_grant' };
  },
  no_access_token: (res) => {
    res.body = { token_type: 'Bearer', expires_in: 3600 };
  },
};
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const change = odd[line.trim()];
  if (change) server.service.once('beforeResponse', (res) => change(res));
  console.log(change ? 'ARMED' : 'UNKNOWN');
});
process.stdin.on('end', () => server.stop().then(() => process.exit(0)));
