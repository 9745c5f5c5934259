#include "engine/odepack/PlimOdepack.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
// DLSODES as the installed library has it: the published 17 arguments, with IWK (RWORK
// seen as integers) before JAC and RPAR, IPAR after MF; F gets RPAR and IPAR too.
typedef void (*DlsodesRhs)(int* neq, double* t, double* y, double* ydot, double* rpar, int* ipar);
typedef void (*DlsodesJac)(int* neq, double* t, double* y, int* j, int* ian, int* jan, double* pdj,
                           double* rpar, int* ipar);
void dlsodes_(DlsodesRhs f, int* neq, double* y, double* t, double* tout, int* itol, double* rtol,
              double* atol, int* itask, int* istate, int* iopt, double* rwork, int* lrw, int* iwork,
              int* liw, int* iwk, DlsodesJac jac, int* mf, double* rpar, int* ipar);
// The COMMON blocks DLSODES keeps its problem in between calls.
extern char dls001_[];
extern char dlss01_[];
}

struct plimodepack_state {
    std::vector<unsigned char> blocks;  // every COMMON block, one after the other
    plimodepack_ended ended = nullptr;  // asked while a call with it waits for the lock
    // A call with it is running. Written by the thread that makes the call, read by every
    // thread that calls with the same save area (another run of the same integrator
    // while the call has let the lock go around host code).
    std::atomic<bool> busy{false};
};

namespace {

struct Session {
    plimodepack_rhs f;
    plimodepack_sink sink;
    void* user;
};

struct CommonBlock {
    char* address;
    size_t size;
};

// The process-wide lock: owned or free. A plain mutex cannot be waited for with a way
// out, nor handed between the phases of one call (released around host code).
std::mutex g_mutex;
std::condition_variable g_freed;
bool g_owned = false;
// How often a waiting call asks whether its work has been ended.
const std::chrono::milliseconds kEndedPoll(2);

// One call on the calling thread, from its acceptance to its return.
struct Call {
    plimodepack_state* state;
    Session session;
    bool held;   // the lock is this call's now (false while it has let it go)
    Call* outer; // a call whose host code this one runs from
};
thread_local Call* t_call = nullptr;
// Set for as long as the owner of the lock computes: what the callbacks reach.
Session* g_session = nullptr;

// Takes the lock; false, without it, once `ended` answers nonzero while it waits.
bool Acquire(plimodepack_ended ended)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
        if (!g_owned) {
            g_owned = true;
            return true;
        }
        if (!ended) {
            g_freed.wait(lock);
            continue;
        }
        lock.unlock();
        const bool gone = ended() != 0;  // the caller's code: not under g_mutex
        lock.lock();
        if (gone)
            return false;
        if (g_owned)
            g_freed.wait_for(lock, kEndedPoll);
    }
}

void Release()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_owned = false;
    }
    g_freed.notify_all();
}

bool g_checked = false;
// Set once the check has run, after all it leaves: from then on it is read without the
// lock, so that making a save area never waits for a call.
std::atomic<bool> g_checkDone{false};
const char* g_refusal = nullptr;
char g_refusalText[200];
CommonBlock g_blocks[2];
size_t g_blocksSize = 0;

// The size the library gives the block in its symbol table; 0 when it cannot be read.
size_t BlockSize(char* address, const char* name)
{
    Dl_info info;
    void* entry = nullptr;
    if (!dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry ||
        !info.dli_sname || std::strcmp(info.dli_sname, name) != 0 || info.dli_saddr != address)
        return 0;
    return static_cast<size_t>(static_cast<const ElfW(Sym)*>(entry)->st_size);
}

void LoadBlocks(const unsigned char* from)
{
    for (const CommonBlock& b : g_blocks) {
        std::memcpy(b.address, from, b.size);
        from += b.size;
    }
}

void SaveBlocks(unsigned char* into)
{
    for (const CommonBlock& b : g_blocks) {
        std::memcpy(into, b.address, b.size);
        into += b.size;
    }
}

