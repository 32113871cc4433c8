// SPDX-License-Identifier: Apache-2.0
/* File layout of a set (all numbers least significant byte first):
 *   0  "COST"         magic
 *   4  version (1), set (2 or 3), two bytes 0
 *   8  the device's identity (CO_OD_IDENTITY: vendor-ID, product code, name)
 *  12  number of values
 *  16  each value: index (2 bytes), sub-index, size n (1..4), n bytes
 *  end CRC-32 of every byte before it
 */
#include "device_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "co_odaccess.h"

namespace {

// Bytes in front of the first value. A set without values is therefore HEADER + CRC_SIZE = 20
// bytes, the shortest file checkFile accepts.
constexpr size_t HEADER = 16u;
constexpr size_t CRC_SIZE = 4u;
constexpr UNSIGNED8 VERSION = 1u;
constexpr size_t DIR_MAX = 4096u;
// Room for the longest directory device_store_open takes (4095 characters) plus "/comm.store" or
// "/appl.store" (11) and the terminator, which makes 4107 of 4112 bytes.
constexpr size_t PATH_MAX_LEN = DIR_MAX + 16u;

// The caller's pointer, not a copy of the text: the string must stay valid as long as the store is
// in use, because the worker reads it during a job. While it is null, loads leave the defaults and
// saves or removals are refused.
const char *dirPath = nullptr;
DEVICE_STORE_CONFIG_T config = {};

/* The work handed to the worker: a save of up to two sets, or a removal. */
struct Job {
    // The loop's thread fills the record while busy is false. From the byte in jobPipe to the byte
    // in donePipe it belongs to the worker, which writes failed and err; after that the loop reads
    // the result.
    bool remove;
    UNSIGNED8 sets[2];
    unsigned setCount;
    size_t len[2];
    bool failed;
    char err[256];
};
Job job = {};
/* The encoded sets of a save, owned by the worker while it runs. */
UNSIGNED8 jobData[2][DEVICE_STORE_FILE_MAX];
// Touched by the loop's thread alone: set before a job's byte is sent, cleared when
// device_store_service takes the answer. It keeps startJob from overwriting job and jobData under
// the worker, and limits each pipe to one outstanding byte.
bool busy = false;
int jobPipe[2] = {-1, -1};  /* loop -> worker: a byte per job */
int donePipe[2] = {-1, -1}; /* worker -> loop: a byte per finished job */
// One byte more than the largest valid file, so an oversized file fills the buffer and checkFile
// can tell it from one of exactly DEVICE_STORE_FILE_MAX bytes.
UNSIGNED8 loadBuffer[DEVICE_STORE_FILE_MAX + 1u];

// Byte by byte, so the file does not depend on the processor's byte order or alignment: 0x1234 is
// stored as 34 12. The value records have odd lengths too, so p may be unaligned.
void putU16(UNSIGNED8 *p, unsigned v) {
    p[0] = static_cast<UNSIGNED8>(v & 0xFFu);
    p[1] = static_cast<UNSIGNED8>((v >> 8u) & 0xFFu);
}
void putU32(UNSIGNED8 *p, uint32_t v) {
    putU16(p, v & 0xFFFFu);
    putU16(p + 2, v >> 16u);
}
unsigned getU16(const UNSIGNED8 *p) { return static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8u); }
uint32_t getU32(const UNSIGNED8 *p) { return getU16(p) | (static_cast<uint32_t>(getU16(p + 2)) << 16u); }

// Null for a number that names no single set, CO_STORE_SET_ALL included; device_store_path turns
// that into a failure.
const char *setFile(UNSIGNED8 set) {
    return (set == CO_STORE_SET_COMM) ? "comm.store" : (set == CO_STORE_SET_APPL) ? "appl.store" : nullptr;
}
const char *setName(UNSIGNED8 set) { return (set == CO_STORE_SET_COMM) ? "communication" : "application"; }

// Formats errno as the failed call left it, so callers run it before a close or unlink that could
// change errno. Functions that return their error code instead need it copied to errno first.
void setErr(char *err, size_t errSize, const char *what, const char *path) {
    /* a long path is cut: the line says what failed either way */
    if ((snprintf(err, errSize, "storage: %s %s: %s", what, path, strerror(errno)) < 0) && (errSize > 0u)) {
        err[0] = '\0';
    }
}

