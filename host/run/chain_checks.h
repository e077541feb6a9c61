// Checks of a chain file's text that its shape check does not make: what a
// reader of the first value would otherwise take silently.
#pragma once

#include <pugixml.hpp>
#include <string>

namespace plexa_host {

// false when an element carries one attribute twice (every reader would take
// the first value and drop the other), with the element's path in *problem.
bool CheckUniqueAttributes(const pugi::xml_document& xml, std::string* problem);

}  // namespace plexa_host
