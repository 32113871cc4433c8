#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// An independent CANopen master, the npm package `canopen`, drives the real
// device on a private user-space CAN bus. It knows the device only through
// its electronic data sheet, loaded with the package's own EDS parser:
// - every readable entry is uploaded and compared with the EDS default;
// - writes that must be refused are refused with the expected abort code;
// - segmented transfers in both directions, and one abandoned by its client;
// - NMT state changes seen in the heartbeat, boot-ups after resets;
// - the TPDO decoded with the mapping taken from the EDS, an RPDO built from
//   the EDS's receive mapping, then the TPDO remapped with the CiA 301
//   procedure and decoded again;
// - the emergency of a receive PDO that is too short.
//
// The master's frames reach the bus through can_bridge, a SocketCAN client
// that runs under the user-space bus's preload library.
//
// With --dcf, the build's DCF is loaded with the same parser as well: the
// package reads the EDS's "$NODEID+..." defaults as 0 and needs the DCF's
// resolved COB-IDs.
//
// With --block-transfer 1 the device is one built with SDO block transfers:
// the package's block-transfer client uploads and downloads in blocks, and a
// segmented download without a size is sent by hand.
//
// Usage: master.js --hub HUB --preload LIBVCAN --bridge CAN_BRIDGE --slave SLAVE --eds EDS [--dcf DCF] [--node-id N]
//                  [--block-transfer 1]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const h = require('./harness')({
    name: 'master',
    ns: 'master',
    need: ['hub', 'preload', 'bridge', 'slave', 'eds'],
    defaults: { 'node-id': '32' },
});
const { ARGS, TIMEOUT, busLog, check, child, bridgeSend, waitFrame, hex } = h;
const { Device, Eds, DataType, NmtState, SdoError } = h.canopen;

const SDO_TIMEOUT = 5000;
const NODE = parseInt(ARGS['node-id'], 10);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The slave, its console kept for the report.
let slaveOutput = '';

