#pragma once

#include "MessageFileReader.h"
#include "MessageLayout.h"

#include <gmime/gmime.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace velmora::reading {

// The decoded subject of GMime's message.
QString decodedSubject(GMimeMessage* message);
// Display names of an address header, parsed again from the file's text when encoded words need joining.
QString decodedDisplayNames(GMimeMessage* message, const char* name, InternetAddressList* parsed);
// The display names of an address field from its raw value, read the way GMime's message reads them.
QString displayNamesFromRaw(const std::optional<std::string_view>& raw);
std::optional<std::string_view> viewOf(const std::optional<QByteArray>& raw);
// Subject, display To and display From from the raw fields of a header block read straight from its bytes.
void readHeaderFields(const TopHeaderFields& fields, bool deferNames, ParsedMessage& result);

} // namespace velmora::reading
