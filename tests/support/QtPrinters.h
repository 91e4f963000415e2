#pragma once

// Lets GoogleTest print Qt strings as text in failure messages instead of their bytes. Included into every test
// translation unit by the build (QString lives in the global namespace, where GoogleTest looks for PrintTo).
#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toStdString() << '"';
}
