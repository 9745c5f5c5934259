/*
 * Host interface of a model library.
 *
 * A host loads a model library (dlopen), calls PlimInitialize once, creates an
 * instance with PlimCreate, reads and writes model variables by symbol index, runs
 * the model and receives results through callbacks. Every function reports failure
 * by its result (0, NULL, false, -1.0, datatype 7, symbol type 14) and never throws.
 *
 * All integers that name instances, symbols, user values, keys and extents are 32-bit
 * unsigned. Callbacks run on the thread that raises them: the worker thread during a
 * threaded run (PlimStart, PlimContinue), otherwise the host's calling thread.
 */
#ifndef PLIM_H
#define PLIM_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define PLIM_EXTERN_C extern "C"
#else
#define PLIM_EXTERN_C
#endif
#define PLIM_API PLIM_EXTERN_C __attribute__((visibility("default")))

#define PLIM_INTERFACE_VERSION 0x10000u

/* Codes are carried as 32-bit integers so that any value a host passes is defined. */

/* Datatype of a symbol. */
typedef uint32_t PlimDataType;
enum {
  PlimDataTypeShort = 0,   /* 16-bit signed integer */
  PlimDataTypeLong = 1,    /* 32-bit signed integer */
  PlimDataTypeReal8 = 2,   /* 8-byte real, accessed like a double; no typed accessors */
  PlimDataTypeFloat = 3,
  PlimDataTypeDouble = 4,
  PlimDataTypeBool = 5,    /* one byte */
  PlimDataTypeString = 6,
  PlimDataTypeInvalid = 7  /* answer for an invalid symbol */
};

/* Role of a symbol. */
typedef uint32_t PlimSymbolType;
enum {
  PlimSymbolIndependentVariable = 0,
  PlimSymbolIndependentVariableInit = 1,
  PlimSymbolState = 2,
  PlimSymbolDerivative = 3,
  PlimSymbolInitialCondition = 4,
  PlimSymbolModelVariable = 5,
  PlimSymbolCommunicationInterval = 6,
  PlimSymbolAlgorithm = 7,
  PlimSymbolStepsPerInterval = 8,
  PlimSymbolMaxStep = 9,
  PlimSymbolMinStep = 10,
  PlimSymbolErrorFlag = 11,
  PlimSymbolRunControl = 12,
  PlimSymbolIntegratorSetting = 13,
  PlimSymbolInvalid = 14 /* answer for an invalid symbol */
};

/* Run state of an instance, reported to execution-state callbacks. A run that failed
 * reports PlimExecError before its end state (5, or 7 for a debug run): a derivative
 * evaluation raised a floating-point fault or an exception (no final tick follows; the
 * error callbacks receive its text just before, with code 10: "floating point error" for
 * an overflow, a division by zero, an invalid operation or a value that is not finite,
 * "unknown exception", or the model's own text), or the solver or the integrator could
 * not go on, after a status text that says why (the final tick, where the run stopped,
 * and the statistics come first). An end state
 * without it: the run finished (the model's stop, PlimStop, a single step's end, a
 * debugger stop). */
typedef uint32_t PlimExecutionState;
enum {
  PlimExecCreated = 0,
  PlimExecRunStarted = 1,
  PlimExecInitialSection = 3,
  PlimExecFinished = 5,
  PlimExecDebugRunStarted = 6,
  PlimExecDebugRunFinished = 7,
  PlimExecPaused = 8,
  PlimExecResumed = 9,
  PlimExecError = 10,
  PlimExecContinueRequested = 11
};

/* Debugger state. */
typedef uint32_t PlimDebugState;
enum {
  PlimDebugIdle = 0,
  PlimDebugRunning = 1,
  PlimDebugPauseRequested = 2,
  PlimDebugPaused = 3,
  PlimDebugStopRequested = 4
};

typedef uint32_t PlimTickType;
enum { PlimTickOutput = 0, PlimTickDebug = 1 };

