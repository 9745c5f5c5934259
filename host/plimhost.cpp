// plimhost: a small host program. Loads a model library, sets variables given as
// name=value, runs the model on this thread and prints a CSV table of the independent
// variable and the chosen columns at every output point and at the end of the run.
// Exit status: 0 finished, 1 failed (or output lost), 2 usage, 128 + signal when stopped
// (SIGPIPE's 141 when the reader of the table has gone).
//
//   plimhost LIBRARY [--columns NAME,NAME,...] [--rtol VALUE] [--atol VALUE] [name=value ...]
//   plimhost LIBRARY --list [name=value ...]
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "plim.h"

namespace {

struct Api {
  void* handle = nullptr;
  template <class F>
  F* Get(const char* name) {
    void* p = dlsym(handle, name);
    if (p == nullptr) {
      std::fprintf(stderr, "plimhost: the library has no function %s\n", name);
      std::exit(2);
    }
    return reinterpret_cast<F*>(p);
  }
};
#define FN(api, name) ((api).Get<decltype(name)>(#name))

// Standard output. A write that fails (a full disk, say) makes the program fail: a table
// cut short must not look like a whole one.
int gOutputError = 0;  // errno of the first failed write

bool WriteLine(const std::string& line) {
  if (gOutputError == 0 && (std::fputs(line.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF))
    gOutputError = errno != 0 ? errno : EIO;
  return gOutputError == 0;
}

// Flushes standard output; false with a message when anything written to it was lost.
bool FinishOutput() {
  if (std::fflush(stdout) != 0 && gOutputError == 0) gOutputError = errno != 0 ? errno : EIO;
  if (gOutputError == 0 && std::ferror(stdout)) gOutputError = EIO;
  if (gOutputError == 0) return true;
  std::fprintf(stderr, "plimhost: cannot write to standard output: %s\n", std::strerror(gOutputError));
  return false;
}

const char* DatatypeName(PlimDataType t) {
  static const char* names[] = {"short", "long", "real8", "float", "double", "bool", "string"};
  return t < 7 ? names[t] : "invalid";
}

// What a value of the datatype must look like, for error messages.
const char* ExpectedText(PlimDataType t) {
  switch (t) {
    case PlimDataTypeShort: return "a whole number from -32768 to 32767 in decimal digits";
    case PlimDataTypeLong: return "a whole number from -2147483648 to 2147483647 in decimal digits";
    case PlimDataTypeReal8:
    case PlimDataTypeDouble:
    case PlimDataTypeFloat: return "a finite number in decimal digits, such as 0.25 or -2.5e-3";
    case PlimDataTypeBool: return "0 or 1";
    default: return "a value";
  }
}

// The one rule for every number given on the command line: decimal digits with an
// optional sign, point and exponent, and nothing else (no spaces, no hexadecimal, no inf
// or nan); strtod and strtol would also take leading spaces, and strtod hexadecimal and
// the words. A real is read as the nearest double (or float): refused when that is not
// finite, or is 0 for digits that are not, since either would change the value without a
// word. Subnormal numbers are taken.
enum class Reading { Number, NotANumber, TooLarge, TooSmall };

bool IsDecimal(const std::string& text, bool whole) {
  size_t i = 0, digits = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (whole) return digits > 0 && i == text.size();
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == start) return false;
  }
  return i == text.size();
}

Reading ReadReal(const std::string& text, bool isFloat, double& value) {
  if (!IsDecimal(text, false)) return Reading::NotANumber;
  value = std::strtod(text.c_str(), nullptr);  // ERANGE also flags subnormals: not used
  if (!std::isfinite(value) || (isFloat && std::fabs(value) > FLT_MAX)) return Reading::TooLarge;
  if (isFloat) value = static_cast<float>(value);
  const size_t mantissaEnd = text.find_first_of("eE");
  if (value == 0.0 && text.substr(0, mantissaEnd).find_first_of("123456789") != std::string::npos)
    return Reading::TooSmall;
  return Reading::Number;
}

// Why a real was refused, after "is not a valid value for X".
std::string RealProblem(Reading reading, bool isFloat) {
  const char* type = isFloat ? "a float" : "a double";
  if (reading == Reading::TooLarge)
    return std::string(": ") + type + " holds finite numbers up to " + (isFloat ? "3.4e+38" : "1.8e+308") +
           " in magnitude";
  return std::string(": ") + type + " holds no number this close to 0 but 0 itself (the smallest above 0 is " +
         (isFloat ? "1.4e-45" : "4.9e-324") + ")";
}

bool ReadWhole(const std::string& text, long& value) {
  if (!IsDecimal(text, true)) return false;
  errno = 0;
  value = std::strtol(text.c_str(), nullptr, 10);
  return errno != ERANGE;
}

