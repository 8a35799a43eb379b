/*
 * The operator ABI: the records and calls shared by every operator plug-in
 * and the host that loads it. Plain C, usable from C and C++.
 *
 * All multi-byte fields are little-endian. Address fields (an OpTag's value,
 * an OpChoiceParam's entry list, an OpImage's data) are pointer-wide; every
 * other field has a fixed width. On a 32-bit target every record therefore
 * has its classic byte layout (OpTag 8 bytes, OpChoiceParam 16, OpRangeParam
 * 28, OpActionRecord 28, OpImage 16); on a 64-bit target the address fields
 * widen with natural alignment. The static_asserts below pin both layouts.
 */
#ifndef OP_ABI_H
#define OP_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Descriptor tags ---------------------------------------------------- */

#define OPTAG_00 0x4F504500u     /* value 0 in every plug-in */
#define OPTAG_KIND 0x4F504501u   /* 0 transition (sources 0 and 1), 1 filter (source 0) */
#define OPTAG_ACTION 0x4F504503u /* address of the plug-in's OperatorAction */
#define OPTAG_IDENT 0x4F504510u  /* address of the NUL-terminated identification string */
#define OPTAG_LAYOUT 0x4F50450Du /* OPLAYOUT_PLANAR or OPLAYOUT_PACKED */
#define OPTAG_PARAM1 0x4F504504u /* address of the first parameter record */
#define OPTAG_PARAM2 0x4F504505u
#define OPTAG_PARAM3 0x4F504506u
#define OPTAG_PARAM4 0x4F504507u
#define OPTAG_END 0u /* end word: a lone u32, no value follows */

#define OPKIND_TRANSITION 0
#define OPKIND_FILTER 1

/* ---- Action codes and flags --------------------------------------------- */

#define OPACT_BEGIN 1
#define OPACT_END 2
#define OPACT_RENDER 3

/* Bit 0 of byte 0 of OpActionRecord.flags: render at reduced scale. */
#define OPFLAG_REDUCED 0x01u

/* ---- Pixel layouts ------------------------------------------------------ */

#define OPLAYOUT_PLANAR 1 /* 4:2:2, luma plane then grouped chroma plane */
#define OPLAYOUT_PACKED 2 /* one u32 per pixel: key, c1, c2, luma (bytes 0..3) */

/* The packed black pixel: key 255, both colour differences 128, luma 16. */
#define OP_BLACK 0x108080FFu

/* ---- Records ------------------------------------------------------------ */

/* One entry of the descriptor tag list. */
typedef struct OpTag {
    uint32_t tag;
    uintptr_t value; /* a number, or the address of a record or string */
} OpTag;

/*
 * The descriptor: a contiguous list of OpTag entries in the order OPTAG_00,
 * OPTAG_KIND, OPTAG_ACTION, OPTAG_IDENT, OPTAG_LAYOUT, OPTAG_PARAM1.., ended
 * by a lone u32 OPTAG_END. GetOperatorInfo returns the first entry; walk the
 * list reading each entry's tag and stop at OPTAG_END without reading a
 * value behind it.
 */
typedef OpTag OperatorInfo;

#define OPPARAM_CHOICE 0
#define OPPARAM_RANGE 2

#define OPENTRIES_STRINGS 0 /* entries are string identifiers */
#define OPENTRIES_SYMBOLS 1 /* entries are symbol numbers */

/* A choice among listed entries. The host writes only `value`. */
typedef struct OpChoiceParam {
    uint16_t kind; /* OPPARAM_CHOICE */
    uint16_t labelId;
    uint32_t entryKind;      /* OPENTRIES_STRINGS or OPENTRIES_SYMBOLS */
    const uint32_t *entries; /* u32 words ended by a 0 word */
    int32_t value;           /* 0-based entry index; the load-time content is the default */
} OpChoiceParam;

/* An integer within bounds. The host writes only `value`, within min..max. */
typedef struct OpRangeParam {
    uint16_t kind; /* OPPARAM_RANGE */
    uint16_t labelId;
    uint32_t reserved0;
    uint32_t secondId; /* labelId + 1 */
    uint32_t reserved1;
    int32_t min;
    int32_t max;
    int32_t value; /* the load-time content is the default */
} OpRangeParam;

/* What the host asks of OperatorAction. Plug-ins read only these fields. */
typedef struct OpActionRecord {
    uint16_t action; /* OPACT_* */
    uint8_t reserved0[2];
    uint8_t flags[4]; /* only bit 0 of flags[0] (OPFLAG_REDUCED) is read */
    uint32_t length;  /* length of the run, in the host's position units */
    uint32_t position;
    uint8_t reserved1[8];
    int16_t scaleDivisor;
    int16_t scaleMultiplier;
} OpActionRecord;

/* A picture lent by the host. `width` is also the row pitch in pixels. */
typedef struct OpImage {
    void *data;
    int16_t width;
    int16_t height;
    int16_t areaX;
    int16_t areaY;
    int16_t areaWidth;
    int16_t areaHeight;
} OpImage;

/* ---- Layout checks, for both word sizes ---------------------------------- */

