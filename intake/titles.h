#pragma once
// Movie titles as the collection, the detail window and the bulk import write them.
#include <string>
#include <string_view>

namespace intake {

// The text before the first "/" in its composed form (NFC), then every voiced katakana of
// the list turned into "RB".
std::string normaliseTitle(std::string_view title);

}  // namespace intake
