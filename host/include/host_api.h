/*
 * The host side of the host libraries: what a host program (ophost, the test
 * host) calls to run a plug-in's render. Not part of the plug-in ABI.
 *
 * Every call works on the calling thread's own render context, so several
 * threads can each drive their own plug-in instance at once. Within one
 * thread the order is: create and stage the source pictures, optionally arm
 * faults, hostRender, then read the result, the trace and the log records.
 */
#ifndef HOST_API_H
#define HOST_API_H

#include "op_abi.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Pictures owned by the host program ---------------------------------- */

/* A new picture of the given size and layout, pixels zero, area the whole
 * picture. Null when the size is not 0..32767 or memory runs out. */
OpImage *hostCreateImage(int32_t width, int32_t height, int32_t layout);
/* The same with the pixels left undefined, for a caller that writes every
 * byte before the picture is lent. */
OpImage *hostCreateImageUncleared(int32_t width, int32_t height, int32_t layout);
void hostDestroyImage(OpImage *image);
/* Each thread keeps the pictures of its last renders for its next ones (of
 * one size, a few); this frees the calling thread's idle ones now. */
void hostTrimPictures(void);
/* Bytes of pixel data: width x height x 4 (packed) or x 2 (planar). */
size_t hostImageBytes(const OpImage *image);
int32_t hostImageLayout(const OpImage *image);

/* ---- The next render ----------------------------------------------------- */

/* Lend `image` as source 0 or 1 of the next render; the host libraries take
 * it over (a picture already staged for that source is destroyed). */
void hostStage(int32_t source, OpImage *image);
/* Make the next opGetField(source) of the next render return null. */
void hostFailGetField(int32_t source);
/* Make the next opAllocImage of the next render return null. */
void hostFailAllocImage(void);
/* What opPutField returns (0 unless set); kept until changed. */
void hostSetPutFieldResult(int32_t result);

/* Run one action through `action` and settle the pictures afterwards:
 * pictures the plug-in released are destroyed, the one it handed back waits
 * for hostTakeResult, and anything it still held breaks the contract and is
 * reclaimed. Faults armed for this render are cleared. Returns what the
 * plug-in returned. */
int32_t hostRender(OpOperatorActionFn action, OpActionRecord *record);

/* The picture the last render handed back; the caller owns it from now on
 * (hostDestroyImage). Null if none. */
OpImage *hostTakeResult(void);

/* True while plug-in code of a render runs on this thread, outside any host
 * call: the window in which a test may fail the plug-in's own allocations. */
int32_t hostPluginRunning(void);

/* ---- What the last render did -------------------------------------------- */

enum HostEventKind { HOST_GET_FIELD = 1, HOST_PUT_FIELD = 2, HOST_ALLOC_IMAGE = 3, HOST_FREE_IMAGE = 4, HOST_LOG = 5 };

/* Pictures are named by role: 0 and 1 the sources, 2 and up the new pictures
 * in order of allocation, -1 a pointer the host never lent. */
typedef struct HostEvent {
    int32_t kind;      /* HostEventKind */
    int32_t picture;   /* the picture concerned; -1 for a failed call or a log record */
    int32_t source;    /* opGetField's source argument */
    uint32_t position; /* opGetField's position argument */
} HostEvent;

size_t hostEventCount(void);
const HostEvent *hostEvents(void);

typedef struct HostLogRecord {
    int32_t level;
    int32_t line;
    uint32_t code;
    char file[64]; /* truncated copies of the plug-in's strings */
    char text[64];
} HostLogRecord;

size_t hostLogCount(void);
const HostLogRecord *hostLogRecords(void);
/* One line a record: "level 4 src\Tint:123 code 0x0B5E0000 text ' '". */
void hostWriteLog(FILE *stream);

/* Breaches of the host contract seen during the last render (freeing or
 * handing back a picture not held, handing back twice, keeping a picture,
 * more than one log record, logging on success). Each is also written once
 * to standard error as it is found. */
size_t hostViolationCount(void);
const char *hostViolation(size_t index);
/* Stop (0) or resume (1) writing violations to standard error. */
void hostReportViolations(int32_t toStderr);

#ifdef __cplusplus
}
#endif

#endif /* HOST_API_H */
