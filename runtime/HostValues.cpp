// Host interface: value access by symbol index.
#include <cstdint>
#include <cstring>


#include "runtime/ExportGuard.h"
#include "runtime/PlimSimRuntime.h"
#include "runtime/ValueAccess.h"

namespace {

// Written to the named instance when a subscript set does not fit the symbol's extents.
const char kInvalidIndexMessage[] = "Error: Invalid array index.";

// Bytes of one element of datatypes 0 to 5; strings use the symbol's cell length.
size_t ElementWidth(PlimDataType datatype) {
  // Indexed by datatype code. Any code outside the table gives 0, which the whole-array write
  // takes as a reason to write nothing.
  static const size_t widths[6] = {2, 4, 8, 4, 8, 1};
  return datatype < 6 ? widths[datatype] : 0;
}

// A symbol is scalar when its first extent is 0, which is the same test GetNumberDimensions uses
// to count no dimensions.
bool IsScalar(const PlimSimVariableDescriptor& d) { return d.extents[0] == 0; }

// True when a text ends, with its terminating zero, within `capacity` bytes.
bool FitsCell(const char* text, size_t capacity) { return strnlen(text, capacity) < capacity; }

// Copies a text with its terminating zero into a cell of `capacity` bytes. A text that
// does not fit is refused whole.
void WriteText(void* cell, size_t capacity, const char* text) {
  // For example, with a capacity of 8, "abcdefg" (seven bytes plus the zero) is copied. "abcdefgh"
  // is refused and the cell keeps its old text. Bytes after the copied zero are left as they were.
  if (text == nullptr || capacity == 0 || !FitsCell(text, capacity)) return;
  std::memcpy(cell, text, strlen(text) + 1);
}

// A whole string array from the caller's cells: refused, nothing written, unless every
// cell holds its text's terminating zero.
void WriteTexts(char* cells, size_t count, size_t capacity, const char* from) {
  // Every cell is checked before anything is copied, so a bad cell never leaves the array half
  // written.
  for (size_t i = 0; i < count; ++i)
    if (!FitsCell(from + i * capacity, capacity)) return;
  // Copies whole cells, including whatever bytes follow each terminating zero in the caller's
  // buffer.
  std::memcpy(cells, from, count * capacity);
}

// Copies one element of a non-string datatype between storage and a value union. The
// run may store into the same variable meanwhile: each element moves as one relaxed
// atomic access, so it is never torn (a plain move on x86-64). Storage that is not
// naturally aligned (no model lays out its data block so) is copied bytewise.
//
// These accesses race by design with the model's own plain ones during a run
// (docs/interface-and-engine.md, "Shared values"), so ThreadSanitizer does not instrument
// them; nothing else is exempt.
#define PLIM_SHARED_WITH_RUN __attribute__((no_sanitize_thread))

// Aligned elements are loaded atomically one at a time. Nothing orders one element against
// another, so an array read during a run may mix old and new elements.
template <class T>
PLIM_SHARED_WITH_RUN void LoadOne(const void* from, T* to) {
  if (reinterpret_cast<uintptr_t>(from) % alignof(T) == 0)
    __atomic_load(static_cast<const T*>(from), to, __ATOMIC_RELAXED);
  else
    std::memcpy(to, from, sizeof(T));
}

// This is the store counterpart of LoadOne, with the same alignment test and the same per-element
// guarantee only.
template <class T>
PLIM_SHARED_WITH_RUN void StoreOne(void* to, T value) {
  if (reinterpret_cast<uintptr_t>(to) % alignof(T) == 0)
    __atomic_store(static_cast<T*>(to), &value, __ATOMIC_RELAXED);
  else
    std::memcpy(to, &value, sizeof(T));
}

// Fills only the union member that matches the datatype, and both double codes use doubleValue.
// Strings and unknown codes leave the value untouched.
PLIM_SHARED_WITH_RUN void HostLoadElement(PlimDataType datatype, const void* from, PlimSymbolValue* value) {
  switch (datatype) {
    case PlimDataTypeShort: LoadOne(from, &value->shortValue); break;
    case PlimDataTypeLong: LoadOne(from, &value->longValue); break;
    case PlimDataTypeReal8:
    case PlimDataTypeDouble: LoadOne(from, &value->doubleValue); break;
    case PlimDataTypeFloat: LoadOne(from, &value->floatValue); break;
    case PlimDataTypeBool: LoadOne(from, &value->boolValue); break;
    default: break;
  }
}

// Reads only the union member that matches the datatype. Strings and unknown codes write nothing.
PLIM_SHARED_WITH_RUN void HostStoreElement(PlimDataType datatype, const PlimSymbolValue& value, void* to) {
  switch (datatype) {
    case PlimDataTypeShort: StoreOne(to, value.shortValue); break;
    case PlimDataTypeLong: StoreOne(to, value.longValue); break;
    case PlimDataTypeReal8:
    case PlimDataTypeDouble: StoreOne(to, value.doubleValue); break;
    case PlimDataTypeFloat: StoreOne(to, value.floatValue); break;
    case PlimDataTypeBool: StoreOne(to, value.boolValue); break;
    default: break;
  }
}

// A whole numeric array from the host's buffer, element by element.
PLIM_SHARED_WITH_RUN void HostStoreArray(PlimDataType datatype, const void* from, size_t count, size_t width, char* to) {
  // Each element is copied from byte i*width of the host buffer into a zeroed union, and union
  // members all start at its first byte. For example, with a width of 4, element 2 comes from
  // bytes 8 to 11.
  for (size_t i = 0; i < count; ++i) {
    PlimSymbolValue v{};
    std::memcpy(&v, static_cast<const char*>(from) + i * width, width);
    HostStoreElement(datatype, v, to + i * width);
  }
}

// Storage of a symbol in a live instance, or null. The caller holds the pin.
char* StorageOf(const InstanceRef& inst, uint32_t symbol) {
  // Null when the pin is empty, so callers need only one null test for both a dead instance and
  // missing storage.
  return inst ? static_cast<char*>(inst->Storage(symbol)) : nullptr;
}

void WriteInvalidIndex(uint32_t instance) {
  PlimSimRuntime::GetInstance()->PlimSimWriteMessage(instance, kInvalidIndexMessage);
}

}  // namespace

