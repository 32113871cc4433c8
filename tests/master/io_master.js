#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// The npm master `canopen` drives three I/O modules (canopen-io with
// simulated lines, node-IDs 5, 6 and 7) on a private user-space bus,
// knowing them only through the generated EDS:
// - PDO 1 configured both ways over SDO, the node started;
// - outputs driven by RPDO and by SDO, read back through the sim socket;
// - inputs set through the sim socket, the TPDO decoded with the EDS's mapping;
// - TPDO 2 mapped with the CiA 301 procedure and seen with its new mapping;
// - an input set on one module: only that module's TPDO is on the bus;
// - block uploads and downloads with the package's block-transfer client, and
//   a segmented download without a size by hand.
//
// Usage: io_master.js --hub HUB --preload LIBVCAN --bridge CAN_BRIDGE --io CANOPEN_IO --eds EDS --conf SIM_CONF
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');

const h = require('./harness')({ name: 'io master', ns: 'iomaster', need: ['hub', 'preload', 'bridge', 'io', 'eds', 'conf'] });
const { ARGS, TIMEOUT, busLog, check, bridgeSend, waitFrame, hex } = h;
const { Device, Eds, DataType, SdoError } = h.canopen;

const NODES = [5, 6, 7];
const NODE = NODES[0]; // the one the master knows from the EDS
const U8 = DataType.UNSIGNED8;
const U32 = DataType.UNSIGNED32;

const io = require('./io_module')(h, NODE);
const { consoles, startModule, sim, resolveNodeId, upload, download, nextPdo } = io;
let master;
const blockUpload = (index, subIndex, dataType) =>
    master.sdo.upload({ deviceId: NODE, index, subIndex, dataType, timeout: TIMEOUT, blockTransfer: true });
const blockDownload = (index, subIndex, data, dataType) =>
    master.sdo.download({ deviceId: NODE, index, subIndex, data, dataType, timeout: TIMEOUT, blockTransfer: true });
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

async function pdoOneBothWays(eds, socket) {
    const tpdo = eds.getTransmitPdos()[0];
    const rpdo = eds.getReceivePdos()[0];
    check(tpdo && tpdo.cobId === 0x180 + NODE && tpdo.dataObjects.length === 2, 'TPDO 1 of the EDS: 0x6000:1, 0x6000:2');
    check(rpdo && rpdo.cobId === 0x200 + NODE && rpdo.dataObjects.length === 2, 'RPDO 1 of the EDS: 0x6200:1, 0x6200:2');
    // event-driven both ways, TPDO 1 with an inhibit time of 10 ms; each
    // PDO invalid while its parameters change
    await download(0x1400, 1, (0x200 + NODE + 0x80000000) >>> 0, U32);
    await download(0x1400, 2, 254, U8);
    await download(0x1400, 1, 0x200 + NODE, U32);
    await download(0x1800, 1, (0x180 + NODE + 0x80000000) >>> 0, U32);
    await download(0x1800, 2, 254, U8);
    await download(0x1800, 3, 100, DataType.UNSIGNED16);
    await download(0x1800, 1, 0x180 + NODE, U32);
    check((await upload(NODE, 0x1800, 2, U8)) === 254 && (await upload(NODE, 0x1400, 2, U8)) === 254,
        'PDO 1 event-driven both ways');

    let mark = busLog.length;
    master.nmt.startNode(NODE);
    check((await waitFrame((f) => f.id === 0x180 + NODE, mark)) !== null, 'TPDO 1 on entering OPERATIONAL');

    // outputs by RPDO, read back as lines (the device takes frames in order:
    // once it answers the SDO request sent after the RPDO, it has the RPDO)
    bridgeSend(0x200 + NODE, [0x81, 0x02]);
    check((await upload(NODE, 0x6200, 1, U8)) === 0x81, '0x6200:1 from RPDO 1');
    const out = await Promise.all(['out 1.0', 'out 1.7', 'out 1.1', 'out 2.1', 'out 2.0'].map((l) => sim(socket, 'get ' + l)));
    check(out.join() === '1,1,0,1,0', `outputs after RPDO 1 81 02: ${out.join()}`);
    // and by SDO, with the output polarity
    await download(0x6202, 2, 0x01, U8);
    await download(0x6200, 2, 0x00, U8);
    check((await sim(socket, 'get out 2.0')) === '1' && (await sim(socket, 'get out 2.1')) === '0',
        'SDO writes of 0x6202:2 and 0x6200:2 on the lines');

    // inputs set through the socket, decoded from TPDO 1 with the EDS's mapping
    check((await sim(socket, 'set in 1.3 1')) === 'ok', 'set in 1.3 1');
    let v = await nextPdo(0x180 + NODE, (x) => x[0] === 0x08);
    check(v !== null && v[1] === 0, `TPDO 1 after in 1.3: ${JSON.stringify(v)}`);
    await sim(socket, 'set in 2.7 1');
    v = await nextPdo(0x180 + NODE, (x) => x[1] === 0x80);
    check(v !== null && v[0] === 0x08, `TPDO 1 after in 2.7: ${JSON.stringify(v)}`);
    // the input polarity: 0x6000 = line XOR 0x6002
    await download(0x6002, 1, 0xff, U8);
    check((await upload(NODE, 0x6000, 1, U8)) === 0xf7, '0x6000:1 with polarity 0xFF');
    await download(0x6002, 1, 0x00, U8);
}

