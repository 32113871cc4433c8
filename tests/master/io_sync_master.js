#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// The npm master `canopen` as a synchronous master of one I/O module
// (canopen-io with simulated lines, node-ID 5) on a private user-space bus,
// knowing it only through the generated EDS; the master's SYNC producer
// sends every SYNC:
// - TPDO 1 of type 1: an input set through the sim socket is in the TPDO
//   that follows the next SYNC, in none before it, and in every SYNC's TPDO;
// - TPDO 1 of type 0: sent at the SYNC after an interrupt, at no other;
// - TPDO 1 of type 2 with SYNC start value 3, SYNCs counting to 4 (0x1019):
//   first at the SYNC counting 3, then at every second;
// - RPDO 1 of type 1: the outputs change at the SYNC after it, not at the
//   RPDO (the lines watched through the sim socket).
//
// Usage: io_sync_master.js --hub HUB --preload LIBVCAN --bridge CAN_BRIDGE --io CANOPEN_IO --eds EDS --conf SIM_CONF
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { simCommand } = require('./io_module');

let canopen;
try {
    canopen = require('canopen');
} catch (e) {
    console.error('io sync master: the npm package canopen cannot be loaded (' + e.message + '); run ' + __dirname + '/install.sh');
    process.exit(2);
}
const { Device, Eds, DataType } = canopen;

const TIMEOUT = 10000; // generous: the machine is shared
const NODE = 5;
const NS = 'iosync-' + process.pid;
const U8 = DataType.UNSIGNED8;
const U32 = DataType.UNSIGNED32;
const TPDO = 0x180 + NODE;
const RPDO = 0x200 + NODE;

const ARGS = {};
{
    const a = process.argv.slice(2);
    for (let i = 0; i + 1 < a.length; i += 2) ARGS[a[i].replace(/^--/, '')] = a[i + 1];
    for (const need of ['hub', 'preload', 'bridge', 'io', 'eds', 'conf']) {
        if (!ARGS[need]) throw new Error('missing --' + need);
    }
}

// ---- results ----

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

// ---- processes, the bus, the sim socket ----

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