/* The whole buffer, through interrupted and partial writes. */
bool writeAll(int fd, const UNSIGNED8 *p, size_t len) {
    while (len > 0u) {
        const ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // No progress without an error would repeat for ever; EIO gives setErr a reason to print.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

/* The directory's entries (a rename, a removal) on disk. */
bool syncDir(const char *dir, char *err, size_t errSize) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        setErr(err, errSize, "cannot open the directory", dir);
        return false;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok) {
        setErr(err, errSize, "cannot sync the directory", dir);
    }
    (void)close(fd);
    return ok;
}

/* Index and sub-index of a value at p. */
bool isPdoCobId(unsigned index, unsigned sub) {
    // Sub-index 1 of the receive (0x1400 on) and transmit (0x1800 on) PDO communication parameters
    // is the COB-ID, whose top bit marks the PDO invalid. 0x1800 sub 1 matches; 0x1800 sub 2, the
    // transmission type, does not.
    return (sub == 1u) && (((index >= 0x1400u) && (index <= 0x15FFu)) || ((index >= 0x1800u) && (index <= 0x19FFu)));
}
bool isMappingCount(unsigned index, unsigned sub) {
    return (sub == 0u) && (((index >= 0x1600u) && (index <= 0x17FFu)) || ((index >= 0x1A00u) && (index <= 0x1BFFu)));
}

/* The stored parameter of this dictionary, or null. */
const CO_STORE_ENTRY_T *storedEntry(UNSIGNED8 set, unsigned index, unsigned sub) {
    // The set has to match as well: a communication parameter found in the application file is
    // reported as not stored instead of being written.
    for (unsigned i = 0u; i < config.count; i++) {
        const CO_STORE_ENTRY_T &e = config.pEntries[i];
        if ((e.index == index) && (e.subIndex == sub) && (e.set == set)) {
            return &e;
        }
    }
    return nullptr;
}

/* A PDO's COB-ID before the load made it invalid, to put back when the
 * stored one is refused. */
struct SavedCobId {
    // Filled by openPdos and used by putBackCobId within one load; openPdos empties the list at
    // its start, so nothing carries over from the other set's file.
    unsigned index;
    UNSIGNED32 value;
};
constexpr unsigned SAVED_COBIDS = 128u;
SavedCobId savedCobIds[SAVED_COBIDS];
unsigned savedCobIdCnt = 0u;

/* Why a value is not taken, or null when it is (written). */
const char *applyValue(UNSIGNED8 set, unsigned index, unsigned sub, const UNSIGNED8 *pValue, unsigned size, char *why,
                       size_t whySize) {
    const CO_OBJECT_DESC_T *pDesc = nullptr;
    if (coOdGetObjDescPtr(static_cast<UNSIGNED16>(index), static_cast<UNSIGNED8>(sub), &pDesc) != RET_OK) {
        return "no such entry";
    }
    // Being in the dictionary is not enough: a file from a program with another list of stored
    // parameters may name entries this one does not restore, and those are skipped.
    const CO_STORE_ENTRY_T *pStored = storedEntry(set, index, sub);
    if (pStored == nullptr) {
        return "not a stored parameter";
    }
    // Checked before the value is compared or handed to config.check, which gets no size and so
    // relies on pValue holding as many bytes as the entry's list says.
    if (pStored->size != size) {
        (void)snprintf(why, whySize, "%u bytes, the entry has %u", size, static_cast<unsigned>(pStored->size));
        return why;
    }
    /* A value the entry has already needs no write (an unused mapping
     * entry's 0, which a mapping's check refuses, after the mapping was
     * emptied; a value of the defaults). */
    UNSIGNED8 now[8];
    if ((size <= sizeof now) &&
        (coStoreReadEntry(static_cast<UNSIGNED16>(index), static_cast<UNSIGNED8>(sub), now, size) == RET_OK) &&
        (std::memcmp(now, pValue, size) == 0)) {
        return nullptr;
    }
    // The device's own check comes before the write, so a value it refuses leaves the entry
    // untouched.
    if ((config.check != nullptr) && (config.check(index, sub, pValue) != RET_OK)) {
        return "value refused by the device";
    }
    const RET_T ret = coStoreWriteEntry(static_cast<UNSIGNED16>(index), static_cast<UNSIGNED8>(sub), pValue, size);
    if (ret == RET_SDO_DATA_TYPE_NOT_MATCH) {
        (void)snprintf(why, whySize, "%u bytes, the entry has %u", size, static_cast<unsigned>(coOdGetObjSize(pDesc)));
        return why;
    }
    if (ret != RET_OK) {
        (void)snprintf(why, whySize, "value refused by the entry's check (%u)", static_cast<unsigned>(ret));
        return why;
    }
    return nullptr;
}

