#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// The npm master `canopen` numbers three I/O modules (canopen-io with
// simulated lines) with LSS on a private user-space bus: each started
// without a node-ID, with a serial number of its own (its configuration
// file's serial) and a state directory of its own, one after the other
// beside those numbered before. Its fastscan must find the new one; the
// master gives it a node-ID and stores it; back in the waiting state it
// boots with that node-ID. Then all three are stopped and started again
// without a node-ID: each boots at once with the node-ID LSS stored, and a
// fastscan finds nobody. Last, three more modules start unconfigured at
// once and a fastscan that waits out each step (below) numbers them one by
// one.
//
// Usage: io_lss_master.js --hub HUB --preload LIBVCAN --bridge CAN_BRIDGE --io CANOPEN_IO
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const h = require('./harness')({ name: 'io lss master', ns: 'iolssmaster', need: ['hub', 'preload', 'bridge', 'io'] });
const { ARGS, TIMEOUT, busLog, check, child, waitFrame, hex } = h;
const { Device, LssMode } = h.canopen;

const SCAN_STEP_MS = 200; // how long each fastscan step waits for answers
const SERIALS = [0x00001001, 0x00001101, 0x80001001];
const DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'io_lss_master.'));
h.atEnd(() => fs.rmSync(DIR, { recursive: true, force: true }));

// A module's console, and waits for a line that holds a text.
class Module {
    constructor(i, env, serial) {
        this.i = i;
        if (serial !== undefined) fs.writeFileSync(path.join(DIR, `io${i}.conf`), `backend = sim\nserial = ${hex(serial)}\n`);
        this.out = '';
        this.p = child(ARGS.io, ['-i', 'can0', '-c', path.join(DIR, `io${i}.conf`), '-s', path.join(DIR, `state${i}`)], env,
            ['ignore', 'pipe', 'pipe']);
        const on = (d) => {
            this.out += d;
            for (const w of [...this.waiters]) w();
        };
        this.waiters = new Set();
        this.p.stdout.on('data', on);
        this.p.stderr.on('data', on);
        this.exited = new Promise((resolve) => this.p.on('exit', (code) => resolve(code)));
    }
    waitLine(text) {
        return new Promise((resolve) => {
            const look = () => {
                if (this.out.split('\n').some((l) => l.includes(text))) {
                    clearTimeout(t);
                    this.waiters.delete(look);
                    resolve(true);
                }
            };
            const t = setTimeout(() => {
                this.waiters.delete(look);
                resolve(false);
            }, TIMEOUT);
            this.waiters.add(look);
            look();
        });
    }
    async stop() {
        this.p.kill('SIGTERM');
        const t = new Promise((resolve) => setTimeout(() => resolve(null), TIMEOUT));
        return Promise.race([this.exited, t]);
    }
}

const modules = [];

// A fastscan step as a master on a CAN bus runs it: the request, then the
// whole step time, in which any answer means "yes". The modules answer one
// request with identical frames, which a CAN bus carries as one frame when
// they are sent at once; the user-space bus delivers one per module, and a
// master that went on at the first would take the later ones as answers to
// its next step.
async function scanStep(idNumber, bitChecked, sub, next) {
    const d = Buffer.alloc(8);
    d[0] = 0x51;
    d.writeUInt32LE(idNumber >>> 0, 1);
    d[5] = bitChecked;
    d[6] = sub;
    d[7] = next;
    const mark = busLog.length;
    h.bridgeSend(0x7e5, d);
    // the step's time runs out in any case: the wait ends only with it
    await waitFrame(() => false, mark, SCAN_STEP_MS);
    return busLog.slice(mark).some((f) => f.id === 0x7e4 && f.data.length === 8 && f.data[0] === 0x4f);
}

// Finds one unconfigured module whose vendor-ID, product code and revision
// are `known` (each confirmed whole, bit-checked 0), its serial bit by bit
// from the low value up; leaves it in the configuration state. The serial,
// or null when nobody answers.
async function fastscanKnown(known) {
    if (!(await scanStep(0, 0x80, 0, 0))) return null;
    for (let sub = 0; sub < 3; sub++) {
        if (!(await scanStep(known[sub], 0, sub, sub + 1))) return null;
    }
    let serial = 0;
    for (let bit = 31; bit >= 0; bit--) {
        if (!(await scanStep(serial, bit, 3, 3))) serial = (serial | (1 << bit)) >>> 0;
    }
    return (await scanStep(serial, 0, 3, 0)) ? serial : null;
}

// An LSS request of the configuration state and its answer's error code
// (null without an answer).
async function lssRequest(cs, value) {
    const mark = busLog.length;
    h.bridgeSend(0x7e5, [cs, value, 0, 0, 0, 0, 0, 0]);
    const a = await waitFrame((f) => f.id === 0x7e4 && f.data[0] === cs, mark);
    return a === null ? null : a.data[1];
}