// Each used dimension needs a subscript from 1 to its extent, and each unused one needs 0. For
// example, with extents {3,2,0,0,0,0}, {3,1,0,0,0,0} is valid, {0,1,0,0,0,0} is not, and
// {1,1,1,0,0,0} is not. A scalar accepts only all zeros.
bool IsValidIndexSet(const uint32_t subscripts[6], const uint32_t extents[6]) {
  for (int k = 0; k < 6; ++k) {
    if (extents[k] != 0 ? subscripts[k] < 1 || subscripts[k] > extents[k] : subscripts[k] != 0)
      return false;
  }
  return true;
}

// Counts up to the first zero extent, at most 6.
uint32_t GetNumberDimensions(const uint32_t extents[6]) {
  uint32_t n = 0;
  while (n < 6 && extents[n] != 0) ++n;
  return n;
}

// Subscripts are 1-based and the first one varies fastest. For example, with extents {3,2} and
// subscripts {2,2}, the offset is (2-1)*1 + (2-1)*3 = 4 elements. The result counts elements, and
// callers multiply it by the element or cell width.
size_t GetFlatArrayOffset(const uint32_t subscripts[6], const uint32_t extents[6]) {
  size_t offset = 0;
  size_t stride = 1;
  for (uint32_t k = 0; k < GetNumberDimensions(extents); ++k) {
    offset += (static_cast<size_t>(subscripts[k]) - 1) * stride;
    stride *= extents[k];
  }
  return offset;
}

// The datatype and extents are filled before the instance is acquired, so they are set even when
// false is returned for a dead instance. Scalar numbers come back by value. Arrays and strings
// come back as a pointer into the instance's own storage, which a run may change while the host
// reads it.
bool ReadSymbolValue(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                     PlimSymbolValue* value, uint32_t extents[6]) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  const PlimSimVariableDescriptor* d = rt->Descriptor(symbol);
  if (d == nullptr || datatype == nullptr || value == nullptr || extents == nullptr) return false;
  *datatype = d->datatype;
  std::memcpy(extents, d->extents, sizeof d->extents);
  const InstanceRef inst = rt->Acquire(instance);
  if (!inst) return false;
  // Datatypes above the string code report success with the value untouched.
  if (d->datatype > PlimDataTypeString) return true;
  char* storage = StorageOf(inst, symbol);
  if (storage == nullptr) return false;
  if (IsScalar(*d) && d->datatype != PlimDataTypeString)
    HostLoadElement(d->datatype, storage, value);
  else
    value->pointerValue = storage;
  return true;
}

