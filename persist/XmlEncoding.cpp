/*
 * Turns the bytes of an XML document into text and back, keeping the character set so that a
 * document can be written in the form it was read. DecodeXmlBytes first looks for a byte-order
 * mark or the zero-byte pattern of UTF-16 and decodes with Qt when either settles the form;
 * otherwise it reads the encoding declaration and decodes as UTF-8 or, for any other name ICU
 * knows, through an ICU converter. XmlEncoding::fromName sorts a name into the UTF kinds or
 * Codepage, and encode writes text back with that kind's mark or through ICU. LocaleCharsetName
 * gives the registered name of the environment's character set.
 */
#include "XmlEncoding.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>

namespace velmora {

namespace {

    struct ConverterCloser
    {
        // Lets a unique_ptr close the converter when it leaves scope, on every return path of the
        // helpers below.
        void operator()(UConverter* converter) const { ucnv_close(converter); }
    };
    using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

    ConverterPtr openConverter(const QString& name)
    {
        UErrorCode status = U_ZERO_ERROR;
        // ICU converter names are ASCII, so Latin-1 loses nothing; U_FAILURE counts only errors,
        // so an alias that ICU only warns about still opens.
        ConverterPtr converter(ucnv_open(name.toLatin1().constData(), &status));
        if (U_FAILURE(status)) {
            return nullptr;
        }
        return converter;
    }

    QString normalizedName(const QString& name)
    {
        // Makes lookups ignore case, surrounding spaces and underscores: " utf_8" becomes "UTF-8".
        QString upper = name.trimmed().toUpper();
        upper.replace(QLatin1Char('_'), QLatin1Char('-'));
        return upper;
    }

    bool isUtf8Name(const QString& normalized)
    {
        return normalized == QLatin1String("UTF-8") || normalized == QLatin1String("UTF8");
    }

    bool isUtf16Family(XmlEncoding::Kind kind)
    {
        return kind == XmlEncoding::Kind::Utf16LE || kind == XmlEncoding::Kind::Utf16BE;
    }

    // The encoding name of an XML declaration at the start of `head`, or an empty text.
    QString declaredEncoding(const QString& head)
    {
        // Anchored at the very start and bounded by the first '>', so only an encoding attribute
        // inside the declaration counts; the name must begin with a letter. From <?xml
        // version="1.0" encoding='windows-1252'?> it captures windows-1252.
        static const QRegularExpression declaration(
            QStringLiteral(R"(^<\?xml\s[^>]*?\bencoding\s*=\s*["']([A-Za-z][A-Za-z0-9._\-]*)["'])"));
        const QRegularExpressionMatch match = declaration.match(head);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    bool decodeWithQt(QStringConverter::Encoding encoding, QByteArrayView bytes, QString& text)
    {
        // The error flag is what tells the caller the bytes were not valid in this encoding; the
        // decoded text is still written to `text`.
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        text = decoder.decode(bytes);
        return !decoder.hasError();
    }

    bool decodeWithIcu(const QString& name, QByteArrayView bytes, QString& text)
    {
        ConverterPtr converter = openConverter(name);
        if (!converter) {
            return false;
        }
        UErrorCode status = U_ZERO_ERROR;
        // With the stop callback a byte with no mapping fails the conversion instead of being
        // replaced, so a wrong declaration is reported rather than read as garbled text.
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        const auto length = static_cast<int32_t>(bytes.size());
        // A byte never yields more than two UTF-16 units in the converters we meet; the retry covers the rest.
        QString out(qMax<qsizetype>(16, bytes.size() * 2), Qt::Uninitialized);
        int32_t produced = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()),
                                         static_cast<int32_t>(out.size()), bytes.data(), length, &status);
        // On overflow ICU reports the full length it needs in `produced`; one more unit leaves
        // room for the terminator it writes when it fits, and the conversion is run again on the
        // whole input.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            out.resize(produced + 1);
            produced = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()),
                                     static_cast<int32_t>(out.size()), bytes.data(), length, &status);
        }
        if (U_FAILURE(status)) {
            return false;
        }
        // Drops the unused tail of the over-sized buffer, and the terminator when one was written.
        out.truncate(produced);
        text = out;
        return true;
    }

    QByteArray encodeWithIcu(const QString& name, const QString& text)
    {
        ConverterPtr converter = openConverter(name);
        if (!converter) {
            // A name ICU cannot open still gives output, written as UTF-8.
            return text.toUtf8();
        }
        UErrorCode status = U_ZERO_ERROR;
        // Characters the target set cannot hold are written as XML decimal character references,
        // so in ISO-8859-1 "€" becomes "&#8364;" and the document still reads back as the same
        // text.
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr,
                              &status);
        const auto* source = reinterpret_cast<const UChar*>(text.utf16());
        const auto length = static_cast<int32_t>(text.size());
        QByteArray out(qMax<qsizetype>(16, text.size() * 2), Qt::Uninitialized);
        int32_t produced
            = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), source, length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            out.resize(produced + 1);
            produced = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), source, length,
                                       &status);
        }
        if (U_FAILURE(status)) {
            return text.toUtf8();
        }
        out.truncate(produced);
        return out;
    }

} // namespace