function startSlave(workDir) {
    // notify-send is replaced by a do-nothing program: no desktop here.
    fs.writeFileSync(path.join(workDir, 'notify-send'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    const env = h.busEnv({ PATH: workDir + ':' + (process.env.PATH || '/usr/bin:/bin') });
    const slave = child(ARGS.slave, [], env, ['ignore', 'pipe', 'pipe']);
    slave.stdout.on('data', (d) => (slaveOutput += d));
    slave.stderr.on('data', (d) => (slaveOutput += d));
    return slave;
}

// ---- the EDS ----

// CiA 306 gives COB-IDs as "$NODEID+0x180"; a configuration tool resolves
// them for the node it configures. (canopen 6.2.1's parser reads them as 0.)
function edsNumber(text, nodeId) {
    let s = String(text === undefined ? '0' : text).trim();
    let base = 0;
    const m = /^\$NODEID\s*\+\s*(.*)$/i.exec(s);
    if (m) {
        base = nodeId;
        s = m[1];
    }
    if (s === '') s = '0';
    const v = Number(s);
    if (!Number.isInteger(v)) throw new Error('not a number: ' + text);
    return base + v;
}

const STRING_TYPES = [DataType.VISIBLE_STRING, DataType.OCTET_STRING, DataType.UNICODE_STRING];

// Every variable of the EDS: {index, subIndex, obj} for VARs and sub-objects.
function edsVariables(eds) {
    const out = [];
    for (const obj of eds.values()) {
        if (obj.subNumber === undefined || obj.objectType === 7) {
            out.push({ index: obj.index, subIndex: 0, obj, single: true });
            continue;
        }
        for (let s = 0; s < 256; s++) {
            const sub = obj.at(s);
            if (sub !== undefined) out.push({ index: obj.index, subIndex: s, obj: sub, single: false });
        }
    }
    return out;
}

// The value an entry has after a reset, from the EDS's DefaultValue text.
function edsDefault(v) {
    if (STRING_TYPES.includes(v.obj.dataType)) return v.obj.defaultValue || '';
    return edsNumber(v.obj.defaultValue, NODE);
}

// Resolve $NODEID in the loaded EDS so that the package's own helpers
// (mapRemoteNode, PDO parsing, EMCY consumer) see the node's COB-IDs.
function resolveNodeId(eds) {
    for (const v of edsVariables(eds)) {
        if (typeof v.obj.defaultValue === 'string' && /\$NODEID/i.test(v.obj.defaultValue)) {
            v.obj.value = edsNumber(v.obj.defaultValue, NODE);
        }
    }
}

// The DCF, read by the package without help: every entry of the EDS, each
// number the EDS default resolved for the node (which the package itself
// reads as 0 in the EDS), and the node's transmit PDO found from it.
function checkDcf(edsPath, dcfPath) {
    const eds = Eds.fromFile(edsPath);
    const dcf = Eds.fromFile(dcfPath);
    let relative = 0;
    for (const v of edsVariables(eds)) {
        const key = v.index.toString(16).toUpperCase() + ':' + v.subIndex;
        const entry = dcf.getEntry(v.index);
        const d = entry === undefined ? undefined : v.single ? entry : entry.at(v.subIndex);
        if (!check(d !== undefined, `DCF has ${key}`)) continue;
        if (STRING_TYPES.includes(v.obj.dataType)) continue;
        let want = v.obj.value; // as the package reads the EDS
        if (/\$NODEID/i.test(String(v.obj.defaultValue))) {
            relative++;
            check(v.obj.value === 0, `the package reads the EDS's ${key} '${v.obj.defaultValue}' as ${v.obj.value}`);
            want = edsNumber(v.obj.defaultValue, NODE);
        }
        check(d.value === want, `DCF ${key}: the package reads ${d.value}, the node's value is ${want}`);
    }
    check(relative === 5, `${relative} $NODEID-relative COB-IDs in the EDS`);
    const tpdos = dcf.getTransmitPdos().map((p) => p.cobId);
    check(JSON.stringify(tpdos) === JSON.stringify([0x180 + NODE]), `TPDO of the DCF: ${tpdos.map((c) => hex(c, 3))}`);
}

// ---- the master's helpers ----

let master;

async function upload(index, subIndex, dataType, timeout = SDO_TIMEOUT) {
    return master.sdo.upload({ deviceId: NODE, index, subIndex, dataType, timeout });
}

async function download(index, subIndex, data, dataType, timeout = SDO_TIMEOUT) {
    return master.sdo.download({ deviceId: NODE, index, subIndex, data, dataType, timeout });
}

async function blockUpload(index, subIndex, dataType) {
    return master.sdo.upload({ deviceId: NODE, index, subIndex, dataType, timeout: SDO_TIMEOUT, blockTransfer: true });
}

async function blockDownload(index, subIndex, data, dataType) {
    return master.sdo.download({
        deviceId: NODE, index, subIndex, data, dataType, timeout: SDO_TIMEOUT, blockTransfer: true,
    });
}

// The abort code of a transfer that must fail, or null when it succeeded.
async function abortOf(promise) {
    try {
        await promise;
        return null;
    } catch (e) {
        if (e instanceof SdoError) return e.code >>> 0;
        throw e;
    }
}

const asText = (v) => (typeof v === 'string' ? v.replace(/\0+$/, '') : v);

// A heartbeat (or, with state 0, a boot-up) of the device after log position `from`.
function waitHeartbeatState(state, from, timeout = TIMEOUT) {
    return waitFrame((f) => f.id === 0x700 + NODE && f.data.length === 1 && f.data[0] === state, from, timeout);
}

// ---- the session ----

async function readEveryEntry(slaveEds, emcyAtStart, slavePid) {
    // Values the device changes at run time, and what they must be instead.
    const version = fs.readFileSync('/proc/version', 'latin1').split('\n')[0] + '\n';
    const runtime = {
        // Deliberate: the device sets bit 0 (generic error) in the emergency
        // frame for an error code with a high byte, not in 0x1001 itself,
        // which belongs to the application (CiA 301 has the frame repeat 0x1001).
        '1001:0': (v) => v === 0 && emcyAtStart.register === 0x01,
        '1003:0': (v) => v === 1, // one error in the history
        '1003:1': (v) => (v & 0xffff) === 0x1234, // the start-up emergency's code
        '2001:0': (v) => v === version.slice(0, 255),
        '2002:0': (v) => v === slavePid,
        '3000:1': (v) => v >= 0 && v <= 5000,
        '3000:2': (v) => v >= 0 && v <= 5000,
    };
    // Deliberate: the reserved sub-index 4 of the PDO communication objects
    // has no storage; reading it is answered "no data available", so the EDS
    // leaves it out.
    const noData = { '1400:4': 0x08000024, '1800:4': 0x08000024 };
    for (const key of Object.keys(noData)) {
        const [index, sub] = key.split(':').map((x, i) => (i === 0 ? parseInt(x, 16) : Number(x)));
        const entry = slaveEds.getEntry(index);
        check(entry !== undefined && entry.at(sub) === undefined, `${key} is not declared in the EDS`);
        const code = await abortOf(upload(index, sub, DataType.UNSIGNED8));
        check(code === noData[key], `upload ${key}: abort ${code === null ? 'none' : hex(code)}, expected ${hex(noData[key])}`);
    }
    let count = 0;
    for (const v of edsVariables(slaveEds)) {
        if (v.obj.accessType === 'wo') continue;
        const key = v.index.toString(16).toUpperCase() + ':' + v.subIndex;
        let value;
        try {
            value = asText(await upload(v.index, v.subIndex, v.obj.dataType));
        } catch (e) {
            check(false, `upload ${key}: ${e.message}`);
            continue;
        }
        count++;
        if (runtime[key]) {
            check(runtime[key](value), `${key} = ${JSON.stringify(value)} at run time`);
        } else {
            const want = edsDefault(v);
            check(value === want, `${key} = ${JSON.stringify(value)}, the EDS default is ${JSON.stringify(want)}`);
        }
    }
    check(count >= 50, `${count} readable entries uploaded`);
}

async function refusedWrites() {
    const U8 = DataType.UNSIGNED8;
    const U16 = DataType.UNSIGNED16;
    const U32 = DataType.UNSIGNED32;
    const VS = DataType.VISIBLE_STRING;
    const rows = [
        // index, sub, value, type, abort code, why
        [0x1000, 0, 0x12345678, U32, 0x06010002, 'read-only device type'],
        [0x1008, 0, 'other name', VS, 0x06010002, 'constant device name'],
        [0x1018, 1, 1, U32, 0x06010002, 'constant vendor-ID'],
        [0x1600, 1, 0x62000108, U32, 0x06010002, 'fixed RPDO mapping'],
        [0x2002, 0, 1, U32, 0x06010002, 'read-only process ID'],
        [0x3000, 1, 7, U16, 0x06010002, 'read-only counter'],
        [0xC000, 1, 1, U8, 0x06020000, 'object not in the dictionary (a reserved index)'],
        [0x6200, 4, 1, U8, 0x06090011, 'sub-index not there'],
        [0x1017, 0, 1000, U32, 0x06070010, '4 bytes to a 2-byte entry'],
        [0x6200, 1, 1, U16, 0x06070010, '2 bytes to a 1-byte entry'],
        [0x1003, 0, 1, U8, 0x06090030, 'error history: only 0 may be written'],
        [0x1A00, 1, 0x62000108, U32, 0x06010000, 'TPDO mapping while the TPDO is valid'],
        [0x1A00, 0, 1, U8, 0x06010000, 'TPDO mapping count while the TPDO is valid'],
    ];
    for (const [index, sub, value, type, code, why] of rows) {
        const got = await abortOf(download(index, sub, value, type));
        check(got === code, `write ${index.toString(16)}:${sub} (${why}): abort ${got === null ? 'none' : hex(got)}, expected ${hex(code)}`);
    }
}

async function segmentedTransfers() {
    const VS = DataType.VISIBLE_STRING;
    const text = 'An independent master wrote this text in seven-byte segments.';
    check((await abortOf(download(0x2100, 0, text, VS))) === null, 'segmented download of 0x2100');
    check(asText(await upload(0x2100, 0, VS)) === text, 'segmented upload returns the text written');

    const full = 'x'.repeat(99) + 'y';
    check((await abortOf(download(0x2100, 0, full, VS))) === null, 'segmented download of all 100 bytes');
    const raw = await upload(0x2100, 0, null);
    check(Buffer.isBuffer(raw) && raw.length === 100 && raw.toString('latin1') === full, 'all 100 bytes read back');

    const over = 'z'.repeat(101);
    const code = await abortOf(download(0x2100, 0, over, VS));
    check(code !== null, `101 bytes to a 100-byte entry refused (abort ${code === null ? 'none' : hex(code)})`);
    check(asText(await upload(0x2100, 0, VS)) === full, 'the refused download left the text alone');

    const name = await upload(0x1008, 0, null);
    check(name.length === 36 && name.toString() === 'Linux CANopen slave with 401 profile', 'segmented upload of the device name');
}

// Block transfers with the package's client (CRC on both sides), and a
// segmented download without a size, as python-canopen's open("wb") sends
// it, by hand.
async function blockTransfers() {
    const start = busLog.length;
    const VS = DataType.VISIBLE_STRING;
    const U32 = DataType.UNSIGNED32;
    const text = 'Block transfer: ' + 'abcdefghijklmnopqrstuvwxyz'.repeat(3) + '012345';
    check(text.length === 100, 'the block text fills 0x2100');
    check((await abortOf(blockDownload(0x2100, 0, text, VS))) === null, 'block download of 100 bytes to 0x2100');
    check(asText(await upload(0x2100, 0, VS)) === text, 'the block download reads back segmented');
    check(asText(await blockUpload(0x2100, 0, VS)) === text, 'block upload of 0x2100');
    const short = 'seven + one';
    check((await abortOf(blockDownload(0x2100, 0, short, VS))) === null, 'block download of 11 bytes');
    check(asText(await blockUpload(0x2100, 0, VS)) === short, 'block upload: the 11 bytes, nothing of the old text');
    const code = await abortOf(blockDownload(0x2100, 0, 'z'.repeat(101), VS));
    check(code === 0x06070010, `block download of 101 bytes refused (abort ${code === null ? 'none' : hex(code)})`);
    check(asText(await blockUpload(0x2100, 0, VS)) === short, 'the refused block download left the text alone');

    const version = fs.readFileSync('/proc/version', 'latin1').split('\n')[0] + '\n';
    check(asText(await blockUpload(0x2001, 0, VS)) === version.slice(0, 255), 'block upload of the 256-byte 0x2001');
    const name = await blockUpload(0x1008, 0, null);
    check(Buffer.isBuffer(name) && name.toString() === 'Linux CANopen slave with 401 profile', 'block upload of 0x1008');
    check((await blockUpload(0x1000, 0, U32)) === 0x00820191, 'block upload of the 4-byte device type');
    check((await abortOf(blockDownload(0x6200, 1, 0x5a, DataType.UNSIGNED8))) === null, 'block download of one byte');
    check((await upload(0x6200, 1, DataType.UNSIGNED8)) === 0x5a, 'the byte reads back');
    check((await abortOf(blockDownload(0x6200, 1, 0, DataType.UNSIGNED8))) === null, 'and back to 0');
    const ro = await abortOf(blockDownload(0x1000, 0, 1, U32));
    check(ro === 0x06010002, `block download to a read-only entry refused (abort ${ro === null ? 'none' : hex(ro)})`);
    // the transfers went by the block protocol: its answers are on the bus
    const answers = busLog.slice(start).filter((f) => f.id === 0x580 + NODE).map((f) => f.data[0]);
    check(answers.filter((b) => b === 0xa4).length >= 4, 'block download initiates answered (0xA4)');
    check(answers.filter((b) => b === 0xc6).length >= 4, 'block upload initiates answered with size and CRC (0xC6)');
    check(answers.includes(0xa1), 'a block download ended (0xA1)');
    check(answers.some((b) => (b & 0xe3) === 0xc1), 'a block upload ended (0xC1, n)');

    // initiate 0x20: segmented, no size; two segments, the last with n = 4
    const mark = busLog.length;
    const sdoAnswer = (from) => waitFrame((f) => f.id === 0x580 + NODE, from);
    bridgeSend(0x600 + NODE, Buffer.from([0x20, 0x00, 0x21, 0x00, 0, 0, 0, 0]));
    let a = await sdoAnswer(mark);
    check(a !== null && a.data[0] === 0x60, `download without a size accepted: ${a && a.text}`);
    let next = busLog.length;
    bridgeSend(0x600 + NODE, Buffer.concat([Buffer.from([0x00]), Buffer.from('unsized')]));
    a = await sdoAnswer(next);
    check(a !== null && a.data[0] === 0x20, `its first segment: ${a && a.text}`);
    next = busLog.length;
    bridgeSend(0x600 + NODE, Buffer.concat([Buffer.from([0x19]), Buffer.from('!!!'), Buffer.alloc(4)]));
    a = await sdoAnswer(next);
    check(a !== null && a.data[0] === 0x30, `its last segment: ${a && a.text}`);
    check(asText(await upload(0x2100, 0, VS)) === 'unsized!!!', 'the ten bytes that arrived are the text');
}

// A client that starts a segmented upload and goes silent: the device ends
// the transfer with the abort "SDO protocol timed out" (0x05040000) and then
// serves the next request. The frames are sent by hand, beside the package.
async function abandonedTransfer() {
    const mark = busLog.length;
    bridgeSend(0x600 + NODE, Buffer.from([0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0]));
    const init = await waitFrame((f) => f.id === 0x580 + NODE && f.data[0] === 0x41, mark);
    check(init !== null, `segmented upload of 0x1008 started by hand: ${init && init.text}`);
    const abort = await waitFrame((f) => f.id === 0x580 + NODE && f.data[0] === 0x80, mark);
    check(abort !== null && abort.data.readUInt16LE(1) === 0x1008 && abort.data.readUInt32LE(4) === 0x05040000,
        `abandoned upload aborted with 0x05040000: ${abort && abort.text}`);
    check((await upload(0x1000, 0, DataType.UNSIGNED32)) === 0x00820191, 'the next request is served');
}

async function nmtAndHeartbeat() {
    const U16 = DataType.UNSIGNED16;
    let mark = busLog.length;
    check((await abortOf(download(0x1017, 0, 200, U16))) === null, 'heartbeat time 200 ms written');
    check((await waitHeartbeatState(NmtState.PRE_OPERATIONAL, mark)) !== null, 'heartbeat: PRE-OPERATIONAL');
    // Loose period check: several heartbeats, none closer than half the period.
    mark = busLog.length;
    await waitFrame(() => false, mark, 1500);
    const beats = busLog.slice(mark).filter((f) => f.id === 0x700 + NODE);
    check(beats.length >= 3, `${beats.length} heartbeats in 1.5 s at 200 ms`);
    const gaps = beats.slice(1).map((f, i) => f.t - beats[i].t);
    check(gaps.every((g) => g >= 100), `heartbeat gaps ${gaps.join(',')} ms`);

    mark = busLog.length;
    master.nmt.startNode(NODE);
    check((await waitHeartbeatState(NmtState.OPERATIONAL, mark)) !== null, 'start node: OPERATIONAL');

    mark = busLog.length;
    master.nmt.stopNode(NODE);
    check((await waitHeartbeatState(NmtState.STOPPED, mark)) !== null, 'stop node: STOPPED');
    mark = busLog.length;
    const code = await abortOf(upload(0x1000, 0, DataType.UNSIGNED32, 1500));
    check(code === 0x05040000, `no SDO answer while STOPPED (client time-out ${code === null ? 'none' : hex(code)})`);
    check(busLog.slice(mark).every((f) => f.id !== 0x580 + NODE && f.id !== 0x180 + NODE), 'silent but heartbeat while STOPPED');

    mark = busLog.length;
    master.nmt.enterPreOperational(NODE);
    check((await waitHeartbeatState(NmtState.PRE_OPERATIONAL, mark)) !== null, 'enter PRE-OPERATIONAL');

    // Reset communication: a boot-up, the heartbeat time back to its default 0.
    mark = busLog.length;
    master.nmt.resetCommunication(NODE);
    check((await waitHeartbeatState(0, mark)) !== null, 'boot-up after reset communication');
    check((await upload(0x1017, 0, U16)) === 0, 'heartbeat time back to 0');
    mark = busLog.length;
    await sleep(1000);
    check(busLog.slice(mark).every((f) => f.id !== 0x700 + NODE), 'no heartbeat after the reset');
}

// The master's receive PDO for the device's TPDO, built from mapping values
// (index << 16 | sub << 8 | bits) and the slave's EDS entries.
function mirrorPdo(slaveEds, cobId, mapping, base) {
    const dataObjects = [];
    mapping.forEach((m, i) => {
        const index = m >>> 16;
        const sub = (m >>> 8) & 0xff;
        const entry = slaveEds.getEntry(index);
        const src = sub === 0 && entry.subNumber === undefined ? entry : entry.at(sub);
        const local = base + i;
        if (master.eds.getEntry(local) !== undefined) master.eds.removeEntry(local);
        dataObjects.push(
            master.eds.addEntry(local, {
                parameterName: `${src.parameterName} of node ${NODE}`,
                objectType: 7,
                dataType: src.dataType,
                accessType: 'rw',
                pdoMapping: true,
            })
        );
    });
    return { cobId, transmissionType: 254, inhibitTime: 0, eventTime: 0, dataObjects };
}

function nextPdo(cobId, from, timeout = TIMEOUT) {
    return new Promise((resolve) => {
        const t = setTimeout(() => {
            master.pdo.removeListener('pdo', on);
            resolve(null);
        }, timeout);
        const on = (pdo) => {
            if (pdo.cobId !== cobId) return;
            clearTimeout(t);
            master.pdo.removeListener('pdo', on);
            resolve(pdo.dataObjects.map((o) => o.value));
        };
        master.pdo.on('pdo', on);
    });
}

async function pdos(slaveEds) {
    const U8 = DataType.UNSIGNED8;
    const U32 = DataType.UNSIGNED32;
    const tpdoCob = 0x180 + NODE;
    const rpdoCob = 0x200 + NODE;

    // TPDO as the EDS maps it: the two counters.
    let mark = busLog.length;
    master.nmt.startNode(NODE);
    let values = await nextPdo(tpdoCob);
    check(values !== null && values.length === 2 && values[0] + values[1] === 5000,
        `TPDO decoded with the EDS mapping: ${JSON.stringify(values)}`);
    const frame = await waitFrame((f) => f.id === tpdoCob, mark);
    check(frame !== null && frame.data.length === 4, `TPDO length ${frame && frame.data.length}`);

    // RPDO built from the EDS's receive mapping (0x1400/0x1600).
    const rpdo = slaveEds.getReceivePdos()[0];
    check(rpdo !== undefined && rpdo.cobId === rpdoCob, 'RPDO found in the EDS');
    const mapping = rpdo.dataObjects.map((o) => ((o.index << 16) | (o.subIndex << 8) | (o.size * 8)) >>> 0);
    check(JSON.stringify(mapping) === JSON.stringify([0x62000108, 0x62000208, 0x62000308]), 'RPDO mapping from the EDS');
    const tx = mirrorPdo(slaveEds, rpdoCob, mapping, 0x5000);
    master.eds.addTransmitPdo(tx);
    [0x11, 0x22, 0x33].forEach((v, i) => (tx.dataObjects[i].value = v));
    master.pdo.write(rpdoCob);
    const deadline = Date.now() + TIMEOUT;
    let outputs = [];
    do {
        outputs = [await upload(0x6200, 1, U8), await upload(0x6200, 2, U8), await upload(0x6200, 3, U8)];
    } while (outputs[2] !== 0x33 && Date.now() < deadline && (await sleep(50), true));
    check(JSON.stringify(outputs) === JSON.stringify([0x11, 0x22, 0x33]), `RPDO wrote the outputs: ${outputs}`);

    // The mapping procedure: TPDO invalid, count 0, entries, count, valid.
    const newMap = [0x62000108, 0x30000210];
    const steps = [
        [0x1800, 1, (tpdoCob | 0x80000000) >>> 0, U32, 'TPDO invalid'],
        [0x1A00, 0, 0, U8, 'count 0'],
        [0x1A00, 1, newMap[0], U32, 'entry 1: output byte 1'],
        [0x1A00, 2, newMap[1], U32, 'entry 2: counter complement'],
    ];
    for (const [index, sub, value, type, what] of steps) {
        const code = await abortOf(download(index, sub, value, type));
        check(code === null, `mapping step ${what}: abort ${code === null ? 'none' : hex(code)}`);
    }
    // Refused while the PDO is invalid: wrong entries, counts beyond the object.
    const refused = [
        [0x1A00, 0, 3, U8, 0x06040042, 'count beyond the entries'],
        [0x1A00, 0, 2, U8, null, 'count 2 (accepted)'],
        [0x1A00, 1, 0x30000110, U32, 0x06010000, 'entry while the count is not 0'],
        [0x1A00, 0, 0, U8, null, 'count 0 (accepted)'],
        [0x1A00, 1, 0x20010008, U32, 0x06040041, 'entry of a string without PDO mapping'],
        [0x1A00, 1, 0x30000310, U32, 0x06090011, 'entry of a missing sub-index'],
        [0x1A00, 1, 0x50000008, U32, 0x06020000, 'entry of a missing object'],
        [0x1A00, 1, 0x30000108, U32, 0x06040041, 'entry of a 16-bit counter as 8 bits'],
        [0x1A00, 1, 0x30000120, U32, 0x06040041, 'entry of a 16-bit counter as 32 bits'],
        [0x1A00, 1, 0x00050010, U32, 0x06040041, 'UNSIGNED8 dummy entry as 16 bits'],
        [0x1A00, 1, 0x00050008, U32, null, 'UNSIGNED8 dummy entry (the EDS offers it)'],
        [0x1A00, 0, 0, U8, null, 'count 0 (accepted)'],
        [0x1A00, 1, newMap[0], U32, null, 'entry 1 again (accepted)'],
        [0x1A00, 0, 2, U8, null, 'count 2'],
        // The EDS's range of 0x1800:2 (LowLimit 254): no remote frames reach
        // the device and it has no SYNC, so those types are refused.
        [0x1800, 2, 253, U8, 0x06090030, 'transmission type 253 (on remote request only)'],
        [0x1800, 2, 252, U8, 0x06090030, 'transmission type 252 (synchronous, on remote request)'],
        [0x1800, 2, 254, U8, null, 'transmission type 254 (accepted)'],
        [0x1800, 1, tpdoCob, U32, null, 'TPDO valid'],
    ];
    for (const [index, sub, value, type, want, what] of refused) {
        const code = await abortOf(download(index, sub, value, type));
        check(code === want, `mapping: ${what}: abort ${code === null ? 'none' : hex(code)}, expected ${want === null ? 'none' : hex(want)}`);
    }
    // The master reads the mapping back and decodes the TPDO with it.
    const count = await upload(0x1A00, 0, U8);
    const readBack = [];
    for (let s = 1; s <= count; s++) readBack.push(await upload(0x1A00, s, U32));
    check(JSON.stringify(readBack) === JSON.stringify(newMap), `mapping read back: ${readBack.map((v) => hex(v))}`);
    // (With the PDO module running, canopen 6.2.1's removeReceivePdo announces
    // a removed TPDO and throws; the module is stopped around the change.)
    master.pdo.stop();
    master.eds.removeReceivePdo(tpdoCob);
    master.eds.addReceivePdo(mirrorPdo(slaveEds, tpdoCob, readBack, 0x5100));
    master.pdo.start();
    check((await abortOf(download(0x6200, 1, 0x5a, U8))) === null, 'output byte 1 = 0x5A');
    mark = busLog.length;
    const deadline2 = Date.now() + TIMEOUT;
    do {
        values = await nextPdo(tpdoCob);
    } while (values !== null && values[0] !== 0x5a && Date.now() < deadline2);
    check(values !== null && values[0] === 0x5a && values[1] >= 0 && values[1] <= 5000,
        `remapped TPDO decoded: ${JSON.stringify(values)}`);
    const remapped = await waitFrame((f) => f.id === tpdoCob, mark);
    check(remapped !== null && remapped.data.length === 3, `remapped TPDO length ${remapped && remapped.data.length}`);

    // A receive PDO one byte long: the device reports it with an emergency.
    const emcy = nextEmergency();
    bridgeSend(rpdoCob, Buffer.from([0x01]));
    const em = await emcy;
    check(em !== null && em.code === 0x8210, `EMCY of a short RPDO: code ${em && hex(em.code, 4)}`);
    check(em !== null && (em.register & 0x01) === 0x01, `EMCY error register ${em && hex(em.register, 2)}`);

    // Reset node: the outputs and the mapping back to their defaults.
    mark = busLog.length;
    master.nmt.resetNode(NODE);
    check((await waitHeartbeatState(0, mark)) !== null, 'boot-up after reset node');
    check((await upload(0x6200, 1, U8)) === 0, 'outputs back to 0 after reset node');
    check((await upload(0x1A00, 1, U32)) === 0x30000110, 'TPDO mapping back to its default after reset node');
}

function nextEmergency(timeout = TIMEOUT) {
    return new Promise((resolve) => {
        const t = setTimeout(() => {
            master.emcy.removeListener('emergency', on);
            resolve(null);
        }, timeout);
        const on = ({ em }) => {
            clearTimeout(t);
            master.emcy.removeListener('emergency', on);
            resolve(em);
        };
        master.emcy.on('emergency', on);
    });
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'master-'));
    if (ARGS.dcf) checkDcf(ARGS.eds, ARGS.dcf);
    const slaveEds = Eds.fromFile(ARGS.eds);
    check(slaveEds.getEntry(0x1000) !== undefined, 'EDS loaded by the package parser');
    check(slaveEds.nrOfTXPDO === 1 && slaveEds.nrOfRXPDO === 1, 'EDS: one TPDO and one RPDO');
    resolveNodeId(slaveEds);

    master = new Device({ id: 0x7f });
    master.mapRemoteNode({ id: NODE, eds: slaveEds });
    master.eds.addHeartbeatConsumer(NODE, 3000);

    await h.startHub();
    await h.startBridge((f) => master.receive({ id: f.id, data: f.data, len: f.data.length }));
    master.on('message', (m) => bridgeSend(m.id, m.data));
    master.start();
    master.nmt.startNode(); // the master itself: PDOs only run in OPERATIONAL

    const startEmcy = nextEmergency();
    const slave = startSlave(work);
    const boot = await waitFrame((f) => f.id === 0x700 + NODE, 0);
    check(boot !== null && boot.text === (0x700 + NODE).toString(16).toUpperCase() + '#00', `boot-up ${boot && boot.text}`);
    const em = await startEmcy;
    check(em !== null && em.code === 0x1234, `start-up emergency ${em && em.toString()}`);
    check(em !== null && em.info.equals(Buffer.from([1, 2, 3, 4, 5])), 'start-up emergency data');

    await readEveryEntry(slaveEds, em || { register: -1 }, slave.pid);
    await refusedWrites();
    await segmentedTransfers();
    if (ARGS['block-transfer'] === '1') await blockTransfers();
    await abandonedTransfer();
    await nmtAndHeartbeat();
    await pdos(slaveEds);

    master.stop();
    check(slave.exitCode === null, 'the device still runs');
}

h.run(main, 'independent master', () => {
    console.log('--- device console ---');
    console.log(slaveOutput.slice(-3000));
});
