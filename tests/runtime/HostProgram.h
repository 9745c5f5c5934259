#pragma once
// Runs the host program plimhost, built beside the model libraries, as a user does, and
// collects its exit status, standard output lines and standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace hostprogram {

// <build>/host/plimhost, from a library's path <build>/models/lib....so.
inline std::string ProgramPath(const std::string& library) {
  const size_t models = library.rfind("/models/");
  if (models == std::string::npos) return "";
  return library.substr(0, models) + "/host/plimhost";
}

inline bool Built(const std::string& library) {
  return access(ProgramPath(library).c_str(), X_OK) == 0;
}

struct Result {
  int status = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
};

// Runs plimhost on the library; with `folder`, from that folder with `libraryArgument` as
// the library's name on the command line.
inline Result Run(const std::string& library, const std::string& arguments, const std::string& folder = "",
                  const std::string& libraryArgument = "") {
  char errName[] = "/tmp/plimhosterrXXXXXX";
  const int fd = mkstemp(errName);
  if (fd >= 0) close(fd);
  const std::string command = (folder.empty() ? "" : "cd '" + folder + "' && ") + "'" + ProgramPath(library) +
                              "' '" + (folder.empty() ? library : libraryArgument) + "' " + arguments + " 2>" +
                              errName;
  Result r;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return r;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int raw = pclose(out);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
  std::ifstream err(errName);
  r.errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::remove(errName);
  return r;
}

inline std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  return fields;
}

}  // namespace hostprogram