// The datatype is reported before any check, so callers cannot use it alone to tell success. On an
// invalid subscript set, the message goes to the named instance and the value is left untouched.
void ReadSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                            PlimSymbolValue* value, const uint32_t subscripts[6]) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  const PlimSimVariableDescriptor* d = rt->Descriptor(symbol);
  if (d == nullptr || datatype == nullptr || value == nullptr || subscripts == nullptr) return;
  *datatype = d->datatype;
  if (!IsValidIndexSet(subscripts, d->extents)) {
    WriteInvalidIndex(instance);
    return;
  }
  const InstanceRef inst = rt->Acquire(instance);
  char* storage = StorageOf(inst, symbol);
  // A dead instance or an unsupported datatype leaves the value untouched, with no message.
  if (storage == nullptr || d->datatype > PlimDataTypeString) return;
  const size_t offset = GetFlatArrayOffset(subscripts, d->extents);
  // A string element is a pointer to its cell, found at offset times the cell length.
  if (d->datatype == PlimDataTypeString)
    value->pointerValue = storage + offset * d->secondExtraWord;
  else
    HostLoadElement(d->datatype, storage + offset * ElementWidth(d->datatype), value);
}

// Writes only when the caller's datatype equals the symbol's exactly. An invalid subscript set
// writes the message instead.
void WriteSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType datatype,
                             const PlimSymbolValue* value, const uint32_t subscripts[6]) {
  PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
  const PlimSimVariableDescriptor* d = rt->Descriptor(symbol);
  if (d == nullptr || value == nullptr || subscripts == nullptr) return;
  if (datatype != d->datatype) return;  // never converts, never changes the symbol table
  if (!IsValidIndexSet(subscripts, d->extents)) {
    WriteInvalidIndex(instance);
    return;
  }
  const InstanceRef inst = rt->Acquire(instance);
  char* storage = StorageOf(inst, symbol);
  if (storage == nullptr) return;
  const size_t offset = GetFlatArrayOffset(subscripts, d->extents);
  // The text must fit its own cell with its zero, otherwise that cell is left unchanged.
  if (datatype == PlimDataTypeString)
    WriteText(storage + offset * d->secondExtraWord, d->secondExtraWord,
              static_cast<const char*>(value->pointerValue));
  else
    HostStoreElement(datatype, *value, storage + offset * ElementWidth(datatype));
}

// ---- Generic routines ----

PLIM_API bool PlimGetSymbolValue(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                                 PlimSymbolValue* value, uint32_t extents[6]) {
  return GuardedExport(false, [&] { return ReadSymbolValue(instance, symbol, datatype, value, extents); });
}

// A scalar is written from the value itself, while an array is written whole from the buffer that
// pointerValue points to. The extents argument is ignored and the datatype must match exactly.
PLIM_API void PlimSetSymbolValue(uint32_t instance, uint32_t symbol, PlimDataType datatype,
                                 PlimSymbolValue value, const uint32_t* /*extents: not used*/) {
  GuardedExport([&] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    const PlimSimVariableDescriptor* d = rt->Descriptor(symbol);
    if (d == nullptr || datatype != d->datatype) return;
    const InstanceRef inst = rt->Acquire(instance);
    char* storage = StorageOf(inst, symbol);
    if (storage == nullptr) return;
    if (IsScalar(*d)) {
      if (datatype == PlimDataTypeString)
        WriteText(storage, d->secondExtraWord, static_cast<const char*>(value.pointerValue));
      else
        HostStoreElement(datatype, value, storage);
      return;
    }
    // A whole array from the caller's buffer, which must hold every element.
    const size_t width = datatype == PlimDataTypeString ? d->secondExtraWord : ElementWidth(datatype);
    // A null buffer, or a datatype outside the table, writes nothing.
    if (value.pointerValue == nullptr || width == 0) return;
    // The caller's buffer is read for count times width bytes.
    const size_t count = PlimSimRuntime::GetFlattenedArraySize(d->extents);
    if (datatype == PlimDataTypeString)
      WriteTexts(storage, count, width, static_cast<const char*>(value.pointerValue));
    else
      HostStoreArray(datatype, value.pointerValue, count, width, storage);
  });
}

PLIM_API void PlimGetSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType* datatype,
                                        PlimSymbolValue* value, const uint32_t subscripts[6]) {
  GuardedExport([&] { ReadSymbolValueIndexed(instance, symbol, datatype, value, subscripts); });
}

PLIM_API void PlimSetSymbolValueIndexed(uint32_t instance, uint32_t symbol, PlimDataType datatype,
                                        const PlimSymbolValue* value, const uint32_t subscripts[6]) {
  GuardedExport([&] { WriteSymbolValueIndexed(instance, symbol, datatype, value, subscripts); });
}

// ---- Typed families ----