// The shortest text of at least `fewest` significant digits that reads back as the same
// double (17 always do).
std::string FormatDouble(double v, int fewest) {
  char text[40];
  for (int digits = fewest; digits < 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A double with `digits` significant digits; with `exact`, with more where it needs them to
// read back as the same value.
std::string FormatValue(Api& api, uint32_t instance, uint32_t symbol, int digits, bool exact) {
  PlimDataType datatype = PlimDataTypeInvalid;
  PlimSymbolValue value{};
  uint32_t extents[6];
  if (!FN(api, PlimGetSymbolValue)(instance, symbol, &datatype, &value, extents)) return "?";
  if (extents[0] != 0) return "(array)";
  char text[64];
  switch (datatype) {
    case PlimDataTypeShort: std::snprintf(text, sizeof text, "%d", value.shortValue); break;
    case PlimDataTypeLong: std::snprintf(text, sizeof text, "%d", value.longValue); break;
    case PlimDataTypeFloat: std::snprintf(text, sizeof text, "%.9g", value.floatValue); break;
    case PlimDataTypeReal8:
    case PlimDataTypeDouble:
      if (exact) return FormatDouble(value.doubleValue, digits);
      std::snprintf(text, sizeof text, "%.*g", digits, value.doubleValue);
      break;
    case PlimDataTypeBool: std::snprintf(text, sizeof text, "%d", value.boolValue ? 1 : 0); break;
    case PlimDataTypeString: return std::string("\"") + static_cast<const char*>(value.pointerValue) + "\"";
    default: return "?";
  }
  return text;
}

// The integration algorithms, by their codes; the runtime would run any other code as
// Runge-Kutta 4 at whatever steps per interval were set.
const struct {
  int32_t code;
  const char* name;
} kAlgorithms[] = {
    {PlimAlgAdamsMoulton, "Adams-Moulton"},
    {PlimAlgGearStiff, "Gear stiff"},
    {PlimAlgEuler, "Euler"},
    {PlimAlgRungeKutta2, "Runge-Kutta 2"},
    {PlimAlgRungeKutta4, "Runge-Kutta 4"},
    {PlimAlgRungeKuttaFehlberg2, "Runge-Kutta-Fehlberg 1(2)"},
    {PlimAlgRungeKuttaFehlberg5, "Runge-Kutta-Fehlberg 4(5)"},
    {PlimAlgRosenbrock, "Rosenbrock"},
    {PlimAlgAdamsBashforth2, "Adams-Bashforth 2"},
    {PlimAlgDlsodes, "DLSODES"},
    {PlimAlgCvode, "CVODE"},
};

bool IsAlgorithm(long code) {
  for (const auto& a : kAlgorithms)
    if (a.code == code) return true;
  return false;
}

void RefuseAlgorithm(const std::string& name, const std::string& text) {
  std::string codes;
  for (const auto& a : kAlgorithms) {
    if (!codes.empty()) codes += ", ";
    codes += std::to_string(a.code) + " " + a.name;
  }
  std::fprintf(stderr, "plimhost: '%s' is not an integration algorithm for '%s', which takes one of %s\n",
               text.c_str(), name.c_str(), codes.c_str());
}

// DLSODES's method flags; the runtime would run any other as 222, with a warning.
const int32_t kMethodFlags[] = {210, 212, 213, 220, 222, 223};

bool IsMethodFlag(long value) {
  for (int32_t flag : kMethodFlags)
    if (flag == value) return true;
  return false;
}

bool IsNamed(Api& api, uint32_t symbol, const char* name) {
  return FN(api, PlimGetSymbolIndex)(name) == symbol;
}

// The state whose derivative (or initial condition) the symbol is, 0 for none.
uint32_t StateOf(Api& api, uint32_t symbol, bool initialCondition) {
  const uint32_t n = FN(api, PlimGetNumberSymbols)();
  for (uint32_t i = 1; i <= n; ++i) {
    PlimSymbolInfo info;
    if (!FN(api, PlimGetSymbolInfo)(i, &info) || info.symbolType != PlimSymbolState) continue;
    if ((initialCondition ? info.initialConditionIndex : info.derivativeIndex) == symbol) return i;
  }
  return 0;
}

uint32_t FirstOfType(Api& api, PlimSymbolType type) {
  const uint32_t n = FN(api, PlimGetNumberSymbols)();
  for (uint32_t i = 1; i <= n; ++i)
    if (FN(api, PlimGetSymbolType)(i) == type) return i;
  return 0;
}

std::string NameOf(Api& api, uint32_t symbol) {
  const char* name = symbol != 0 ? FN(api, PlimGetSymbolName)(symbol) : nullptr;
  return name != nullptr ? name : "";
}

// A variable that the run sets before it reads it would take the value and lose it at
// the start: refused, with what it is and what to set instead. False with a message.
bool Settable(Api& api, uint32_t symbol, const std::string& name) {
  std::string what;
  std::string instead;
  switch (FN(api, PlimGetSymbolType)(symbol)) {
    case PlimSymbolIndependentVariable: {
      what = "the independent variable, which the run sets to its initial value at the start";
      const std::string init = NameOf(api, FirstOfType(api, PlimSymbolIndependentVariableInit));
      if (!init.empty()) instead = "set its initial value '" + init + "' instead";
      break;
    }
    case PlimSymbolState: {
      PlimSymbolInfo info;
      const std::string ic =
          FN(api, PlimGetSymbolInfo)(symbol, &info) ? NameOf(api, info.initialConditionIndex) : "";
      what = "a state, which the run starts from its initial condition" + (ic.empty() ? "" : " '" + ic + "'") +
             ", computed by the model at the start from its parameters";
      instead = "set those parameters instead";
      break;
    }
    case PlimSymbolDerivative: {
      const std::string state = NameOf(api, StateOf(api, symbol, false));
      what = "the derivative" + (state.empty() ? std::string() : " of the state '" + state + "'") +
             ", which the model computes at every evaluation";
      break;
    }
    case PlimSymbolInitialCondition: {
      const std::string state = NameOf(api, StateOf(api, symbol, true));
      what = "the initial condition" + (state.empty() ? std::string() : " of the state '" + state + "'") +
             ", which the model computes at the start of the run from its parameters";
      instead = "set those parameters instead";
      break;
    }
    case PlimSymbolErrorFlag:
      what = "the error flag, which the run clears at its start and sets itself";
      break;
    case PlimSymbolRunControl:
      what = "the runtime's own run control, which the run sets itself";
      break;
    case PlimSymbolIntegratorSetting:
      // The solver's reports of its last step, written after every step and never read.
      if (IsNamed(api, symbol, "cioitg")) what = "the method's order at the last step, which the solver writes";
      if (IsNamed(api, symbol, "cssitg")) what = "the size of the last step, which the solver writes";
      break;
    default: break;
  }
  if (what.empty()) return true;
  std::fprintf(stderr, "plimhost: '%s' is %s; a value given for it would be lost%s%s\n", name.c_str(),
               what.c_str(), instead.empty() ? "" : "; ", instead.c_str());
  return false;
}

// The variables set so far, with the argument that set each.
using Assigned = std::vector<std::pair<uint32_t, std::string>>;

// CVODE's Jacobian bandwidths choose its linear solver; a pair that chooses none is run
// dense, with a warning. Checked once both are set, when either was given. The count of
// state elements can only be above CVODE's, so a pair refused here is refused by it too.
bool BandwidthsChooseASolver(Api& api, uint32_t instance, const Assigned& assigned) {
  const uint32_t upperSymbol = FN(api, PlimGetSymbolIndex)("ubwitg");
  const uint32_t lowerSymbol = FN(api, PlimGetSymbolIndex)("lbwitg");
  if (upperSymbol == 0 || lowerSymbol == 0) return true;
  bool given = false;
  for (const auto& a : assigned) given = given || a.first == upperSymbol || a.first == lowerSymbol;
  if (!given || FN(api, PlimGetSymbolDatatype)(upperSymbol) != PlimDataTypeLong ||
      FN(api, PlimGetSymbolDatatype)(lowerSymbol) != PlimDataTypeLong)
    return true;
  const int64_t upper = FN(api, PlimGetLong)(instance, upperSymbol);
  const int64_t lower = FN(api, PlimGetLong)(instance, lowerSymbol);
  int64_t elements = 0;
  const uint32_t n = FN(api, PlimGetNumberSymbols)();
  for (uint32_t i = 1; i <= n; ++i) {
    if (FN(api, PlimGetSymbolType)(i) != PlimSymbolState) continue;
    uint32_t extents[6];
    FN(api, PlimGetSymbolDimensions)(i, 0, extents);
    int64_t count = 1;
    for (int k = 0; k < 6 && extents[k] != 0; ++k) count *= extents[k];
    elements += count;
  }
  if ((upper < 0 && lower < 0) || (upper == 0 && lower == 0) ||
      (upper > 0 && lower > 0 && upper < elements && lower < elements))
    return true;
  std::fprintf(stderr,
               "plimhost: ubwitg=%lld and lbwitg=%lld choose no linear solver for CVODE, which takes both "
               "below 0 (dense), both 0 (diagonal) or both from 1 to %lld (band, narrower than the %lld "
               "state elements)\n",
               static_cast<long long>(upper), static_cast<long long>(lower),
               static_cast<long long>(elements - 1), static_cast<long long>(elements));
  return false;
}

// Sets one variable from its text; false with a message when name or value are wrong or
// the variable was set before.
bool SetVariable(Api& api, uint32_t instance, const std::string& assignment, Assigned& assigned) {
  const size_t eq = assignment.find('=');
  const std::string name = assignment.substr(0, eq);
  const std::string text = assignment.substr(eq + 1);
  const uint32_t symbol = FN(api, PlimGetSymbolIndex)(name.c_str());
  if (symbol == 0) {
    std::fprintf(stderr, "plimhost: the model has no variable '%s' (--list shows them all)\n",
                 name.c_str());
    return false;
  }
  // Names ignore case, so `bw=1 BW=2` sets one variable twice.
  for (const auto& earlier : assigned) {
    if (earlier.first != symbol) continue;
    std::fprintf(stderr, "plimhost: '%s' is given twice (%s and %s); give it once\n", name.c_str(),
                 earlier.second.c_str(), assignment.c_str());
    return false;
  }
  assigned.emplace_back(symbol, assignment);
  uint32_t extents[6];
  FN(api, PlimGetSymbolDimensions)(symbol, 0, extents);
  if (extents[0] != 0) {
    std::fprintf(stderr, "plimhost: '%s' is an array; only scalars can be set here\n", name.c_str());
    return false;
  }
  if (!Settable(api, symbol, name)) return false;
  const PlimDataType datatype = FN(api, PlimGetSymbolDatatype)(symbol);
  switch (datatype) {
    case PlimDataTypeReal8:
    case PlimDataTypeDouble:
    case PlimDataTypeFloat: {
      const bool isFloat = datatype == PlimDataTypeFloat;
      double v = 0.0;
      const Reading reading = ReadReal(text, isFloat, v);
      if (reading == Reading::NotANumber) break;
      if (reading != Reading::Number) {
        std::fprintf(stderr, "plimhost: '%s' is not a valid value for '%s'%s\n", text.c_str(), name.c_str(),
                     RealProblem(reading, isFloat).c_str());
        return false;
      }
      PlimSymbolValue value{};
      if (isFloat) value.floatValue = static_cast<float>(v);
      else value.doubleValue = v;
      FN(api, PlimSetSymbolValue)(instance, symbol, datatype, value, extents);
      return true;
    }
    case PlimDataTypeShort:
    case PlimDataTypeLong:
    case PlimDataTypeBool: {
      long v = 0;
      const long lo = datatype == PlimDataTypeShort ? -32768 : datatype == PlimDataTypeBool ? 0 : INT32_MIN;
      const long hi = datatype == PlimDataTypeShort ? 32767 : datatype == PlimDataTypeBool ? 1 : INT32_MAX;
      if (!ReadWhole(text, v) || v < lo || v > hi) break;
      if (FN(api, PlimGetSymbolType)(symbol) == PlimSymbolAlgorithm && !IsAlgorithm(v)) {
        RefuseAlgorithm(name, text);
        return false;
      }
      if (IsNamed(api, symbol, "omfitg") && !IsMethodFlag(v)) {
        std::string flags;
        for (int32_t flag : kMethodFlags) flags += (flags.empty() ? "" : ", ") + std::to_string(flag);
        std::fprintf(stderr, "plimhost: '%s' is not a method flag for '%s', which takes one of %s\n",
                     text.c_str(), name.c_str(), flags.c_str());
        return false;
      }
      PlimSymbolValue value{};
      if (datatype == PlimDataTypeShort) value.shortValue = static_cast<int16_t>(v);
      else if (datatype == PlimDataTypeLong) value.longValue = static_cast<int32_t>(v);
      else value.boolValue = static_cast<uint8_t>(v);
      FN(api, PlimSetSymbolValue)(instance, symbol, datatype, value, extents);
      return true;
    }
    case PlimDataTypeString: {
      FN(api, PlimSetString)(instance, symbol, text.c_str());
      const char* stored = FN(api, PlimGetString)(instance, symbol);
      if (stored != nullptr && text == stored) return true;
      std::fprintf(stderr, "plimhost: the text for '%s' does not fit its storage\n", name.c_str());
      return false;
    }
    default: break;
  }
  std::fprintf(stderr, "plimhost: '%s' is not a valid value for '%s', which is a %s and needs %s\n",
               text.c_str(), name.c_str(), DatatypeName(datatype), ExpectedText(datatype));
  return false;
}

void ListVariables(Api& api, uint32_t instance) {
  const uint32_t n = FN(api, PlimGetNumberSymbols)();
  if (!WriteLine("index,name,datatype,symboltype,value")) return;
  for (uint32_t i = 1; i <= n; ++i) {
    PlimSymbolInfo info;
    if (!FN(api, PlimGetSymbolInfo)(i, &info)) continue;
    if (!WriteLine(std::to_string(i) + "," + info.name + "," + DatatypeName(info.dataType) + "," +
                   std::to_string(info.symbolType) + "," + FormatValue(api, instance, i, 15, true)))
      return;
  }
}

// Generated names (`z` and five digits) are the model's intermediates, not results.
bool IsGeneratedName(const char* name) {
  if (name[0] != 'z' && name[0] != 'Z') return false;
  for (int k = 1; k <= 5; ++k)
    if (name[k] < '0' || name[k] > '9') return false;
  return name[6] == '\0';
}

// The default columns: the independent variable and the model's own states.
std::vector<uint32_t> DefaultColumns(Api& api) {
  std::vector<uint32_t> columns;
  const uint32_t n = FN(api, PlimGetNumberSymbols)();
  for (uint32_t i = 1; i <= n; ++i) {
    const PlimSymbolType type = FN(api, PlimGetSymbolType)(i);
    if (type == PlimSymbolIndependentVariable && columns.empty()) columns.push_back(i);
  }
  for (uint32_t i = 1; i <= n; ++i) {
    if (FN(api, PlimGetSymbolType)(i) != PlimSymbolState) continue;
    const char* name = FN(api, PlimGetSymbolName)(i);
    if (name != nullptr && !IsGeneratedName(name)) columns.push_back(i);
  }
  return columns;
}

// The columns a user named: the independent variable first unless it is named.
bool ChosenColumns(Api& api, const std::string& list, std::vector<uint32_t>& columns) {
  std::vector<uint32_t> named;
  bool hasIndependent = false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = list.substr(start, comma - start);
    start = comma + 1;
    if (name.empty()) continue;
    const uint32_t symbol = FN(api, PlimGetSymbolIndex)(name.c_str());
    if (symbol == 0) {
      std::fprintf(stderr, "plimhost: the model has no variable '%s' for --columns (--list shows them all)\n",
                   name.c_str());
      return false;
    }
    uint32_t extents[6];
    FN(api, PlimGetSymbolDimensions)(symbol, 0, extents);
    if (extents[0] != 0) {
      std::fprintf(stderr, "plimhost: '%s' is an array; only scalars can be columns\n", name.c_str());
      return false;
    }
    if (FN(api, PlimGetSymbolType)(symbol) == PlimSymbolIndependentVariable) hasIndependent = true;
    named.push_back(symbol);
  }
  if (named.empty()) {
    std::fprintf(stderr, "plimhost: --columns needs at least one variable name\n");
    return false;
  }
  columns.clear();
  if (!hasIndependent) {
    const std::vector<uint32_t> defaults = DefaultColumns(api);
    if (!defaults.empty() && FN(api, PlimGetSymbolType)(defaults[0]) == PlimSymbolIndependentVariable)
      columns.push_back(defaults[0]);
  }
  columns.insert(columns.end(), named.begin(), named.end());
  return true;
}

// Reads a tolerance: a number by the rule of every value, not below 0; the absolute one
// above 0, since with none a state at 0 allows no error at all and no step passes. False
// with a message.
bool ParseTolerance(const char* option, bool mustBePositive, const std::string& text, double& value) {
  const Reading reading = ReadReal(text, false, value);
  if (reading == Reading::Number && (mustBePositive ? value > 0.0 : value >= 0.0)) return true;
  if (reading == Reading::TooLarge || reading == Reading::TooSmall)
    std::fprintf(stderr, "plimhost: '%s' is not a valid value for %s%s\n", text.c_str(), option,
                 RealProblem(reading, false).c_str());
  else
    std::fprintf(stderr, "plimhost: '%s' is not a valid value for %s, which needs a number %s in decimal digits, "
                         "such as 1e-8\n",
                 text.c_str(), option, mustBePositive ? "above 0" : "not below 0");
  return false;
}

// Gives every state the tolerance through the interface's own setter; a negative
// value leaves the model's own.
void SetStateTolerances(Api& api, uint32_t instance, double relative, double absolute) {
  const uint32_t n = FN(api, PlimGetNumberSymbols)();
  for (uint32_t i = 1; i <= n; ++i) {
    if (FN(api, PlimGetSymbolType)(i) != PlimSymbolState) continue;
    if (relative >= 0.0) FN(api, PlimSetRelativeError)(instance, i, relative);
    if (absolute >= 0.0) FN(api, PlimSetAbsoluteError)(instance, i, absolute);
  }
}

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) stop the run at its next
// step, so that the table ends with whole rows and the program says so. A SIGHUP that is
// ignored when the program starts (nohup) stays ignored: the run goes on. The signals are blocked on every thread and taken
// by a thread of ours with sigwait: no handler interrupts the model's code, and the stop
// is an ordinary host call from another thread.
class SignalStop {
 public:
  using StopFunction = void (*)(uint32_t);

