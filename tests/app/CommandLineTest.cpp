/*
 * Tests the command-line parsing and the display check. parseCommandLine turns an argument list
 * into a store path and help and version flags, or returns nothing and fills the error text it is
 * given. displayAvailable decides, from an environment and the arguments, whether a window can be
 * shown. Each test walks a table of cases, so a new case is one more row.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace velmora;

// Qt's own options are stepped over with their values: "-platform offscreen" and "-style Fusion"
// take one argument each, "-reverse" none. So the last argument is still the store. After "--", an
// argument that starts with dashes is taken as the store.
TEST(WindowCommandLine, ReadsTheStoreAndLeavesQtsOptionsToQt)
{
    // An empty store means no store was given. Help and version each have a long and a one-letter
    // form.
    const struct
    {
        QStringList arguments;
        QString store;
        bool help;
        bool version;
    } cases[] = {
        { { "velmora" }, {}, false, false },
        { { "velmora", "/mail/store" }, "/mail/store", false, false },
        { { "velmora", "-platform", "offscreen", "/mail/store" }, "/mail/store", false, false },
        { { "velmora", "-style", "Fusion", "-reverse", "/mail/store" }, "/mail/store", false, false },
        { { "velmora", "--help" }, {}, true, false },
        { { "velmora", "-h" }, {}, true, false },
        { { "velmora", "--version" }, {}, false, true },
        { { "velmora", "-v" }, {}, false, true },
        { { "velmora", "--", "--odd-folder-name" }, "--odd-folder-name", false, false },
    };
    for (const auto& c : cases) {
        // Names the argument line in any failure, so it shows which case broke.
        SCOPED_TRACE(qPrintable(c.arguments.join(QLatin1Char(' '))));
        QString error;
        const std::optional<CommandLine> line = parseCommandLine(c.arguments, error);
        // This is a fatal check because the lines after it dereference the optional. The error
        // text is printed to show why parsing refused.
        ASSERT_TRUE(line.has_value()) << qPrintable(error);
        EXPECT_EQ(line->store, c.store);
        EXPECT_EQ(line->help, c.help);
        EXPECT_EQ(line->version, c.version);
    }
}

// Three refusals: an unknown option, a second store path, and an option whose value is missing
// because it comes last. The error only has to contain the expected words, so it may say more
// around them.
TEST(WindowCommandLine, RefusesUnknownOptionsAndASecondStore)
{
    const struct
    {
        QStringList arguments;
        const char* message;
    } cases[] = {
        { { "velmora", "--frobnicate" }, "Unknown option 'frobnicate'" },
        { { "velmora", "/one", "/two" }, "\"/two\" is one too many" },
        { { "velmora", "-platform" }, "Missing value after '-platform'" },
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(parseCommandLine(c.arguments, error).has_value()) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << qPrintable(error);
    }
}

TEST(WindowCommandLine, ADisplayIsNamedByTheEnvironmentOrAPlatform)
{
    // Builds an environment from "NAME=value" strings. The name is the text before the first '='
    // and the value is the rest, so "DISPLAY=" sets DISPLAY to an empty value. HOME is set in
    // every case, so a variable being present is not by itself enough.
    const auto environment = [](const QStringList& variables) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/user"));
        for (const QString& variable : variables) {
            env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        }
        return env;
    };
    const QStringList plain { "velmora" };
    EXPECT_FALSE(displayAvailable(environment({}), plain));
    EXPECT_FALSE(displayAvailable(environment({ "DISPLAY=" }), plain)); // set but empty names nothing
    EXPECT_TRUE(displayAvailable(environment({ "DISPLAY=:0" }), plain));
    EXPECT_TRUE(displayAvailable(environment({ "WAYLAND_DISPLAY=wayland-0" }), plain));
    EXPECT_TRUE(displayAvailable(environment({ "QT_QPA_PLATFORM=offscreen" }), plain));
    // A -platform argument names a display even when no variable is set.
    EXPECT_TRUE(displayAvailable(environment({}), { "velmora", "-platform", "offscreen" }));
}
