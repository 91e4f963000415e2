/*
 * Writes log entries for raised exceptions and for fatal signals. registerLogException connects
 * one LogFile to two paths. The first is an ExceptionTracker notifier that builds titles with
 * exceptionEntryTitles, finding code locations through debug information and adding them as one
 * group. The second is a signal-time writer that appends a fixed five-line entry with write(2).
 * g_registration and the atomic g_fatalLog hold the current target. Registering again unregisters
 * first, and unregistering undoes the steps in reverse order.
 */
#include "persist/ExceptionLogger.h"

#include "persist/LogTimeText.h"
#include "platform/CodeLocation.h"
#include "platform/FatalSignals.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace velmora {

namespace {

    // Upper-case hexadecimal padded to at least eight digits. For example, 0x4a3f0 gives 0004A3F0.
    QString hexAddress(std::uintptr_t address)
    {
        return QStringLiteral("%1").arg(static_cast<qulonglong>(address), 8, 16, QLatin1Char('0')).toUpper();
    }

    // Demangled type name, or the raw mangled name when demangling fails, or empty for a null
    // type. The demangler's buffer is malloc'd, so it is freed once copied.
    QString className(const std::type_info* type)
    {
        if (type == nullptr) {
            return {};
        }
        int status = 0;
        char* text = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        if (status != 0 || text == nullptr) {
            return QString::fromUtf8(type->name());
        }
        const QString result = QString::fromUtf8(text);
        std::free(text);
        return result;
    }

    QString locationText(const CodeLocation& location)
    {
        return QStringLiteral("Module \"%1\", Procedure \"%2\", Unit \"%3\", Line %4")
            .arg(QString::fromStdString(location.unitName), QString::fromStdString(location.procedureName),
                 QString::fromStdString(location.sourceName), QString::number(location.line));
    }

    // A return address points past its call, possibly into the next function when the call never returns.
    CodeLocation locateReturnAddress(std::uintptr_t address)
    {
        // Subtracting one keeps the lookup inside the calling function. Zero is not decremented,
        // because that would wrap to the highest address. A found location gets the return address
        // back, so the log shows the address as raised.
        CodeLocation location = locateCode(address == 0 ? 0 : address - 1);
        if (location.address != 0) {
            location.address = address;
        }
        return location;
    }

    struct Registration
    {
        LogFile* log = nullptr;
        ExceptionTracker::NotifierId id = 0;
    };

    // An id of 0 means nothing is registered, which unregisterLogException tests.
    Registration g_registration;
    // Atomic because the signal writer reads it from a handler while registration stores it.
    std::atomic<LogFile*> g_fatalLog { nullptr };

    // --- The fatal signal path: fixed buffers, write(2), nothing that allocates or locks. ---

    struct Line
    {
        // The text is never null-terminated, and writes stop while one byte is spare, so a line
        // holds at most 1023 characters and longer input is cut.
        char text[1024];
        std::size_t length = 0;

        void put(const char* s)
        {
            while (*s != '\0' && length + 1 < sizeof text) {
                text[length++] = *s++;
            }
        }

        // Digits are produced lowest first, zero-filled to eight, then copied out in reverse. For
        // example, 0x1F gives 0000001F, and a 64-bit value can give up to sixteen digits.
        void hex(std::uintptr_t value)
        {
            char digits[2 * sizeof value];
            int count = 0;
            do {
                digits[count++] = "0123456789ABCDEF"[value & 0xf];
                value >>= 4;
            } while (value != 0);
            while (count < 8) {
                digits[count++] = '0';
            }
            while (count > 0 && length + 1 < sizeof text) {
                text[length++] = digits[--count];
            }
        }
    };

