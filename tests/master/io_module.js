// SPDX-License-Identifier: Apache-2.0
// What the scripts that drive canopen-io share beside the harness: the
// modules started with the simulated lines, a command on a module's sim
// socket, the EDS's node-ID defaults resolved, the master's SDO transfers and
// its wait for a PDO.
//
//   const io = require('./io_module')(h, NODE); ... io.useMaster(master);
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');

// One command on a module's sim socket: its one answer line, or an error
// after timeout ms.
function simCommand(socket, command, timeout) {
    return new Promise((resolve, reject) => {
        const c = net.createConnection(socket);
        let got = '';
        const t = setTimeout(() => {
            c.destroy();
            reject(new Error('no answer to ' + command));
        }, timeout);
        c.on('connect', () => c.write(command + '\n'));
        c.on('data', (d) => {
            got += d;
            if (got.includes('\n')) {
                clearTimeout(t);
                c.end();
                resolve(got.split('\n')[0]);
            }
        });
        c.on('error', (e) => {
            clearTimeout(t);
            reject(e);
        });
    });
}

function ioModule(h, NODE) {
    const { ARGS, TIMEOUT, child } = h;
    let master;
    const io = { useMaster: (m) => (master = m) };

    // Each module's console, kept for the report.
    const consoles = {};
    io.consoles = consoles;
    // Each module with the shipped simulated configuration and a serial number
    // of its own, as a test network has them.
    io.startModule = (nodeId, work) => {
        const state = path.join(work, 'node' + nodeId);
        const conf = path.join(work, 'node' + nodeId + '.conf');
        fs.writeFileSync(conf, fs.readFileSync(ARGS.conf, 'utf8') + `serial = 0x0000100${nodeId}\n`);
        const p = child(ARGS.io, ['-i', 'can0', '-n', String(nodeId), '-c', conf, '-s', state], h.busEnv(),
            ['ignore', 'pipe', 'pipe']);
        consoles[nodeId] = '';
        p.stdout.on('data', (d) => (consoles[nodeId] += d));
        p.stderr.on('data', (d) => (consoles[nodeId] += d));
        return path.join(state, 'sim.sock');
    };

    // One command on a module's sim socket, its one answer line.
    io.sim = (socket, command) => simCommand(socket, command, TIMEOUT);

    // The EDS's "$NODEID+..." defaults as the values of node NODE.
    io.resolveNodeId = (eds) => {
        for (const obj of eds.values()) {
            const entries = obj.subNumber === undefined ? [obj] : [...Array(256).keys()].map((s) => obj.at(s)).filter(Boolean);
            for (const e of entries) {
                const m = /^\$NODEID\s*\+\s*(.*)$/i.exec(String(e.defaultValue || ''));
                if (m) e.value = NODE + Number(m[1]);
            }
        }
    };
    io.upload = (deviceId, index, subIndex, dataType) =>
        master.sdo.upload({ deviceId, index, subIndex, dataType, timeout: TIMEOUT });
    io.download = (index, subIndex, data, dataType, deviceId = NODE) =>
        master.sdo.download({ deviceId, index, subIndex, data, dataType, timeout: TIMEOUT });
    // The values of the next PDO of cobId that satisfy pred, or null.
    io.nextPdo = (cobId, pred = () => true) =>
        new Promise((resolve) => {
            const t = setTimeout(() => done(null), TIMEOUT);
            const on = (pdo) => {
                if (pdo.cobId !== cobId) return;
                const values = pdo.dataObjects.map((o) => o.value);
                if (pred(values)) done(values);
            };
            const done = (v) => {
                clearTimeout(t);
                master.pdo.removeListener('pdo', on);
                resolve(v);
            };
            master.pdo.on('pdo', on);
        });
    return io;
}

module.exports = ioModule;
module.exports.simCommand = simCommand;
