/*
 * Decodes base64 four characters at a time through four lookup tables, one per position in a
 * group. Each table holds a character's six bits already shifted to that position, so a group's 24
 * bits are the OR of four lookups. Lines are found with memchr, a trailing CR is dropped and blank
 * lines are skipped.
 */
#include "Base64Decode.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

    // Valid entries use at most bits 0 to 23, so bit 31 can only come from an invalid character,
    // and OR keeps it through a whole line.
    constexpr std::uint32_t kInvalid = 0x80000000U;

    // Each character's six bits at the four places of a group, or kInvalid.
    struct Tables
    {
        std::array<std::array<std::uint32_t, 256>, 4> at {};
    };

    constexpr Tables makeTables()
    {
        Tables tables;
        for (auto& table : tables.at) {
            table.fill(kInvalid);
        }
        constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::uint32_t value = 0; value < 64; ++value) {
            const auto c = static_cast<unsigned char>(alphabet[value]);
            for (std::uint32_t place = 0; place < 4; ++place) {
                // For example, 'B' (value 1) is 1 << 18 at place 0 and 1 at place 3.
                tables.at[place][c] = value << (18 - 6 * place);
            }
        }
        return tables;
    }

    constexpr Tables kTables = makeTables();

    std::uint32_t group(const unsigned char* p)
    {
        return kTables.at[0][p[0]] | kTables.at[1][p[1]] | kTables.at[2][p[2]] | kTables.at[3][p[3]];
    }

} // namespace

bool decodePlainBase64(std::string_view text, std::vector<char>& out)
{
    // Three bytes per four characters bounds the output; the final resize trims it to what was
    // written.
    out.resize(text.size() / 4 * 3 + 3);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    bool padded = false;
    while (p < end) {
        const auto* lineEnd
            = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const auto* next = lineEnd ? lineEnd + 1 : end;
        if (!lineEnd) {
            lineEnd = end;
        }
        if (lineEnd > p && lineEnd[-1] == '\r') {
            --lineEnd;
        }
        const auto length = static_cast<std::size_t>(lineEnd - p);
        if (length == 0) {
            p = next;
            continue;
        }
        // Rejects any non-blank line after a padded group, and any line that is not whole groups.
        if (padded || length % 4 != 0) {
            return false; // text after the padding, or groups across lines
        }
        // length is a nonzero multiple of four here, so last lies within the line.
        const unsigned char* last = lineEnd - 4;
        // Padding can only be in the line's last group; that group is decoded on its own.
        const bool pads = last[3] == '=';
        const unsigned char* full = pads ? last : lineEnd;
        std::uint32_t bad = 0;
        for (; p < full; p += 4) {
            const std::uint32_t v = group(p);
            // Invalid bits are gathered and checked once after the loop. Bytes written for a bad
            // group do not matter, since false leaves out unspecified.
            bad |= v;
            dst[0] = static_cast<unsigned char>(v >> 16);
            dst[1] = static_cast<unsigned char>(v >> 8);
            dst[2] = static_cast<unsigned char>(v);
            dst += 3;
        }
        if ((bad & kInvalid) != 0) {
            return false;
        }
        if (pads) {
            // "QQ==" yields one byte and "QQE=" two. A '=' at places 0 or 1 looks up kInvalid and
            // fails below.
            const bool two = last[2] == '=';
            const std::uint32_t v
                = kTables.at[0][last[0]] | kTables.at[1][last[1]] | (two ? 0 : kTables.at[2][last[2]]);
            if ((v & kInvalid) != 0) {
                return false;
            }
            *dst++ = static_cast<unsigned char>(v >> 16);
            if (!two) {
                *dst++ = static_cast<unsigned char>(v >> 8);
            }
            padded = true;
        }
        p = next;
    }
    out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(dst) - out.data()));
    return true;
}

} // namespace velmora
