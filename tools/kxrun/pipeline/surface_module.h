/* The boundary between kxrun and its surface module (kxrun_surface.so),
 * the only part of kxrun that links OpenVDB and what OpenVDB brings (TBB,
 * Boost, blosc, log4cplus). kxrun opens the module only for a run that
 * builds a surface, so every other run starts without those libraries.
 *
 * The module exports one function, kxrun_surface_module(), which answers
 * the table of the ABI version it is asked for, or null when it does not
 * implement that version. Nothing crosses this boundary but the types
 * below: no exception, no C++ object. */
#ifndef KXRUN_SURFACE_MODULE_H
#define KXRUN_SURFACE_MODULE_H

#include "kx.h"

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a struct below or the meaning of a field changes.
 * 2: the mesh options (smoothing, adaptivity, least part, up axis), the
 * run record for the outputs that keep it, .glb and .mesh.ply, and the
 * surfaced chunks handed back whole rather than as flags. */
#define KXRUN_SURFACE_ABI 2
#define KXRUN_SURFACE_ENTRY "kxrun_surface_module"
#define KXRUN_SURFACE_ERROR_SIZE 512

/* One output node's points, all of one radius. */
typedef struct KxrunSurfaceChunk {
    const KtVector* points;
    size_t count;
    float radius;
} KxrunSurfaceChunk;

/* One output the module writes: its open temporary file, and the target's
 * name for messages. The extension (".vdb", ".mesh.ply" ...) picks the
 * format. */
typedef struct KxrunSurfaceOutput {
    const char* extension;
    const char* target;
    FILE* file;
} KxrunSurfaceOutput;

typedef struct KxrunSurfaceJob {
    /* In: the cloud in chunk order. */
    const KxrunSurfaceChunk* chunks;
    size_t chunk_count;
    /* In: the voxel size (0: the default for the radius), whether --shell
     * thins the spheres, the mesh's smoothing passes, its adaptivity, the
     * least volume in voxels of a loose part kept (0 keeps all), and
     * nonzero to keep the scene's z up in an OBJ. */
    float voxel;
    int shell;
    int smooth;
    float adaptivity;
    float min_part;
    int obj_z_up;
    /* In: the run record's lines, for the outputs that keep it. */
    const char* const* record_lines;
    size_t record_line_count;
    /* In: the outputs to write. */
    const KxrunSurfaceOutput* outputs;
    size_t output_count;
    /* In, optional (all null or all set): room for each chunk as the
     * writers of points get it, at the offset of the chunk's first point
     * in the cloud: how many of its spheres are kept (`kept_counts`, one
     * per chunk), the surface's outward normal at each kept centre
     * (`normals`), and with --shell the kept centres themselves
     * (`kept_points`, else null). */
    size_t* kept_counts;
    KtVector* normals;
    KtVector* kept_points;
    /* In, optional: hears of the surface's steps done of the total. */
    void (*progress)(void* context, int done, int total);
    void* progress_context;
    /* Out: the spheres kept, the loose parts dropped of those found
     * (both 0 when none were looked for), and on failure one line saying
     * why, naming the target where one output could not be written. */
    size_t kept;
    size_t parts_dropped;
    size_t parts_found;
    int looked_for_parts;
    int out_of_memory;
    char error[KXRUN_SURFACE_ERROR_SIZE];
} KxrunSurfaceJob;

typedef struct KxrunSurfaceModule {
    int abi; /* KXRUN_SURFACE_ABI */
    /* Nonzero when the module writes files of `extension`. */
    int (*writes)(const char* extension);
    /* Builds the surface and writes every output into its file (flushed).
     * 0 on success; otherwise nonzero with `error` set. Never throws. */
    int (*run)(KxrunSurfaceJob* job);
} KxrunSurfaceModule;

typedef const KxrunSurfaceModule* (*KxrunSurfaceEntryFn)(int abi);

#ifdef __cplusplus
}
#endif

#endif