/* Before the values: the PDOs the file configures are made invalid and
 * their mappings emptied, as a master does it, so that their parameters
 * may change. */
void openPdos(const UNSIGNED8 *p, unsigned count) {
    // Walks the records without any bounds check, so it may run only on a buffer checkFile has
    // accepted. It changes the live dictionary, which is why the whole file is checked first.
    savedCobIdCnt = 0u;
    for (unsigned i = 0u; i < count; i++) {
        const unsigned index = getU16(p);
        const unsigned sub = p[2];
        const unsigned size = p[3];
        if (isPdoCobId(index, sub) && (size == 4u)) {
            UNSIGNED8 now[4];
            if (coStoreReadEntry(static_cast<UNSIGNED16>(index), 1u, now, 4u) == RET_OK) {
                if (savedCobIdCnt < SAVED_COBIDS) {
                    // Kept before the invalid bit is set below; once that write is done the
                    // dictionary no longer tells whether the PDO was in use.
                    savedCobIds[savedCobIdCnt++] = {index, getU32(now)};
                }
                // Adds the invalid bit and leaves the other bits of the COB-ID as they are.
                putU32(now, getU32(now) | CO_COBID_INVALID);
                (void)coStoreWriteEntry(static_cast<UNSIGNED16>(index), 1u, now, 4u);
            }
        } else if (isMappingCount(index, sub) && (size == 1u)) {
            // A count of 0 switches the mapping off so that its entries may be rewritten in pass
            // 0; pass 1 then writes the stored count.
            const UNSIGNED8 zero = 0u;
            (void)coStoreWriteEntry(static_cast<UNSIGNED16>(index), 0u, &zero, 1u);
        } else {
            /* written in its pass */
        }
        // Four bytes of index, sub-index and size, then the value: a 2-byte value moves p on by 6.
        p += 4u + size;
    }
}

// Restores the COB-ID from before openPdos, valid bit included. Without it a refused COB-ID would
// leave the PDO switched off by the load itself.
void putBackCobId(unsigned index) {
    for (unsigned i = 0u; i < savedCobIdCnt; i++) {
        if (savedCobIds[i].index == index) {
            UNSIGNED8 v[4];
            putU32(v, savedCobIds[i].value);
            (void)coStoreWriteEntry(static_cast<UNSIGNED16>(index), 1u, v, 4u);
            return;
        }
    }
}

/* The pass a value is written in: the other parameters first, then the
 * mappings' counts, then the PDOs' COB-IDs (which make them valid). */
unsigned passOf(unsigned index, unsigned sub) {
    // For a transmit PDO, 0x1A00 sub 1 (a mapping entry) gives 0, 0x1A00 sub 0 (the count) gives 1
    // and 0x1800 sub 1 gives 2, so the count finds its entries filled and the PDO becomes valid
    // last.
    if (isPdoCobId(index, sub)) {
        return 2u;
    }
    return isMappingCount(index, sub) ? 1u : 0u;
}

/* The values of one pass; how many were skipped. */
unsigned applyPass(const char *path, UNSIGNED8 set, const UNSIGNED8 *p, unsigned count, unsigned pass) {
    unsigned skipped = 0u;
    for (unsigned i = 0u; i < count; i++) {
        const unsigned index = getU16(p);
        const unsigned sub = p[2];
        const unsigned size = p[3];
        if (passOf(index, sub) == pass) {
            // The reason may point into this buffer, which lives for one value: config.skipped has
            // to use or copy the text before it returns.
            char why[96];
            const char *reason = applyValue(set, index, sub, p + 4, size, why, sizeof why);
            if (reason != nullptr) {
                skipped++;
                if (pass == 2u) {
                    putBackCobId(index);
                }
                if (config.skipped != nullptr) {
                    config.skipped(path, index, sub, reason);
                }
            }
        }
        p += 4u + size;
    }
    return skipped;
}

