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

const h = require('./harness')({ name: 'lss master', ns: 'lssmaster', need: ['hub', 'preload', 'bridge', 'device'] });
const { ARGS, TIMEOUT, busLog, check, child, children, waitFrame, hex } = h;
const { Device, LssMode } = h.canopen;

const SCAN_STEP_MS = 200; // how long each fastscan step waits for answers
const SERIALS = [0x00001001, 0x00001101, 0x80001001];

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

    const env = h.busEnv();
    await h.startHub();
    await h.startBridge((f) => master.receive({ id: f.id, data: f.data, len: f.data.length }));
    h.sendFrom(master, true);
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
    check(found.length === SERIALS.length, `every device found once: ${found.map((s) => hex(s)).join(' ')}`);
    master.stop();
}

h.run(main, 'lss master', () => consoles.forEach((c, i) => console.log(`--- device ${i} ---\n` + c.slice(-2000))));
