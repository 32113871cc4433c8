// SPDX-License-Identifier: Apache-2.0
// What the npm master's scripts share: their arguments, the count of checks,
// the processes they start (ended when the script ends), the private
// user-space bus with its hub and the bridge that carries the master's frames,
// and the log of every frame the bridge saw with a wait for one of them.
//
//   const h = require('./harness')({ name: 'io master', ns: 'iomaster', need: [...] });
'use strict';

const { spawn } = require('child_process');
const readline = require('readline');

const TIMEOUT = 10000; // generous: the machine is shared and slow

// --name value pairs; each of `need` must be given.
function parseArgs(argv, need, defaults) {
    const args = Object.assign({}, defaults);
    for (let i = 0; i < argv.length; i += 2) {
        if (!argv[i].startsWith('--') || argv[i + 1] === undefined) {
            throw new Error('bad argument ' + argv[i]);
        }
        args[argv[i].slice(2)] = argv[i + 1];
    }
    for (const n of need) {
        if (!args[n]) throw new Error('missing --' + n);
    }
    return args;
}

const hex = (v, n = 8) => '0x' + (v >>> 0).toString(16).toUpperCase().padStart(n, '0');

function harness({ name, ns, need, defaults = {} }) {
    let canopen;
    try {
        canopen = require('canopen');
    } catch (e) {
        console.error(name + ': the npm package canopen cannot be loaded (' + e.message + '); run ' + __dirname + '/install.sh');
        process.exit(2);
    }
    const h = { canopen, TIMEOUT, hex, ARGS: parseArgs(process.argv.slice(2), need, defaults) };
    h.NS = ns + '-' + process.pid;

    // ---- results ----
    h.failures = [];
    h.passed = 0;
    h.check = (cond, what) => {
        if (cond) {
            h.passed++;
        } else {
            h.failures.push(what);
            console.log('FAIL: ' + what);
        }
        return cond;
    };

    // ---- processes ----
    const children = [];
    h.children = children;
    h.child = (cmd, argv, env, stdio) => {
        const p = spawn(cmd, argv, { env: Object.assign({}, process.env, env), stdio });
        children.push(p);
        return p;
    };
    // What a script leaves behind besides its processes (a work directory),
    // removed when it ends.
    const atEnd = [];
    h.atEnd = (f) => atEnd.push(f);
    const cleanUp = () => {
        for (const p of children.slice().reverse()) {
            if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
        }
        for (const f of atEnd) f();
    };
    process.on('exit', cleanUp);
    process.on('SIGTERM', () => process.exit(1));
    process.on('SIGINT', () => process.exit(1));
    // The environment of a program on the bus: a sanitizer build's program
    // runs with the (uninstrumented) preload library first.
    h.busEnv = (more = {}) =>
        Object.assign({ VCAN_NS: h.NS, LD_PRELOAD: h.ARGS.preload, ASAN_OPTIONS: 'verify_asan_link_order=0' }, more);

    // ---- the bus ----
    // Every frame the bridge saw on the bus, with its arrival time.
    const busLog = [];
    const busWaiters = new Set();
    h.busLog = busLog;
    h.startHub = () => {
        delete process.env.LD_PRELOAD;
        const hub = h.child(h.ARGS.hub, ['--ready-fd', '3', 'can0'], { VCAN_NS: h.NS }, ['ignore', 'ignore', 'inherit', 'pipe']);
        return new Promise((resolve, reject) => {
            const t = setTimeout(() => reject(new Error('hub not ready')), TIMEOUT);
            hub.stdio[3].once('data', () => {
                clearTimeout(t);
                resolve(hub);
            });
            hub.once('exit', (code) => reject(new Error('hub ended with ' + code)));
        });
    };
    let bridge;
    h.startBridge = (onFrame) => {
        bridge = h.child(h.ARGS.bridge, ['can0'], h.busEnv(), ['pipe', 'pipe', 'inherit']);
        const lines = readline.createInterface({ input: bridge.stdout });
        return new Promise((resolve, reject) => {
            const t = setTimeout(() => reject(new Error('bridge not ready')), TIMEOUT);
            lines.on('line', (line) => {
                if (line === 'ready') {
                    clearTimeout(t);
                    resolve(bridge);
                    return;
                }
                const [id, data] = line.split('#');
                const f = { id: parseInt(id, 16), data: Buffer.from(data, 'hex'), text: line, t: Date.now() };
                busLog.push(f);
                for (const w of busWaiters) w();
                onFrame(f);
            });
            bridge.once('exit', (code) => reject(new Error('bridge ended with ' + code)));
        });
    };
    h.bridgeSend = (id, data) => {
        bridge.stdin.write(id.toString(16).toUpperCase().padStart(3, '0') + '#' + Buffer.from(data).toString('hex').toUpperCase() + '\n');
    };
    // The master's frames to the bus; with logOwn, in the log as well
    // ("master ID#DATA"), after the frames seen before them.
    h.sendFrom = (master, logOwn = false) =>
        master.on('message', (m) => {
            if (logOwn) {
                busLog.push({ id: m.id, data: Buffer.from(m.data), text: 'master ' + m.id.toString(16).toUpperCase() + '#' +
                    Buffer.from(m.data).toString('hex').toUpperCase() });
            }
            h.bridgeSend(m.id, m.data);
        });
    // The first frame at or after log position `from` that satisfies pred, or null.
    h.waitFrame = (pred, from, timeout = TIMEOUT) =>
        new Promise((resolve) => {
            let i = from;
            const look = () => {
                for (; i < busLog.length; i++) {
                    if (pred(busLog[i])) {
                        done(busLog[i]);
                        return;
                    }
                }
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

    // Runs main, then reports: on a failure the last frames on the bus and
    // what `dump` prints; the exit status 1 if any check failed.
    h.run = (main, label, dump) =>
        main()
            .catch((e) => h.check(false, 'session stopped: ' + (e && e.stack ? e.stack : e)))
            .finally(() => {
                if (h.failures.length > 0) {
                    console.log('--- last frames on the bus ---');
                    console.log(busLog.slice(-40).map((f) => f.text).join('\n'));
                    dump();
                }
                console.log(`${label}: ${h.passed} checks passed, ${h.failures.length} failed`);
                cleanUp();
                process.exit(h.failures.length > 0 ? 1 : 0);
            });
    return h;
}

module.exports = harness;
