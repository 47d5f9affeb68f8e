/*
 * The renderer interface as bulbscatter uses it: the C ABI of the host
 * library `kx`, its handle types, the node description record that a
 * plug-in's NodeLoader fills, and the method tables the host reads.
 *
 * This header must stay valid C (C99 or later) as well as C++: a plug-in and
 * a host may be built by different compilers and meet only through it.
 */
#ifndef KX_HOST_KX_H
#define KX_HOST_KX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The interface version a module is built against. The host accepts a
 * plug-in whose major number (the text before the first '.') matches. */
#if defined(_WIN32)
#define KX_VERSION "6.0.1.0"
#else
#define KX_VERSION "6.0.2.0"
#endif

/* Symbols of the host library. */
#if defined(_WIN32)
#if defined(KX_BUILDING_LIBRARY)
#define KX_API __declspec(dllexport)
#else
#define KX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KX_API __attribute__((visibility("default")))
#else
#define KX_API
#endif

/* The one symbol a plug-in exports. */
#if defined(_WIN32)
#define KX_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define KX_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define KX_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles ------------------------------------------------------------ */

typedef struct KtNode KtNode;           /* a node, owned by the host */
typedef struct KtNodeEntry KtNodeEntry; /* a node type */
typedef struct KtList KtList;           /* where parameter declarations go */
typedef struct KtArray KtArray;         /* an array made by KxArrayConvert */

/* An interned name: the same text always gives the same handle, valid for
 * the life of the process. Pointer-size, passed by value. */
typedef const struct KtStringData* KtString;

typedef struct KtVector {
    float x, y, z;
} KtVector;

/* ---- Codes -------------------------------------------------------------- */

/* Parameter and array element types. */
#define KX_TYPE_BYTE 0x00
#define KX_TYPE_INT 0x01
#define KX_TYPE_UINT 0x02
#define KX_TYPE_BOOL 0x03
#define KX_TYPE_FLOAT 0x04
#define KX_TYPE_VECTOR 0x07
#define KX_TYPE_STRING 0x08
#define KX_TYPE_POINTER 0x09
#define KX_TYPE_ARRAY 0x0A
#define KX_TYPE_NONE 0xFF

/* Node kinds. */
#define KX_NODE_SHAPE 0x0002
#define KX_NODE_PROCEDURAL 0x0100

/* ---- Method tables ------------------------------------------------------ */

/* Methods every node type may provide. A null slot means "not provided". */
typedef int (*KtNodeInitializeFn)(KtNode* node);
typedef int (*KtNodeUpdateFn)(KtNode* node);
typedef void (*KtParametersFn)(KtList* params, KtNodeEntry* entry);
typedef void (*KtNodeFinishFn)(KtNode* node);
typedef int (*KtPluginInitializeFn)(void** plugin_data);
typedef void (*KtPluginCleanupFn)(void* plugin_data);

typedef struct KtCommonMethods {
    KtNodeInitializeFn NodeInitialize;
    KtNodeUpdateFn NodeUpdate;
    KtParametersFn Parameters;
    KtNodeFinishFn NodeFinish;
    KtPluginInitializeFn PluginInitialize;
    KtPluginCleanupFn PluginCleanup;
} KtCommonMethods;

/* Methods of a procedural node type: it expands into other nodes. */
typedef int (*KtProceduralInitFn)(KtNode* node, void** user_data);
typedef int (*KtProceduralCleanupFn)(const KtNode* node, void* user_data);
typedef int (*KtProceduralNumNodesFn)(const KtNode* node, void* user_data);
typedef KtNode* (*KtProceduralGetNodeFn)(const KtNode* node, void* user_data, int i);
typedef void (*KtProceduralReservedFn)(void);

typedef struct KtProceduralMethods {
    KtProceduralInitFn ProceduralInit;
    KtProceduralCleanupFn ProceduralCleanup;
    KtProceduralNumNodesFn ProceduralNumNodes;
    KtProceduralGetNodeFn ProceduralGetNode;
    KtProceduralReservedFn ProceduralReserved;
} KtProceduralMethods;

/* The methods of one node type: the common table and the kind's own table
 * (for a procedural, a KtProceduralMethods). */
typedef struct KtNodeMethods {
    const KtCommonMethods* common;
    const void* derived;
} KtNodeMethods;

/* ---- Plug-in entry ------------------------------------------------------ */

#define KX_VERSION_FIELD_SIZE 32

/* Filled by a plug-in's NodeLoader. The host clears or patterns the record
 * before the call; the plug-in writes only the listed fields. */
typedef struct KtNodeDescription {
    int32_t node_kind;                   /* offset 0: KX_NODE_PROCEDURAL, ... */
    uint8_t output_type;                 /* offset 4: KX_TYPE_NONE for a procedural */
    const char* name;                    /* offset 8 (on 64-bit targets) */
    const KtNodeMethods* methods;        /* offset 16 */
    char version[KX_VERSION_FIELD_SIZE]; /* offset 24: NUL-terminated */
} KtNodeDescription;