void Rhs(int* neq, double* t, double* y, double* ydot, double*, int*)
{
    if (g_session && g_session->f)
        g_session->f(g_session->user, neq, t, y, ydot);
}

// Never called: no method flag the callers pass needs a Jacobian routine.
void NoJacobian(int*, double*, double*, int*, int*, int*, double*, double*, int*) {}

struct CheckCounts {
    int messages = 0;
    int evaluations = 0;
};

void CheckRhs(void* user, const int*, const double*, double*, double*)
{
    ++static_cast<CheckCounts*>(user)->evaluations;
}

void CheckSink(void* user, const char*, size_t)
{
    ++static_cast<CheckCounts*>(user)->messages;
}

const char* Refuse(const char* format, int value)
{
    std::snprintf(g_refusalText, sizeof g_refusalText, format, value);
    return g_refusalText;
}

// The sizes of the COMMON blocks, read once when this library is loaded. Reading them
// takes the dynamic loader's lock, which a run's first call must not wait for: an unload
// of a model library (a dlclose without PlimFinalize) holds it while it waits for that
// run's worker to end. Here, in the loader's own call of the constructors, it is held
// already.
__attribute__((constructor)) void ReadBlockSizes()
{
    g_blocks[0] = {dls001_, BlockSize(dls001_, "dls001_")};
    g_blocks[1] = {dlss01_, BlockSize(dlss01_, "dlss01_")};
}

// A library whose argument list or message routine is not what this code was written for
// must be refused before it integrates anything: an illegal ITOL has to come back as
// ISTATE -3 with exactly one message through our xerrwd_. Caller owns the lock.
const char* SelfCheck()
{
    if (g_blocks[0].size == 0 || g_blocks[1].size == 0)
        return "the sizes of its COMMON blocks cannot be read";
    g_blocksSize = g_blocks[0].size + g_blocks[1].size;

    std::vector<unsigned char> kept(g_blocksSize);
    SaveBlocks(kept.data());
    const std::vector<unsigned char> fresh(g_blocksSize, 0);
    LoadBlocks(fresh.data());

    CheckCounts counts;
    Session check{&CheckRhs, &CheckSink, &counts};
    int neq = 1;
    double y = 1.0;
    double t = 0.0;
    double tout = 1.0;
    int itol = 0;  // illegal: 1 to 4
    double rtol = 1e-6;
    double atol = 1e-6;
    int itask = 1;
    int istate = 1;
    int iopt = 0;
    double rwork[100] = {};
    int lrw = 100;
    int iwork[40] = {};
    int liw = 40;
    int mf = 222;
    double rpar = 0.0;
    int ipar = 0;
    g_session = &check;
    dlsodes_(&Rhs, &neq, &y, &t, &tout, &itol, &rtol, &atol, &itask, &istate, &iopt, rwork, &lrw, iwork,
             &liw, reinterpret_cast<int*>(rwork), &NoJacobian, &mf, &rpar, &ipar);
    g_session = nullptr;
    LoadBlocks(kept.data());

    if (istate != -3)
        return Refuse("an illegal ITOL returned ISTATE %d instead of -3", istate);
    if (counts.messages != 1)
        return Refuse("an illegal ITOL sent %d messages instead of 1 through xerrwd_", counts.messages);
    if (counts.evaluations != 0)
        return Refuse("an illegal ITOL still evaluated the derivatives %d times", counts.evaluations);
    return nullptr;
}

// Caller owns the lock.
const char* CheckedLocked()
{
    if (!g_checked) {
        try {
            g_refusal = SelfCheck();
        } catch (const std::bad_alloc&) {
            return "no memory for its self-check";  // tried again at the next use
        }
        g_checked = true;
        g_checkDone.store(true, std::memory_order_release);
    }
    return g_refusal;
}

// Ends a call on every way out: lets go of the lock it holds and of its save area.
class CallScope {
public:
    explicit CallScope(Call* call) : call_(call)
    {
        call_->state->busy = true;
        t_call = call_;
        g_session = &call_->session;
    }
    ~CallScope()
    {
        call_->state->busy = false;
        t_call = call_->outer;
        if (call_->held) {
            g_session = nullptr;
            Release();
        }
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Call* call_;
};

}  // namespace

