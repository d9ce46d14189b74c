// Helpers shared by the host's sequence values (DynVar, RecVar): copying,
// order, equality, hash and text of a vector of owned values.
#pragma once

#include <vector>

#include "host/variable.h"

namespace Hmi {

std::vector<Variable*> cloneSequence(std::vector<Variable*> const& items);
int compareSequences(std::vector<Variable*> const& a, std::vector<Variable*> const& b);
bool equalSequences(std::vector<Variable*> const& a, std::vector<Variable*> const& b);
CharString joinSequence(std::vector<Variable*> const& items, char open, char close);
std::size_t hashSequence(std::vector<Variable*> const& items, std::size_t seed);

} // namespace Hmi
