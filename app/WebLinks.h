#pragma once

#include <QString>

namespace velmora::links {

// Every address the program opens or writes to, in one place. The web addresses and the support mailbox are
// CMake options (VELMORA_HOME_PAGE, VELMORA_PRODUCT_PAGE, VELMORA_DOWNLOAD_PAGE, VELMORA_SUPPORT_MAILBOX) whose
// defaults are placeholders until the maker's site is settled.
inline QString homePage()
{
    return QStringLiteral(VELMORA_HOME_PAGE);
}
inline QString productPage()
{
    return QStringLiteral(VELMORA_PRODUCT_PAGE);
}
inline QString officeOutlookDownloadPage()
{
    return QStringLiteral(VELMORA_DOWNLOAD_PAGE);
}
inline QString supportMailbox()
{
    return QStringLiteral(VELMORA_SUPPORT_MAILBOX);
}

// The user manual as a file address: the installed copy (share/doc/velmora beside the program's bin folder, or
// where the build was configured to install it), else the copy in the sources the program was built from.
QString manualPage();

} // namespace velmora::links
