/*
 * Builds the base entity, fixing its identifier and name at construction.
 */
#include "model/LyIdentifiableNamedEntity.h"

#include <utility>

// The name arrives by value and is moved into the member.
TLyIdentifiableNamedEntity::TLyIdentifiableNamedEntity(int64_t AId, std::string AName)
    : fId(AId), fName(std::move(AName)) {}