// Every frame of the bus in order, and at its place each SYNC the master
// sent ({ sync: true, counter }): the bridge does not echo the master's own
// frames, and the module answers a SYNC only after it was sent.
const busLog = [];
const busWaiters = new Set();
let bridge;
function bridgeSend(id, data) {
    bridge.stdin.write(id.toString(16).toUpperCase().padStart(3, '0') + '#' + Buffer.from(data || []).toString('hex') + '\n');
}
function logged(entry) {
    busLog.push(entry);
    for (const w of busWaiters) w();
}
function waitFrame(pred, from, timeout = TIMEOUT) {
    return new Promise((resolve) => {
        let i = from;
        const look = () => {
            for (; i < busLog.length; i++) if (!busLog[i].sync && pred(busLog[i])) return done(busLog[i]);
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
const framesSince = (mark, id) => busLog.slice(mark).filter((f) => !f.sync && f.id === id);

let console5 = '';
function startModule(work) {
    const state = path.join(work, 'node' + NODE);
    const env = { VCAN_NS: NS, LD_PRELOAD: ARGS.preload, ASAN_OPTIONS: 'verify_asan_link_order=0' };
    const p = child(ARGS.io, ['-i', 'can0', '-n', String(NODE), '-c', ARGS.conf, '-s', state], env,
        ['ignore', 'pipe', 'pipe']);
    p.stdout.on('data', (d) => (console5 += d));
    p.stderr.on('data', (d) => (console5 += d));
    return path.join(state, 'sim.sock');
}

// One command on the sim socket, its one answer line.
const sim = (socket, command) => simCommand(socket, command, TIMEOUT);

// The sim socket's watch: every output line change, in order.
function watchOutputs(socket) {
    const changes = [];
    return new Promise((resolve, reject) => {
        const c = net.createConnection(socket);
        const t = setTimeout(() => reject(new Error('watch not answered')), TIMEOUT);
        c.on('connect', () => c.write('watch\n'));
        readline.createInterface({ input: c }).on('line', (l) => {
            if (l === 'ok') {
                clearTimeout(t);
                resolve({ changes, close: () => c.destroy() });
            } else changes.push(l);
        });
        c.on('error', (e) => {
            clearTimeout(t);
            reject(e);
        });
    });
}

// Whether the module's console shows the text within the time-out.
async function consoleHas(text) {
    const deadline = Date.now() + TIMEOUT;
    while (!console5.includes(text) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
    return console5.includes(text);
}

// ---- the master ----

let master;
function resolveNodeId(eds) {
    for (const obj of eds.values()) {
        const entries = obj.subNumber === undefined ? [obj] : [...Array(256).keys()].map((s) => obj.at(s)).filter(Boolean);
        for (const e of entries) {
            const m = /^\$NODEID\s*\+\s*(.*)$/i.exec(String(e.defaultValue || ''));
            if (m) e.value = NODE + Number(m[1]);
        }
    }
}
const upload = (index, subIndex, dataType) =>
    master.sdo.upload({ deviceId: NODE, index, subIndex, dataType, timeout: TIMEOUT });
const download = (index, subIndex, data, dataType) =>
    master.sdo.download({ deviceId: NODE, index, subIndex, data, dataType, timeout: TIMEOUT });

// One SYNC from the master's producer, marked in the log where it was sent.
function sync(counter = null) {
    logged({ sync: true, counter });
    master.sync.write(counter);
}
// The module has handled everything sent before: it answers an SDO request
// sent after it (it takes frames in order).
const settled = () => upload(0x1000, 0, U32);

// The TPDO values the master decoded from the EDS's mapping, newest last.
const decoded = [];

async function setInput(socket, line) {
    check((await sim(socket, 'set in ' + line + ' 1')) === 'ok', 'set in ' + line);
    await settled();
}

async function tpdoType(type, startValue = 0) {
    await download(0x1800, 1, (TPDO + 0x80000000) >>> 0, U32);
    await download(0x1800, 2, type, U8);
    await download(0x1800, 6, startValue, U8);
    await download(0x1800, 1, TPDO, U32);
    check((await upload(0x1800, 2, U8)) === type, `0x1800:2 = ${type}`);
}

async function typeOne(socket) {
    await tpdoType(1);
    let mark = busLog.length;
    master.nmt.startNode(NODE);
    await settled();
    check(framesSince(mark, TPDO).length === 0, 'type 1: no TPDO on entering OPERATIONAL before a SYNC');

    mark = busLog.length;
    await setInput(socket, '1.3');
    check((await upload(0x6000, 1, U8)) === 0x08, 'type 1: 0x6000:1 follows the line at once');
    check(framesSince(mark, TPDO).length === 0, 'type 1: no TPDO before the SYNC');
    const atSync = busLog.length;
    sync();
    const f = await waitFrame((x) => x.id === TPDO, atSync);
    check(f !== null && f.data.length === 2 && f.data[0] === 0x08 && f.data[1] === 0x00,
        `type 1: the TPDO after the SYNC carries the input: ${f && f.text}`);
    await settled();
    const last = decoded[decoded.length - 1];
    check(last !== undefined && last[0] === 0x08 && last[1] === 0, `type 1: decoded by the master ${JSON.stringify(last)}`);

    // every SYNC sends it, with or without a change
    for (let i = 0; i < 3; i++) {
        const at = busLog.length;
        sync();
        const g = await waitFrame((x) => x.id === TPDO, at);
        check(g !== null && g.text === f.text, `type 1: SYNC ${i + 2} sends it again: ${g && g.text}`);
    }
}

async function typeZero(socket) {
    // the transmission type of a valid PDO may change
    await download(0x1800, 2, 0, U8);
    check((await upload(0x1800, 2, U8)) === 0, 'type 0 set on the valid TPDO 1');
    let at = busLog.length;
    sync();
    await settled();
    check(framesSince(at, TPDO).length === 0, 'type 0: no TPDO at a SYNC without an interrupt');

    const mark = busLog.length;
    await setInput(socket, '1.4');
    check(framesSince(mark, TPDO).length === 0, 'type 0: no TPDO at the interrupt itself');
    at = busLog.length;
    sync();
    const f = await waitFrame((x) => x.id === TPDO, at);
    check(f !== null && f.data[0] === 0x18, `type 0: the TPDO at the SYNC after the interrupt: ${f && f.text}`);
    await settled();
    const last = decoded[decoded.length - 1];
    check(last !== undefined && last[0] === 0x18, `type 0: decoded by the master ${JSON.stringify(last)}`);
    at = busLog.length;
    sync();
    await settled();
    check(framesSince(at, TPDO).length === 0, 'type 0: not again at the next SYNC');
}

async function startValue() {
    // 0x1019 only changes while 0x1006 is 0; the master counts to 4 as well
    await download(0x1019, 0, 4, U8);
    master.sync.overflow = 4;
    await tpdoType(2, 3);
    check((await upload(0x1800, 6, U8)) === 3, '0x1800:6 = 3');
    // twelve SYNCs counting 1, 2, 3, 4, 1, ...; each one's TPDO seen before the next
    const sentAt = [];
    for (let i = 0; i < 12; i++) {
        const counter = (i % 4) + 1;
        const at = busLog.length;
        sync(counter);
        await settled();
        if (framesSince(at, TPDO).length > 0) sentAt.push(counter);
    }
    check(sentAt.join() === '3,1,3,1,3', `type 2, start value 3: TPDO at the SYNCs counting ${sentAt.join()}`);
    // back to SYNCs without a counter for what follows
    await download(0x1019, 0, 0, U8);
    master.sync.overflow = 0;
}

async function rpdoTypeOne(socket) {
    await download(0x1400, 2, 1, U8);
    check((await upload(0x1400, 2, U8)) === 1, 'RPDO 1 of type 1');
    const watch = await watchOutputs(socket);
    bridgeSend(RPDO, [0x81, 0x00]);
    await settled();
    check(watch.changes.length === 0, `RPDO type 1: no output change before the SYNC: ${watch.changes.join('; ')}`);
    check((await sim(socket, 'get out 1.0')) === '0', 'RPDO type 1: out 1.0 still 0');
    check((await upload(0x6200, 1, U8)) === 0, 'RPDO type 1: 0x6200:1 still 0 before the SYNC');
    sync();
    await settled();
    check((await upload(0x6200, 1, U8)) === 0x81, 'RPDO type 1: 0x6200:1 from the RPDO at the SYNC');
    check(await consoleHas('RPDO 1 at SYNC: out 0x81'), 'RPDO type 1: the console says it was applied at the SYNC');
    const deadline = Date.now() + TIMEOUT;
    while (watch.changes.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
    check(watch.changes.sort().join() === 'out 1.0 1,out 1.7 1', `RPDO type 1: the lines at the SYNC: ${watch.changes.join('; ')}`);
    // a SYNC without a new RPDO changes nothing
    const before = watch.changes.length;
    sync();
    await settled();
    check(watch.changes.length === before, 'RPDO type 1: the next SYNC without an RPDO changes nothing');
    watch.close();
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'iosync-'));
    const eds = Eds.fromFile(ARGS.eds);
    check(eds.getEntry(0x1005) !== undefined && eds.getEntry(0x1019) !== undefined, 'EDS: 0x1005 and 0x1019');
    resolveNodeId(eds);
    const tp = eds.getTransmitPdos()[0];
    check(tp && tp.cobId === TPDO && tp.dataObjects.length === 2, 'EDS: TPDO 1 mapping 0x6000:1, 0x6000:2');
    master = new Device({ id: 0x7f });
    master.mapRemoteNode({ id: NODE, eds });
    master.sync.cobId = 0x80;
    master.sync.generate = true;
    master.pdo.on('pdo', (pdo) => {
        if (pdo.cobId === TPDO) decoded.push(pdo.dataObjects.map((o) => o.value));
    });

    delete process.env.LD_PRELOAD;
    const hub = child(ARGS.hub, ['--ready-fd', '3', 'can0'], { VCAN_NS: NS }, ['ignore', 'ignore', 'inherit', 'pipe']);
    await new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('hub not ready')), TIMEOUT);
        hub.stdio[3].once('data', () => {
            clearTimeout(t);
            resolve();
        });
    });
    bridge = child(ARGS.bridge, ['can0'], { VCAN_NS: NS, LD_PRELOAD: ARGS.preload, ASAN_OPTIONS: 'verify_asan_link_order=0' },
        ['pipe', 'pipe', 'inherit']);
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
            logged(f);
            master.receive({ id: f.id, data: f.data, len: f.data.length });
        });
    });
    master.on('message', (m) => bridgeSend(m.id, m.data));
    master.start();
    master.nmt.startNode();

    const socket = startModule(work);
    check((await waitFrame((f) => f.id === 0x700 + NODE && f.data.length === 1 && f.data[0] === 0, 0)) !== null,
        `boot-up of node ${NODE}`);
    await typeOne(socket);
    await typeZero(socket);
    await startValue();
    await rpdoTypeOne(socket);
    master.stop();
}

main()
    .catch((e) => check(false, 'session stopped: ' + (e.stack || e)))
    .finally(() => {
        if (failures.length > 0) {
            console.log('--- last frames on the bus ---');
            console.log(busLog.slice(-40).map((f) => (f.sync ? `(SYNC ${f.counter})` : f.text)).join('\n'));
            console.log(`--- node ${NODE} ---\n` + console5.slice(-3000));
        }
        console.log(`io sync master: ${passed} checks passed, ${failures.length} failed`);
        cleanUp();
        process.exit(failures.length > 0 ? 1 : 0);
    });