extern "C" {

// ODEPACK's message routine. MSG carries no terminator; NMES is the count of characters
// that belong to the message, never read beyond the length the caller gave MSG.
PLIMODEPACK_API void xerrwd_(const char* msg, const int* nmes, const int*, const int*, const int*, const int*,
                             const int*, const int*, const double*, const double*, size_t msgLength)
{
    if (!g_session || !g_session->sink || !msg || !nmes)
        return;
    size_t length = *nmes > 0 ? static_cast<size_t>(*nmes) : 0;
    if (length > msgLength)
        length = msgLength;
    g_session->sink(g_session->user, msg, length);
}

PLIMODEPACK_API const char* plimodepack_check(void)
{
    // Checked before: before this thread's call began, or once by any thread.
    if (t_call || g_checkDone.load(std::memory_order_acquire))
        return g_refusal;
    Acquire(nullptr);
    const char* refusal = CheckedLocked();
    Release();
    return refusal;
}

PLIMODEPACK_API plimodepack_state* plimodepack_state_create(void)
{
    if (plimodepack_check())
        return nullptr;
    plimodepack_state* state = new (std::nothrow) plimodepack_state;
    if (!state)
        return nullptr;
    try {
        // Zero, as the blocks are when the library has just been loaded.
        state->blocks.assign(g_blocksSize, 0);
    } catch (...) {
        delete state;
        return nullptr;
    }
    return state;
}

PLIMODEPACK_API void plimodepack_state_destroy(plimodepack_state* state)
{
    delete state;
}

PLIMODEPACK_API int plimodepack_dlsodes(plimodepack_state* state, plimodepack_rhs f, plimodepack_sink sink,
                                        void* user, int* neq, double* y, double* t, double* tout, int* itol,
                                        double* rtol, double* atol, int* itask, int* istate, int* iopt,
                                        double* rwork, int* lrw, int* iwork, int* liw, int* mf)
{
    // The COMMON blocks hold the running problem: no call from inside it while it runs.
    if (t_call && t_call->held)
        return PLIMODEPACK_NESTED;
    if (!Acquire(state ? state->ended : nullptr))
        return PLIMODEPACK_ENDED;
    const char* refusal = CheckedLocked();
    if (refusal || !state || state->blocks.size() != g_blocksSize || state->busy) {
        Release();
        return refusal ? PLIMODEPACK_REFUSED : state && state->busy ? PLIMODEPACK_NESTED : PLIMODEPACK_BAD_STATE;
    }

    Call call{state, Session{f, sink, user}, true, t_call};
    CallScope scope(&call);
    double rpar = 0.0;
    int ipar = 0;
    LoadBlocks(state->blocks.data());
    dlsodes_(&Rhs, neq, y, t, tout, itol, rtol, atol, itask, istate, iopt, rwork, lrw, iwork, liw,
             reinterpret_cast<int*>(rwork), &NoJacobian, mf, &rpar, &ipar);
    SaveBlocks(state->blocks.data());
    return PLIMODEPACK_CALLED;
}

PLIMODEPACK_API void plimodepack_state_set_ended(plimodepack_state* state, plimodepack_ended ended)
{
    if (state)
        state->ended = ended;
}

PLIMODEPACK_API int plimodepack_release(void)
{
    Call* call = t_call;
    if (!call || !call->held)
        return 0;
    SaveBlocks(call->state->blocks.data());
    g_session = nullptr;
    call->held = false;
    Release();
    return 1;
}

PLIMODEPACK_API void plimodepack_reacquire(void)
{
    Call* call = t_call;
    if (!call || call->held)
        return;
    // No way out: the call's frames continue under the lock. The wait ends, since the
    // owner only computes.
    Acquire(nullptr);
    LoadBlocks(call->state->blocks.data());
    g_session = &call->session;
    call->held = true;
}

}  // extern "C"