  // Blocks the signals on this thread, and so on every thread made from now on, and
  // starts the waiting thread; without it the signals act as they always do.
  void Begin(StopFunction stop, uint32_t instance) {
    stop_ = stop;
    instance_ = instance;
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // A blocked signal is queued even when its action is to ignore it.
    struct sigaction hangup;
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&set_, SIGHUP);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &set_, &previous) != 0) return;
    if (pthread_create(&thread_, nullptr, &SignalStop::Wait, this) != 0) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return;
    }
    started_ = true;
  }

  // Ends the waiting thread. The signals stay blocked: one that comes later finds the run
  // over and is not taken.
  void End() {
    if (!started_) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    pthread_kill(thread_, SIGTERM);
    pthread_join(thread_, nullptr);
    started_ = false;
  }

  // The first signal taken, 0 for none.
  int Signal() const { return signal_.load(); }

 private:
  static void* Wait(void* self) {
    static_cast<SignalStop*>(self)->TakeSignals();
    return nullptr;
  }
  void TakeSignals() {
    for (;;) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return;
      int none = 0;
      signal_.compare_exchange_strong(none, sig);
      stop_(instance_);
    }
  }

  StopFunction stop_ = nullptr;
  uint32_t instance_ = 0;
  sigset_t set_{};
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  bool ended_ = false;  // guarded by mutex_
  std::atomic<int> signal_{0};
};