namespace {

// Ties each C++ type to its datatype code and to the union member that carries it, so one template
// can serve all six typed families.
template <class T>
struct Typed;

#define PLIM_TYPED(T, CODE, MEMBER)                                              \
  template <>                                                                    \
  struct Typed<T> {                                                              \
    static constexpr PlimDataType code = CODE;                                   \
    static T From(const PlimSymbolValue& v) { return static_cast<T>(v.MEMBER); } \
    static PlimSymbolValue To(T x) {                                             \
      PlimSymbolValue v{};                                                       \
      v.MEMBER = x;                                                              \
      return v;                                                                  \
    }                                                                            \
  };
PLIM_TYPED(int16_t, PlimDataTypeShort, shortValue)
PLIM_TYPED(int32_t, PlimDataTypeLong, longValue)
PLIM_TYPED(float, PlimDataTypeFloat, floatValue)
PLIM_TYPED(double, PlimDataTypeDouble, doubleValue)
#undef PLIM_TYPED

template <>
struct Typed<bool> {
  // Stored as 0 or 1, and read back with any nonzero byte taken as true.
  static constexpr PlimDataType code = PlimDataTypeBool;
  static bool From(const PlimSymbolValue& v) { return v.boolValue != 0; }
  static PlimSymbolValue To(bool x) {
    PlimSymbolValue v{};
    v.boolValue = x ? 1 : 0;
    return v;
  }
};

template <>
struct Typed<const char*> {
  static constexpr PlimDataType code = PlimDataTypeString;
  // Gives the pointer into storage, not a copy, so the text can change under a run.
  static const char* From(const PlimSymbolValue& v) { return static_cast<const char*>(v.pointerValue); }
  static PlimSymbolValue To(const char* x) {
    PlimSymbolValue v{};
    // The union member is non-const, but the write path only reads the text through WriteText.
    v.pointerValue = const_cast<char*>(x);
    return v;
  }
};

// Needs an exact datatype match. Any failure gives T{} (0, false or null), which the caller cannot
// tell apart from a stored zero. For an array, a number read is its first element, and a string
// read is a pointer to its first cell.
template <class T>
T TypedGet(uint32_t instance, uint32_t symbol) {
  return GuardedExport(T{}, [&]() -> T {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    const PlimSimVariableDescriptor* d = rt->Descriptor(symbol);
    if (d == nullptr || d->datatype != Typed<T>::code) return T{};
    const InstanceRef inst = rt->Acquire(instance);
    char* storage = StorageOf(inst, symbol);
    if (storage == nullptr) return T{};
    PlimSymbolValue v{};
    if (Typed<T>::code == PlimDataTypeString)
      v.pointerValue = storage;  // the text in place, or the first cell of an array
    else
      HostLoadElement(Typed<T>::code, storage, &v);
    return Typed<T>::From(v);
  });
}

template <class T>
void TypedSet(uint32_t instance, uint32_t symbol, T value) {
  GuardedExport([&] {
    PlimSimRuntime* rt = PlimSimRuntime::GetInstance();
    const PlimSimVariableDescriptor* d = rt->Descriptor(symbol);
    if (d == nullptr || d->datatype != Typed<T>::code) return;
    const InstanceRef inst = rt->Acquire(instance);
    char* storage = StorageOf(inst, symbol);
    if (storage == nullptr) return;
    const PlimSymbolValue v = Typed<T>::To(value);
    if (Typed<T>::code == PlimDataTypeString)
      WriteText(storage, d->secondExtraWord, static_cast<const char*>(v.pointerValue));
    else
      HostStoreElement(Typed<T>::code, v, storage);
  });
}

// Both the datatype and v start out invalid or zeroed, so any failure inside the read, including
// one after the datatype is set, still gives T{}.
template <class T>
T TypedGetIndexed(uint32_t instance, uint32_t symbol, const uint32_t subscripts[6]) {
  return GuardedExport(T{}, [&]() -> T {
    PlimSymbolValue v{};
    PlimDataType datatype = PlimDataTypeInvalid;
    ReadSymbolValueIndexed(instance, symbol, &datatype, &v, subscripts);
    return datatype == Typed<T>::code ? Typed<T>::From(v) : T{};
  });
}

template <class T>
void TypedSetIndexed(uint32_t instance, uint32_t symbol, T value, const uint32_t subscripts[6]) {
  GuardedExport([&] {
    const PlimSymbolValue v = Typed<T>::To(value);
    WriteSymbolValueIndexed(instance, symbol, Typed<T>::code, &v, subscripts);
  });
}

}  // namespace

