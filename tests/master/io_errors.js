#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// The I/O module's error chain on a private user-space bus, with the npm
// master `canopen` and a heartbeat producer of the test's own (node 0x10,
// its frames sent through the bridge):
// - the module watches the producer (0x1016:1); the producer stops: EMCY
//   0x8130 with the communication bit, the outputs at their error values
//   (0x6206, 0x6207) on the sim lines, PRE-OPERATIONAL by 0x1029:1 = 0 in
//   the module's heartbeat;
// - the producer resumes: EMCY 0x0000 with the register clear; the lines
//   keep their error values until the next RPDO in OPERATIONAL;
// - an RPDO deadline (0x1400:5) passing: EMCY 0x8250, the error values, and
//   0x1029:1 = 1 keeping the module OPERATIONAL; the next RPDO ends it;
// - the bus lost (its hub stopped, as an interface goes down) with no
//   heartbeat to write: the error values at once, PRE-OPERATIONAL; the bus
//   back (a hub started): the master's first frame brings EMCY 0x8140 and
//   0x0000, the lines keep their error values until NMT start and an RPDO;
// - SIGTERM: the error values on the lines, seen by a `watch` connection
//   before the process ends.
//
// Usage: io_errors.js --hub HUB --preload LIBVCAN --bridge CAN_BRIDGE --io CANOPEN_IO --eds EDS --conf SIM_CONF
'use strict';

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const h = require('./harness')({ name: 'io errors', ns: 'ioerrors', need: ['hub', 'preload', 'bridge', 'io', 'eds', 'conf'] });
const { ARGS, TIMEOUT, busLog, check, children, bridgeSend, waitFrame } = h;
const { Device, Eds, DataType } = h.canopen;

const NODE = 5;
const U8 = DataType.UNSIGNED8;
const U32 = DataType.UNSIGNED32;

const io = require('./io_module')(h, NODE);
const { consoles, startModule, sim, resolveNodeId, upload, download } = io;
let master;


const U16 = DataType.UNSIGNED16;
const PRODUCER = 0x10;
const EMCY = 0x80 + NODE;

// The test's own heartbeat producer: OPERATIONAL every 50 ms while on.
let producerTimer = null;
function producer(on) {
    if (on && producerTimer === null) {
        bridgeSend(0x700 + PRODUCER, [0x05]);
        producerTimer = setInterval(() => bridgeSend(0x700 + PRODUCER, [0x05]), 50);
    } else if (!on && producerTimer !== null) {
        clearInterval(producerTimer);
        producerTimer = null;
    }
}
const emcyIs = (code, reg, instance) => (f) =>
    f.id === EMCY && f.data.length === 8 && f.data.readUInt16LE(0) === code && f.data[2] === reg && f.data[3] === instance;
const heartbeatIs = (state) => (f) => f.id === 0x700 + NODE && f.data.length === 1 && f.data[0] === state;
async function lines(socket) {
    const bits = [];
    for (let b = 0; b < 8; b++) bits.push(await sim(socket, 'get out 1.' + b));
    return bits.join('');
}
// Lines 1.0..1.7 of group 1 for a value v of 0x6200:1 (no polarity).
const linesOf = (v) => [...Array(8).keys()].map((b) => (v >> b) & 1).join('');
// The error values: 0x6206:1 = 0xFF, 0x6207:1 = 0x0F.
const ERROR_LINES = linesOf(0x0f);

