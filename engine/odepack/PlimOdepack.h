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
/* Asked on the calling thread while its call waits for the lock: nonzero when the work the
   call belongs to has been ended, so that the call gives up waiting. */
typedef int (*plimodepack_ended)(void);

enum {
    PLIMODEPACK_CALLED = 0,   /* DLSODES ran; its ISTATE tells how it went */
    PLIMODEPACK_REFUSED = 1,  /* the library failed its self-check; nothing ran */
    PLIMODEPACK_NESTED = 2,   /* called while this thread holds the lock in a running call,
                                 or with a save area whose call is running; nothing ran */
    PLIMODEPACK_BAD_STATE = 3,/* no save area */
    PLIMODEPACK_ENDED = 4     /* the wait for the lock gave up: the save area's `ended`
                                 answered nonzero; nothing ran */
};

/*
 * The lock. One thread at a time integrates with DLSODES, and the lock is held only while
 * that thread computes: inside DLSODES and inside the derivative evaluations it calls.
 * Whenever control leaves such a call for code that may wait (a host's callback, a
 * debugger's pause), the caller lets the lock go with plimodepack_release and takes it
 * back with plimodepack_reacquire: the call's COMMON blocks are saved into its save area
 * and loaded again, so other threads integrate their own problems meanwhile, and a call
 * made from that code on the same thread (another library's blocking run) is an ordinary
 * call. A thread that holds the lock therefore never waits for anything but short internal
 * locks, so every wait for it ends; a call that waits for it at its start also gives up as
 * soon as the save area's `ended` says so.
 */

/* Null when the installed DLSODES passed the first-use self-check, otherwise why not.
   The check runs once per process, at the first call of any of these functions. */
PLIMODEPACK_API const char* plimodepack_check(void);

/* A save area holding the COMMON blocks as a freshly loaded library has them; null when
   the library failed its self-check or memory ran out. */
PLIMODEPACK_API plimodepack_state* plimodepack_state_create(void);
PLIMODEPACK_API void plimodepack_state_destroy(plimodepack_state* state);
/* How a call with this save area sees, while it waits for the lock, that its work has
   been ended (null: it waits until the lock is free). */
PLIMODEPACK_API void plimodepack_state_set_ended(plimodepack_state* state, plimodepack_ended ended);

/* One DLSODES call with the published arguments (JAC is a routine that is never used),
   made under the process-wide lock with the COMMON blocks loaded from `state` and
   saved back into it afterwards. */
PLIMODEPACK_API int plimodepack_dlsodes(plimodepack_state* state, plimodepack_rhs f, plimodepack_sink sink,
                                        void* user, int* neq, double* y, double* t, double* tout, int* itol,
                                        double* rtol, double* atol, int* itask, int* istate, int* iopt,
                                        double* rwork, int* lrw, int* iwork, int* liw, int* mf);

/* From code that a running call on the calling thread has reached (its derivative
   evaluation): lets the lock go, with the call's COMMON blocks saved. Nonzero when it did
   (the thread held the lock in a call); then plimodepack_reacquire must follow on the same
   thread before control returns into the call. */
PLIMODEPACK_API int plimodepack_release(void);
/* Takes the lock back for the call plimodepack_release let go and loads its COMMON blocks
   again. Waits while another thread computes under the lock. */
PLIMODEPACK_API void plimodepack_reacquire(void);

#ifdef __cplusplus
}

/* For the life of the scope, the calling thread holds no DLSODES lock: around a host's
   callback or a pause reached from inside a call. Also when it is left by an exception,
   the lock is taken back, so the call's frames are unwound with the lock held, as they
   run. */
class PlimOdepackOutside {
public:
    PlimOdepackOutside() : released_(plimodepack_release() != 0) {}
    ~PlimOdepackOutside()
    {
        if (released_)
            plimodepack_reacquire();
    }
    PlimOdepackOutside(const PlimOdepackOutside&) = delete;
    PlimOdepackOutside& operator=(const PlimOdepackOutside&) = delete;

private:
    bool released_;
};
#endif
