#pragma once
// Loads a model library as a host does (dlopen, RTLD_NOW | RTLD_LOCAL) and looks its
// host functions up by name. Each object loads its own private copy of the file, so
// every test starts from a library that was never initialised.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "plim.h"

class HostLibrary {
 public:
  explicit HostLibrary(const std::string& path) {
    char name[] = "/tmp/plimlibXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    copy_ = name;
    {
      std::ifstream in(path, std::ios::binary);
      std::ofstream out(copy_, std::ios::binary);
      out << in.rdbuf();
      if (!in || !out) throw std::runtime_error("cannot copy " + path);
    }
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
  }
  ~HostLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
    std::remove(copy_.c_str());
  }
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  template <class F>
  F* Get(const char* name) const {
    void* p = dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F*>(p);
  }

 private:
  std::string copy_;
  void* handle_ = nullptr;
};

// PLIM(lib, PlimCreate)() calls the library's own PlimCreate.
#define PLIM(lib, fn) ((lib).Get<decltype(fn)>(#fn))