// Each NAME gets a plain, an Indexed and a 1 to 6 form for both Get and Set. The numbered forms
// fill the remaining subscripts with 0, so form N only fits a symbol with exactly N dimensions.
#define PLIM_DEFINE_TYPED_ACCESSORS(NAME, T)                                                        \
  PLIM_API T PlimGet##NAME(uint32_t inst, uint32_t sym) { return TypedGet<T>(inst, sym); }          \
  PLIM_API T PlimGet##NAME##Indexed(uint32_t inst, uint32_t sym, const uint32_t s[6]) {             \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API T PlimGet##NAME##1(uint32_t inst, uint32_t sym, uint32_t i1) {                           \
    const uint32_t s[6] = {i1, 0, 0, 0, 0, 0};                                                      \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API T PlimGet##NAME##2(uint32_t inst, uint32_t sym, uint32_t i1, uint32_t i2) {              \
    const uint32_t s[6] = {i1, i2, 0, 0, 0, 0};                                                     \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API T PlimGet##NAME##3(uint32_t inst, uint32_t sym, uint32_t i1, uint32_t i2, uint32_t i3) { \
    const uint32_t s[6] = {i1, i2, i3, 0, 0, 0};                                                    \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API T PlimGet##NAME##4(uint32_t inst, uint32_t sym, uint32_t i1, uint32_t i2, uint32_t i3,   \
                              uint32_t i4) {                                                        \
    const uint32_t s[6] = {i1, i2, i3, i4, 0, 0};                                                   \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API T PlimGet##NAME##5(uint32_t inst, uint32_t sym, uint32_t i1, uint32_t i2, uint32_t i3,   \
                              uint32_t i4, uint32_t i5) {                                           \
    const uint32_t s[6] = {i1, i2, i3, i4, i5, 0};                                                  \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API T PlimGet##NAME##6(uint32_t inst, uint32_t sym, uint32_t i1, uint32_t i2, uint32_t i3,   \
                              uint32_t i4, uint32_t i5, uint32_t i6) {                              \
    const uint32_t s[6] = {i1, i2, i3, i4, i5, i6};                                                 \
    return TypedGetIndexed<T>(inst, sym, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME(uint32_t inst, uint32_t sym, T value) { TypedSet<T>(inst, sym, value); } \
  PLIM_API void PlimSet##NAME##Indexed(uint32_t inst, uint32_t sym, T value, const uint32_t s[6]) { \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME##1(uint32_t inst, uint32_t sym, T value, uint32_t i1) {               \
    const uint32_t s[6] = {i1, 0, 0, 0, 0, 0};                                                      \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME##2(uint32_t inst, uint32_t sym, T value, uint32_t i1, uint32_t i2) {  \
    const uint32_t s[6] = {i1, i2, 0, 0, 0, 0};                                                     \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME##3(uint32_t inst, uint32_t sym, T value, uint32_t i1, uint32_t i2,    \
                                 uint32_t i3) {                                                     \
    const uint32_t s[6] = {i1, i2, i3, 0, 0, 0};                                                    \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME##4(uint32_t inst, uint32_t sym, T value, uint32_t i1, uint32_t i2,    \
                                 uint32_t i3, uint32_t i4) {                                        \
    const uint32_t s[6] = {i1, i2, i3, i4, 0, 0};                                                   \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME##5(uint32_t inst, uint32_t sym, T value, uint32_t i1, uint32_t i2,    \
                                 uint32_t i3, uint32_t i4, uint32_t i5) {                           \
    const uint32_t s[6] = {i1, i2, i3, i4, i5, 0};                                                  \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }                                                                                                 \
  PLIM_API void PlimSet##NAME##6(uint32_t inst, uint32_t sym, T value, uint32_t i1, uint32_t i2,    \
                                 uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6) {              \
    const uint32_t s[6] = {i1, i2, i3, i4, i5, i6};                                                 \
    TypedSetIndexed<T>(inst, sym, value, s);                                                        \
  }

// Instantiates the families for the six supported types, which share their checks and failure
// defaults through the typed templates above.
PLIM_DEFINE_TYPED_ACCESSORS(Short, int16_t)
PLIM_DEFINE_TYPED_ACCESSORS(Long, int32_t)
PLIM_DEFINE_TYPED_ACCESSORS(Float, float)
PLIM_DEFINE_TYPED_ACCESSORS(Double, double)
PLIM_DEFINE_TYPED_ACCESSORS(Bool, bool)
PLIM_DEFINE_TYPED_ACCESSORS(String, const char*)