/* Exported by every plug-in, undecorated: fills `out` for node type number
 * `index` and answers true, or answers false past the last one. */
typedef bool (*KtNodeLoaderFn)(int index, KtNodeDescription* out);
#define KX_NODE_LOADER_SYMBOL "NodeLoader"

/* ---- Host library ------------------------------------------------------- */

/* Parameter declarations, from a node type's Parameters method. `id` is -1
 * (the host numbers parameters in declaration order). */
KX_API void KxNodeParamInt(KtList* params, int32_t id, const char* name, int32_t def);
KX_API void KxNodeParamFlt(KtList* params, int32_t id, const char* name, float def);
KX_API void KxNodeParamBool(KtList* params, int32_t id, const char* name, bool def);
KX_API void KxNodeParamVec(KtList* params, int32_t id, const char* name, float x, float y, float z);

/* Optional descriptions, from a node type's Parameters method, of a
 * parameter it has declared already. A node type that never calls them
 * still loads and works; a host then shows types and defaults only. A call
 * for an undeclared name, or a second call for the same name, is reported
 * and ignored.
 *
 * KxNodeParamDescribe: one line on what the parameter does (`text`) and
 * the values that give sensible results (`range`, e.g. "16 to 1000"; null
 * or empty for none). Both are shown to users, never enforced.
 *
 * KxNodeParamLimits: the values the node cannot work with, which a host
 * refuses before expanding: anything below `min` or above `max` (use
 * -HUGE_VAL or HUGE_VAL for no bound; a double holds every int and float
 * value exactly), and `why`, a short reason such as "a chunk without
 * workers samples nothing". Only for int and float parameters.
 *
 * KxNodeWork: how much work expanding a node is, so that a host can give a
 * rate: the product of the values of the `count` int parameters named in
 * `factors` (a name may repeat), counted in `unit` (e.g. "samples"). */
KX_API void KxNodeParamDescribe(KtList* params, const char* name, const char* text,
                                const char* range);
KX_API void KxNodeParamLimits(KtList* params, const char* name, double min, double max,
                              const char* why);
KX_API void KxNodeWork(KtList* params, const char* unit, int32_t count, const char* const* factors);

/* Interning; thread-safe. */
KX_API KtString KxCreateKtStringData_private(const char* text);

/* Parameter access. A get of an undeclared parameter or of one of another
 * type reports (to the host's messages) and gives zero; a bad set reports and changes
 * nothing. Safe to call from several threads on distinct nodes, and for
 * reads, on the same node. */
KX_API int32_t KxNodeGetInt(const KtNode* node, KtString name);
KX_API float KxNodeGetFlt(const KtNode* node, KtString name);
KX_API bool KxNodeGetBool(const KtNode* node, KtString name);
KX_API KtVector KxNodeGetVec(const KtNode* node, KtString name);

/* A new node of a registered type with its declared defaults, owned by the
 * host; null (and a message) for an unknown type. `universe` and `parent`
 * are reserved and must be null. */
KX_API KtNode* KxNode(void* universe, KtString type, KtString name, const KtNode* parent);
KX_API void KxNodeSetInt(KtNode* node, KtString name, int32_t value);
KX_API void KxNodeSetFlt(KtNode* node, KtString name, float value);
KX_API void KxNodeSetBool(KtNode* node, KtString name, bool value);
KX_API void KxNodeSetVec(KtNode* node, KtString name, float x, float y, float z);
/* The node takes ownership of the array, also when the set is refused. */
KX_API void KxNodeSetArray(KtNode* node, KtString name, KtArray* array);

/* A new array holding a copy of `count` * `keys` elements of type `type`
 * from `data`; the caller may free its buffer right after the call. Null
 * (and a message) when the copy cannot be made. */
KX_API KtArray* KxArrayConvert(uint32_t count, uint8_t keys, uint8_t type, const void* data);
/* Frees an array that was never handed to a node. */
KX_API void KxArrayDestroy(KtArray* array);

/* Threads. */
typedef uint32_t (*KtThreadEntryFn)(void* data);
/* A handle, or null when no thread could be started (the entry then never
 * runs). `priority` is reserved: pass 0. */
KX_API void* KxThreadCreate(KtThreadEntryFn entry, void* data, int priority);
/* Returns once the entry has returned. A null handle or a second wait
 * returns at once. */
KX_API void KxThreadWait(void* thread);
/* Releases the handle; waits first if nobody has. Null is ignored. */
KX_API void KxThreadClose(void* thread);

/* Optional progress, from ProceduralGetNode or a thread it started: `done`
 * of `total` units of the node being expanded on this thread are done. A
 * host may show it; values going back are ignored, and so is a call made
 * outside an expansion. Without it, the host counts the threads the
 * plug-in starts with KxThreadCreate for that node and how many of them
 * have returned. */
KX_API void KxReportProgress(uint64_t done, uint64_t total);

#ifdef __cplusplus
}
#endif

#endif /* KX_HOST_KX_H */