// Fills `out` only on success; on false `out` keeps its earlier value.
bool XmlEncoding::fromName(const QString& name, XmlEncoding& out)
{
    const QString normalized = normalizedName(name);
    XmlEncoding encoding;
    // The name is kept as written (only trimmed), so a document is written back with the spelling
    // it declared.
    encoding.name = name.trimmed();
    if (isUtf8Name(normalized)) {
        encoding.kind = Kind::Utf8;
    } else if (normalized == QLatin1String("UTF-16") || normalized == QLatin1String("UTF16")
               || normalized == QLatin1String("UCS-2") || normalized == QLatin1String("ISO-10646-UCS-2")) {
        // The unmarked name needs the mark to tell the byte order; little-endian, as Windows writes it.
        encoding.kind = Kind::Utf16LE;
        encoding.byteOrderMark = true;
    } else if (normalized == QLatin1String("UTF-16LE")) {
        encoding.kind = Kind::Utf16LE;
    } else if (normalized == QLatin1String("UTF-16BE")) {
        encoding.kind = Kind::Utf16BE;
    } else if (openConverter(encoding.name)) {
        encoding.kind = Kind::Codepage;
    } else {
        return false;
    }
    out = encoding;
    return true;
}

QByteArray XmlEncoding::encode(const QString& text) const
{
    switch (kind) {
    case Kind::Utf8: {
        // The mark bytes are emitted only when byteOrderMark is set, ahead of the encoded text.
        QByteArray bytes = byteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        return bytes + QStringEncoder(QStringConverter::Utf8)(text);
    }
    case Kind::Utf16LE: {
        QByteArray bytes = byteOrderMark ? QByteArray("\xFF\xFE") : QByteArray();
        return bytes + QStringEncoder(QStringConverter::Utf16LE)(text);
    }
    case Kind::Utf16BE: {
        QByteArray bytes = byteOrderMark ? QByteArray("\xFE\xFF") : QByteArray();
        return bytes + QStringEncoder(QStringConverter::Utf16BE)(text);
    }
    case Kind::Codepage:
        return encodeWithIcu(name, text);
    }
    // Reached only for a kind value outside the enumerators.
    return text.toUtf8();
}

QString LocaleCharsetName()
{
    QString locale;
    // The first non-empty of LC_ALL, LC_CTYPE and LANG decides, the same precedence the C library
    // uses for the character type.
    for (const char* variable : { "LC_ALL", "LC_CTYPE", "LANG" }) {
        locale = qEnvironmentVariable(variable);
        if (!locale.isEmpty()) {
            break;
        }
    }
    const qsizetype dot = locale.indexOf(QLatin1Char('.'));
    // A locale with no codeset part, or no locale at all, is taken as UTF-8.
    if (dot < 0) {
        return QStringLiteral("UTF-8");
    }
    QString codeset = locale.mid(dot + 1);
    // Drops a modifier: "de_DE.ISO-8859-15@euro" leaves "ISO-8859-15".
    codeset.truncate(codeset.indexOf(QLatin1Char('@')) < 0 ? codeset.size() : codeset.indexOf(QLatin1Char('@')));
    const QString normalized = normalizedName(codeset);
    if (codeset.isEmpty() || isUtf8Name(normalized)) {
        return QStringLiteral("UTF-8");
    }
    ConverterPtr converter = openConverter(codeset);
    if (!converter) {
        return QStringLiteral("UTF-8");
    }
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(converter.get(), &status);
    // Prefers the MIME name, then the IANA name, of ICU's canonical converter, so the result is a
    // name that fromName and other readers accept; if neither standard lists it, the codeset is
    // returned as the environment spelled it.
    for (const char* standard : { "MIME", "IANA" }) {
        UErrorCode lookup = U_ZERO_ERROR;
        const char* registered = ucnv_getStandardName(canonical, standard, &lookup);
        if (U_SUCCESS(lookup) && registered) {
            return QString::fromLatin1(registered);
        }
    }
    return codeset;
}

