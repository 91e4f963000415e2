#pragma once

#include <string>

namespace velmora {

// libetpan is opened on the first IMAP connection rather than at start-up (EtpanShims.cpp): it and the TLS, SASL
// and database libraries it brings take a good part of the start-up time of every run, and few runs use IMAP.
// Loads it on the first call; empty when it is usable, else why not, naming the library.
const std::string& etpanLoadError();

} // namespace velmora
