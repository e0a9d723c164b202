// The stored JSON text: compact, with <, >, & and the line separators U+2028 and U+2029 written
// as \u escapes, so that a stored value is safe to embed anywhere a web view might show it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zelvi {

// Nothing when the value cannot be serialised. Invalid UTF-8 in strings becomes U+FFFD.
std::optional<std::string> storedJSON(const nlohmann::ordered_json& value);

} // namespace zelvi