/* Integration algorithms, the values of the control variable `ialg`. */
enum {
  PlimAlgAdamsMoulton = 1,
  PlimAlgGearStiff = 2,
  PlimAlgEuler = 3,
  PlimAlgRungeKutta2 = 4,
  PlimAlgRungeKutta4 = 5,
  PlimAlgRungeKuttaFehlberg2 = 8,
  PlimAlgRungeKuttaFehlberg5 = 9,
  PlimAlgRosenbrock = 12,
  PlimAlgAdamsBashforth2 = 13,
  PlimAlgDlsodes = 14,
  PlimAlgCvode = 15
};

/* A value of any datatype: the scalar itself, or a pointer for strings and whole arrays. */
typedef union PlimSymbolValue {
  int16_t shortValue;
  int32_t longValue;
  float floatValue;
  double doubleValue;
  uint8_t boolValue;
  void* pointerValue;
} PlimSymbolValue;

/* Description of one symbol, filled by PlimGetSymbolInfo. */
typedef struct PlimSymbolInfo {
  PlimSymbolType symbolType;
  PlimDataType dataType;
  const char* name;               /* owned by the library's symbol table */
  uint32_t numberDimensions;      /* leading non-zero extents, 0 for a scalar */
  const uint32_t* extents;        /* the six extents, inside the symbol table */
  uint8_t flags[11];
  uint32_t derivativeIndex;
  uint32_t initialConditionIndex;
  uint32_t stringCellLength;
} PlimSymbolInfo;

/* Callbacks: the instance index and the user value given at registration come first. */
typedef void (*PlimStatusCallback)(uint32_t instance, uint32_t user, const char* text);
typedef void (*PlimErrorCallback)(uint32_t instance, uint32_t user, uint32_t code, const char* text);
typedef void (*PlimSymbolWatchCallback)(uint32_t instance, uint32_t user, uint32_t symbol);
typedef void (*PlimTickCallbackFunction)(uint32_t instance, uint32_t user, PlimTickType type);
typedef void (*PlimDiscreteEventCallbackFunction)(uint32_t instance, uint32_t user, uint32_t key);
typedef void (*PlimExecutionStateChangeCallbackFunction)(uint32_t instance, uint32_t user,
                                                         PlimExecutionState oldState,
                                                         PlimExecutionState newState);

/* ---- Library set-up ---- */
PLIM_API uint32_t PlimGetVersion(void);
/* Registers the model. Call once after loading, and again only after PlimFinalize.
 * Ends any run of another thread first; from a callback of a run it takes effect once
 * that run has ended. Called again while instances exist, it forgets them: the model is
 * not told, their indices name nothing and their memory is freed. */
PLIM_API void PlimInitialize(void);
/* Destroys every instance; the symbol table stays. Ends every run and waits until no
 * worker thread of the library is left.
 * Unloading: call PlimFinalize, from a thread that is not inside a callback, before
 * dlclose. dlclose during a run must end and wait for the run while the dynamic loader
 * holds its lock, and a callback of that run that calls into the loader (dlsym,
 * dlopen) would then wait forever. */
PLIM_API void PlimFinalize(void);

/* ---- Instances ---- */
/* The new instance index 1..99, 0 when none is free or the library is not initialised. */
PLIM_API uint32_t PlimCreate(void);
/* Ends a run of the instance on another thread and waits for it. From the instance's
 * own callbacks (also those of its run) the instance is gone at once for every call,
 * its run ends without delivering anything more, and its memory is freed when the
 * delivery or run in progress lets go of it; its slot is free again from then on. */
PLIM_API void PlimDestroy(uint32_t instance);

