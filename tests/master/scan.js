#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// A network scan with the npm package canopen: asks every node-ID for its
// device type (0x1000) and name (0x1008) over SDO and lists the nodes that
// answer. Its frames reach the bus through can_bridge, an ordinary SocketCAN
// client, so run it where can_bridge sees the bus, for example on the
// user-space bus:
//
//   build/bin/vcan run -- node tests/master/scan.js build/bin/can_bridge [INTERFACE]
//
// The scanning master itself is node 127 (it answers nothing); nodes 1..126
// are asked, all at once, each with a 1 s time-out. Exit 0 when at least one
// node answered, 1 when none did, 2 on a usage or start-up error.
'use strict';

const { spawn } = require('child_process');
const readline = require('readline');

let canopen;
try {
    canopen = require('canopen');
} catch (e) {
    console.error('scan: the npm package canopen cannot be loaded (' + e.message + '); run ' + __dirname + '/install.sh');
    process.exit(2);
}
const { Device, DataType } = canopen;

const [bridgePath, ifname = 'can0'] = process.argv.slice(2);
if (!bridgePath) {
    console.error('usage: scan.js CAN_BRIDGE [INTERFACE]');
    process.exit(2);
}

const MASTER_ID = 0x7f;
const TIMEOUT_MS = 1000;

function startBridge(onFrame) {
    const bridge = spawn(bridgePath, [ifname], { stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: bridge.stdout });
    return new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error('can_bridge not ready')), 10000);
        lines.on('line', (line) => {
            if (line === 'ready') {
                clearTimeout(t);
                resolve(bridge);
                return;
            }
            const [id, data] = line.split('#');
            onFrame(parseInt(id, 16), Buffer.from(data, 'hex'));
        });
        bridge.once('exit', (code) => reject(new Error('can_bridge ended with ' + code)));
    });
}

async function main() {
    const master = new Device({ id: MASTER_ID });
    for (let node = 1; node < MASTER_ID; node++) {
        master.eds.addSdoClientParameter(node, 0x600 + node, 0x580 + node);
    }
    const bridge = await startBridge((id, data) => master.receive({ id, data, len: data.length }));
    master.on('message', (m) => {
        bridge.stdin.write(m.id.toString(16).toUpperCase().padStart(3, '0') + '#' + m.data.toString('hex').toUpperCase() + '\n');
    });
    master.start();

    const ask = async (node) => {
        const type = await master.sdo.upload({
            deviceId: node, index: 0x1000, subIndex: 0, dataType: DataType.UNSIGNED32, timeout: TIMEOUT_MS });
        let name = '';
        try {
            name = await master.sdo.upload({
                deviceId: node, index: 0x1008, subIndex: 0, dataType: DataType.VISIBLE_STRING, timeout: TIMEOUT_MS });
        } catch (e) {
            name = '(no name: ' + e.message + ')';
        }
        return { node, type, name };
    };
    const nodes = [];
    for (let node = 1; node < MASTER_ID; node++) nodes.push(node);
    const results = await Promise.allSettled(nodes.map(ask));
    const found = results.filter((r) => r.status === 'fulfilled').map((r) => r.value);
    for (const f of found) {
        const type = '0x' + f.type.toString(16).padStart(8, '0');
        console.log(`node ${String(f.node).padStart(3)}: device type ${type}, ${f.name}`);
    }
    console.log(`${found.length} node(s) found on ${ifname}`);
    master.stop();
    bridge.kill('SIGTERM');
    return found.length > 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (e) => {
    console.error('scan: ' + (e.stack || e));
    process.exit(2);
});