/* The values of a checked file, pass by pass. */
void applyAll(const char *path, UNSIGNED8 set, const UNSIGNED8 *pValues, unsigned count) {
    openPdos(pValues, count);
    unsigned skipped = 0u;
    // The same records are walked three times. passOf gives each value exactly one pass, so it is
    // counted as skipped at most once and count - skipped below cannot go under zero.
    for (unsigned pass = 0u; pass < 3u; pass++) {
        skipped += applyPass(path, set, pValues, count, pass);
    }
    // A value the entry already had counts as loaded, not as skipped.
    if (config.loaded != nullptr) {
        config.loaded(path, count - skipped, skipped);
    }
}

/* Why the len bytes read are no usable file of the set, or null. */
const char *checkFile(UNSIGNED8 set, const UNSIGNED8 *p, size_t len, unsigned *pCount) {
    if (len > DEVICE_STORE_FILE_MAX) {
        return "too large";
    }
    // Has to come before the checksum: with fewer than 4 bytes, len - CRC_SIZE would wrap to a
    // huge length.
    if (len < HEADER + CRC_SIZE) {
        return "torn (too short)";
    }
    if (std::memcmp(p, "COST", 4u) != 0) {
        return "not a file of stored parameters";
    }
    // The checksum is verified before version, identity and count are looked at, so a damaged file
    // is reported as damaged and not as one from another device.
    if (device_store_crc32(p, len - CRC_SIZE) != getU32(p + len - CRC_SIZE)) {
        return "checksum wrong (torn or damaged)";
    }
    if ((p[4] != VERSION) || (p[5] != set)) {
        return "of another version or set";
    }
    // Stored values fit one dictionary; a file copied over from a device with a different identity
    // is ignored as a whole.
    if (getU32(p + 8) != config.identity) {
        return "from another device";
    }
    const uint32_t count = getU32(p + 12);
    size_t at = HEADER;
    for (uint32_t i = 0u; i < count; i++) {
        // at never passes len - CRC_SIZE, since each step is taken only after its bytes were found
        // to be there; the unsigned subtraction cannot wrap. The same holds after the 4 bytes of
        // the record's head.
        if ((len - CRC_SIZE - at) < 4u) {
            return "torn (values missing)";
        }
        const unsigned size = p[at + 3u];
        if ((size < 1u) || (size > 4u) || ((len - CRC_SIZE - at - 4u) < size)) {
            return "damaged (a value's size)";
        }
        at += 4u + size;
    }
    // The values must end exactly at the checksum. One 2-byte value takes at from 16 to 22, and
    // the file has 22 + 4 = 26 bytes.
    if (at != len - CRC_SIZE) {
        return "damaged (bytes after the values)";
    }
    *pCount = count;
    return nullptr;
}

// Runs on the loop's thread and does no file work itself. RET_PENDING means the outcome follows
// through coStoreDone, called by device_store_service; any other result means no job was started
// and no such call comes.
RET_T startJob(bool remove, UNSIGNED8 subIndex) {
    if ((dirPath == nullptr) || (jobPipe[1] < 0)) {
        return RET_ERROR_STORE;
    }
    if ((subIndex < CO_STORE_SET_ALL) || (subIndex > CO_STORE_SET_APPL)) {
        return RET_ERROR_STORE;
    }
    if (busy) {
        return RET_ERROR_PRESENT_DEVICE_STATE;
    }
    job.remove = remove;
    job.failed = false;
    job.err[0] = '\0';
    job.setCount = 0u;
    // Slots are filled from 0 whatever the set: CO_STORE_SET_ALL puts communication in slot 0 and
    // application in slot 1, while application alone goes to slot 0.
    for (UNSIGNED8 set = CO_STORE_SET_COMM; set <= CO_STORE_SET_APPL; set++) {
        if ((subIndex != CO_STORE_SET_ALL) && (subIndex != set)) {
            continue;
        }
        const unsigned k = job.setCount;
        job.sets[k] = set;
        if (!remove) {
            /* the values as they are now, copied on the loop's thread */
            job.len[k] = device_store_encode(set, jobData[k], sizeof jobData[k]);
            // Encoding failed for one set, so nothing is started, not even for a set encoded
            // before it: busy is still false and the files stay as they are.
            if (job.len[k] == 0u) {
                return RET_ERROR_STORE;
            }
        }
        job.setCount++;
    }
    const char byte = 1;
    busy = true;
    // Pairs with the worker's acquire fence after its read: the job's fields and data must be
    // visible before the byte that announces them.
    std::atomic_thread_fence(std::memory_order_release);
    // Without the byte the worker does not wake, so busy is taken back; otherwise every later job
    // would be refused.
    if (write(jobPipe[1], &byte, 1u) != 1) {
        busy = false;
        return RET_ERROR_STORE;
    }
    return RET_PENDING;
}