/* ---- Run control ----
 * Output points: output ticks (type 0), then symbol watches, at the start of a
 * communication interval, after the model's once-per-interval section. The first
 * interval after a start is always one; with the control variable `nciout` at 1 (or 0
 * or below) every interval start is one, with `nciout` n > 1 the start after every n-th
 * completed interval. A final output tick follows the end of every run.
 * One run at a time: every start, continue, step or run-to-time first ends the run in
 * progress, threaded or blocking, and waits for it. An ended run stops at its next
 * communication interval or integration step (its time and states stay at the last
 * accepted step) and delivers nothing more, not even an end state. Called from a
 * callback of a run, on that run's thread: PlimStart and PlimContinue end that run and
 * take effect once it has ended; the blocking calls (PlimStartBlocking,
 * PlimContinueBlocking, PlimPreStep, PlimStep, PlimRunToTime, PlimStepIncr) are refused
 * with the status text "Error: A run cannot start from a callback of the run in
 * progress on the same thread." PlimRunToTime and PlimStepIncr stop early when an
 * interval ends in an error, runs nothing or leaves the time where it was.
 * PlimReinitialize does nothing while a run of another thread is in progress.
 * A run ends at the end of an integration step the integrator accepted, with its time and
 * states: the model's stop is taken only at the solver's evaluation after a step (never at
 * a stage, a predictor or a rejected attempt), and PlimStop during a step ends the run
 * before the next one. A run that ends inside a step (a failure, a debugger's stop, an
 * end by another call) keeps the last step accepted, and inside the initial section the
 * initial point with its initial conditions. PlimStop made once a start has been
 * accepted (from the callbacks of its states 1 and 3, or right after PlimStart returns)
 * ends that run at its first chance; a start clears a stop made before it was accepted.
 * PlimCalcDeriv does nothing for an index that names no live instance. */
PLIM_API void PlimCalcDeriv(uint32_t instance, uint32_t section);
PLIM_API void PlimStart(uint32_t instance);
PLIM_API void PlimStartBlocking(uint32_t instance);
PLIM_API void PlimContinue(uint32_t instance);
PLIM_API void PlimContinueBlocking(uint32_t instance);
PLIM_API void PlimStop(uint32_t instance);
PLIM_API void PlimReinitialize(uint32_t instance);
PLIM_API void PlimPreStep(uint32_t instance);
PLIM_API void PlimStep(uint32_t instance);
PLIM_API void PlimRunToTime(uint32_t instance, double endTime);
PLIM_API void PlimStepIncr(uint32_t instance, double increment);

/* ---- Callback registration; removal matches the user value (and key or symbol) ---- */
PLIM_API void PlimAddStatusCallback(uint32_t instance, uint32_t user, PlimStatusCallback callback);
PLIM_API void PlimRemoveStatusCallback(uint32_t instance, uint32_t user, PlimStatusCallback callback);
PLIM_API void PlimAddErrorCallback(uint32_t instance, uint32_t user, PlimErrorCallback callback);
PLIM_API void PlimRemoveErrorCallback(uint32_t instance, uint32_t user, PlimErrorCallback callback);
PLIM_API void PlimAddSymbolWatchCallback(uint32_t instance, uint32_t user, uint32_t symbol,
                                         PlimSymbolWatchCallback callback);
PLIM_API void PlimRemoveSymbolWatchCallback(uint32_t instance, uint32_t user, uint32_t symbol,
                                            PlimSymbolWatchCallback callback);
PLIM_API void PlimAddTickCallbackFunction(uint32_t instance, uint32_t user, PlimTickCallbackFunction callback);
PLIM_API void PlimRemoveTickCallbackFunction(uint32_t instance, uint32_t user,
                                             PlimTickCallbackFunction callback);
PLIM_API void PlimAddDiscreteEventCallbackFunction(uint32_t instance, uint32_t user, uint32_t key,
                                                   PlimDiscreteEventCallbackFunction callback);
PLIM_API void PlimRemoveDiscreteEventCallbackFunction(uint32_t instance, uint32_t user, uint32_t key,
                                                      PlimDiscreteEventCallbackFunction callback);
PLIM_API void PlimAddExecutionStateChangeCallbackFunction(uint32_t instance, uint32_t user,
                                                          PlimExecutionStateChangeCallbackFunction callback);
PLIM_API void PlimRemoveExecutionStateChangeCallbackFunction(uint32_t instance, uint32_t user,
                                                             PlimExecutionStateChangeCallbackFunction callback);

/* ---- Debugger ----
 * Needs a model with the variables zzlinenum, zzfilename and zzblockname. The commands act
 * on the library's debug run (which reports to the instance it started for); only
 * PlimDebugStart uses its instance index, to reset that instance before the run. The run
 * pauses (state 8) at a debug tick that meets a breakpoint (line and block name; the file
 * name is kept, not compared), a break or step request, or its first floating-point
 * exception. Null names count as empty texts. */