async function heartbeatLoss(socket) {
    await download(0x1029, 1, 0, U8); // pre-operational
    await download(0x6207, 1, 0x0f, U8);
    await download(0x1017, 0, 100, U16);
    producer(true);
    await download(0x1016, 1, (PRODUCER << 16) | 400, U32);
    let mark = busLog.length;
    master.nmt.startNode(NODE);
    check((await waitFrame(heartbeatIs(0x05), mark)) !== null, 'OPERATIONAL');
    bridgeSend(0x200 + NODE, [0xf0, 0x00]);
    await upload(NODE, 0x1000, 0, U32); // the RPDO is taken before the answer
    check((await lines(socket)) === linesOf(0xf0), 'outputs 0xF0 by RPDO 1');

    mark = busLog.length;
    producer(false);
    const e = await waitFrame(emcyIs(0x8130, 0x11, PRODUCER), mark);
    check(e !== null, `EMCY 0x8130, register 0x11, node 0x10: ${e && e.text}`);
    check((await waitFrame(heartbeatIs(0x7f), mark)) !== null, 'PRE-OPERATIONAL by 0x1029:1 = 0');
    check((await lines(socket)) === ERROR_LINES, 'outputs at their error values');
    check((await upload(NODE, 0x1001, 0, U8)) === 0x11, '0x1001 with the communication bit');

    mark = busLog.length;
    producer(true);
    const r = await waitFrame(emcyIs(0x0000, 0x00, PRODUCER), mark);
    check(r !== null, `EMCY 0x0000 with the register clear: ${r && r.text}`);
    check((await upload(NODE, 0x1001, 0, U8)) === 0x00, '0x1001 clear');
    check((await upload(NODE, 0x1003, 1, U32)) === 0x10000000 && (await upload(NODE, 0x1003, 2, U32)) === 0x10008130,
        '0x1003 newest first');
    mark = busLog.length;
    master.nmt.startNode(NODE);
    check((await waitFrame(heartbeatIs(0x05), mark)) !== null, 'OPERATIONAL again');
    check((await lines(socket)) === ERROR_LINES, 'error values kept until a new value');
    bridgeSend(0x200 + NODE, [0x3c, 0x00]);
    await upload(NODE, 0x1000, 0, U32);
    check((await lines(socket)) === linesOf(0x3c), 'outputs follow the next RPDO');
}

async function rpdoDeadline(socket) {
    await download(0x1029, 1, 1, U8); // no change
    await download(0x1400, 5, 300, U16);
    let mark = busLog.length;
    bridgeSend(0x200 + NODE, [0xa5, 0x00]);
    const e = await waitFrame(emcyIs(0x8250, 0x11, 1), mark);
    check(e !== null, `EMCY 0x8250 for RPDO 1: ${e && e.text}`);
    check((await lines(socket)) === ERROR_LINES, 'outputs at their error values after the deadline');
    mark = busLog.length;
    await new Promise((resolve) => setTimeout(resolve, 0));
    const hb = await waitFrame((f) => f.id === 0x700 + NODE, mark);
    check(hb !== null && hb.data[0] === 0x05, 'still OPERATIONAL by 0x1029:1 = 1');
    await download(0x1400, 5, 0, U16); // the next one ends it, no new deadline
    mark = busLog.length;
    bridgeSend(0x200 + NODE, [0x81, 0x00]);
    check((await waitFrame(emcyIs(0x0000, 0x00, 1), mark)) !== null, 'EMCY 0x0000 with the next RPDO');
    await upload(NODE, 0x1000, 0, U32);
    check((await lines(socket)) === linesOf(0x81), 'outputs follow it');
}

