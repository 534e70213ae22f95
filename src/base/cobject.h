// The common base of every object a list holds, so that a list can delete its entries
// through the base.
#pragma once

namespace mtasetup {

class CObject {
 public:
  virtual ~CObject() = default;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

}  // namespace mtasetup