PLIM_API void PlimDebugStart(uint32_t instance);
PLIM_API void PlimDebugStep(uint32_t instance);
PLIM_API void PlimDebugStop(uint32_t instance);
PLIM_API void PlimDebugBreak(uint32_t instance);
PLIM_API void PlimDebugContinue(uint32_t instance);
PLIM_API void PlimDebugSuspend(uint32_t instance);
PLIM_API void PlimDebugResume(uint32_t instance);
PLIM_API void PlimDebugAddBreakpoint(uint32_t instance, uint32_t line, const char* file, const char* block);
PLIM_API void PlimDebugRemoveBreakpoint(uint32_t instance, uint32_t line, const char* file, const char* block);
PLIM_API void PlimDebugClearAllBreakpoints(uint32_t instance);

/* ---- Symbol queries, tolerances, sections, synchronisation times ---- */
PLIM_API uint32_t PlimGetNumberSymbols(void);
/* First symbol whose name equals `name` ignoring ASCII case; 0 when none. */
PLIM_API uint32_t PlimGetSymbolIndex(const char* name);
/* 1 and the record filled, or 0 for a null record or an invalid symbol. */
PLIM_API int32_t PlimGetSymbolInfo(uint32_t symbol, PlimSymbolInfo* info);
PLIM_API const char* PlimGetSymbolName(uint32_t symbol);
PLIM_API PlimDataType PlimGetSymbolDatatype(uint32_t symbol);
PLIM_API PlimSymbolType PlimGetSymbolType(uint32_t symbol);
PLIM_API void PlimGetSymbolDimensions(uint32_t symbol, uint32_t unused, uint32_t extents[6]);
/* Always 1. */
PLIM_API int32_t PlimGetSymbolInitialValue(uint32_t instance, uint32_t symbol);
/* Tolerances and synchronisation times are the library's: set through any live index, they
 * reach whichever instance runs, at its next communication interval. */
PLIM_API void PlimSetRelativeError(uint32_t instance, uint32_t symbol, double value);
PLIM_API void PlimSetAbsoluteError(uint32_t instance, uint32_t symbol, double value);
/* The symbol's tolerance, -1.0 for an invalid symbol; the first argument is not used. */
PLIM_API double PlimGetRelativeError(uint32_t instance, uint32_t symbol);
PLIM_API double PlimGetAbsoluteError(uint32_t instance, uint32_t symbol);
PLIM_API uint32_t PlimGetNumberDerivativeSections(void);
PLIM_API const char* PlimGetDerivativeSectionName(uint32_t section);   /* always NULL */
PLIM_API uint32_t PlimGetDerivativeSectionIndex(const char* name);     /* always 0 */
PLIM_API uint32_t PlimGetNumberDiscreteSections(void);
PLIM_API const char* PlimGetDiscreteSectionName(uint32_t section);     /* always NULL */
PLIM_API uint32_t PlimGetDiscreteSectionIndex(const char* name);       /* always 0 */
/* enable 0: removes every synchronisation time; otherwise adds `count` times from *times. */
PLIM_API void PlimSetDataBlock(uint32_t instance, uint32_t enable, uint32_t unused1, uint32_t unused2,
                               int32_t count, double** times);

/* ---- Value access ----
 * Subscripts are 1-based, first subscript fastest; a position whose extent is 0 takes
 * subscript 0. Typed accessors never convert: another datatype reads as 0 / 0.0 /
 * false / NULL and is never written. A string that does not fit its storage (with its
 * terminating zero) is refused and nothing is written. PlimSetSymbolValue on an array
 * reads every element from the buffer at value.pointerValue (first subscript fastest),
 * which must hold them all; a null pointer writes nothing.
 * During a run, from another thread: each numeric element is read or written whole
 * (never torn), but elements are independent and a value read may belong to a step in
 * progress; a write is seen at the model's next read of the variable. Texts and the
 * memory behind returned pointers are not synchronised. For a consistent set of
 * values read them in a tick callback, or after the run has ended. */
PLIM_API bool PlimGetSymbolValue(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                                 PlimSymbolValue* value, uint32_t extents[6]);
PLIM_API void PlimSetSymbolValue(uint32_t instance, uint32_t symbol, PlimDataType datatype,
                                 PlimSymbolValue value, const uint32_t extents[6]);
