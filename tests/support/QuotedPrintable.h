#pragma once

#include <QByteArray>

namespace velmora::test {

// `data` as quoted-printable, every byte outside printable ASCII (and "=") encoded, in lines of at most 73
// characters: the way a mail program re-encodes an attachment.
inline QByteArray quotedPrintable(const QByteArray& data)
{
    QByteArray out;
    int column = 0;
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        const QByteArray piece = (byte >= 33 && byte <= 126 && byte != '=')
            ? QByteArray(1, c)
            : "=" + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        if (column + piece.size() > 72) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += static_cast<int>(piece.size());
    }
    return out + "\n";
}

} // namespace velmora::test
