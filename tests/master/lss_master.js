#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// The npm master `canopen` numbers three devices with LSS on a private
// user-space bus: the test device that runs the LSS slave
// (tests/lss/lss_device, the reference device's dictionary plus LSS), each
// started without a node-ID and with a serial number of its own, one after
// the other beside those numbered before. Its fastscan must find the new
// one; the master gives it a node-ID and stores it; back in the waiting
// state it boots with that node-ID; a last fastscan finds nobody.
//
// Usage: lss_master.js --hub HUB --preload LIBVCAN --bridge CAN_BRIDGE --device LSS_DEVICE
'use strict';

const { spawn } = require('child_process');
const readline = require('readline');

let canopen;
try {
    canopen = require('canopen');
} catch (e) {
    console.error('lss master: the npm package canopen cannot be loaded (' + e.message + '); run ' + __dirname + '/install.sh');
    process.exit(2);
}
const { Device, LssMode } = canopen;

const TIMEOUT = 10000; // generous: the machine is shared
const SCAN_STEP_MS = 200; // how long each fastscan step waits for answers
const SERIALS = [0x00001001, 0x00001101, 0x80001001];
const NS = 'lssmaster-' + process.pid;

const ARGS = {};
{
    const a = process.argv.slice(2);
    for (let i = 0; i + 1 < a.length; i += 2) ARGS[a[i].replace(/^--/, '')] = a[i + 1];
    for (const need of ['hub', 'preload', 'bridge', 'device']) {
        if (!ARGS[need]) throw new Error('missing --' + need);
    }
}

const failures = [];
let passed = 0;
function check(cond, what) {
    if (cond) passed++;
    else {
        failures.push(what);
        console.log('FAIL: ' + what);
    }
    return cond;
}
const hex = (v) => '0x' + (v >>> 0).toString(16).toUpperCase().padStart(8, '0');

const children = [];
function child(cmd, argv, env, stdio) {
    const p = spawn(cmd, argv, { env: Object.assign({}, process.env, env), stdio });
    children.push(p);
    return p;
}
function cleanUp() {
    for (const p of children.reverse()) if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
}
process.on('exit', cleanUp);
process.on('SIGTERM', () => process.exit(1));
process.on('SIGINT', () => process.exit(1));

const busLog = [];
const busWaiters = new Set();
let bridge;
function bridgeSend(id, data) {
    bridge.stdin.write(id.toString(16).toUpperCase().padStart(3, '0') + '#' + Buffer.from(data).toString('hex') + '\n');
}
function waitFrame(pred, from, timeout = TIMEOUT) {
    return new Promise((resolve) => {
        let i = from;
        const look = () => {
            for (; i < busLog.length; i++) if (pred(busLog[i])) return done(busLog[i]);
        };
        const timer = setTimeout(() => done(null), timeout);
        const done = (f) => {
            clearTimeout(timer);
            busWaiters.delete(look);
            resolve(f);
        };
        busWaiters.add(look);
        look();
    });
}

const consoles = [];
function waitLine(i, text) {
    return new Promise((resolve) => {
        const t = setTimeout(() => resolve(false), TIMEOUT);
        const look = () => {
            if (consoles[i].split('\n').includes(text)) {
                clearTimeout(t);
                resolve(true);
                return true;
            }
            return false;
        };
        if (look()) return;
        const on = () => {
            if (look()) children[i + 2].stdout.removeListener('data', on);
        };
        children[i + 2].stdout.on('data', on);
    });
}