// What the callbacks of a run need; the run is blocking, so they run on this thread.
struct RunState {
  Api* api = nullptr;
  uint32_t instance = 0;
  std::vector<uint32_t> columns;
  uint32_t independent = 0;
  bool failed = false;
  bool finished = false;
  std::string error;  // the text of the error that ended the run, if any
  const SignalStop* signals = nullptr;
  std::vector<std::string> heldTexts;  // status texts after a signal
  std::string lastRow;                 // the last row written
  double lastTime = std::nan("");      // and its time
};
RunState gRun;

std::string Row() {
  std::string line;
  for (size_t k = 0; k < gRun.columns.size(); ++k) {
    if (k) line += ',';
    // The time tells every output point apart, also where 10 digits cannot (from about 1e9 on).
    const bool time = gRun.columns[k] == gRun.independent;
    line += FormatValue(*gRun.api, gRun.instance, gRun.columns[k], 10, time);
  }
  return line;
}

// The independent variable's value as it is, not as printed; NaN when there is none.
double Time() {
  PlimDataType datatype = PlimDataTypeInvalid;
  PlimSymbolValue value{};
  uint32_t extents[6];
  if (gRun.independent == 0 ||
      !FN(*gRun.api, PlimGetSymbolValue)(gRun.instance, gRun.independent, &datatype, &value, extents))
    return std::nan("");
  if (datatype == PlimDataTypeDouble || datatype == PlimDataTypeReal8) return value.doubleValue;
  if (datatype == PlimDataTypeFloat) return value.floatValue;
  return std::nan("");
}

