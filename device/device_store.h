// SPDX-License-Identifier: Apache-2.0
/* The file store of a device's stored parameters (0x1010 / 0x1011): one
 * file per set in the state directory, comm.store (communication, 0x1010
 * sub-index 2) and appl.store (application, sub-index 3).
 *
 * A file names each value by index and sub-index with its size, and
 * carries the dictionary's identity and a CRC-32 (layout in device_store.cpp).
 * A save writes a temporary file, syncs it, renames it over the old one and
 * syncs the directory: a power cut or a kill at any instant leaves the old
 * set or the new one. At load a value whose entry no longer exists, is no
 * stored parameter, has another size or is refused by the entry's own check
 * is skipped and named; a file that is torn, fails its checksum or comes from
 * another device is ignored whole and reported. Neither stops the device.
 *
 * Saving does not stall the loop: the values are copied at once, a worker
 * thread writes them, and the loop hears of the end through a descriptor
 * (device_store_fd), after which device_store_service gives the stack the
 * SDO answer (coStoreDone). Every other function runs on the loop's thread. */
#ifndef DEVICE_STORE_H
#define DEVICE_STORE_H

#include <cstddef>
#include <cstdint>

#include "co_datatype.h"
#include "co_store.h"

/* Largest file the store reads or writes. */
#define DEVICE_STORE_FILE_MAX 65536u

typedef struct {
    /* the stored parameters and the dictionary's identity (the generated
     * od_store_entries, CO_OD_STORE_CNT and CO_OD_IDENTITY) */
    const CO_STORE_ENTRY_T *pEntries;
    unsigned count;
    uint32_t identity;
    /* a value of a file not applied: its entry and why (the program prints
     * it); may be null */
    void (*skipped)(const char *path, unsigned index, unsigned subIndex, const char *why);
    /* a file ignored whole: why (the program sends EMCY 0x6300 and prints
     * it); may be null */
    void (*ignored)(const char *path, const char *why);
    /* a file applied: how many values it gave; may be null */
    void (*loaded)(const char *path, unsigned values, unsigned skipped);
    /* the program's own check of a value before it is applied (what it
     * checks of an SDO write), RET_OK to take it; may be null */
    RET_T (*check)(unsigned index, unsigned subIndex, const UNSIGNED8 *pValue);
} DEVICE_STORE_CONFIG_T;

/* Takes the state directory for storage (kept, not copied) and starts the
 * worker. false, with one line in err, when the directory is not usable (it
 * does not exist, is no directory, cannot be written, its path is too long)
 * or the worker cannot start: the device then saves nothing (register
 * device_store_ind with available CO_FALSE). */
bool device_store_open(const char *dir, const DEVICE_STORE_CONFIG_T *pConfig, char *err, size_t errSize);

/* What the stack calls (coStoreRegister(&device_store_ind, ...)): load is
 * the load hook (2, 3); save and restore (1, 2, 3) start the work and
 * return RET_PENDING, or RET_ERROR_STORE when no directory is open and
 * RET_ERROR_PRESENT_DEVICE_STATE while other work runs. */
extern const CO_STORE_IND_T device_store_ind;
RET_T device_store_load(UNSIGNED8 set);
RET_T device_store_save(UNSIGNED8 subIndex);
RET_T device_store_restore(UNSIGNED8 subIndex);

/* The descriptor that becomes readable when the worker has finished (-1
 * before device_store_open), for the loop's wait. */
int device_store_fd(void);
/* After device_store_fd was readable: the work's end to the stack
 * (coStoreDone). true when work ended; failed, if given, tells whether it
 * failed and errText (errSize bytes) why. */
bool device_store_service(bool *pFailed, char *errText, size_t errSize);

/* The file of a set in the directory ("comm.store", "appl.store"); false
 * when it does not fit. */
bool device_store_path(const char *dir, UNSIGNED8 set, char *out, size_t outSize);
/* The parts of a save and a restore, run by the worker; usable alone (on
 * the caller's thread). Write: the file of the set with the len bytes of
 * data, atomically. Remove: the file of the set, if there is one. false
 * with one line in err on a failure; a failed save leaves the old file. */
bool device_store_write_file(const char *dir, UNSIGNED8 set, const UNSIGNED8 *pData, size_t len, char *err,
                             size_t errSize);
bool device_store_remove_file(const char *dir, UNSIGNED8 set, char *err, size_t errSize);
/* The file's bytes of a set as they are now in the dictionary: into out
 * (outSize bytes); its length, 0 when it does not fit or a value cannot be
 * read. */
size_t device_store_encode(UNSIGNED8 set, UNSIGNED8 *out, size_t outSize);

/* CRC-32 (IEEE 802.3, the one of zlib) of len bytes. */
uint32_t device_store_crc32(const UNSIGNED8 *pData, size_t len);

#endif
