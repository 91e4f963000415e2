#pragma once

#include <string_view>
#include <vector>

namespace velmora {

// Decodes base64 text of the plain shape mail programs write: lines of whole four-character groups of the base64
// alphabet, LF or CRLF line ends, blank lines, padding only in the last group. Four characters a step, several
// times faster than GMime's decoder, which takes a character at a time to cope with anything. Gives false, and
// leaves `out` unspecified, for text of any other shape; then GMime's decoder must do. Where it gives true, the
// bytes are the ones GMime's decoder gives.
bool decodePlainBase64(std::string_view text, std::vector<char>& out);

} // namespace velmora