void OnTick(uint32_t instance, uint32_t, PlimTickType type) {
  if (type != PlimTickOutput) return;
  std::string row = Row();
  const double time = Time();
  // The initial section clears a stop asked before it: ask again.
  if (gRun.signals->Signal() != 0) FN(*gRun.api, PlimStop)(instance);
  // A run that ends where its last output point was (stopped at an interval's start, or
  // failed at its first one) repeats that row in its final tick: written once.
  if (row == gRun.lastRow && time == gRun.lastTime) return;
  // Once a row is lost, the rest of the run is of no use.
  if (!WriteLine(row)) FN(*gRun.api, PlimStop)(instance);
  gRun.lastRow = std::move(row);
  gRun.lastTime = time;
}

// Writes model and solver messages to stderr line by line; blank texts carry nothing.
void PrintStatus(const char* text) {
  const char* p = text;
  while (*p != '\0') {
    const char* nl = std::strchr(p, '\n');
    const size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
    const std::string line(p, len);
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      std::fprintf(stderr, "plimhost: model: %s\n", line.c_str());
    p += len;
    if (*p == '\n') ++p;
  }
}

// After a signal, texts (the statistics of the stopped run) are held back: they are
// shown only if the run fails.
void OnStatus(uint32_t, uint32_t, const char* text) {
  if (text == nullptr) return;
  if (gRun.signals->Signal() != 0)
    gRun.heldTexts.emplace_back(text);
  else
    PrintStatus(text);
}

