'use strict';
// The test servers that tools/test starts, as their files describe them, for the window tests
// that use them.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// name=value a line, the value everything after the first "=".
function readConf(file) {
  const values = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const at = line.indexOf('=');
    if (at > 0) values[line.slice(0, at)] = line.slice(at + 1);
  }
  return values;
}

// The secure node's listeners and files (tests/kafka/broker start --secure).
const secureFile = process.env.ZQ_TEST_SECURE;
const secure = secureFile ? readConf(secureFile) : {};

// The node that signs clients in with Kerberos and OAuth 2 (tests/kafka/broker start --auth), its
// KDC's realm and its token server.
const authFile = process.env.ZQ_TEST_AUTH;
const node = authFile ? readConf(authFile) : {};
const kerberos = authFile ? readConf(node.kerberos_conf) : {};
const oauth = authFile ? readConf(node.oauth_conf) : {};
const authSkip = (!authFile && 'needs ZQ_TEST_AUTH (tests/kafka/broker start --auth)')
  || (!process.env.DBUS_SESSION_BUS_ADDRESS && 'needs a keyring: run under tests/support/with-keyring');

// The realm's own file, and a ticket cache of the run's: nothing of the machine's is read.
function kerberosEnv() {
  const tickets = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-e2e-tickets-'));
  return { KRB5_CONFIG: kerberos.krb5_conf, KRB5CCNAME: `FILE:${path.join(tickets, 'cache')}` };
}

module.exports = { readConf, secureFile, secure, authFile, node, kerberos, oauth, authSkip, kerberosEnv };