// Waits until the lines of group 1 show `want` (read through the sim
// socket, which is the module's own and answers while the bus is away).
async function waitLines(socket, want) {
    const until = Date.now() + TIMEOUT;
    for (;;) {
        const got = await lines(socket);
        if (got === want || Date.now() > until) return got;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

// The node's answer to an SDO upload of 0x1000, asked again until one comes
// (requests sent before the bridge and the module are on the new hub are
// lost); null after TIMEOUT.
async function firstAnswer() {
    const until = Date.now() + TIMEOUT;
    while (Date.now() < until) {
        try {
            return await master.sdo.upload({ deviceId: NODE, index: 0x1000, subIndex: 0, dataType: U32, timeout: 500 });
        } catch (e) {
            /* not answered: asked again */
        }
    }
    return null;
}

async function busLost(socket, hub) {
    await download(0x1016, 1, 0, U32); // the producer no longer watched (it is silent)
    await download(0x1029, 1, 0, U8); // pre-operational
    await download(0x1017, 0, 0, U16); // nothing to write while the bus is away
    bridgeSend(0x200 + NODE, [0x5a, 0x00]);
    await upload(NODE, 0x1000, 0, U32);
    check((await lines(socket)) === linesOf(0x5a), 'outputs 0x5A by RPDO 1 before the bus is lost');

    const gone = new Promise((resolve) => hub.once('exit', resolve));
    hub.kill('SIGTERM');
    await gone;
    const held = await waitLines(socket, ERROR_LINES);
    check(held === ERROR_LINES, `bus lost, no heartbeat: outputs at their error values: ${held}`);

    const mark = busLog.length;
    const next = await h.startHub();
    check((await firstAnswer()) === 0x00030191, 'the device type answered once the bus is back');
    const lost = await waitFrame(emcyIs(0x8140, 0x11, 0), mark);
    check(lost !== null, `EMCY 0x8140 with the communication bit once the bus is back: ${lost && lost.text}`);
    const reset = await waitFrame(emcyIs(0x0000, 0x00, 0), mark);
    check(reset !== null && lost !== null && busLog.indexOf(reset) > busLog.indexOf(lost), `then EMCY 0x0000: ${reset && reset.text}`);
    let m = busLog.length;
    await download(0x1017, 0, 100, U16);
    check((await waitFrame(heartbeatIs(0x7f), m)) !== null, 'PRE-OPERATIONAL by 0x1029:1 = 0');
    check((await lines(socket)) === ERROR_LINES, 'outputs still at their error values');
    m = busLog.length;
    master.nmt.startNode(NODE);
    check((await waitFrame(heartbeatIs(0x05), m)) !== null, 'OPERATIONAL again');
    check((await lines(socket)) === ERROR_LINES, 'error values kept until a new value');
    bridgeSend(0x200 + NODE, [0xc3, 0x00]);
    await upload(NODE, 0x1000, 0, U32);
    check((await lines(socket)) === linesOf(0xc3), 'outputs follow the next RPDO');
    return next;
}

// A watch connection sees the error values come before the process ends.
async function stopSignal(socket, module) {
    const seen = [];
    const c = net.createConnection(socket);
    await new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('watch not ready')), TIMEOUT);
        let buf = '';
        c.on('data', (d) => {
            buf += d;
            let i;
            while ((i = buf.indexOf('\n')) >= 0) {
                const l = buf.slice(0, i);
                buf = buf.slice(i + 1);
                if (l === 'ok') {
                    clearTimeout(t);
                    resolve();
                } else seen.push(l);
            }
        });
        c.on('error', () => {});
        c.on('connect', () => c.write('watch\n'));
    });
    const ended = new Promise((resolve) => module.once('exit', (code, sig) => resolve(code === null ? sig : code)));
    module.kill('SIGTERM');
    const code = await Promise.race([ended, new Promise((r) => setTimeout(() => r('none'), TIMEOUT))]);
    check(code === 0, `canopen-io ended by SIGTERM with exit code 0: ${code}`);
    await new Promise((resolve) => (c.destroyed ? resolve() : c.once('close', resolve)));
    const last = {};
    for (const l of seen) {
        const m = /^out 1\.(\d) ([01])$/.exec(l);
        if (m) last[m[1]] = m[2];
    }
    // 0xC3 before: lines 1.2 and 1.3 rise, 1.6 and 1.7 fall
    const want = { 2: '1', 3: '1', 6: '0', 7: '0' };
    check(Object.keys(want).every((b) => last[b] === want[b]), `error values seen by watch at the end: ${seen.join(', ')}`);
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ioerrors-'));
    const eds = Eds.fromFile(ARGS.eds);
    resolveNodeId(eds);
    master = new Device({ id: 0x7f });
    io.useMaster(master);
    master.mapRemoteNode({ id: NODE, eds });

    const hub = await h.startHub();
    await h.startBridge((f) => master.receive({ id: f.id, data: f.data, len: f.data.length }));
    master.on('message', (m) => bridgeSend(m.id, m.data));
    master.start();

    const socket = startModule(NODE, work);
    const module = children[children.length - 1];
    check((await waitFrame((f) => f.id === 0x700 + NODE && f.data.length === 1 && f.data[0] === 0, 0)) !== null,
        `boot-up of node ${NODE}`);
    await heartbeatLoss(socket);
    await rpdoDeadline(socket);
    producer(false);
    await busLost(socket, hub);
    await stopSignal(socket, module);
    master.stop();
}

h.run(
    () => main().finally(() => producer(false)),
    'io errors',
    () => console.log(`--- node ${NODE} ---\n` + (consoles[NODE] || '').slice(-3000)),
);