async function remapTpdoTwo(socket) {
    const cob = 0x280 + NODE;
    await download(0x1A01, 0, 0, U8);
    await download(0x1A01, 1, 0x60000208, U32);
    await download(0x1A01, 2, 0x60000108, U32);
    await download(0x1A01, 0, 2, U8);
    await download(0x1801, 2, 255, U8);
    await download(0x1801, 1, cob, U32);
    check((await upload(NODE, 0x1A01, 1, U32)) === 0x60000208, 'TPDO 2 mapped: 0x6000:2, 0x6000:1');
    const mark = busLog.length;
    await sim(socket, 'set in 2.0 1');
    const f = await waitFrame((x) => x.id === cob, mark);
    check(f !== null && f.data.length === 2 && f.data[0] === 0x81 && f.data[1] === 0x08,
        `TPDO 2 with its new mapping: ${f && f.text}`);
    // The same change sends TPDO 1 too, once its inhibit time has passed:
    // seen here, it cannot come later among another check's frames.
    const t = await waitFrame((x) => x.id === 0x180 + NODE && x.data.length === 2 && x.data[1] === 0x81, mark);
    check(t !== null && t.data[0] === 0x08, `TPDO 1 after in 2.0, its inhibit time respected: ${t && t.text}`);
}

// An input of the second module: its TPDO only. The others answer an SDO
// request afterwards, so a TPDO of theirs would be on the bus before it.
async function onlyItsTpdo(sockets) {
    for (const n of NODES) master.nmt.startNode(n);
    for (const n of NODES) await upload(n, 0x1000, 0, U32);
    const mark = busLog.length;
    await sim(sockets[1], 'set in 1.5 1');
    const f = await waitFrame((x) => x.id === 0x180 + NODES[1], mark);
    check(f !== null && f.data[0] === 0x20, `TPDO of node ${NODES[1]} after its input: ${f && f.text}`);
    check((await upload(NODES[0], 0x6000, 1, U8)) === 0x08, `node ${NODES[0]}'s inputs as they were`);
    check((await upload(NODES[2], 0x6000, 1, U8)) === 0x00, `node ${NODES[2]}'s inputs as they were`);
    const others = busLog.slice(mark).filter((x) => x.id === 0x180 + NODES[0] || x.id === 0x180 + NODES[2]);
    check(others.length === 0, `no TPDO of the other modules: ${others.map((x) => x.text).join(' ')}`);
    check((await upload(NODES[2], 0x1000, 0, U32)) === 0x00030191, `node ${NODES[2]} is a CiA 401 device`);
}