bool DecodeXmlBytes(const QByteArray& bytes, QString& text, XmlEncoding& encoding, QString& error)
{
    QByteArrayView data(bytes);
    XmlEncoding detected;
    bool fixedByBytes = true;
    if (data.startsWith("\xEF\xBB\xBF")) {
        detected.kind = XmlEncoding::Kind::Utf8;
        detected.byteOrderMark = true;
        data = data.sliced(3);
    } else if (data.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4))) {
        error = QStringLiteral("UTF-32 files are not supported");
        return false;
    } else if (data.startsWith("\xFF\xFE")) {
        detected.kind = XmlEncoding::Kind::Utf16LE;
        detected.byteOrderMark = true;
        data = data.sliced(2);
    } else if (data.startsWith("\xFE\xFF")) {
        detected.kind = XmlEncoding::Kind::Utf16BE;
        detected.byteOrderMark = true;
        data = data.sliced(2);
    } else if (data.size() >= 4 && data[0] != 0 && data[1] == 0 && data[3] == 0) {
        detected.kind = XmlEncoding::Kind::Utf16LE;
    } else if (data.size() >= 4 && data[0] == 0 && data[1] != 0 && data[2] == 0) {
        detected.kind = XmlEncoding::Kind::Utf16BE;
    } else {
        fixedByBytes = false;
    }

    if (fixedByBytes) {
        const bool utf16 = isUtf16Family(detected.kind);
        // Each UTF-16 unit is two bytes, so an odd count after the mark is a cut-off file.
        if (utf16 && data.size() % 2 != 0) {
            error = QStringLiteral("the UTF-16 text ends in the middle of a character");
            return false;
        }
        const auto qtEncoding = detected.kind == XmlEncoding::Kind::Utf8 ? QStringConverter::Utf8
            : detected.kind == XmlEncoding::Kind::Utf16LE                ? QStringConverter::Utf16LE
                                                                         : QStringConverter::Utf16BE;
        if (!decodeWithQt(qtEncoding, data, text)) {
            error = QStringLiteral("invalid byte sequence for %1").arg(utf16 ? "UTF-16" : "UTF-8");
            return false;
        }
        // The declaration's name is kept when it agrees with the bytes; otherwise the bytes win.
        const QString declared = declaredEncoding(text.left(256));
        XmlEncoding named;
        // Any UTF-16 name agrees with either UTF-16 byte order, since the bytes have already fixed
        // the order.
        const bool agrees = !declared.isEmpty() && XmlEncoding::fromName(declared, named)
            && (named.kind == detected.kind || (utf16 && isUtf16Family(named.kind)));
        detected.name = agrees ? declared : QString::fromLatin1(utf16 ? "UTF-16" : "UTF-8");
        if (agrees && utf16) {
            // An unmarked UTF-16 declaration needs the mark on writing to tell the byte order, so
            // it is added even when the file had none.
            detected.byteOrderMark = detected.byteOrderMark || named.byteOrderMark;
        }
        encoding = detected;
        return true;
    }

    // The character set is not known yet, so the first 256 bytes are read as Latin-1, enough for
    // the ASCII of a declaration in any ASCII-compatible set.
    const QString declared = declaredEncoding(QString::fromLatin1(data.first(qMin<qsizetype>(256, data.size()))));
    XmlEncoding named;
    // A declared name that neither fromName nor ICU knows fails the read instead of guessing.
    if (!declared.isEmpty() && !XmlEncoding::fromName(declared, named)) {
        error = QStringLiteral("unknown character set \"%1\"").arg(declared);
        return false;
    }
    if (declared.isEmpty() || named.kind != XmlEncoding::Kind::Codepage) {
        // No declaration means UTF-8. A UTF-16 name on bytes that are plainly not UTF-16 is read the same way.
        if (!decodeWithQt(QStringConverter::Utf8, data, text)) {
            error = QStringLiteral("invalid byte sequence for UTF-8");
            return false;
        }
        // The encoding starts from the default; a declared UTF-8 spelling replaces its name, so it
        // is written back as declared.
        encoding = XmlEncoding();
        if (!declared.isEmpty() && named.kind == XmlEncoding::Kind::Utf8) {
            encoding.name = declared;
        }
        // A document read as UTF-8 is written as UTF-8 with a byte-order mark, with or without one on reading.
        encoding.byteOrderMark = true;
        return true;
    }
    // Reached only for a code page name, decoded by ICU under the declared (trimmed) name.
    if (!decodeWithIcu(named.name, data, text)) {
        error = QStringLiteral("invalid byte sequence for %1").arg(declared);
        return false;
    }
    encoding = named;
    return true;
}

} // namespace velmora
