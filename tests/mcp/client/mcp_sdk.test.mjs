// Quorvel's MCP server and bridge driven by a client nobody here wrote: the
// official MCP TypeScript SDK, over Streamable HTTP and over its stdio
// transport spawning `quorvel --mcp-bridge`. Run by CTest with node --test;
// QUORVEL_BINARY names the binary, QUORVEL_MCP_CLIENT_MODULES the SDK's
// node_modules (scripts/install_mcp_client.sh), QUORVEL_TEST_PG_*,
// QUORVEL_TEST_MY_* and QUORVEL_TEST_SSH_* the test servers.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

const modules = process.env.QUORVEL_MCP_CLIENT_MODULES;
const binary = process.env.QUORVEL_BINARY;
// Never skipped: without the SDK the test fails (scripts/install.sh test installs it).
if (!modules || !binary) throw new Error('QUORVEL_MCP_CLIENT_MODULES and QUORVEL_BINARY must be set');
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', file)).href);
const { Client } = await sdk('client/index.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const here = path.dirname(fileURLToPath(import.meta.url));
const golden = JSON.parse(readFileSync(path.join(here, 'tools_list.golden.json'), 'utf8'));
const readOnlyText =
  "Quorvel's MCP server only runs read-only statements (SELECT, WITH, SHOW, EXPLAIN…). That statement would " +
  'change data, so it was not run.';

const root = mkdtempSync(path.join(tmpdir(), 'quorvel-mcp-sdk-'));
const env = {
  ...process.env,
  XDG_DATA_HOME: path.join(root, 'data'),
  XDG_CONFIG_HOME: path.join(root, 'config'),
  HOME: path.join(root, 'home'),
};
delete env.QUORVEL_MCP_DIR;
const dataDir = path.join(root, 'data', 'com.tamberworks.quorvel');

// The application over its JSON-lines standard input and output.
let app;
let nextId = 1;
const waiting = new Map();
function call(cmd, args = {}) {
  const id = nextId++;
  app.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

function server(prefix, dbType) {
  const get = (name) => process.env[`${prefix}_${name}`];
  if (!get('HOST')) {
    if (process.env.QUORVEL_REQUIRE_SERVERS === '1') throw new Error(`the ${prefix} variables are missing`);
    return null;
  }
  return {
    projectId: 'p', name: dbType === 'postgresql' ? 'Warehouse' : 'Shop', dbType, host: get('HOST'),
    port: Number(get('PORT')), username: get('USER'), password: get('PASSWORD'), database: get('DATABASE'),
    sslMode: 'disable', pinned: false, timeoutSecs: 30,
  };
}

const shared = {};
// A PostgreSQL connection through the test sshd, reaching the same database
// as Warehouse (so it owns no table of its own); null without the servers.
let tunnelledId = null;
const table = `mcp_sdk_${process.pid}`;

// Saves the PostgreSQL input reached through the test sshd and accepts the
// SSH server's key the way the user does: connect, read the fingerprint the
// refusal names, trust it.
async function saveTunnelled(pgInput) {
  const get = (name) => process.env[`QUORVEL_TEST_SSH_${name}`];
  if (!pgInput || !get('HOST')) {
    if (process.env.QUORVEL_REQUIRE_SERVERS === '1') throw new Error('the QUORVEL_TEST_SSH variables are missing');
    return null;
  }
  const input = { ...pgInput, name: 'Tunnelled',
    ssh: { enabled: true, host: get('HOST'), port: Number(get('PORT')), username: get('USER'), auth: 'password',
      password: get('PASSWORD') } };
  const { id } = await call('save_connection', { input });
  const refusal = await call('connect', { id }).then(() => null, (error) => error.message);
  const [code, host, port, fingerprint] = (refusal ?? '').split(' ')[0].split('|');
  assert.equal(code, 'SSH_HOST_UNKNOWN', refusal);
  await call('trust_ssh_host', { host, port: Number(port), fingerprint });
  await call('connect', { id });
  return id;
}

before(async () => {
  app = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  // A call still waiting when the application ends fails instead of hanging.
  app.on('exit', (code) => {
    for (const entry of waiting.values()) entry.reject(new Error(`quorvel ended with ${code}`));
    waiting.clear();
  });
  createInterface({ input: app.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    const entry = waiting.get(message.id);
    if (!entry) return;
    waiting.delete(message.id);
    if ('ok' in message) entry.resolve(message.ok); else entry.reject(new Error(message.err));
  });
  // The SQLite connection opens an existing file only.
  execFileSync('sqlite3', [path.join(root, 'local.sqlite'), 'CREATE TABLE seed (x); DROP TABLE seed;']);
  const inputs = [
    { projectId: 'p', name: 'Local', dbType: 'sqlite', host: '', port: 0, username: '', password: '',
      database: path.join(root, 'local.sqlite'), sslMode: 'disable', pinned: false, timeoutSecs: 30,
      privacy: { maskPii: true, piiColumns: ['email'] } },
    server('QUORVEL_TEST_PG', 'postgresql'),
    server('QUORVEL_TEST_MY', 'mariadb'),
  ].filter(Boolean);
  for (const input of inputs) {
    const saved = await call('save_connection', { input });
    shared[input.name] = saved.id;
    await call('connect', { id: saved.id });
    for (const sql of [`DROP TABLE IF EXISTS ${table}`, `CREATE TABLE ${table} (id integer primary key, email varchar(80))`,
      `INSERT INTO ${table} VALUES (1, 'ann@example.com'), (2, 'bob@example.com')`]) {
      await call('execute_query', { connectionId: saved.id, sql, skipHistory: true, onEvent: '__CHANNEL__:1' });
    }
  }
  tunnelledId = await saveTunnelled(inputs.find((input) => input.dbType === 'postgresql'));
  await call('mcp_set_connections', { connectionIds: [...Object.values(shared), tunnelledId].filter(Boolean) });
  const status = await call('mcp_set_enabled', { enabled: true });
  assert.equal(status.running, true);
});

after(async () => {
  const exited = new Promise((resolve) => app.on('exit', resolve));
  for (const id of Object.values(shared)) {
    await call('execute_query', { connectionId: id, sql: `DROP TABLE ${table}`, skipHistory: true, onEvent: '__CHANNEL__:1' });
  }
  app.stdin.end();
  await exited;
  rmSync(root, { recursive: true, force: true });
});

function endpoint() {
  return JSON.parse(readFileSync(path.join(dataDir, 'mcp.json'), 'utf8'));
}

async function httpClient(name) {
  const { port, token } = endpoint();
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

const text = (result) => result.content[0].text;

test('Streamable HTTP: negotiation, catalogue and every tool', async () => {
  const client = await httpClient('sdk-http');
  assert.equal(client.getServerVersion().name, 'quorvel');
  const { tools } = await client.listTools();
  assert.deepEqual(tools, golden.tools);

  const names = [...Object.keys(shared), ...(tunnelledId ? ['Tunnelled'] : [])];
  const listed = JSON.parse(text(await client.callTool({ name: 'list_connections', arguments: {} })));
  assert.deepEqual(listed.map((c) => c.name).sort(), names.sort());
  assert.ok(listed.every((c) => c.readOnly === true));

  for (const name of names) {
    const call = async (tool, args) => client.callTool({ name: tool, arguments: { connection: name, ...args } });
    assert.equal((await call('list_schemas', {})).isError, false);
    const tables = JSON.parse(text(await call('list_tables', {})));
    assert.ok(tables.tables.some((t) => t.name === table), JSON.stringify(tables));
    const overview = JSON.parse(text(await call('describe_schema', { tables: [table] })));
    assert.ok(overview.tables[table].columns[0].startsWith('id '));
    const described = JSON.parse(text(await call('describe_table', { table })));
    assert.equal(described.table, table);
    const memory = JSON.parse(text(await call('get_business_memory', {})));
    assert.equal(memory.empty, true);
    const one = JSON.parse(text(await call('run_query', { sql: `SELECT id FROM ${table} ORDER BY id`, max_rows: 1 })));
    assert.deepEqual(one.rows, [[1]]);
    assert.equal(one.truncated, true);
    const refused = await call('run_query', { sql: `DELETE FROM ${table}` });
    assert.equal(refused.isError, true, name);
    assert.equal(text(refused), readOnlyText);
    const still = JSON.parse(text(await call('run_query', { sql: `SELECT count(*) AS n FROM ${table}` })));
    assert.equal(Number(still.rows[0][0]), 2);
  }

  const masked = JSON.parse(text(await client.callTool({
    name: 'run_query', arguments: { connection: 'Local', sql: `SELECT email FROM ${table} WHERE id = 1` } })));
  // A placeholder of the masking session, never the address itself.
  assert.match(masked.rows[0][0], /^[a-z]+_\d+$/);
  const back = JSON.parse(text(await client.callTool({
    name: 'run_query', arguments: { connection: 'Local', sql: `SELECT id FROM ${table} WHERE email = '${masked.rows[0][0]}'` } })));
  assert.deepEqual(back.rows, [[1]]);

  const local = (args) => client.callTool({ name: 'run_query', arguments: { connection: 'Local', ...args } });
  const counted = `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) SELECT i FROM n`;
  for (const [maxRows, rows] of [[undefined, 200], [0, 1], [7, 7], [5000, 1000], ['10', 200]]) {
    const reply = JSON.parse(text(await local({ sql: counted, max_rows: maxRows })));
    assert.equal(reply.rowCount, rows, `max_rows ${maxRows}`);
    assert.equal(reply.truncated, true);
  }
  // 1,000 rows of about 320 bytes each shrink until the reply fits.
  const wide = text(await local({ sql: `${counted.replace('SELECT i FROM n', 'SELECT i, hex(zeroblob(150)) AS w FROM n')}`,
    max_rows: 1000 }));
  assert.ok(Buffer.byteLength(wide) <= 60000, `${Buffer.byteLength(wide)} bytes`);
  const fitted = JSON.parse(wide);
  assert.ok(fitted.rowCount < 1000 && fitted.rowCount === fitted.rows.length);
  assert.equal(fitted.note, 'The reply was too large; rows were cut. Select fewer columns or aggregate in SQL.');

  const nowhere = await client.callTool({ name: 'list_tables', arguments: { connection: 'Elsewhere' } });
  assert.equal(nowhere.isError, true);
  assert.match(text(nowhere), /^Unknown connection "Elsewhere"\. Available: /);
  const unsharedId = await call('save_connection', { input: {
    projectId: 'p', name: 'Private', dbType: 'sqlite', host: '', port: 0, username: '', password: '',
    database: path.join(root, 'local.sqlite'), sslMode: 'disable', pinned: false, timeoutSecs: 30 } });
  const unshared = await client.callTool({ name: 'list_tables', arguments: { connection: unsharedId.id } });
  assert.equal(unshared.isError, true);
  assert.match(text(unshared), /^Unknown connection /);

  const unknown = await client.callTool({ name: 'drop_everything', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(text(unknown), 'Unknown tool: drop_everything');
  const status = await call('mcp_status');
  assert.ok(status.clients.some((c) => c.name === 'sdk-http'), JSON.stringify(status.clients));
  await client.close();
});

test('stdio bridge: the SDK spawns quorvel --mcp-bridge', async () => {
  const client = new Client({ name: 'sdk-stdio', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: binary, args: ['--mcp-bridge'], env, stderr: 'inherit' });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'quorvel');
  const { tools } = await client.listTools();
  assert.deepEqual(tools, golden.tools);
  const result = await client.callTool({ name: 'run_query', arguments: { connection: 'Local', sql: 'SELECT 1 AS one' } });
  assert.equal(text(result), '{"columns":["one"],"rows":[[1]],"rowCount":1}');
  await client.close();
});

// The bridge when the application is not running, in a data folder of its own.
function stoppedAppEnv(settings) {
  const home = mkdtempSync(path.join(tmpdir(), 'quorvel-mcp-stopped-'));
  const folder = path.join(home, 'data', 'com.tamberworks.quorvel');
  mkdirSync(folder, { recursive: true });
  if (settings) writeFileSync(path.join(folder, 'mcp-settings.json'), JSON.stringify(settings));
  return { home, folder, env: { ...env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
    HOME: path.join(home, 'home') } };
}

async function bridgeClient(bridgeEnv) {
  const client = new Client({ name: 'sdk-bridge', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: binary, args: ['--mcp-bridge'], env: bridgeEnv, stderr: 'inherit' });
  await client.connect(transport);
  return client;
}

test('stdio bridge, application stopped and the server off: the placeholder tool explains', async () => {
  const stopped = stoppedAppEnv(null);
  const notRunning = 'Quorvel is not running, or its MCP server is turned off. Ask the user to open Quorvel and turn on ' +
    'Settings → Assistants (MCP).';
  const client = await bridgeClient(stopped.env);
  assert.equal(client.getServerVersion().name, 'quorvel');
  const { tools } = await client.listTools();
  assert.deepEqual(tools, [{ name: 'quorvel_is_not_available', description: notRunning,
    inputSchema: { type: 'object', properties: {}, additionalProperties: false } }]);
  const refused = await client.callTool({ name: 'list_connections', arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(text(refused), notRunning);
  await client.close();
  assert.equal(existsSync(path.join(stopped.folder, 'mcp.json')), false, 'the application was started');
  rmSync(stopped.home, { recursive: true, force: true });
});

// The quorvel process whose environment names `dataHome`, from /proc.
function startedApp(dataHome) {
  const marker = `XDG_DATA_HOME=${dataHome}\0`;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) !== realpathSync(binary)) continue;
      if (readFileSync(`/proc/${name}/cmdline`, 'latin1').includes('--mcp-bridge')) continue;
      if (readFileSync(`/proc/${name}/environ`, 'latin1').includes(marker)) return Number(name);
    } catch {
      // The process ended while it was looked at.
    }
  }
  return null;
}

// False once the process is gone or a zombie waiting for its parent.
function alive(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1][0] !== 'Z';
  } catch {
    return false;
  }
}

test('stdio bridge, application stopped and the server on: it starts once and outlives the bridge', async () => {
  const stopped = stoppedAppEnv({ enabled: true, connectionIds: [] });
  const client = await bridgeClient(stopped.env);
  // Held until the started application answers, after the replayed initialize.
  const { tools } = await client.listTools();
  assert.deepEqual(tools, golden.tools);
  await client.close();
  const pid = startedApp(path.join(stopped.home, 'data'));
  assert.ok(pid, 'no started application found');
  assert.ok(alive(pid), 'the application ended with the bridge');
  assert.ok(existsSync(path.join(stopped.folder, 'mcp.json')));
  process.kill(pid, 'SIGTERM');
  while (alive(pid)) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(existsSync(path.join(stopped.folder, 'mcp.json')), false);
  rmSync(stopped.home, { recursive: true, force: true });
});