#if defined(__cplusplus)
#define OP_STATIC_ASSERT static_assert
#else
#define OP_STATIC_ASSERT _Static_assert
#endif

#define OP_WIDE (sizeof(void *) == 8)

OP_STATIC_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8, "32- or 64-bit targets only");
OP_STATIC_ASSERT(offsetof(OpTag, value) == (OP_WIDE ? 8 : 4), "OpTag value");
OP_STATIC_ASSERT(sizeof(OpTag) == (OP_WIDE ? 16 : 8), "OpTag size");

OP_STATIC_ASSERT(offsetof(OpChoiceParam, labelId) == 2, "OpChoiceParam labelId");
OP_STATIC_ASSERT(offsetof(OpChoiceParam, entryKind) == 4, "OpChoiceParam entryKind");
OP_STATIC_ASSERT(offsetof(OpChoiceParam, entries) == 8, "OpChoiceParam entries");
OP_STATIC_ASSERT(offsetof(OpChoiceParam, value) == (OP_WIDE ? 16 : 12), "OpChoiceParam value");
OP_STATIC_ASSERT(sizeof(OpChoiceParam) == (OP_WIDE ? 24 : 16), "OpChoiceParam size");

OP_STATIC_ASSERT(offsetof(OpRangeParam, secondId) == 8, "OpRangeParam secondId");
OP_STATIC_ASSERT(offsetof(OpRangeParam, min) == 16, "OpRangeParam min");
OP_STATIC_ASSERT(offsetof(OpRangeParam, max) == 20, "OpRangeParam max");
OP_STATIC_ASSERT(offsetof(OpRangeParam, value) == 24, "OpRangeParam value");
OP_STATIC_ASSERT(sizeof(OpRangeParam) == 28, "OpRangeParam size");

OP_STATIC_ASSERT(offsetof(OpActionRecord, flags) == 4, "OpActionRecord flags");
OP_STATIC_ASSERT(offsetof(OpActionRecord, length) == 8, "OpActionRecord length");
OP_STATIC_ASSERT(offsetof(OpActionRecord, position) == 12, "OpActionRecord position");
OP_STATIC_ASSERT(offsetof(OpActionRecord, scaleDivisor) == 24, "OpActionRecord scaleDivisor");
OP_STATIC_ASSERT(offsetof(OpActionRecord, scaleMultiplier) == 26, "OpActionRecord scaleMultiplier");
OP_STATIC_ASSERT(sizeof(OpActionRecord) == 28, "OpActionRecord size");

OP_STATIC_ASSERT(offsetof(OpImage, width) == (OP_WIDE ? 8 : 4), "OpImage width");
OP_STATIC_ASSERT(offsetof(OpImage, height) == (OP_WIDE ? 10 : 6), "OpImage height");
OP_STATIC_ASSERT(offsetof(OpImage, areaX) == (OP_WIDE ? 12 : 8), "OpImage areaX");
OP_STATIC_ASSERT(offsetof(OpImage, areaY) == (OP_WIDE ? 14 : 10), "OpImage areaY");
OP_STATIC_ASSERT(offsetof(OpImage, areaWidth) == (OP_WIDE ? 16 : 12), "OpImage areaWidth");
OP_STATIC_ASSERT(offsetof(OpImage, areaHeight) == (OP_WIDE ? 18 : 14), "OpImage areaHeight");
OP_STATIC_ASSERT(sizeof(OpImage) == (OP_WIDE ? 24 : 16), "OpImage size");

/* ---- The plug-in's two exports ------------------------------------------- */

/*
 * GetOperatorInfo: the address of the plug-in's static descriptor. The same
 * address on every call, no side effects, callable any time the library is
 * loaded. The host may write only the parameters' value slots, and only while
 * no render of this plug-in runs.
 */
OperatorInfo *GetOperatorInfo(void);

/*
 * OperatorAction: one call at a time per loaded plug-in. OPACT_RENDER renders
 * one picture and returns opPutField's result, or -1 after a failure (logged
 * once, nothing handed back). Every other code returns 0 and does nothing.
 */
int32_t OperatorAction(OpActionRecord *record);

typedef OperatorInfo *(*OpGetOperatorInfoFn)(void);
typedef int32_t (*OpOperatorActionFn)(OpActionRecord *record);

/* ---- Host services, called by a render from the render's thread ---------- */

/* hostcore: lend source 0 or 1 at `position`; null on failure. */
OpImage *opGetField(int32_t source, uint32_t position);

/* hostcore: hand the result back; the last call of a successful render,
 * exactly once. Its result is the render's result. */
int32_t opPutField(OpImage *image);

/* hostimage: always called as opAllocImage(-1, -1, 1, 0): a new picture of
 * source 0's size and layout; null on failure. */
OpImage *opAllocImage(int32_t width, int32_t height, int32_t kind, int32_t flags);

/* hostimage: release a picture from opGetField or opAllocImage that is not
 * handed back. */
void opFreeImage(OpImage *image);

/* hostjournal: write one log record. */
void loggerMessage(int32_t level, int32_t line, const char *file, uint32_t code, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* OP_ABI_H */