void OnError(uint32_t, uint32_t, uint32_t, const char* text) {
  if (gRun.error.empty() && text != nullptr) gRun.error = text;
}

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState state) {
  if (state == PlimExecError) gRun.failed = true;
  if (state == PlimExecFinished || state == PlimExecDebugRunFinished) gRun.finished = true;
}

// The independent variable after the run, such as "t = 2.7".
std::string Where(Api& api, uint32_t instance) {
  const uint32_t t = gRun.independent ? gRun.independent : 1;
  return std::string(FN(api, PlimGetSymbolName)(t)) + " = " + FormatValue(api, instance, t, 10, true);
}

// Why the run failed and where its table ends.
std::string FailureCause() {
  // An error text comes with an exception out of a derivative evaluation, which skips
  // the final row; otherwise the solver stopped, said why and gave the row where.
  if (gRun.error.empty())
    return "the solver could not go on (its message is above); the table's last row is where it stopped";
  std::string cause = gRun.error;
  if (cause == "floating point error")
    cause += " (an evaluation of the derivatives overflowed, divided by zero or gave a value that is not a "
             "finite number)";
  return cause + "; the table ends at the last output point before it";
}

int Run(Api& api, uint32_t instance, const std::vector<uint32_t>& columns) {
  gRun.api = &api;
  gRun.instance = instance;
  gRun.columns = columns;
  for (uint32_t c : columns)
    if (FN(api, PlimGetSymbolType)(c) == PlimSymbolIndependentVariable) gRun.independent = c;

  std::string header;
  for (size_t k = 0; k < columns.size(); ++k) {
    if (k) header += ',';
    header += FN(api, PlimGetSymbolName)(columns[k]);
  }
  WriteLine(header);

  FN(api, PlimAddStatusCallback)(instance, 0, OnStatus);
  FN(api, PlimAddErrorCallback)(instance, 0, OnError);
  FN(api, PlimAddTickCallbackFunction)(instance, 0, OnTick);
  FN(api, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
  SignalStop signals;
  gRun.signals = &signals;
  signals.Begin(FN(api, PlimStop), instance);
  FN(api, PlimStartBlocking)(instance);
  signals.End();
  const bool written = FinishOutput();

  if (gRun.failed) {
    for (const std::string& text : gRun.heldTexts) PrintStatus(text.c_str());
    std::fprintf(stderr, "plimhost: the run failed at %s: %s\n", Where(api, instance).c_str(),
                 FailureCause().c_str());
    return 1;
  }
  if (!written) return 1;
  if (const int sig = signals.Signal()) {
    std::fprintf(stderr, "plimhost: stopped by %s at %s; the table's last row is where the run stopped\n",
                 sig == SIGINT ? "an interrupt (SIGINT)" : sig == SIGHUP ? "a hangup (SIGHUP)" : "SIGTERM",
                 Where(api, instance).c_str());
    return 128 + sig;
  }
  if (!gRun.finished) {
    std::fprintf(stderr, "plimhost: the run did not finish\n");
    return 1;
  }
  return 0;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: plimhost LIBRARY [--columns NAME,NAME,...] [--rtol VALUE] [--atol VALUE] [name=value ...]\n"
               "       plimhost LIBRARY --list [name=value ...]\n"
               "\n"
               "Runs the model with its current values and prints a CSV table to standard output:\n"
               "the independent variable and the columns at every output point, and a last row\n"
               "at the end of the run, each number with 10 significant digits; the time has as\n"
               "many more as it needs to read back as the same value, so that it tells every\n"
               "output point apart. Messages of the model and the solver go to standard error.\n"
               "LIBRARY is a file name: without a slash it names a file in the current folder.\n"
               "\n"
               "  name=value            set a scalar variable before the run, once (names ignore\n"
               "                        case). A number, here and for the options, is decimal\n"
               "                        digits with an optional sign, point and exponent and\n"
               "                        nothing else (no spaces, no hexadecimal, no inf or nan);\n"
               "                        an integer is digits only. Variables that the run sets\n"
               "                        itself (the independent variable, states, derivatives,\n"
               "                        initial conditions, run control) are refused\n"
               "  --columns a,b,...     the columns after the independent variable, in this order;\n"
               "                        given again, it adds columns. Default: every state with a\n"
               "                        name of its own. States named z and five digits are left\n"
               "                        out: in the delivered models the stomach's, whose amount\n"
               "                        is the variable stom (--columns stom shows it)\n"
               "  --rtol VALUE          the relative error limit of every state (default 1e-4)\n"
               "  --atol VALUE          the absolute error limit of every state (default 1e-4)\n"
               "  --list                print every variable with its value instead of running\n"
               "                        (only name=value settings go with it)\n"
               "  --help                this text\n"
               "\n"
               "An option's value follows it or is joined to it by '=': --rtol=1e-8, --columns=av.\n"
               "\n"
               "Ctrl-C (SIGINT), SIGTERM or SIGHUP (the terminal closed) stops the run at its next\n"
               "step; the table ends with a whole row. A SIGHUP ignored at the start (nohup) is\n"
               "ignored throughout.\n"
               "\n"
               "Exit status: 0 after a finished run, 1 when the run failed or standard output\n"
               "could not be written, 2 for a usage error, 129 after SIGHUP, 130 after SIGINT,\n"
               "143 after SIGTERM; 141 (SIGPIPE) when the reader of standard output has closed it\n"
               "before the table's end (| head).\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return FinishOutput() ? 0 : 1;
  }
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  std::vector<std::string> assignments;
  bool list = false;
  bool hasColumns = false;
  std::string columnList;
  double relative = -1.0;  // below 0: not given
  double absolute = -1.0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option's value follows it, or `=` joins the two.
    std::string value;
    auto optionValue = [&](const char* option, const char* example) {
      const size_t n = std::strlen(option);
      if (arg.size() > n && arg[n] == '=') {
        value = arg.substr(n + 1);
        return true;
      }
      if (i + 1 < argc) {
        value = argv[++i];
        return true;
      }
      std::fprintf(stderr, "plimhost: %s needs %s\n", option, example);
      return false;
    };
    auto isOption = [&](const char* option) {
      const size_t n = std::strlen(option);
      return arg.compare(0, n, option) == 0 && (arg.size() == n || arg[n] == '=');
    };
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return FinishOutput() ? 0 : 1;
    } else if (arg == "--list") {
      list = true;
    } else if (isOption("--columns")) {
      if (!optionValue("--columns", "a list of names, such as --columns t,av,ca")) return 2;
      // Given more than once, the lists add up.
      if (hasColumns) columnList += ',';
      columnList += value;
      hasColumns = true;
    } else if (isOption("--rtol") || isOption("--atol")) {
      const bool isRelative = isOption("--rtol");
      const char* option = isRelative ? "--rtol" : "--atol";
      if (!optionValue(option, "a value, such as 1e-8")) return 2;
      double& target = isRelative ? relative : absolute;
      if (target >= 0.0) {
        std::fprintf(stderr, "plimhost: %s is given twice; give it once\n", option);
        return 2;
      }
      if (!ParseTolerance(option, !isRelative, value, target)) return 2;
    } else if (arg.compare(0, 1, "-") != 0 && arg.find('=') != std::string::npos && arg[0] != '=') {
      assignments.push_back(arg);
    } else {
      std::fprintf(stderr, "plimhost: unknown argument '%s'\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (list && (hasColumns || relative >= 0.0 || absolute >= 0.0)) {
    std::fprintf(stderr, "plimhost: --list prints every variable and runs nothing, so %s has no effect "
                         "with it; leave one out\n",
                 hasColumns ? "--columns" : relative >= 0.0 ? "--rtol" : "--atol");
    return 2;
  }

  // dlopen searches the library path for a name without a slash; the argument names a file.
  std::string library = argv[1];
  if (library.find('/') == std::string::npos) library = "./" + library;
  Api api;
  api.handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (api.handle == nullptr) {
    std::fprintf(stderr, "plimhost: cannot load %s: %s\n", library.c_str(), dlerror());
    return 2;
  }
  const uint32_t version = FN(api, PlimGetVersion)();
  if (version != PLIM_INTERFACE_VERSION) {
    std::fprintf(stderr, "plimhost: the library has interface version %#x, expected %#x\n", version,
                 PLIM_INTERFACE_VERSION);
    return 2;
  }
  FN(api, PlimInitialize)();
  const uint32_t instance = FN(api, PlimCreate)();
  if (instance == 0) {
    std::fprintf(stderr, "plimhost: the library could not create an instance\n");
    return 2;
  }
  Assigned assigned;
  for (const std::string& a : assignments) {
    if (!SetVariable(api, instance, a, assigned)) return 2;
  }
  if (!BandwidthsChooseASolver(api, instance, assigned)) return 2;
  SetStateTolerances(api, instance, relative, absolute);
  int status = 0;
  if (list) {
    ListVariables(api, instance);
    if (!FinishOutput()) status = 1;
  } else {
    std::vector<uint32_t> columns;
    if (hasColumns) {
      if (!ChosenColumns(api, columnList, columns)) return 2;
    } else {
      columns = DefaultColumns(api);
    }
    status = Run(api, instance, columns);
  }
  FN(api, PlimFinalize)();
  dlclose(api.handle);
  return status;
}
