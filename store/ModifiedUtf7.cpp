/*
 * Converts mailbox names between QString and modified UTF-7. Printable ASCII stands for itself and
 * "&" is written "&-". Each run of other UTF-16 units goes between "&" and "-" as base64 of the
 * big-endian units, with "," taking the place of "/". The decoder refuses any spelling the encoder
 * would not produce.
 */
#include "ModifiedUtf7.h"

namespace velmora {
namespace {

    int base64Value(char c)
    {
        if (c >= 'A' && c <= 'Z') {
            return c - 'A';
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 26;
        }
        if (c >= '0' && c <= '9') {
            return c - '0' + 52;
        }
        if (c == '+') {
            return 62;
        }
        if (c == ',') {
            return 63;
        }
        return -1;
    }

    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

} // namespace

std::optional<QString> decodeModifiedUtf7(const QByteArray& name)
{
    QString out;
    qsizetype i = 0;
    while (i < name.size()) {
        const char c = name[i];
        // Control characters and every byte with the high bit set are refused outright.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            return std::nullopt;
        }
        if (c != '&') {
            out.append(QLatin1Char(c));
            ++i;
            continue;
        }
        // A shifted run ends at the next '-', and a '-' right after the '&' makes a literal
        // ampersand.
        const qsizetype end = name.indexOf('-', i + 1);
        if (end < 0) {
            return std::nullopt;
        }
        if (end == i + 1) {
            out.append(QLatin1Char('&'));
            i = end + 1;
            continue;
        }
        // Base64 of UTF-16BE, without padding; the bits left over must be zero.
        quint32 bits = 0;
        int bitCount = 0;
        QString run;
        for (qsizetype k = i + 1; k < end; ++k) {
            const int value = base64Value(name[k]);
            if (value < 0) {
                return std::nullopt;
            }
            bits = (bits << 6) | static_cast<quint32>(value);
            bitCount += 6;
            // Take "APw": the values 0, 15 and 48 give 18 bits, and after the third character the
            // top 16 form 0x00FC (ü) while 2 zero bits stay behind.
            if (bitCount >= 16) {
                bitCount -= 16;
                run.append(QChar(static_cast<char16_t>((bits >> bitCount) & 0xFFFF)));
            }
        }
        // Six or more leftover bits mean a character that starts no full unit, as in "&A-". Fewer
        // leftover bits must all be zero, so each run has only one spelling.
        if (bitCount >= 6 || (bits & ((1U << bitCount) - 1)) != 0 || run.isEmpty()) {
            return std::nullopt;
        }
        // A shifted run that only holds printable ASCII is not the canonical form; neither is a broken pair.
        for (qsizetype k = 0; k < run.size(); ++k) {
            const QChar unit = run[k];
            if (unit.unicode() >= 0x20 && unit.unicode() <= 0x7E) {
                return std::nullopt;
            }
            if (unit.isHighSurrogate() && (k + 1 >= run.size() || !run[k + 1].isLowSurrogate())) {
                return std::nullopt;
            }
            if (unit.isLowSurrogate() && (k == 0 || !run[k - 1].isHighSurrogate())) {
                return std::nullopt;
            }
        }
        out.append(run);
        i = end + 1;
    }
    return out;
}

QByteArray encodeModifiedUtf7(const QString& name)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < name.size()) {
        const char16_t unit = name[i].unicode();
        if (unit >= 0x20 && unit <= 0x7E) {
            out.append(unit == '&' ? QByteArray("&-") : QByteArray(1, static_cast<char>(unit)));
            ++i;
            continue;
        }
        out.append('&');
        quint32 bits = 0;
        int bitCount = 0;
        // The run lasts while units fall outside printable ASCII, so both halves of a surrogate
        // pair land in the same run.
        while (i < name.size() && !(name[i].unicode() >= 0x20 && name[i].unicode() <= 0x7E)) {
            bits = (bits << 16) | name[i].unicode();
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.append(kAlphabet[(bits >> bitCount) & 0x3F]);
            }
            ++i;
        }
        // The last partial group is padded with zero bits: ü (0x00FC) leaves 4 bits after "AP",
        // and those give "w".
        if (bitCount > 0) {
            out.append(kAlphabet[(bits << (6 - bitCount)) & 0x3F]);
        }
        out.append('-');
    }
    return out;
}

} // namespace velmora