// Sleeps in the read until a job comes and does the slow part, the writes and syncs, so the loop
// does not wait for the disk. It must not touch the dictionary: the values reach it already
// encoded in jobData.
void *worker(void *) {
    for (;;) {
        char byte = 0;
        const ssize_t n = read(jobPipe[0], &byte, 1u);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            return nullptr;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        // Stops at the first failure, whose text stays in err. When the second of two sets fails,
        // the first set's file has already been replaced or removed.
        for (unsigned k = 0u; (k < job.setCount) && !job.failed; k++) {
            const bool ok = job.remove ? device_store_remove_file(dirPath, job.sets[k], job.err, sizeof job.err)
                                       : device_store_write_file(dirPath, job.sets[k], jobData[k], job.len[k], job.err,
                                                                 sizeof job.err);
            job.failed = !ok;
        }
        /* the job's results before the byte that tells of them */
        std::atomic_thread_fence(std::memory_order_release);
        while ((write(donePipe[1], &byte, 1u) < 0) && (errno == EINTR)) {
        }
    }
}

}  // namespace

// Filled by position, so the order has to follow the members of CO_STORE_IND_T.
const CO_STORE_IND_T device_store_ind = {device_store_load, device_store_save, device_store_restore};

// The common reflected CRC-32, worked out bit by bit without a table: lowest bit first, start
// value all ones, result inverted. Zero bytes give 0. Changing any of this makes every existing
// file fail its check.
uint32_t device_store_crc32(const UNSIGNED8 *pData, size_t len) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0u; i < len; i++) {
        crc ^= pData[i];
        for (unsigned b = 0u; b < 8u; b++) {
            crc = ((crc & 1u) != 0u) ? ((crc >> 1u) ^ 0xEDB88320u) : (crc >> 1u);
        }
    }
    return ~crc;
}

bool device_store_path(const char *dir, UNSIGNED8 set, char *out, size_t outSize) {
    const char *name = setFile(set);
    if ((name == nullptr) || (dir == nullptr)) {
        return false;
    }
    const int n = snprintf(out, outSize, "%s/%s", dir, name);
    // snprintf returns the length the whole path would need; a result of outSize or more means it
    // was cut, and a cut path could name a different file.
    return (n > 0) && (static_cast<size_t>(n) < outSize);
}

// Reads the live dictionary, so it belongs on the loop's thread. Returns the file's length, or 0
// when an entry cannot be read, has a size outside 1 to 4 or does not fit. A 2-byte entry 0x1017
// sub 0 becomes 17 10 00 02 and its two bytes.
size_t device_store_encode(UNSIGNED8 set, UNSIGNED8 *out, size_t outSize) {
    if (outSize < HEADER + CRC_SIZE) {
        return 0u;
    }
    std::memcpy(out, "COST", 4u);
    out[4] = VERSION;
    out[5] = set;
    out[6] = 0u;
    out[7] = 0u;
    putU32(out + 8, config.identity);
    size_t at = HEADER;
    uint32_t count = 0u;
    for (unsigned i = 0u; i < config.count; i++) {
        const CO_STORE_ENTRY_T &e = config.pEntries[i];
        if (e.set != set) {
            continue;
        }
        // at stays at or below outSize - CRC_SIZE, so the difference cannot wrap and room for the
        // checksum is kept.
        if ((e.size < 1u) || (e.size > 4u) || (outSize - CRC_SIZE - at < 4u + e.size)) {
            return 0u;
        }
        putU16(out + at, e.index);
        out[at + 2u] = e.subIndex;
        out[at + 3u] = e.size;
        if (coStoreReadEntry(e.index, e.subIndex, out + at + 4u, e.size) != RET_OK) {
            return 0u;
        }
        at += 4u + e.size;
        count++;
    }
    // The count is known only after the loop, and must be in place before the checksum over the
    // header is taken.
    putU32(out + 12, count);
    putU32(out + at, device_store_crc32(out, at));
    return at + CRC_SIZE;
}

