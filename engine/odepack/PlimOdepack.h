#pragma once
/*
 * The one place that calls ODEPACK's DLSODES. Built as a small shared library of its own
 * that every model library links, so that one process holds one lock around every call,
 * one message routine `xerrwd_` and one copy of ODEPACK's COMMON blocks, whatever
 * libraries and instances use them. Every name it exports begins with `plimodepack_`,
 * except `xerrwd_`, which must carry ODEPACK's name to take the place of the library's own.
 */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLIMODEPACK_API __attribute__((visibility("default")))

/* Per-problem save area of ODEPACK's COMMON blocks: each caller continues its own
   integration while others integrate in between. */
typedef struct plimodepack_state plimodepack_state;

/* Right-hand side: writes f(t, y) into ydot. May throw a C++ exception; it passes out of
   plimodepack_dlsodes with the lock released. */
typedef void (*plimodepack_rhs)(void* user, const int* neq, const double* t, double* y, double* ydot);
/* One ODEPACK message line: `length` characters, not terminated. */
typedef void (*plimodepack_sink)(void* user, const char* text, size_t length);

enum {
    PLIMODEPACK_CALLED = 0,   /* DLSODES ran; its ISTATE tells how it went */
    PLIMODEPACK_REFUSED = 1,  /* the library failed its self-check; nothing ran */
    PLIMODEPACK_NESTED = 2,   /* called from inside a running call on the same thread */
    PLIMODEPACK_BAD_STATE = 3 /* no save area */
};

/* Null when the installed DLSODES passed the first-use self-check, otherwise why not.
   The check runs once per process, at the first call of any of these functions. */
PLIMODEPACK_API const char* plimodepack_check(void);

/* A save area holding the COMMON blocks as a freshly loaded library has them; null when
   the library failed its self-check or memory ran out. */
PLIMODEPACK_API plimodepack_state* plimodepack_state_create(void);
PLIMODEPACK_API void plimodepack_state_destroy(plimodepack_state* state);

/* One DLSODES call with the published arguments (JAC is a routine that is never used),
   made under the process-wide lock with the COMMON blocks loaded from `state` and
   saved back into it afterwards. */
PLIMODEPACK_API int plimodepack_dlsodes(plimodepack_state* state, plimodepack_rhs f, plimodepack_sink sink,
                                        void* user, int* neq, double* y, double* t, double* tout, int* itol,
                                        double* rtol, double* atol, int* itask, int* istate, int* iopt,
                                        double* rwork, int* lrw, int* iwork, int* liw, int* mf);

#ifdef __cplusplus
}
#endif