async function main() {
    const master = new Device({ id: 0x7f, enableLss: true });

    const env = h.busEnv();
    SERIALS.forEach((serial, i) => fs.writeFileSync(path.join(DIR, `io${i}.conf`), `backend = sim\nserial = ${hex(serial)}\n`));
    await h.startHub();
    await h.startBridge((f) => master.receive({ id: f.id, data: f.data, len: f.data.length }));
    h.sendFrom(master, true);
    master.start();

    // One unconfigured module on the bus at a time, the ones numbered before
    // it beside it: on the user-space bus the answers of several slaves to
    // one fastscan step are frames of their own (on a CAN bus identical
    // frames sent at once are one frame), and this master goes on at the
    // first answer and takes a late one as the answer to its next step.
    const found = [];
    let identity = null;
    for (let i = 0; i < SERIALS.length; i++) {
        const nodeId = i + 1;
        const mark0 = busLog.length;
        const m = new Module(i, env);
        modules.push(m);
        if (!check(await m.waitLine('unconfigured: LSS only'), `module ${i} started unconfigured`)) break;
        check(busLog.length === mark0, `no boot-up while unconfigured: ${busLog.slice(mark0).map((f) => f.text).join(' ')}`);
        const result = await master.lss.fastscan({ timeout: SCAN_STEP_MS });
        if (!check(result !== null, `fastscan ${nodeId} finds a module`)) break;
        identity = [result.vendorId >>> 0, result.productCode >>> 0, result.revisionNumber >>> 0];
        const serial = result.serialNumber >>> 0;
        check(serial === SERIALS[i] && !found.includes(serial), `fastscan ${nodeId}: serial ${hex(serial)}`);
        found.push(serial);
        await master.lss.configureNodeId(nodeId, TIMEOUT);
        await master.lss.storeConfiguration(TIMEOUT);
        const mark = busLog.length;
        master.lss.switchModeGlobal(LssMode.OPERATION);
        const boot = await waitFrame((f) => f.id === 0x700 + nodeId && f.data.length === 1 && f.data[0] === 0, mark);
        check(boot !== null, `node ${nodeId} boots after the switch to waiting`);
        check(await m.waitLine(`LSS: stored node-ID ${nodeId}, bit-rate index 255`), `module ${hex(SERIALS[i])} stored node-ID ${nodeId}`);
        check(await m.waitLine(`LSS: node-ID ${nodeId} in effect`), `module ${hex(SERIALS[i])} told of node-ID ${nodeId}`);
    }
    check(found.length === SERIALS.length, `every module found once: ${found.map((s) => hex(s)).join(' ')}`);

    // A restart of all three: each boots with the node-ID it stored.
    for (const m of modules) check((await m.stop()) === 0, `module ${m.i} ends cleanly`);
    const mark = busLog.length;
    const again = SERIALS.map((s, i) => new Module(i, env));
    for (let i = 0; i < SERIALS.length; i++) {
        const nodeId = i + 1;
        const boot = await waitFrame((f) => f.id === 0x700 + nodeId && f.data.length === 1 && f.data[0] === 0, mark);
        check(boot !== null, `node ${nodeId} boots with its stored node-ID after a restart`);
        check(await again[i].waitLine(`node-ID ${nodeId} on can0`), `module ${i} starts as node ${nodeId}`);
    }
    modules.push(...again);
    check((await master.lss.fastscan({ timeout: SCAN_STEP_MS })) === null, 'a fastscan after all are numbered finds nobody');
    master.stop();
    for (const m of again) check((await m.stop()) === 0, `module ${m.i} ends cleanly`);

    // Three modules unconfigured at the same time, with the identity the
    // npm master found: each scan finds the lowest serial left, which is
    // numbered and sent back to the waiting state, where it boots.
    if (!check(identity !== null, 'the identity of a module is known')) return;
    const atOnce = SERIALS.map((s, i) => new Module(SERIALS.length + i, env, s));
    modules.push(...atOnce);
    for (const m of atOnce) check(await m.waitLine('unconfigured: LSS only'), `module ${m.i} started unconfigured`);
    const numbered = [];
    const sorted = [...SERIALS].sort((a, b) => a - b);
    for (let k = 0; k < SERIALS.length; k++) {
        const nodeId = 11 + k;
        const serial = await fastscanKnown(identity);
        if (!check(serial === sorted[k], `scan ${k + 1} of three at once finds ${hex(sorted[k])}: ${serial === null ? 'nobody' : hex(serial)}`)) break;
        check(!numbered.includes(serial), `${hex(serial)} found once`);
        numbered.push(serial);
        check((await lssRequest(0x11, nodeId)) === 0, `node-ID ${nodeId} configured`);
        check((await lssRequest(0x17, 0)) === 0, `node-ID ${nodeId} stored`);
        const mark2 = busLog.length;
        h.bridgeSend(0x7e5, [0x04, 0x00, 0, 0, 0, 0, 0, 0]);
        const boot = await waitFrame((f) => f.id === 0x700 + nodeId && f.data.length === 1 && f.data[0] === 0, mark2);
        check(boot !== null, `node ${nodeId} (${hex(serial)}) boots after the switch to waiting`);
        const m = atOnce[SERIALS.indexOf(serial)];
        check(await m.waitLine(`LSS: node-ID ${nodeId} in effect`), `module ${hex(serial)} is node ${nodeId}`);
    }
    check((await fastscanKnown(identity)) === null, 'a scan after the three are numbered finds nobody');
}

h.run(main, 'io lss master', () => modules.forEach((m) => console.log(`--- module ${m.i} ---\n` + m.out.slice(-2000))));