    // Builds "[time]Error>title>" ending in CR LF and writes it until done. It stops at the first
    // failed or zero-length write, which leaves a partial line.
    void writeEntry(int fd, const char* time, const Line& title)
    {
        Line line;
        line.put("[");
        line.put(time);
        line.put("]Error>");
        // Our titles on this path hold no ">", so nothing needs doubling.
        for (std::size_t i = 0; i < title.length && line.length + 1 < sizeof line.text; ++i) {
            line.text[line.length++] = title.text[i];
        }
        line.put(">\r\n");
        std::size_t done = 0;
        while (done < line.length) {
            const ssize_t n = ::write(fd, line.text + done, line.length - done);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void writeFatalSignal(int signalNumber, std::uintptr_t faultAddress, std::uintptr_t codeAddress)
    {
        LogFile* log = g_fatalLog.load();
        // Nothing is written when no log is registered, auto-saving is off, or the log has no file
        // name.
        if (log == nullptr || !log->autoSave() || log->nativeFileName()[0] == '\0') {
            return;
        }
        // The file is opened fresh with O_APPEND, so the entry goes through write(2) alone and
        // lands after whatever the log already holds.
        const int fd = ::open(log->nativeFileName(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return;
        }
        char time[256];
        formatLogTime(log->timePattern(), logTimeFromUtc(std::time(nullptr), log->utcOffsetSeconds()), time,
                      sizeof time);

        // The five entries below follow the layout exceptionEntryTitles builds: blank, exception,
        // location, frame-dump header, blank.
        const Line empty {};
        Line exception;
        exception.put("Exception ");
        exception.put(FatalSignals::signalName(signalNumber));
        exception.put(": ");
        exception.put(FatalSignals::signalDescription(signalNumber));
        exception.put(" at address $");
        exception.hex(codeAddress);
        if (faultAddress != codeAddress) {
            exception.put(", accessing $");
            exception.hex(faultAddress);
        }
        exception.put(" (OS Exception)");
        // Reading debug information is not possible in a signal handler: the address stands in the title above.
        Line location;
        location.put("  Exception occured at $");
        // hex(0) prints 00000000, the same eight-digit form the location line has elsewhere.
        location.hex(0);
        location.put(" (Module \"\", Procedure \"\", Unit \"\", Line 0)");
        Line frameDump;
        frameDump.put("  Except frame-dump:");

        writeEntry(fd, time, empty);
        writeEntry(fd, time, exception);
        writeEntry(fd, time, location);
        writeEntry(fd, time, frameDump);
        writeEntry(fd, time, empty);
        ::close(fd);
    }

} // namespace

QStringList exceptionEntryTitles(const RaisedException& exception, const ExceptionFrameList* frames)
{
    QStringList titles;
    titles.append(QString());

    QString title = QStringLiteral("Exception ") + className(exception.type);
    void* object = exception.object;
    // The object's address is passed by pointer, and what() is read through the pointer left
    // afterwards, only when the thrown type matches std::exception.
    if (object != nullptr && exceptionTypeMatches(&typeid(std::exception), exception.type, &object)) {
        title += QStringLiteral(": ") + QString::fromUtf8(static_cast<const std::exception*>(object)->what());
    }
    if (exception.fromOs) {
        title += QStringLiteral(" (OS Exception)");
    }
    titles.append(title);

    const CodeLocation raisedAt = locateReturnAddress(exception.raiseAddress);
    titles.append(
        QStringLiteral("  Exception occured at $%1 (%2)").arg(hexAddress(raisedAt.address), locationText(raisedAt)));
    titles.append(QStringLiteral("  Except frame-dump:"));

    // Frames are listed in order up to the first one that handles the exception. That frame shows
    // its handler address instead of its code address, and the dump stops after it.
    if (frames != nullptr) {
        for (const ExceptionFrame& frame : *frames) {
            std::uintptr_t handler = 0;
            const bool handles = frame.handles(exception.type, exception.object, &handler);
            titles.append(QStringLiteral("    Frame at $%1 (type: %2%3")
                              .arg(hexAddress(frame.location), QLatin1String(exceptionFrameKindName(frame.kind)),
                                   handles ? QStringLiteral(", handles exception)") : QStringLiteral(")")));
            const std::uintptr_t address = handles ? handler : frame.codeAddress;
            titles.append((handles ? QStringLiteral("      Handler at $") : QStringLiteral("      Code at $"))
                          + hexAddress(address));
            titles.append(QStringLiteral("      ") + locationText(locateCode(address)));
            if (handles) {
                break;
            }
        }
    }
    titles.append(QString());
    return titles;
}

void LogException(LogFile& log, const RaisedException& exception) noexcept
{
    try {
        // The frames are those ExceptionTracker keeps for the calling thread.
        log.addGroup(exceptionEntryTitles(exception, ExceptionTracker::threadFrames()));
    } catch (...) {
        // Logging must never disturb the exception being raised.
    }
}

// Any earlier registration is removed first, so only one log receives entries. The lambda and
// g_fatalLog keep a pointer to log, so log must outlive the registration.
void registerLogException(LogFile& log)
{
    unregisterLogException();
    LogFile* target = &log;
    g_registration.log = target;
    g_registration.id = ExceptionTracker::registerNotifier(
        [target](const RaisedException& exception) { LogException(*target, exception); }, NotifierPriority::Normal);
    // The pointer is stored before the writer is installed, so a signal arriving right after
    // setWriter finds it.
    g_fatalLog.store(target);
    FatalSignals::setWriter(&writeFatalSignal);
}

void unregisterLogException()
{
    // A second call, or a call with nothing registered, returns here.
    if (g_registration.id == 0) {
        return;
    }
    // The writer is removed before the pointer it reads is cleared, the reverse of registration.
    FatalSignals::setWriter(nullptr);
    g_fatalLog.store(nullptr);
    ExceptionTracker::unregisterNotifier(g_registration.id);
    g_registration = Registration {};
}

} // namespace velmora
