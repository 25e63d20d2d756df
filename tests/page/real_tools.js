// The real programs behind the page tests that go through the bridge host: the demo catalog
// server and the bridge host, each on a free port of 127.0.0.1; the caller stops them.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers');

const BIN = process.env.ORVANLINK_BIN_DIR || path.join(h.SOURCE_DIR, 'build/bin');
const SAMPLE = path.join(h.SOURCE_DIR, 'tools/demo-server/sample');
const RECORDER = path.join(BIN, 'orvanlink-test-recorder');
const built = (...names) => names.every((b) => fs.existsSync(path.join(BIN, b)));

// Starts a tool that prints "listening on http(s)://..." once it accepts (the bridge host adds
// "(page: /?k=...)", its one-time page address); resolves to { url, page, stop }.
function startTool(name, args, env = {}) {
  const p = spawn(path.join(BIN, name), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    p.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (https?:\/\/\S+)(?: \(page: (\S+)\))?\n/.exec(out);
      if (m) resolve({ url: m[1], page: m[2], stop: () => p.kill() });
    });
    p.on('exit', (code) => reject(new Error(`${name} ended with ${code}`)));
  });
}

// The demo server with the given catalog file (the sample's by default) and the sample accounts.
function startDemoServer(catalog = path.join(SAMPLE, 'catalog.json'), extraArgs = []) {
  return startTool('orvanlink-demo-server', [
    '--listen', '127.0.0.1:0',
    '--catalog', catalog,
    '--accounts', path.join(SAMPLE, 'accounts.json'),
    ...extraArgs,
  ]);
}

// settings.json of the data folder below dataDir (the bridge host's APPDATA), private as the
// program keeps it; a configured, signed-in user makes the page sync at boot.
function writeSettings(dataDir, settings) {
  const dir = path.join(dataDir, 'OrvanLink');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings), { mode: 0o600 });
}

// The bridge host serving the built page, with dataDir as its APPDATA and HOME; `args` are
// more of its options (--tls-cert, --tls-key, --name).
function startBridgeHost(dataDir, env = {}, args = []) {
  return startTool('orvanlink-bridge-host', ['--listen', '127.0.0.1:0', '--root', h.DIST_DIR, ...args], {
    ORVANLINK_BRIDGE_TOKEN: 'page-test-token',
    ...env,
    APPDATA: dataDir,
    HOME: dataDir,
  });
}

// A self-signed certificate and its key in `dir` (cert.pem, key.pem), for `altName` (as
// openssl writes a subjectAltName: "IP:127.0.0.1", "DNS:orvanlink.test"). It is its own
// authority: trusting cert.pem trusts the server that shows it.
function makeCertificate(dir, altName) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=OrvanLink test',
    '-addext', 'subjectAltName=' + altName, '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { cert, key };
}

// A copy of the recorder program at `program` (its folders created), to stand in for a tool.
function installRecorder(program) {
  fs.mkdirSync(path.dirname(program), { recursive: true });
  fs.copyFileSync(RECORDER, program);
  fs.chmodSync(program, 0o755);
}

// The sample catalog plus one device (the first sample device with the given members), written
// to catalog.json in `dir`; returns that file's path.
function sampleCatalogWith(dir, device) {
  const catalog = JSON.parse(fs.readFileSync(path.join(SAMPLE, 'catalog.json'), 'utf8'));
  catalog.devices.push({ ...catalog.devices[0], notes: '', ...device });
  const file = path.join(dir, 'catalog.json');
  fs.writeFileSync(file, JSON.stringify(catalog));
  return file;
}

// Ends what a real-bridge suite started, whichever of it exists: the browser first (its pages
// talk to the host), then the bridge host and the demo server, then the suite's folder.
async function stopAll({ browser, host, demo, dir }) {
  await browser?.close();
  host?.stop();
  demo?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}

module.exports = { SAMPLE, built, installRecorder, makeCertificate, sampleCatalogWith, startDemoServer, writeSettings, startBridgeHost, stopAll };
