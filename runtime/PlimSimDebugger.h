#pragma once
// The debugger's breakpoints: a source line and a block name. The file name is kept with
// a breakpoint but never compared.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

struct Breakpoint {
  Breakpoint() = default;
  Breakpoint(uint32_t line, const char* block, const char* file);

  uint32_t line = 0;
  std::string block;
  std::string file;
};

// The library's breakpoints in the order of addition. The host edits the list from its
// threads while a debug run consults it at every tick, so every member takes the list's
// own lock; none calls out while holding it. Null names count as empty texts.
class BreakpointList {
 public:
  BreakpointList() = default;
  BreakpointList(const BreakpointList&) = delete;
  BreakpointList& operator=(const BreakpointList&) = delete;

  // Adds (line, block) unless the list holds it already.
  void AddBreakpoint(uint32_t line, const char* file, const char* block);
  // True when a breakpoint has this line and exactly this block name.
  bool ContainsBreakpoint(uint32_t line, const char* file, const char* block) const;
  // The same for a block name of `length` bytes that need not end in a zero.
  bool ContainsBreakpoint(uint32_t line, const char* block, size_t length) const;
  // Removes the first breakpoint that ContainsBreakpoint would match.
  void RemoveBreakpoint(uint32_t line, const char* file, const char* block);
  void ClearAllBreakpoints();
  size_t size() const;

 private:
  bool ContainsLocked(uint32_t line, const char* block, size_t length) const;

  mutable std::mutex lock_;
  std::list<Breakpoint> breakpoints_;
};
