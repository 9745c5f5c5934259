// plimhost: a small host program. Loads a model library, sets variables given as
// name=value, runs the model on this thread and prints a CSV table of the independent
// variable and the chosen columns at every output point and at the end of the run.
//
//   plimhost LIBRARY [--columns NAME,NAME,...] [--rtol VALUE] [--atol VALUE] [name=value ...]
//   plimhost LIBRARY --list [name=value ...]
#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

const char* DatatypeName(PlimDataType t) {
  static const char* names[] = {"short", "long", "real8", "float", "double", "bool", "string"};
  return t < 7 ? names[t] : "invalid";
}

// What a value of the datatype must look like, for error messages.
const char* ExpectedText(PlimDataType t) {
  switch (t) {
    case PlimDataTypeShort: return "a whole number from -32768 to 32767";
    case PlimDataTypeLong: return "a whole number from -2147483648 to 2147483647";
    case PlimDataTypeReal8:
    case PlimDataTypeDouble:
    case PlimDataTypeFloat: return "a number";
    case PlimDataTypeBool: return "0 or 1";
    default: return "a value";
  }
}

// The shortest of %.15g and %.17g that reads back as the same double.
std::string FormatDouble(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  if (std::strtod(text, nullptr) != v) std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// `digits` 0 prints doubles exactly (round trip); otherwise with that many digits.
std::string FormatValue(Api& api, uint32_t instance, uint32_t symbol, int digits = 0) {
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
      if (digits == 0) return FormatDouble(value.doubleValue);
      std::snprintf(text, sizeof text, "%.*g", digits, value.doubleValue);
      break;
    case PlimDataTypeBool: std::snprintf(text, sizeof text, "%d", value.boolValue ? 1 : 0); break;
    case PlimDataTypeString: return std::string("\"") + static_cast<const char*>(value.pointerValue) + "\"";
    default: return "?";
  }
  return text;
}