// Writes a temporary file beside the real one and renames it over, so a power loss leaves either
// the old set or the new one under the real name. Runs on the worker during a save; err is written
// on failure only.
bool device_store_write_file(const char *dir, UNSIGNED8 set, const UNSIGNED8 *pData, size_t len, char *err,
                             size_t errSize) {
    char path[PATH_MAX_LEN];
    char temp[PATH_MAX_LEN + 4u];
    if (!device_store_path(dir, set, path, sizeof path) ||
        (snprintf(temp, sizeof temp, "%s.tmp", path) >= static_cast<int>(sizeof temp))) {
        (void)snprintf(err, errSize, "storage: the path of the %s set is too long", setName(set));
        return false;
    }
    // O_TRUNC reuses a temporary file left by an interrupted save. It lies in the same directory
    // because rename does not work across file systems.
    const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        setErr(err, errSize, "cannot create", temp);
        return false;
    }
    bool ok = writeAll(fd, pData, len);
    if (!ok) {
        setErr(err, errSize, "cannot write", temp);
    } else if (fsync(fd) != 0) {
        setErr(err, errSize, "cannot sync", temp);
        ok = false;
    } else {
        /* written and on disk */
    }
    // The descriptor is closed in either case, but a close error is reported only when nothing
    // failed before, so the first reason is kept.
    if ((close(fd) != 0) && ok) {
        setErr(err, errSize, "cannot close", temp);
        ok = false;
    }
    if (ok && (rename(temp, path) != 0)) {
        setErr(err, errSize, "cannot rename over", path);
        ok = false;
    }
    if (!ok) {
        (void)unlink(temp); /* the old file stays as it was */
        return false;
    }
    // The rename itself is durable only once the directory is synced. If this fails the save is
    // reported as failed, although the new file already has the real name.
    return syncDir(dir, err, errSize);
}

bool device_store_remove_file(const char *dir, UNSIGNED8 set, char *err, size_t errSize) {
    char path[PATH_MAX_LEN];
    if (!device_store_path(dir, set, path, sizeof path)) {
        (void)snprintf(err, errSize, "storage: the path of the %s set is too long", setName(set));
        return false;
    }
    // A file that does not exist counts as removed, so restoring twice succeeds. The dictionary
    // keeps its present values; the defaults show at the next start, when load finds no file.
    if ((unlink(path) != 0) && (errno != ENOENT)) {
        setErr(err, errSize, "cannot remove", path);
        return false;
    }
    return syncDir(dir, err, errSize);
}

