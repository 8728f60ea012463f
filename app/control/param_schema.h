#pragma once

#include "control/control_error.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morrowdale {

// Checks every parameter a request gives against the command's published schema (its
// "properties" object), so no client value reaches a command outside what `describe` promises:
// "type" (string, number, integer, boolean, object, array; "items" checked in an array), "enum"
// and "minimum"/"maximum". A number may come as JSON number, a Boolean or a text that is wholly
// a number, and a Boolean as a number, as the parameter readers take them; numbers must be
// finite. A null for a parameter that is not required counts as not given. A parameter the
// schema does not name is refused (the published schemas allow no others). The first fault
// found is returned as badParams naming the parameter and what it allows.
// `refusals` gives, by parameter, the words a value outside its "enum" is refused with instead.
std::optional<ControlError> checkParams(const nlohmann::json& properties,
                                        const std::vector<std::string>& required,
                                        const nlohmann::json& params,
                                        const std::map<std::string, QString>& refusals = {});

} // namespace morrowdale
