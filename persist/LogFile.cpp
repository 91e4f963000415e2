/*
 * Keeps the log as a list of records plus a ready encoded copy of the file, so adding an entry
 * encodes one line and trimming cuts a known byte count off the front. add and addGroup stamp the
 * time, append, trim to the size limit and, with automatic saving, rewrite the whole file through
 * a temporary file and a rename. setFileName resets the write counter, prepares the fixed-size
 * native name and loads any existing file, rebuilding the encoded copy from the parsed records.
 * lineOf and parseLine convert the line format in both directions, with '>' in titles doubled.
 */
#include "persist/LogFile.h"

#include "persist/LogTimeText.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace velmora {

// The time pattern is the system's short date and long time joined by a space, held as a
// std::string next to the zone offset for the fatal signal path.
LogFile::LogFile()
{
    const QLocale locale = QLocale::system();
    m_timePattern
        = (locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + locale.timeFormat(QLocale::LongFormat))
              .toStdString();
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        m_utcOffset = local.tm_gmtoff;
    }
}

void LogFile::setFileName(const QString& fileName)
{
    m_fileName = fileName;
    m_fileWrites = 0;
    // The buffer is cleared first, so a name whose encoding does not fit with a terminating zero
    // leaves it all zeros.
    m_nativeFileName.fill('\0');
    const QByteArray native = QFile::encodeName(fileName);
    if (static_cast<std::size_t>(native.size()) < m_nativeFileName.size()) {
        std::memcpy(m_nativeFileName.data(), native.constData(), static_cast<std::size_t>(native.size()));
    }
    // An empty name also turns automatic saving off, since save would only fail.
    if (m_fileName.isEmpty()) {
        m_autoSave = false;
        return;
    }
    load();
}

void LogFile::setAutoSave(bool on)
{
    m_autoSave = on && !m_fileName.isEmpty();
}

QString LogFile::currentTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // The offset is refreshed on each entry, so a daylight saving change reaches both the stamps
    // and utcOffsetSeconds.
    if (localtime_r(&now, &local) != nullptr) {
        m_utcOffset = local.tm_gmtoff;
    }
    char text[256];
    formatLogTime(m_timePattern.c_str(), logTimeFromUtc(now, m_utcOffset), text, sizeof text);
    return QString::fromUtf8(text);
}

void LogFile::add(const QString& title, LogSeverity severity, const QString& description) noexcept
{
    if (!m_active) {
        return;
    }
    try {
        append(LogRecord { currentTimeText(), severity, title, description });
        trimToSizeLimit();
        if (m_autoSave) {
            save();
        }
    } catch (...) {
        // Out of memory while logging: the entry is lost, the caller's work goes on.
    }
}

void LogFile::addGroup(const QStringList& titles, LogSeverity severity) noexcept
{
    if (!m_active || titles.isEmpty()) {
        return;
    }
    try {
        // One time text for the whole group, so all its lines share a stamp.
        const QString time = currentTimeText();
        for (const QString& title : titles) {
            append(LogRecord { time, severity, title, {} });
        }
        trimToSizeLimit();
        if (m_autoSave) {
            save();
        }
    } catch (...) {
        // Out of memory while logging: the entries are lost, the caller's work goes on.
    }
}

// Each line ends in CR LF and is encoded in the system encoding; its character and byte counts sit
// at the same index as the record, which trimToSizeLimit relies on to cut m_fileImage.
void LogFile::append(LogRecord record)
{
    const QString line = lineOf(record) + QLatin1String("\r\n");
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(line);
    m_records.append(std::move(record));
    m_fileImage.append(bytes);
    m_lineChars.append(line.size());
    m_lineBytes.append(bytes.size());
    m_totalChars += line.size();
}

// Re-runs append over every record so the image and both length lists match the records again, as
// load needs after replacing them.
void LogFile::rebuildFileImage()
{
    QList<LogRecord> records = std::move(m_records);
    m_records.clear();
    m_fileImage.clear();
    m_lineChars.clear();
    m_lineBytes.clear();
    m_totalChars = 0;
    for (LogRecord& record : records) {
        append(std::move(record));
    }
}

void LogFile::trimToSizeLimit()
{
    // Keeps the newest records whose lines together first reach the limit: drop the oldest as long as the rest
    // still reaches it.
    qsizetype drop = 0;
    qsizetype dropBytes = 0;
    qsizetype total = m_totalChars;
    // Limit 100 with lines of 60, 50 and 60 characters (170): dropping 60 leaves 110, still at
    // least 100, so it goes; dropping 50 would leave 60, so the last two stay. The limit counts
    // characters, line breaks included.
    while (drop < m_records.size() && total - m_lineChars.at(drop) >= m_sizeLimit) {
        total -= m_lineChars.at(drop);
        dropBytes += m_lineBytes.at(drop);
        ++drop;
    }
    if (drop == 0) {
        return;
    }
    m_records.remove(0, drop);
    m_lineChars.remove(0, drop);
    m_lineBytes.remove(0, drop);
    // The bytes removed are exactly the dropped lines' encoded lengths, so the image still starts
    // at a line.
    m_fileImage.remove(0, dropBytes);
    m_totalChars = total;
}

