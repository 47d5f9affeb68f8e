/* The boundary between kxrun and its movie module (kxrun_movie.so), the
 * only part of kxrun that links FFmpeg's libraries and the hundred-odd
 * libraries they bring. kxrun opens the module only for a run that writes
 * a movie, so every other run starts without them.
 *
 * The module exports one function, kxrun_movie_module(), which answers the
 * table of the ABI version it is asked for, or null when it does not
 * implement that version. Nothing crosses this boundary but the types
 * below: no exception, no C++ object. */
#ifndef KXRUN_MOVIE_MODULE_H
#define KXRUN_MOVIE_MODULE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a function below or the meaning of an argument changes. */
#define KXRUN_MOVIE_ABI 1
#define KXRUN_MOVIE_ENTRY "kxrun_movie_module"

typedef struct KxrunMovie KxrunMovie;

typedef struct KxrunMovieModule {
    int abi; /* KXRUN_MOVIE_ABI */
    /* A movie of `extension` (".mp4", ".webm") written into `file`, the
     * open temporary of `target` (named in messages), of pictures of
     * `width` x `height` at `fps` a second. Null on failure, with one line
     * in `error` (`error_size` bytes). */
    KxrunMovie* (*open)(const char* extension, const char* target, FILE* file, int width,
                        int height, int fps, char* error, size_t error_size);
    /* One picture, 8-bit RGB rows top down. 0 on success. */
    int (*add_picture)(KxrunMovie* movie, const unsigned char* rgb, int width, int height,
                       char* error, size_t error_size);
    /* Every picture given: the movie completed and flushed. 0 on success. */
    int (*finish)(KxrunMovie* movie, char* error, size_t error_size);
    /* Frees the movie, finished or not (null is allowed). */
    void (*close)(KxrunMovie* movie);
} KxrunMovieModule;

typedef const KxrunMovieModule* (*KxrunMovieEntryFn)(int abi);

#ifdef __cplusplus
}
#endif

#endif
