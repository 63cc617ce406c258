#pragma once
// The base of every piece of device content in memory: a 64-bit identifier and a name, both
// fixed at construction. What the identifier means is the content type's business: some take a
// device database's row number, others a fresh value from TIdGenerator.

#include <cstdint>
#include <string>

#include "model/NonReferenceCountedInterfacedObject.h"

class TLyIdentifiableNamedEntity : public TNonReferenceCountedInterfacedObject {
 public:
  TLyIdentifiableNamedEntity(int64_t AId, std::string AName);

  int64_t Id() const { return fId; }
  const std::string& Name() const { return fName; }

 private:
  const int64_t fId;
  const std::string fName;
};