// Block transfers (CRC on both sides) with the package's client, and a
// segmented download without a size, as python-canopen's open("wb") sends it.
async function blockTransfers() {
    const start = busLog.length;
    const U16 = DataType.UNSIGNED16;
    const name = await blockUpload(0x1008, 0, null);
    check(Buffer.isBuffer(name) && name.toString() === 'Linux CANopen I/O module', 'block upload of 0x1008');
    check((await blockUpload(0x1000, 0, U32)) === 0x00030191, 'block upload of the 4-byte device type');
    check((await blockUpload(0x1018, 2, U32)) === 0x00000401, 'block upload of the product code');
    check((await abortOf(blockDownload(0x100C, 0, 1234, U16))) === null, 'block download of two bytes to 0x100C');
    check((await upload(NODE, 0x100C, 0, U16)) === 1234, 'the guard time reads back');
    check((await abortOf(blockDownload(0x100C, 0, 0, U16))) === null, 'and back to 0');
    check((await abortOf(blockDownload(0x6202, 1, 0x5a, U8))) === null, 'block download of one byte');
    check((await blockUpload(0x6202, 1, U8)) === 0x5a, 'the byte reads back by block upload');
    check((await abortOf(blockDownload(0x6202, 1, 0, U8))) === null, 'and back to 0');
    const ro = await abortOf(blockDownload(0x1000, 0, 1, U32));
    check(ro === 0x06010002, `block download to a read-only entry refused (abort ${ro === null ? 'none' : hex(ro, 8)})`);
    // the transfers went by the block protocol: its answers are on the bus
    const answers = busLog.slice(start).filter((f) => f.id === 0x580 + NODE).map((f) => f.data[0]);
    check(answers.filter((b) => b === 0xa4).length >= 3, 'block download initiates answered (0xA4)');
    check(answers.filter((b) => b === 0xc6).length >= 4, 'block upload initiates answered with size and CRC (0xC6)');
    check(answers.includes(0xa1), 'a block download ended (0xA1)');
    check(answers.some((b) => (b & 0xe3) === 0xc1), 'a block upload ended (0xC1, n)');

    // initiate 0x20 to 0x100C: segmented, no size; one segment of two bytes
    // (n = 5 unused, last)
    const sdoAnswer = (from) => waitFrame((f) => f.id === 0x580 + NODE, from);
    let next = busLog.length;
    bridgeSend(0x600 + NODE, Buffer.from([0x20, 0x0c, 0x10, 0x00, 0, 0, 0, 0]));
    let a = await sdoAnswer(next);
    check(a !== null && a.data[0] === 0x60, `download without a size accepted: ${a && a.text}`);
    next = busLog.length;
    bridgeSend(0x600 + NODE, Buffer.from([0x0b, 0x39, 0x05, 0, 0, 0, 0, 0]));
    a = await sdoAnswer(next);
    check(a !== null && a.data[0] === 0x20, `its segment: ${a && a.text}`);
    check((await upload(NODE, 0x100C, 0, U16)) === 0x0539, 'the two bytes that arrived are the guard time');
    check((await abortOf(download(0x100C, 0, 0, U16))) === null, 'the guard time back to 0');
}

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'iomaster-'));
    const eds = Eds.fromFile(ARGS.eds);
    check(eds.nrOfTXPDO === 4 && eds.nrOfRXPDO === 4, 'EDS: four PDOs each way');
    resolveNodeId(eds);
    master = new Device({ id: 0x7f });
    io.useMaster(master);
    master.mapRemoteNode({ id: NODE, eds });
    for (const n of NODES.slice(1)) master.eds.addSdoClientParameter(n, 0x600 + n, 0x580 + n);

    await h.startHub();
    await h.startBridge((f) => master.receive({ id: f.id, data: f.data, len: f.data.length }));
    master.on('message', (m) => bridgeSend(m.id, m.data));
    master.start();
    master.nmt.startNode();

    const sockets = NODES.map((n) => startModule(n, work));
    for (const n of NODES) {
        const boot = await waitFrame((f) => f.id === 0x700 + n && f.data.length === 1 && f.data[0] === 0, 0);
        check(boot !== null, `boot-up of node ${n}`);
    }
    check((await upload(NODE, 0x1008, 0, DataType.VISIBLE_STRING)) === 'Linux CANopen I/O module', 'device name');
    const serials = await Promise.all(NODES.map((n) => upload(n, 0x1018, 4, U32)));
    check(serials.every((s, i) => s === 0x1000 + NODES[i]), `the configured serials: ${serials.map((s) => hex(s, 8))}`);

    await pdoOneBothWays(eds, sockets[0]);
    await remapTpdoTwo(sockets[0]);
    await onlyItsTpdo(sockets);
    await blockTransfers();
    master.stop();
}

h.run(main, 'io master', () => {
    for (const n of NODES) console.log(`--- node ${n} ---\n` + (consoles[n] || '').slice(-2000));
});