PLIM_API void PlimGetSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                                        PlimSymbolValue* value, const uint32_t subscripts[6]);
PLIM_API void PlimSetSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType datatype,
                                        const PlimSymbolValue* value, const uint32_t subscripts[6]);

/* Short */
PLIM_API int16_t PlimGetShort(uint32_t instance, uint32_t symbol);
PLIM_API int16_t PlimGetShortIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]);
PLIM_API int16_t PlimGetShort1(uint32_t instance, uint32_t symbol, uint32_t i1);
PLIM_API int16_t PlimGetShort2(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2);
PLIM_API int16_t PlimGetShort3(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API int16_t PlimGetShort4(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API int16_t PlimGetShort5(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API int16_t PlimGetShort6(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
PLIM_API void PlimSetShort(uint32_t instance, uint32_t symbol, int16_t value);
PLIM_API void PlimSetShortIndexed(uint32_t instance, uint32_t symbol, int16_t value, const uint32_t subscripts[6]);
PLIM_API void PlimSetShort1(uint32_t instance, uint32_t symbol, int16_t value, uint32_t i1);
PLIM_API void PlimSetShort2(uint32_t instance, uint32_t symbol, int16_t value, uint32_t i1, uint32_t i2);
PLIM_API void PlimSetShort3(uint32_t instance, uint32_t symbol, int16_t value, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API void PlimSetShort4(uint32_t instance, uint32_t symbol, int16_t value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API void PlimSetShort5(uint32_t instance, uint32_t symbol, int16_t value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API void PlimSetShort6(uint32_t instance, uint32_t symbol, int16_t value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
/* Long */
PLIM_API int32_t PlimGetLong(uint32_t instance, uint32_t symbol);
PLIM_API int32_t PlimGetLongIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]);
PLIM_API int32_t PlimGetLong1(uint32_t instance, uint32_t symbol, uint32_t i1);
PLIM_API int32_t PlimGetLong2(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2);
PLIM_API int32_t PlimGetLong3(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API int32_t PlimGetLong4(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API int32_t PlimGetLong5(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API int32_t PlimGetLong6(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
PLIM_API void PlimSetLong(uint32_t instance, uint32_t symbol, int32_t value);
PLIM_API void PlimSetLongIndexed(uint32_t instance, uint32_t symbol, int32_t value, const uint32_t subscripts[6]);
PLIM_API void PlimSetLong1(uint32_t instance, uint32_t symbol, int32_t value, uint32_t i1);
PLIM_API void PlimSetLong2(uint32_t instance, uint32_t symbol, int32_t value, uint32_t i1, uint32_t i2);
PLIM_API void PlimSetLong3(uint32_t instance, uint32_t symbol, int32_t value, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API void PlimSetLong4(uint32_t instance, uint32_t symbol, int32_t value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API void PlimSetLong5(uint32_t instance, uint32_t symbol, int32_t value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API void PlimSetLong6(uint32_t instance, uint32_t symbol, int32_t value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
/* Float */
PLIM_API float PlimGetFloat(uint32_t instance, uint32_t symbol);
PLIM_API float PlimGetFloatIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]);
PLIM_API float PlimGetFloat1(uint32_t instance, uint32_t symbol, uint32_t i1);
PLIM_API float PlimGetFloat2(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2);
PLIM_API float PlimGetFloat3(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API float PlimGetFloat4(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API float PlimGetFloat5(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API float PlimGetFloat6(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
PLIM_API void PlimSetFloat(uint32_t instance, uint32_t symbol, float value);
PLIM_API void PlimSetFloatIndexed(uint32_t instance, uint32_t symbol, float value, const uint32_t subscripts[6]);
PLIM_API void PlimSetFloat1(uint32_t instance, uint32_t symbol, float value, uint32_t i1);
PLIM_API void PlimSetFloat2(uint32_t instance, uint32_t symbol, float value, uint32_t i1, uint32_t i2);
PLIM_API void PlimSetFloat3(uint32_t instance, uint32_t symbol, float value, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API void PlimSetFloat4(uint32_t instance, uint32_t symbol, float value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API void PlimSetFloat5(uint32_t instance, uint32_t symbol, float value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API void PlimSetFloat6(uint32_t instance, uint32_t symbol, float value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
/* Double */
PLIM_API double PlimGetDouble(uint32_t instance, uint32_t symbol);
PLIM_API double PlimGetDoubleIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]);
PLIM_API double PlimGetDouble1(uint32_t instance, uint32_t symbol, uint32_t i1);
PLIM_API double PlimGetDouble2(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2);
PLIM_API double PlimGetDouble3(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API double PlimGetDouble4(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API double PlimGetDouble5(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API double PlimGetDouble6(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
PLIM_API void PlimSetDouble(uint32_t instance, uint32_t symbol, double value);
PLIM_API void PlimSetDoubleIndexed(uint32_t instance, uint32_t symbol, double value, const uint32_t subscripts[6]);
PLIM_API void PlimSetDouble1(uint32_t instance, uint32_t symbol, double value, uint32_t i1);
PLIM_API void PlimSetDouble2(uint32_t instance, uint32_t symbol, double value, uint32_t i1, uint32_t i2);
PLIM_API void PlimSetDouble3(uint32_t instance, uint32_t symbol, double value, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API void PlimSetDouble4(uint32_t instance, uint32_t symbol, double value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API void PlimSetDouble5(uint32_t instance, uint32_t symbol, double value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API void PlimSetDouble6(uint32_t instance, uint32_t symbol, double value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
/* Bool */
PLIM_API bool PlimGetBool(uint32_t instance, uint32_t symbol);
PLIM_API bool PlimGetBoolIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]);
PLIM_API bool PlimGetBool1(uint32_t instance, uint32_t symbol, uint32_t i1);
PLIM_API bool PlimGetBool2(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2);
PLIM_API bool PlimGetBool3(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API bool PlimGetBool4(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API bool PlimGetBool5(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API bool PlimGetBool6(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
PLIM_API void PlimSetBool(uint32_t instance, uint32_t symbol, bool value);
PLIM_API void PlimSetBoolIndexed(uint32_t instance, uint32_t symbol, bool value, const uint32_t subscripts[6]);
PLIM_API void PlimSetBool1(uint32_t instance, uint32_t symbol, bool value, uint32_t i1);
PLIM_API void PlimSetBool2(uint32_t instance, uint32_t symbol, bool value, uint32_t i1, uint32_t i2);
PLIM_API void PlimSetBool3(uint32_t instance, uint32_t symbol, bool value, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API void PlimSetBool4(uint32_t instance, uint32_t symbol, bool value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API void PlimSetBool5(uint32_t instance, uint32_t symbol, bool value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API void PlimSetBool6(uint32_t instance, uint32_t symbol, bool value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
/* String */
PLIM_API const char* PlimGetString(uint32_t instance, uint32_t symbol);
PLIM_API const char* PlimGetStringIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]);
PLIM_API const char* PlimGetString1(uint32_t instance, uint32_t symbol, uint32_t i1);
PLIM_API const char* PlimGetString2(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2);
PLIM_API const char* PlimGetString3(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API const char* PlimGetString4(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API const char* PlimGetString5(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API const char* PlimGetString6(uint32_t instance, uint32_t symbol, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
PLIM_API void PlimSetString(uint32_t instance, uint32_t symbol, const char* value);
PLIM_API void PlimSetStringIndexed(uint32_t instance, uint32_t symbol, const char* value, const uint32_t subscripts[6]);
PLIM_API void PlimSetString1(uint32_t instance, uint32_t symbol, const char* value, uint32_t i1);
PLIM_API void PlimSetString2(uint32_t instance, uint32_t symbol, const char* value, uint32_t i1, uint32_t i2);
PLIM_API void PlimSetString3(uint32_t instance, uint32_t symbol, const char* value, uint32_t i1, uint32_t i2, uint32_t i3);
PLIM_API void PlimSetString4(uint32_t instance, uint32_t symbol, const char* value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4);
PLIM_API void PlimSetString5(uint32_t instance, uint32_t symbol, const char* value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5);
PLIM_API void PlimSetString6(uint32_t instance, uint32_t symbol, const char* value, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);

#endif /* PLIM_H */
