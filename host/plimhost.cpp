// plimhost: a small host program. Loads a model library, sets variables given as
// name=value, and prints the model's variables.
//
//   plimhost LIBRARY [--list] [name=value ...]
#include <dlfcn.h>

#include <cerrno>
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

// The shortest of %.15g and %.17g that reads back as the same double.
std::string FormatDouble(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  if (std::strtod(text, nullptr) != v) std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string FormatValue(Api& api, uint32_t instance, uint32_t symbol) {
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
    case PlimDataTypeDouble: return FormatDouble(value.doubleValue);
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
    std::fprintf(stderr, "plimhost: the model has no variable '%s'\n", name.c_str());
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
  std::fprintf(stderr, "plimhost: '%s' is not a valid %s value for '%s'\n", text.c_str(),
               DatatypeName(datatype), name.c_str());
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

void Usage() {
  std::fprintf(stderr,
               "usage: plimhost LIBRARY [--list] [name=value ...]\n"
               "  --list        print every variable of the model with its value\n"
               "  name=value    set a scalar variable before anything else happens\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  std::vector<std::string> assignments;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      // the only action for now
    } else if (arg.find('=') != std::string::npos && arg[0] != '=') {
      assignments.push_back(arg);
    } else {
      std::fprintf(stderr, "plimhost: unknown argument '%s'\n", arg.c_str());
      Usage();
      return 2;
    }
  }

  Api api;
  api.handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (api.handle == nullptr) {
    std::fprintf(stderr, "plimhost: cannot load %s: %s\n", argv[1], dlerror());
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
  ListVariables(api, instance);
  FN(api, PlimFinalize)();
  dlclose(api.handle);
  return 0;
}
