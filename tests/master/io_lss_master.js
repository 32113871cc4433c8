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
// fastscan finds nobody.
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
    constructor(i, env) {
        this.i = i;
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
    for (let i = 0; i < SERIALS.length; i++) {
        const nodeId = i + 1;
        const mark0 = busLog.length;
        const m = new Module(i, env);
        modules.push(m);
        if (!check(await m.waitLine('unconfigured: LSS only'), `module ${i} started unconfigured`)) break;
        check(busLog.length === mark0, `no boot-up while unconfigured: ${busLog.slice(mark0).map((f) => f.text).join(' ')}`);
        const result = await master.lss.fastscan({ timeout: SCAN_STEP_MS });
        if (!check(result !== null, `fastscan ${nodeId} finds a module`)) break;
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
}

h.run(main, 'io lss master', () => modules.forEach((m) => console.log(`--- module ${m.i} ---\n` + m.out.slice(-2000))));
