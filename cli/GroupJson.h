#pragma once

#include "ResultsReport.h"

#include <QByteArray>

namespace velmora::cli {

// Appends one group of the report as compact JSON, byte for byte what QJsonDocument writes for it (keys sorted,
// the same escapes), without building a QJsonObject per message: a report of many thousand groups is written in a
// fraction of the time.
void appendGroupJson(QByteArray& out, const ReportGroup& group);

} // namespace velmora::cli