// Sets one variable from its text; false with a message when name or value are wrong.
bool SetVariable(Api& api, uint32_t instance, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  const std::string name = assignment.substr(0, eq);
  const std::string text = assignment.substr(eq + 1);
  const uint32_t symbol = FN(api, PlimGetSymbolIndex)(name.c_str());
  if (symbol == 0) {
    std::fprintf(stderr, "plimhost: the model has no variable '%s' (--list shows them all)\n",
                 name.c_str());
    return false;
  }
  uint32_t extents[6];
  FN(api, PlimGetSymbolDimensions)(symbol, 0, extents);
  if (extents[0] != 0) {
    std::fprintf(stderr, "plimhost: '%s' is an array; only scalars can be set here\n", name.c_str());
    return false;
  }
  const PlimDataType datatype = FN(api, PlimGetSymbolDatatype)(symbol);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  switch (datatype) {
    case PlimDataTypeReal8:
    case PlimDataTypeDouble:
    case PlimDataTypeFloat: {
      const double v = std::strtod(begin, &end);
      if (end == begin || *end != '\0' || errno == ERANGE) break;
      PlimSymbolValue value{};
      if (datatype == PlimDataTypeFloat) value.floatValue = static_cast<float>(v);
      else value.doubleValue = v;
      FN(api, PlimSetSymbolValue)(instance, symbol, datatype, value, extents);
      return true;
    }
    case PlimDataTypeShort:
    case PlimDataTypeLong:
    case PlimDataTypeBool: {
      const long v = std::strtol(begin, &end, 10);
      const long lo = datatype == PlimDataTypeShort ? -32768 : datatype == PlimDataTypeBool ? 0 : INT32_MIN;
      const long hi = datatype == PlimDataTypeShort ? 32767 : datatype == PlimDataTypeBool ? 1 : INT32_MAX;
      if (end == begin || *end != '\0' || errno == ERANGE || v < lo || v > hi) break;
      PlimSymbolValue value{};
      if (datatype == PlimDataTypeShort) value.shortValue = static_cast<int16_t>(v);
      else if (datatype == PlimDataTypeLong) value.longValue = static_cast<int32_t>(v);
      else value.boolValue = static_cast<uint8_t>(v);
      FN(api, PlimSetSymbolValue)(instance, symbol, datatype, value, extents);
      return true;
    }
    case PlimDataTypeString: {
      FN(api, PlimSetString)(instance, symbol, begin);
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
  std::printf("index,name,datatype,symboltype,value\n");
  for (uint32_t i = 1; i <= n; ++i) {
    PlimSymbolInfo info;
    if (!FN(api, PlimGetSymbolInfo)(i, &info)) continue;
    std::printf("%u,%s,%s,%u,%s\n", i, info.name, DatatypeName(info.dataType), info.symbolType,
                FormatValue(api, instance, i).c_str());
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

// Reads a tolerance: a finite number, not below 0; the absolute one above 0, since with
// none a state at 0 allows no error at all and no step passes. False with a message.
bool ParseTolerance(const char* option, bool mustBePositive, const std::string& text, double& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(begin, &end);
  if (end != begin && *end == '\0' && errno != ERANGE && std::isfinite(value) &&
      (mustBePositive ? value > 0.0 : value >= 0.0))
    return true;
  std::fprintf(stderr, "plimhost: '%s' is not a valid value for %s, which needs a number %s, such as 1e-8\n",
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

// What the callbacks of a run need; the run is blocking, so they run on this thread.
struct RunState {
  Api* api = nullptr;
  uint32_t instance = 0;
  std::vector<uint32_t> columns;
  uint32_t independent = 0;
  bool failed = false;
  bool finished = false;
  long rows = 0;
};
RunState gRun;

void PrintRow() {
  std::string line;
  for (size_t k = 0; k < gRun.columns.size(); ++k) {
    if (k) line += ',';
    line += FormatValue(*gRun.api, gRun.instance, gRun.columns[k], 10);
  }
  std::printf("%s\n", line.c_str());
  ++gRun.rows;
}

void OnTick(uint32_t, uint32_t, PlimTickType type) {
  if (type == PlimTickOutput) PrintRow();
}

// Model and solver messages go to stderr line by line; blank texts carry nothing.
void OnStatus(uint32_t, uint32_t, const char* text) {
  if (text == nullptr) return;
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

void OnState(uint32_t, uint32_t, PlimExecutionState, PlimExecutionState state) {
  if (state == PlimExecError) gRun.failed = true;
  if (state == PlimExecFinished || state == PlimExecDebugRunFinished) gRun.finished = true;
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
  std::printf("%s\n", header.c_str());

  FN(api, PlimAddStatusCallback)(instance, 0, OnStatus);
  FN(api, PlimAddTickCallbackFunction)(instance, 0, OnTick);
  FN(api, PlimAddExecutionStateChangeCallbackFunction)(instance, 0, OnState);
  FN(api, PlimStartBlocking)(instance);
  std::fflush(stdout);

  if (gRun.failed) {
    const uint32_t t = gRun.independent ? gRun.independent : 1;
    std::fprintf(stderr,
                 "plimhost: the run failed at %s = %s (the integration raised an error, for example a "
                 "floating-point fault, or could not go on); the table ends at the last output point the "
                 "run reached\n",
                 FN(api, PlimGetSymbolName)(t), FormatValue(api, instance, t, 10).c_str());
    return 1;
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
               "at the end of the run. Messages of the model and the solver go to standard error.\n"
               "LIBRARY is a file name: without a slash it names a file in the current folder.\n"
               "\n"
               "  name=value            set a scalar variable before the run (names ignore case)\n"
               "  --columns a,b,...     the columns after the independent variable, in this order\n"
               "                        (default: the model's states); given again, it adds columns\n"
               "  --rtol VALUE          the relative error limit of every state (default 1e-4)\n"
               "  --atol VALUE          the absolute error limit of every state (default 1e-4)\n"
               "  --list                print every variable with its value instead of running\n"
               "                        (only name=value settings go with it)\n"
               "  --help                this text\n"
               "\n"
               "Exit status: 0 after a finished run, 1 when the run failed, 2 for a usage error.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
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
      return 0;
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
  for (const std::string& a : assignments) {
    if (!SetVariable(api, instance, a)) return 2;
  }
  SetStateTolerances(api, instance, relative, absolute);
  int status = 0;
  if (list) {
    ListVariables(api, instance);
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