bool device_store_open(const char *dir, const DEVICE_STORE_CONFIG_T *pConfig, char *err, size_t errSize) {
    struct stat st = {};
    if ((dir == nullptr) || (dir[0] == '\0') || (strlen(dir) >= DIR_MAX)) {
        (void)snprintf(err, errSize, "storage: no state directory");
        return false;
    }
    if (stat(dir, &st) != 0) {
        setErr(err, errSize, "no state directory", dir);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if ((snprintf(err, errSize, "storage: %s is no directory", dir) < 0) && (errSize > 0u)) {
            err[0] = '\0';
        }
        return false;
    }
    // Creating, renaming and removing files needs write and search permission on the directory;
    // asking here reports the problem at start-up and not at the first save.
    if (access(dir, W_OK | X_OK) != 0) {
        setErr(err, errSize, "cannot write the state directory", dir);
        return false;
    }
    // A shallow copy: the entry list and the callbacks' targets stay the caller's and must outlive
    // the store.
    config = *pConfig;
    if ((config.pEntries == nullptr) && (config.count != 0u)) {
        config.count = 0u;
    }
    // The pipes and the thread are made once and kept, so a second call, also one after a failure
    // half way, goes on with what exists and replaces only the configuration and the directory.
    if ((jobPipe[0] < 0) && (pipe2(jobPipe, O_CLOEXEC) != 0)) {
        setErr(err, errSize, "no pipe for the worker of", dir);
        return false;
    }
    // Non-blocking so that device_store_service returns at once when no job has finished. The job
    // pipe blocks, since waiting there is how the worker sleeps.
    if ((donePipe[0] < 0) && (pipe2(donePipe, O_CLOEXEC | O_NONBLOCK) != 0)) {
        setErr(err, errSize, "no pipe for the worker of", dir);
        return false;
    }
    static bool started = false;
    if (!started) {
        /* The worker takes no signal (the tick, the stop signals): they stay
         * the loop's, whose waits they end. It inherits the mask. */
        sigset_t all;
        sigset_t before;
        (void)sigfillset(&all);
        (void)pthread_sigmask(SIG_SETMASK, &all, &before);
        pthread_t thread;
        const int rc = pthread_create(&thread, nullptr, worker, nullptr);
        (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (rc == 0) {
            (void)pthread_setname_np(thread, "co-store"); /* as ps -L shows it */
        }
        if (rc != 0) {
            // pthread_create returns its error and does not set errno, which setErr prints.
            errno = rc;
            setErr(err, errSize, "no worker thread for", dir);
            return false;
        }
        (void)pthread_detach(thread);
        started = true;
    }
    // Set last: until everything above has worked, startJob finds no directory and refuses.
    dirPath = dir;
    return true;
}

// Returns RET_OK on each path: a missing, unreadable or damaged file must not keep the device from
// starting, it just leaves the defaults. Problems other than a missing file go to config.ignored.
RET_T device_store_load(UNSIGNED8 set) {
    char path[PATH_MAX_LEN];
    if ((dirPath == nullptr) || !device_store_path(dirPath, set, path, sizeof path)) {
        return RET_OK; /* nothing stored: the defaults stay */
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if ((errno != ENOENT) && (config.ignored != nullptr)) {
            config.ignored(path, strerror(errno));
        }
        return RET_OK;
    }
    size_t len = 0u;
    bool readFailed = false;
    // A read may deliver less than asked, so it goes on to the end of the file or until the buffer
    // is full.
    while (len < sizeof loadBuffer) {
        const ssize_t n = read(fd, loadBuffer + len, sizeof loadBuffer - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readFailed = true;
        }
        if (n <= 0) {
            break;
        }
        len += static_cast<size_t>(n);
    }
    (void)close(fd);
    unsigned count = 0u;
    const char *why = readFailed ? "cannot be read" : checkFile(set, loadBuffer, len, &count);
    if (why != nullptr) {
        if (config.ignored != nullptr) {
            config.ignored(path, why);
        }
        return RET_OK;
    }
    applyAll(path, set, loadBuffer + HEADER, count);
    return RET_OK;
}

RET_T device_store_save(UNSIGNED8 subIndex) { return startJob(false, subIndex); }

RET_T device_store_restore(UNSIGNED8 subIndex) { return startJob(true, subIndex); }

// Becomes readable when a job has finished; the loop can watch it and then call
// device_store_service, which takes the byte.
int device_store_fd(void) { return donePipe[0]; }

// Completes a job on the loop's thread and returns true once per job; false means none has
// finished.
bool device_store_service(bool *pFailed, char *errText, size_t errSize) {
    char byte = 0;
    if (!busy || (donePipe[0] < 0) || (read(donePipe[0], &byte, 1u) != 1)) {
        return false;
    }
    // Cleared before coStoreDone, so a job started from within that call is not turned away as
    // busy. The results are copied out first, because such a job would reset them.
    busy = false;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (pFailed != nullptr) {
        *pFailed = job.failed;
    }
    if ((errText != nullptr) && (errSize > 0u)) {
        (void)snprintf(errText, errSize, "%s", job.err);
    }
    coStoreDone(job.failed ? RET_ERROR_STORE : RET_OK);
    return true;
}