bool LogFile::save() noexcept
{
    try {
        if (m_fileName.isEmpty()) {
            m_errorString = QStringLiteral("No file name");
            return false;
        }
        // Written beside the old file and renamed over it, so a failed write never leaves half a log. No sync to
        // disk: an exception writes up to a dozen entries, and each would wait for the disk.
        const QString temporary = m_fileName + QStringLiteral(".new");
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            m_errorString = file.errorString();
            return false;
        }
        // The error text is taken before close and the error state checked after it, so a failure
        // reported by either discards the temporary file.
        const bool written = file.write(m_fileImage) == m_fileImage.size() && file.flush();
        m_errorString = file.errorString();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            QFile::remove(temporary);
            return false;
        }
        // Only a successful rename counts as a write and clears the error text.
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_fileName).constData()) != 0) {
            m_errorString = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(temporary);
            return false;
        }
        m_errorString.clear();
        ++m_fileWrites;
        return true;
    } catch (...) {
        m_errorString = QString();
        return false;
    }
}

// A missing file leaves the records as they were; one that cannot be opened only sets the error
// text.
void LogFile::load()
{
    QFile file(m_fileName);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorString = file.errorString();
        return;
    }
    QStringDecoder decoder(QStringConverter::System);
    const QString text = decoder.decode(file.readAll());
    QList<LogRecord> records;
    // Splitting on LF and dropping a trailing CR loads both CR LF and LF files; lines parseLine
    // rejects, such as the empty one after the last break, are skipped.
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (std::optional<LogRecord> record = parseLine(line)) {
            records.append(std::move(*record));
        }
    }
    m_records = std::move(records);
    rebuildFileImage();
}

QString LogFile::severityWord(LogSeverity severity)
{
    switch (severity) {
    case LogSeverity::Error:
        return QStringLiteral("Error");
    case LogSeverity::Warning:
        return QStringLiteral("Warning");
    case LogSeverity::Information:
        break;
    }
    return QStringLiteral("Information");
}

// Example: time "t", Warning, title "a>b" and description "d" give "[t]Warning>a>>b>d".
QString LogFile::lineOf(const LogRecord& record)
{
    QString title = record.title;
    title.replace(QLatin1Char('>'), QLatin1String(">>"));
    return QLatin1Char('[') + record.time + QLatin1Char(']') + severityWord(record.severity) + QLatin1Char('>') + title
        + QLatin1Char('>') + record.description;
}

// The time lies between the first '[' and the next ']'. The word up to the first '>' sets the
// severity, and unknown words read as Information. A doubled '>' in the title stands for one '>',
// and the first single '>' starts the description, which keeps any '>' as it is.
std::optional<LogRecord> LogFile::parseLine(QStringView line)
{
    const qsizetype open = line.indexOf(QLatin1Char('['));
    if (open < 0) {
        return std::nullopt;
    }
    const qsizetype close = line.indexOf(QLatin1Char(']'), open + 1);
    if (close < 0) {
        return std::nullopt;
    }
    LogRecord record;
    record.time = line.mid(open + 1, close - open - 1).toString();
    const QStringView rest = line.mid(close + 1);
    const qsizetype severityEnd = rest.indexOf(QLatin1Char('>'));
    const QStringView word = severityEnd < 0 ? rest : rest.left(severityEnd);
    if (word == QLatin1String("Error")) {
        record.severity = LogSeverity::Error;
    } else if (word == QLatin1String("Warning")) {
        record.severity = LogSeverity::Warning;
    } else {
        record.severity = LogSeverity::Information;
    }
    if (severityEnd < 0) {
        return record;
    }
    // For "Warning>a>>b>d" the title becomes "a>b" and the description "d"; with no '>' after the
    // word, title and description stay empty.
    qsizetype i = severityEnd + 1;
    while (i < rest.size()) {
        if (rest.at(i) == QLatin1Char('>')) {
            if (i + 1 < rest.size() && rest.at(i + 1) == QLatin1Char('>')) {
                record.title += QLatin1Char('>');
                i += 2;
                continue;
            }
            record.description = rest.mid(i + 1).toString();
            return record;
        }
        record.title += rest.at(i);
        ++i;
    }
    return record;
}

} // namespace velmora