async function main() {
    const master = new Device({ id: 0x7f, enableLss: true });

    delete process.env.LD_PRELOAD;
    const env = { VCAN_NS: NS, LD_PRELOAD: ARGS.preload, ASAN_OPTIONS: 'verify_asan_link_order=0' };
    const hub = child(ARGS.hub, ['--ready-fd', '3', 'can0'], { VCAN_NS: NS }, ['ignore', 'ignore', 'inherit', 'pipe']);
    await new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('hub not ready')), TIMEOUT);
        hub.stdio[3].once('data', () => {
            clearTimeout(t);
            resolve();
        });
    });
    bridge = child(ARGS.bridge, ['can0'], env, ['pipe', 'pipe', 'inherit']);
    await new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('bridge not ready')), TIMEOUT);
        readline.createInterface({ input: bridge.stdout }).on('line', (line) => {
            if (line === 'ready') {
                clearTimeout(t);
                resolve();
                return;
            }
            const [id, data] = line.split('#');
            const f = { id: parseInt(id, 16), data: Buffer.from(data, 'hex'), text: line };
            busLog.push(f);
            for (const w of busWaiters) w();
            master.receive({ id: f.id, data: f.data, len: f.data.length });
        });
    });
    master.on('message', (m) => {
        busLog.push({ id: m.id, data: Buffer.from(m.data), text: 'master ' + m.id.toString(16).toUpperCase() + '#' +
            Buffer.from(m.data).toString('hex').toUpperCase() });
        bridgeSend(m.id, m.data);
    });
    master.start();

    // One unconfigured device on the bus at a time, the ones numbered before
    // it beside it: on the user-space bus the answers of several slaves to
    // one fastscan step are frames of their own (on a CAN bus they overlap
    // into one), and this master goes on at the first answer and takes a
    // late one as the answer to its next step. Several slaves at once are
    // scanned by the unit tests (tests/lss/).
    const found = [];
    for (let i = 0; i < SERIALS.length; i++) {
        const nodeId = i + 1;
        const mark0 = busLog.length;
        const p = child(ARGS.device, ['can0', hex(SERIALS[i])], env, ['ignore', 'pipe', 'pipe']);
        consoles[i] = '';
        p.stdout.on('data', (d) => (consoles[i] += d));
        p.stderr.on('data', (d) => (consoles[i] += d));
        if (!check(await waitLine(i, 'ready'), `device ${i} started`)) break;
        check(busLog.length === mark0, `no boot-up while unconfigured: ${busLog.slice(mark0).map((f) => f.text).join(' ')}`);
        const result = await master.lss.fastscan({ timeout: SCAN_STEP_MS });
        if (!check(result !== null, `fastscan ${nodeId} finds a device`)) break;
        const serial = result.serialNumber >>> 0;
        check(serial === SERIALS[i] && !found.includes(serial), `fastscan ${nodeId}: serial ${hex(serial)}`);
        found.push(serial);
        await master.lss.configureNodeId(nodeId, TIMEOUT);
        await master.lss.storeConfiguration(TIMEOUT);
        const mark = busLog.length;
        master.lss.switchModeGlobal(LssMode.OPERATION);
        const boot = await waitFrame((f) => f.id === 0x700 + nodeId && f.data.length === 1 && f.data[0] === 0, mark);
        check(boot !== null, `node ${nodeId} boots after the switch to waiting`);
        check(await waitLine(i, `stored ${nodeId} 255`), `device ${hex(SERIALS[i])} stored node-ID ${nodeId}`);
        check(await waitLine(i, `node-ID ${nodeId}`), `device ${hex(SERIALS[i])} told of node-ID ${nodeId}`);
    }
    check((await master.lss.fastscan({ timeout: SCAN_STEP_MS })) === null, 'a fastscan after all are numbered finds nobody');
    check(found.length === SERIALS.length, `every device found once: ${found.map(hex).join(' ')}`);
    master.stop();
}

main()
    .catch((e) => check(false, 'error: ' + (e && e.stack ? e.stack : e)))
    .finally(() => {
        if (failures.length > 0) {
            console.log('--- last frames on the bus ---');
            console.log(busLog.slice(-40).map((f) => f.text).join('\n'));
            consoles.forEach((c, i) => console.log(`--- device ${i} ---\n` + c.slice(-2000)));
        }
        console.log(`lss master: ${passed} checks passed, ${failures.length} failed`);
        cleanUp();
        process.exit(failures.length > 0 ? 1 : 0);
    });
