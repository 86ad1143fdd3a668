#pragma once
// The client-program seam: whether a program that must run before raw files
// are decoded is running.  The platform looks at the machine's processes;
// tests answer from a list.
#include <string>

namespace qv {

class IClientPrograms {
 public:
  virtual ~IClientPrograms() = default;
  // True when the client program `name` runs.
  virtual bool IsRunning(const std::string& name) = 0;
};

}  // namespace qv
